// The POSIX side of the process setup.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "services/process_setup.hpp"

namespace vomesh {

void PrepareProcess() {
  // A descriptor 0, 1 or 2 closed at the start would be taken by the first
  // file opened, and an output or an input would then get the progress lines
  // or the diagnostic written into it: each is opened on the null device.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (null >= 0 && null != fd) {
        ::dup2(null, fd);
        ::close(null);
      }
    }
  }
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
