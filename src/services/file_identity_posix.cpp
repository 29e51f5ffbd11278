// The POSIX side of the file identities (see file_identity.hpp): stat(2),
// and readlink(2) to follow a chain of links to its end.
#include <sys/stat.h>
#include <unistd.h>

#include "services/file_identity.hpp"
#include "services/path_names.hpp"

namespace vomesh {
namespace {

// As many links as the system follows in one name before it gives up.
constexpr int LINKS_MAX = 40;

}  // namespace

std::optional<TFileIdentity> IdentityOf(const std::string& name) {
  struct stat info;
  if (::stat(name.c_str(), &info) != 0) return std::nullopt;
  return TFileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

std::string FinalName(const std::string& name) {
  std::string current = name;
  for (int hop = 0; hop < LINKS_MAX; ++hop) {
    struct stat info;
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
    char text[4096];
    const ssize_t n = ::readlink(current.c_str(), text, sizeof text);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof text) break;
    std::string target(text, static_cast<std::size_t>(n));
    current = target[0] == '/' ? target : std::string(FolderPart(current)) + target;
  }
  return current;
}

std::optional<TFileIdentity> StandardOutputIdentity() {
  struct stat info;
  if (::fstat(STDOUT_FILENO, &info) != 0 || S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return std::nullopt;
  return TFileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

bool IsFolder(const std::string& name) {
  struct stat info;
  return ::stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace vomesh
