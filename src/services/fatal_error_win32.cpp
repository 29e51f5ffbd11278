// The Windows side of the fatal end: the callers' addresses from
// RtlCaptureStackBackTrace, and ExitProcess.
#include <windows.h>

#include "services/fatal_error_platform.hpp"

namespace vomesh {

int CaptureCallers(void** frames, int max) {
  // Skips this routine itself; the walk may end in empty frames past the
  // process's entry, which name nothing.
  int depth = ::RtlCaptureStackBackTrace(1, static_cast<DWORD>(max), frames, nullptr);
  for (int i = 0; i < depth; ++i) {
    if (frames[i] == nullptr) return i;
  }
  return depth;
}

void EndProcessNow(int status) { ::ExitProcess(static_cast<UINT>(status)); }

}  // namespace vomesh
