// The POSIX side of the fatal end: errno values translated into the
// report's codes, the C library's message for those the codes do not tell,
// the callers' addresses from backtrace(3), and _exit.
#include <execinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "services/fatal_error.hpp"
#include "services/fatal_error_platform.hpp"

namespace vomesh {

TErrorCode OpenErrorCode(const std::string& name, int errno_value) {
  // The platform says "no such file" also when a folder on the way is
  // missing; that case has a code of its own.
  if (errno_value == ENOENT) {
    std::string::size_type slash = name.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
      struct stat info;
      if (::stat(name.substr(0, slash).c_str(), &info) != 0) return ERR_PATH_NOT_FOUND;
    }
  }
  return MapPlatformError(errno_value);
}

namespace {

// The report's own code for the failures it has words for; 0 for the rest.
TErrorCode ReportCode(int errno_value) {
  switch (errno_value) {
    case ENOENT: return ERR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG: return ERR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return ERR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY: return ERR_ACCESS_DENIED;
    case EBADF: return ERR_INVALID_HANDLE;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERR_DISK_FULL;
    default: return 0;
  }
}

}  // namespace

TErrorCode MapPlatformError(int errno_value) {
  const TErrorCode code = ReportCode(errno_value);
  return code != 0 ? code : static_cast<TErrorCode>(errno_value);
}

std::string PlatformErrorNote(int errno_value) {
  if (errno_value == 0 || ReportCode(errno_value) != 0) return "";
  return std::strerror(errno_value);
}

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
