// The POSIX side of the process setup.
#include <csignal>

#include "services/process_setup.hpp"

namespace vomesh {

void PrepareProcess() {
  // A closed pipe on standard output, and an output file that reaches the
  // file-size limit, must end in the report's exit status, not in a signal:
  // the write then fails with EPIPE or EFBIG and the run reports it.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

}  // namespace vomesh
