// The POSIX side of the staged outputs (see staged_output_platform.hpp): how
// each name is written, the file operations, and SIGINT, SIGTERM and SIGHUP.
// The kernel calls that tell whether a name can be replaced (the inode flags,
// the mount root attribute) are Linux's.
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <string_view>

#include "services/descriptor_io_posix.hpp"
#include "services/path_names.hpp"
#include "services/staged_output.hpp"
#include "services/staged_output_platform.hpp"

namespace vomesh {
namespace {

constexpr int TERMINATING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// The signal mask from before the outermost hold, and how many holds are
// open: the fatal end of a failed allocation inside a hold discards the
// outputs with a hold of its own.
sigset_t mask_before_hold;
int holds = 0;

// The folder of `name` as a name that can be opened.
std::string FolderPath(std::string_view name) {
  const std::string_view folder = FolderPart(name);
  return folder.empty() ? std::string(".") : std::string(folder);
}

// The folder may refuse new files while the output itself can be written.
bool FolderRefusesNewFiles(int errno_value) { return errno_value == EACCES || errno_value == EPERM; }

// The inode flags of `name` (FS_IMMUTABLE_FL, FS_APPEND_FL, ...); 0 where
// they cannot be read (a file system without them, a file the run may not
// open for reading).
long InodeFlags(const std::string& name) {
  const int fd = OpenRetrying(name, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return 0;
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = 0;
  ::close(fd);
  return flags;
}

// An immutable file can be neither written nor renamed over, an append-only
// one only added to: either ends the run before anything is written.
bool RefusesEveryChange(long flags) { return (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0; }

// In a sticky folder (such as /tmp) only the owner of a file or of the
// folder may rename over it; a file of another user there is written in
// place rather than failing the commit after other outputs were already
// replaced.
bool RenameOverRefused(const std::string& name, const struct stat& info) {
  const uid_t user = ::geteuid();
  if (user == 0 || info.st_uid == user) return false;
  struct stat folder_info;
  if (::stat(FolderPath(name).c_str(), &folder_info) != 0) return false;
  return (folder_info.st_mode & S_ISVTX) != 0 && folder_info.st_uid != user;
}

// A file mounted over the name (mount --bind) cannot be renamed over: the
// name is the root of a mount. Where the kernel does not say, a device other
// than the folder's tells.
bool IsMountPoint(const std::string& name, const struct stat& info) {
  struct statx mount_info;
  if (::statx(AT_FDCWD, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &mount_info) == 0 &&
      (mount_info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    return (mount_info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
  struct stat folder_info;
  return ::stat(FolderPath(name).c_str(), &folder_info) == 0 && folder_info.st_dev != info.st_dev;
}

// The file a staged output will replace keeps its bytes on disk until the
// rename, but its cached pages are of no further use to this run. Handing
// them back first lets the page cache reuse their memory for the new file
// instead of asking the system for as much again. Advice only.
void ReleaseCachedPages(const std::string& name) {
  const int fd = OpenRetrying(name, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// The replacement of an existing file takes its owner and group where the
// run may set them (root, or the owner giving a group it belongs to), and
// its permission bits; the set-id and sticky bits only with the owner kept.
// As an editor does; extended attributes and ACLs are not copied.
void TakeOwnerAndMode(int fd, const struct stat& old) {
  bool owner_kept = ::fchown(fd, old.st_uid, old.st_gid) == 0;
  if (!owner_kept) owner_kept = ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0 && old.st_uid == ::geteuid();
  ::fchmod(fd, old.st_mode & (owner_kept ? 07777 : 0777));
}

// Opens the existing file `name` for writing in place, without emptying it
// yet, and enters it.
void PrepareInPlace(const std::string& name) {
  const int fd = OpenRetrying(name, O_WRONLY);
  if (fd < 0) {
    const int open_errno = errno;
    RaiseCannotCreate(name, open_errno);
  }
  EnterInPlace(name, fd);
}

// A name that is a link is written through it. Where the link leads
// nowhere, its target is created in the target's folder when written.
void PrepareThroughLink(const std::string& name) {
  struct stat target;
  if (::stat(name.c_str(), &target) != 0) {
    char text[4096];
    const ssize_t n = ::readlink(name.c_str(), text, sizeof text - 1);
    std::string target_name = n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
    if (!target_name.empty() && target_name[0] != '/') target_name = std::string(FolderPart(name)) + target_name;
    if (::faccessat(AT_FDCWD, FolderPath(target_name).c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
      const int access_errno = errno;
      RaiseCannotCreate(name, access_errno);
    }
    EnterInPlace(name, -1);
    return;
  }
  if (S_ISREG(target.st_mode)) {
    if (RefusesEveryChange(InodeFlags(name))) RaiseCannotCreate(name, EPERM);
    PrepareInPlace(name);
    return;
  }
  if (::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0) {
    const int access_errno = errno;
    RaiseCannotCreate(name, access_errno);
  }
  EnterInPlace(name, -1);
}

extern "C" void RemoveStagedAndEnd(int signal_number) {
  // The other terminating signals wait while this runs (the handler's mask).
  RemoveStaged();
  // The handler was installed to reset itself: the signal raised again ends
  // the process with the signal's usual status once the handler returns.
  ::raise(signal_number);
}

}  // namespace

bool ReachesDevice(const std::string& name) {
  struct stat info;
  return ::stat(name.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

void PrepareOutput(const std::string& name) {
  struct stat info;
  if (::lstat(name.c_str(), &info) != 0) {
    const int lstat_errno = errno;
    if (lstat_errno != ENOENT) RaiseCannotCreate(name, lstat_errno);
    const TStaged staged = Stage(name, false);
    if (staged.handle < 0) RaiseCannotCreate(name, staged.create_error);
    return;
  }
  if (S_ISLNK(info.st_mode)) {
    PrepareThroughLink(name);
    return;
  }
  if (!S_ISREG(info.st_mode)) {
    // A device, a FIFO or a socket: opened when written.
    if (::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0) {
      const int access_errno = errno;
      RaiseCannotCreate(name, access_errno);
    }
    EnterInPlace(name, -1);
    return;
  }
  // An existing file is replaced only where the run may write it, as an
  // editor would: read-only for the run's user, immutable or append-only, it
  // ends the run here.
  if (RefusesEveryChange(InodeFlags(name))) RaiseCannotCreate(name, EPERM);
  if (::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0) {
    const int access_errno = errno;
    RaiseCannotCreate(name, access_errno);
  }
  // A folder that keeps its entries (immutable or append-only) would refuse
  // the rename, and the removal of a temporary.
  const bool folder_keeps_entries = RefusesEveryChange(InodeFlags(FolderPath(name)));
  if (!folder_keeps_entries && !RenameOverRefused(name, info) && !IsMountPoint(name, info)) {
    ReleaseCachedPages(name);
    const TStaged staged = Stage(name, true);
    if (staged.handle >= 0) {
      TakeOwnerAndMode(staged.handle, info);
      return;
    }
    if (!FolderRefusesNewFiles(staged.create_error)) RaiseCannotCreate(name, staged.create_error);
  }
  PrepareInPlace(name);
}

std::uint64_t ProcessNumber() { return static_cast<std::uint64_t>(::getpid()); }

std::uint64_t ClockCount() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_nsec);
}

int CreateTemporary(const std::string& temp, bool replaces) {
  // Exclusive: never a file of another run, never through a link. A new
  // name gets the mode of any new file, the process's umask applied; a
  // replacement starts private and takes the old file's mode afterwards.
  return OpenRetrying(temp, O_WRONLY | O_CREAT | O_EXCL, replaces ? 0600 : 0666);
}

bool NameTaken(int errno_value) { return errno_value == EEXIST; }

int OpenInPlace(const std::string& name) { return OpenRetrying(name, O_WRONLY | O_CREAT | O_TRUNC, 0666); }

bool EmptyInPlace(int fd) { return ::ftruncate(fd, 0) == 0; }

bool HoldsOldFile(const std::string& name) {
  struct stat info;
  return ::lstat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool LinkFile(const std::string& name, const std::string& link) { return ::link(name.c_str(), link.c_str()) == 0; }

bool RenameNoReplace(const std::string& from, const std::string& to) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

bool RenameOver(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

void RemoveFile(const char* name) noexcept { ::unlink(name); }

void HoldStopping() noexcept {
  sigset_t held;
  sigemptyset(&held);
  for (int s : TERMINATING_SIGNALS) sigaddset(&held, s);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &held, &before);
  if (holds++ == 0) mask_before_hold = before;
}

void ReleaseStopping() noexcept {
  if (--holds == 0) pthread_sigmask(SIG_SETMASK, &mask_before_hold, nullptr);
}

void InstallOutputSignalHandlers() {
  for (int s : TERMINATING_SIGNALS) {
    struct sigaction current {};
    if (::sigaction(s, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = RemoveStagedAndEnd;
    sigemptyset(&action.sa_mask);
    // Every terminating signal waits while one of them is handled.
    for (int other : TERMINATING_SIGNALS) sigaddset(&action.sa_mask, other);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(s, &action, nullptr);
  }
}

}  // namespace vomesh
