// The Windows side of the process setup: no error dialogs, standard output
// and standard error in binary mode, the arguments from the wide command
// line.
#include "services/process_setup.hpp"

// windows.h before shellapi.h, which needs its definitions; include sorting
// would put them the other way round.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "services/win32_text.hpp"

namespace vomesh {

void PrepareProcess() {
  // A missing disk or a crash must reach the run as a failed call (or end
  // it), never wait for someone to close a dialog box.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  // The buffered outputs write their bytes to the handles themselves; the C
  // streams (the usage lines) must not turn "\n" into "\r\n" either, so
  // both give the same bytes as on POSIX.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  // argv holds the arguments in the system's code page, which cannot spell
  // every name; the wide command line can.
  std::vector<std::string> arguments;
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) {
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    return arguments;
  }
  for (int i = 1; i < count; ++i) arguments.push_back(Narrow(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

}  // namespace vomesh
