// The POSIX side of the fatal end: the callers' addresses from
// backtrace(3), and _exit.
#include <execinfo.h>
#include <unistd.h>

#include "services/fatal_error_platform.hpp"

namespace vomesh {

int CaptureCallers(void** frames, int max) {
  // backtrace(3) names this routine first; its caller comes first here.
  constexpr int MAX_FRAMES = 64;
  void* all[MAX_FRAMES + 1];
  const int depth = ::backtrace(all, (max < MAX_FRAMES ? max : MAX_FRAMES) + 1);
  for (int i = 1; i < depth; ++i) frames[i - 1] = all[i];
  return depth > 0 ? depth - 1 : 0;
}

void EndProcessNow(int status) { ::_exit(status); }

}  // namespace vomesh
