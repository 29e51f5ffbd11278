// Linux's answers for the POSIX side of the staged outputs (see
// staged_output_system.hpp): the inode flags through FS_IOC_GETFLAGS, the
// mount-root attribute of statx, and renameat2 with RENAME_NOREPLACE.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "services/descriptor_io_posix.hpp"
#include "services/staged_output_platform.hpp"
#include "services/staged_output_system.hpp"

namespace vomesh {

bool RefusesEveryChange(const std::string& name) {
  const int fd = OpenRetrying(name, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = 0;
  ::close(fd);
  return (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

std::optional<bool> IsMountRoot(const std::string& name) {
  struct statx info;
  if (::statx(AT_FDCWD, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &info) != 0 ||
      (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0) {
    return std::nullopt;
  }
  return (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

}  // namespace vomesh
