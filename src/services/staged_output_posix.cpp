// The POSIX side of the staged outputs (see staged_output.hpp). The kernel
// calls that tell whether a name can be replaced (the inode flags, the mount
// root attribute) are Linux's.
#include "services/staged_output.hpp"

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
#include <cstdio>
#include <string_view>

#include "services/descriptor_io.hpp"
#include "services/fatal_error.hpp"
#include "services/path_names.hpp"
#include "services/posix_open.hpp"
#include "services/staged_output_platform.hpp"

namespace vomesh {
namespace {

// A run prepares three outputs; room for a few more.
constexpr int MAX_OUTPUTS = 8;

// One prepared output name.
struct TOutput {
  std::string name;
  // The staged temporary; empty when the name is written in place.
  std::string temp;
  bool handed_out = false;
};

// The prepared outputs, in the order of preparation. Entries change only
// while the terminating signals are held, so the handler, which reads
// staged_temp, prepared_fd and output_count, never sees one half made. An
// entry's staged_temp is null once its temporary is renamed or removed, and
// for a name written in place. prepared_fd is the handle opened while
// preparing, until OpenOutput hands it out; -1 for a name that OpenOutput
// opens itself (a device, a FIFO).
TOutput outputs[MAX_OUTPUTS];
const char* volatile staged_temp[MAX_OUTPUTS];
volatile int prepared_fd[MAX_OUTPUTS];
volatile std::sig_atomic_t output_count = 0;

constexpr int TERMINATING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// Holds the terminating signals back for its lifetime.
class TSignalsHeld {
 public:
  TSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int s : TERMINATING_SIGNALS) sigaddset(&held, s);
    pthread_sigmask(SIG_BLOCK, &held, &previous_);
  }
  ~TSignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  TSignalsHeld(const TSignalsHeld&) = delete;
  TSignalsHeld& operator=(const TSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// The folder of `name` as a name that can be opened.
std::string FolderPath(std::string_view name) {
  const std::string_view folder = FolderPart(name);
  return folder.empty() ? std::string(".") : std::string(folder);
}

// A name for a temporary beside `name` that no other run picks: hidden, and
// marked with this process and a counter mixed with the clock. The old file
// kept during the commit has a name of the same form.
std::string TemporaryName(const std::string& name, std::uint64_t attempt) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t mix = (static_cast<std::uint64_t>(now.tv_nsec) ^ (attempt * 0x9E3779B97F4A7C15ull)) & 0xFFFFFF;
  std::string temp(FolderPart(name));
  temp += '.';
  // Cut so that the whole temporary name stays within the 255 bytes a
  // file name may have.
  temp += FinalComponent(name).substr(0, 200);
  temp += ".vomesh-" + std::to_string(::getpid()) + "-" + std::to_string(mix) + ".tmp";
  return temp;
}

[[noreturn]] void RaiseCannotCreate(const std::string& name, int errno_value) {
  RaisePlatformError(OpenErrorCode(name, errno_value), errno_value, "cannot create " + Quoted(name));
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
// place, as before, rather than failing the commit after other outputs were
// already replaced.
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

void DiscardOutputsOnFatalEnd() { DiscardOutputs(); }

// Enters a prepared output in the table, with the terminating signals held
// by the caller. A failed run removes the temporaries and closes the handles.
void AddOutput(const std::string& name, std::string temp, int fd) {
  const int i = output_count;
  outputs[i].name = name;
  outputs[i].temp = std::move(temp);
  outputs[i].handed_out = false;
  staged_temp[i] = outputs[i].temp.empty() ? nullptr : outputs[i].temp.c_str();
  prepared_fd[i] = fd;
  output_count = i + 1;
  AtFatalEnd(DiscardOutputsOnFatalEnd);
}

// Creates the staged temporary of `name` and enters it; `old` is the file it
// will replace, if any. False, with errno, when the folder takes no new file.
bool Stage(const std::string& name, const struct stat* old) {
  if (old != nullptr) ReleaseCachedPages(name);
  for (std::uint64_t attempt = 0;; ++attempt) {
    std::string temp = TemporaryName(name, attempt);
    int fd;
    int open_errno = 0;
    {
      // Created and entered in the table with the terminating signals held,
      // so that a signal finds either no file or its entry.
      TSignalsHeld held;
      // Exclusive: never a file of another run, never through a link. A new
      // name gets the mode of any new file, the process's umask applied; a
      // replacement starts private and takes the old file's mode below.
      fd = OpenRetrying(temp, O_WRONLY | O_CREAT | O_EXCL, old != nullptr ? 0600 : 0666);
      open_errno = errno;
      if (fd >= 0) AddOutput(name, std::move(temp), fd);
    }
    if (fd >= 0) {
      if (old != nullptr) TakeOwnerAndMode(fd, *old);
      return true;
    }
    if (open_errno == EEXIST && attempt < 100) continue;
    errno = open_errno;
    return false;
  }
}

// Opens the existing file `name` for writing in place, without emptying it
// yet, and enters it.
void PrepareInPlace(const std::string& name) {
  const int fd = OpenRetrying(name, O_WRONLY);
  if (fd < 0) {
    const int open_errno = errno;
    RaiseCannotCreate(name, open_errno);
  }
  TSignalsHeld held;
  AddOutput(name, std::string(), fd);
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
    TSignalsHeld held;
    AddOutput(name, std::string(), -1);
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
  TSignalsHeld held;
  AddOutput(name, std::string(), -1);
}

// The table holds the entry of a name that OpenOutput has not yet handed out.
int PreparedEntry(const std::string& name) {
  for (int i = 0; i < output_count; ++i) {
    if (!outputs[i].handed_out && outputs[i].name == name) return i;
  }
  return -1;
}

extern "C" void RemoveStagedAndEnd(int signal_number) {
  DiscardOutputs();
  // The handler was installed to reset itself: the signal raised again ends
  // the process with the signal's usual status once the handler returns.
  ::raise(signal_number);
}

// How the old file of a staged name is kept during the commit.
enum class TKept { NOTHING, LINKED, MOVED_ASIDE };

// Keeps the old file `name` as a hard link under a temporary name; false
// where the file system or the kernel's link protection refuses.
bool LinkAside(const std::string& name, std::string& kept) {
  for (std::uint64_t attempt = 0; attempt < 100; ++attempt) {
    kept = TemporaryName(name, attempt + 1000);
    if (::link(name.c_str(), kept.c_str()) == 0) return true;
    if (errno != EEXIST) break;
  }
  kept.clear();
  return false;
}

// Moves the old file `name` to a new temporary name; false, with errno, when
// it cannot be moved.
bool MoveAside(const std::string& name, std::string& kept) {
  for (std::uint64_t attempt = 0; attempt < 100; ++attempt) {
    kept = TemporaryName(name, attempt + 2000);
    if (::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EEXIST) break;
  }
  return false;
}

}  // namespace

bool ReachesDevice(const std::string& name) {
  struct stat info;
  return ::stat(name.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

void PrepareOutput(const std::string& name) {
  if (output_count >= MAX_OUTPUTS) RaiseError(ERR_TOO_MANY_OPEN_FILES, "cannot create " + Quoted(name));
  struct stat info;
  if (::lstat(name.c_str(), &info) != 0) {
    const int lstat_errno = errno;
    if (lstat_errno != ENOENT) RaiseCannotCreate(name, lstat_errno);
    if (!Stage(name, nullptr)) {
      const int create_errno = errno;
      RaiseCannotCreate(name, create_errno);
    }
    return;
  }
  if (S_ISLNK(info.st_mode)) {
    PrepareThroughLink(name);
    return;
  }
  if (!S_ISREG(info.st_mode)) {
    // A device, a FIFO or a socket: opened when written, so that nothing
    // reads a device or waits for a FIFO's reader before then.
    if (::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0) {
      const int access_errno = errno;
      RaiseCannotCreate(name, access_errno);
    }
    TSignalsHeld held;
    AddOutput(name, std::string(), -1);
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
    if (Stage(name, &info)) return;
    const int create_errno = errno;
    if (!FolderRefusesNewFiles(create_errno)) RaiseCannotCreate(name, create_errno);
  }
  PrepareInPlace(name);
}

int OpenOutput(const std::string& name) {
  int i = PreparedEntry(name);
  if (i < 0) {
    PrepareOutputs({name});
    i = PreparedEntry(name);
  }
  TOutput& output = outputs[i];
  int fd = prepared_fd[i];
  {
    TSignalsHeld held;
    output.handed_out = true;
    prepared_fd[i] = -1;
  }
  if (fd >= 0) {
    // A file written in place starts empty.
    if (output.temp.empty() && ::ftruncate(fd, 0) != 0) {
      const int truncate_errno = errno;
      ::close(fd);
      RaiseCannotCreate(name, truncate_errno);
    }
    return fd;
  }
  fd = OpenRetrying(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) {
    const int open_errno = errno;
    RaiseCannotCreate(name, open_errno);
  }
  return fd;
}

void CommitOutputs() {
  const int n = output_count;
  TKept kept_how[MAX_OUTPUTS];
  std::string kept[MAX_OUTPUTS];
  bool renamed[MAX_OUTPUTS] = {};
  int failed = -1;
  int rename_errno = 0;
  {
    // A terminating signal waits until every name is replaced or put back;
    // its handler then finds no temporary to remove but those never used.
    TSignalsHeld held;
    for (int i = 0; i < n; ++i) {
      kept_how[i] = TKept::NOTHING;
      if (staged_temp[i] == nullptr) continue;
      if (!outputs[i].handed_out) {
        // Prepared but never written: the name keeps its file.
        ::unlink(staged_temp[i]);
        staged_temp[i] = nullptr;
        continue;
      }
      // The old file stays reachable under a temporary name until every
      // rename has succeeded. Where no hard link can be made it is moved
      // aside just before its replacement instead.
      struct stat info;
      if (::lstat(outputs[i].name.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        kept_how[i] = LinkAside(outputs[i].name, kept[i]) ? TKept::LINKED : TKept::MOVED_ASIDE;
      }
    }
    for (int i = 0; i < n && failed < 0; ++i) {
      if (staged_temp[i] == nullptr) continue;
      if (kept_how[i] == TKept::MOVED_ASIDE && !MoveAside(outputs[i].name, kept[i])) {
        rename_errno = errno;
        kept_how[i] = TKept::NOTHING;
        failed = i;
        break;
      }
      if (::rename(staged_temp[i], outputs[i].name.c_str()) != 0) {
        rename_errno = errno;
        failed = i;
        if (kept_how[i] == TKept::MOVED_ASIDE) renamed[i] = true;  // the old file comes back below
        break;
      }
      renamed[i] = true;
      staged_temp[i] = nullptr;
    }
    // Success: the kept old files go. Failure: every replaced name gets its
    // old file back (a name that had none is removed), and the kept links
    // of the names not reached go. An old file that cannot be put back is
    // left under its temporary name rather than lost.
    for (int i = n - 1; i >= 0; --i) {
      if (failed >= 0 && renamed[i]) {
        if (kept_how[i] == TKept::NOTHING) {
          ::unlink(outputs[i].name.c_str());
        } else if (::rename(kept[i].c_str(), outputs[i].name.c_str()) != 0) {
          continue;
        }
      } else if (kept_how[i] != TKept::NOTHING) {
        ::unlink(kept[i].c_str());
      }
    }
    if (failed < 0) {
      for (int i = 0; i < n; ++i) {
        if (prepared_fd[i] >= 0) ::close(prepared_fd[i]);
        prepared_fd[i] = -1;
      }
      output_count = 0;
    }
  }
  // The temporaries not renamed go with the fatal end.
  if (failed >= 0) {
    RaisePlatformError(MapPlatformError(rename_errno), rename_errno, "replacing " + Quoted(outputs[failed].name));
  }
}

void DiscardOutputs() noexcept {
  // unlink and close only: this runs in signal handlers. Entries are
  // cleared by lowering the count, which needs no allocation either.
  const int n = output_count;
  for (int i = 0; i < n; ++i) {
    if (staged_temp[i] != nullptr) ::unlink(staged_temp[i]);
    if (prepared_fd[i] >= 0) ::close(prepared_fd[i]);
    staged_temp[i] = nullptr;
    prepared_fd[i] = -1;
  }
  output_count = 0;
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
