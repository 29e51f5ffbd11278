// The POSIX side of the file identities (see file_identity.hpp): stat(2).
#include "services/file_identity.hpp"

#include <sys/stat.h>

namespace vomesh {

std::optional<TFileIdentity> IdentityOf(const std::string& name) {
  struct stat info;
  if (::stat(name.c_str(), &info) != 0) return std::nullopt;
  return TFileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

bool IsFolder(const std::string& name) {
  struct stat info;
  return ::stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace vomesh
