// The POSIX side of the file errors: errno values translated into the
// report's codes, and the C library's message for each.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "services/file_error.hpp"
#include "services/path_names.hpp"

namespace vomesh {
namespace {

// The report's code for the failures it has a code for; 0 for the rest.
TErrorCode ReportCode(int errno_value) {
  switch (errno_value) {
    case ENOENT:
      return ERR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
      return ERR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
      return ERR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY:
      return ERR_ACCESS_DENIED;
    case EBADF:
      return ERR_INVALID_HANDLE;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return ERR_DISK_FULL;
    default:
      return 0;
  }
}

}  // namespace

TErrorCode MapPlatformError(int errno_value) {
  const TErrorCode code = ReportCode(errno_value);
  return code != 0 ? code : static_cast<TErrorCode>(errno_value);
}

TErrorCode OpenErrorCode(const std::string& name, int errno_value) {
  // The platform says "no such file" also when a folder on the way is
  // missing; that case has a code of its own.
  if (errno_value == ENOENT) {
    const std::string folder(FolderPart(name));
    struct stat info;
    if (!folder.empty() && ::stat(folder.c_str(), &info) != 0) return ERR_PATH_NOT_FOUND;
  }
  return MapPlatformError(errno_value);
}

bool CodeTells(TErrorCode code, int errno_value) {
  switch (errno_value) {
    // Refused, but not for want of permission, which is what "Access
    // denied" says.
    case EISDIR:
    case EROFS:
    case ETXTBSY:
      return false;
    // A missing file. "Invalid filename", the report's words for a missing
    // folder on the way and for a name too long, tells neither.
    case ENOENT:
      return code == ERR_FILE_NOT_FOUND;
    case ENAMETOOLONG:
      return false;
    default:
      return code == ReportCode(errno_value) && code != 0;
  }
}

std::string SystemMessage(int errno_value) { return errno_value == 0 ? "" : std::strerror(errno_value); }

}  // namespace vomesh
