// The portable answers for the POSIX side of the staged outputs (see
// staged_output_system.hpp), with POSIX 2008 alone. No file is known to
// refuse every change (such a file then fails at the commit, which puts
// every name back), no name is known as a mount root (a device other than
// its folder's still tells), and a rename that must not replace looks first.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "services/staged_output_platform.hpp"
#include "services/staged_output_system.hpp"

namespace vomesh {

bool RefusesEveryChange(const std::string&) { return false; }

std::optional<bool> IsMountRoot(const std::string&) { return std::nullopt; }

bool RenameNoReplace(const std::string& from, const std::string& to) {
  // `to` is a kept copy's name, marked with this process and a random part:
  // no other run creates it between the look and the rename.
  struct stat info;
  if (::lstat(to.c_str(), &info) == 0) {
    errno = EEXIST;
    return false;
  }
  return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace vomesh
