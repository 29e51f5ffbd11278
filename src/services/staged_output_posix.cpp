// The POSIX side of the staged outputs (see staged_output_platform.hpp): how
// each name is written, the file operations, the marks of a live run and the
// removal of what dead runs left, and SIGINT, SIGTERM and SIGHUP. It uses
// POSIX 2008 calls, and flock(2), which every system it builds on has; what
// only some systems can tell (the inode flags, the mount root) comes from
// staged_output_system.hpp.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "services/descriptor_io.hpp"
#include "services/descriptor_io_posix.hpp"
#include "services/exit_status.hpp"
#include "services/fatal_error.hpp"
#include "services/file_identity.hpp"
#include "services/path_names.hpp"
#include "services/staged_names.hpp"
#include "services/staged_output.hpp"
#include "services/staged_output_platform.hpp"
#include "services/staged_output_system.hpp"

namespace vomesh {
namespace {

constexpr int TERMINATING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// The signal mask from before the outermost hold, and how many holds are
// open: the fatal end of a failed allocation inside a hold discards the
// outputs with a hold of its own.
sigset_t mask_before_hold;
int holds = 0;

// The folder may refuse new files while the output itself can be written.
bool FolderRefusesNewFiles(int errno_value) { return errno_value == EACCES || errno_value == EPERM; }

// In a sticky folder (such as /tmp) only the owner of a file or of the
// folder may rename over it; a file of another user there is written in
// place rather than failing the commit after other outputs were already
// replaced.
bool RenameOverRefused(const std::string& name, const struct stat& info) {
  const uid_t user = ::geteuid();
  if (user == 0 || info.st_uid == user) return false;
  struct stat folder_info;
  if (::stat(FolderName(name).c_str(), &folder_info) != 0) return false;
  return (folder_info.st_mode & S_ISVTX) != 0 && folder_info.st_uid != user;
}

// A file mounted over the name (mount --bind) cannot be renamed over: the
// name is the root of a mount. Where the kernel does not say, a device other
// than the folder's tells.
bool IsMountPoint(const std::string& name, const struct stat& info) {
  if (const std::optional<bool> root = IsMountRoot(name)) return *root;
  struct stat folder_info;
  return ::stat(FolderName(name).c_str(), &folder_info) == 0 && folder_info.st_dev != info.st_dev;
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
// its permission bits, but never set-user-ID or set-group-ID: they were
// given to the old content, not to what this run writes. Extended
// attributes and ACLs are not copied.
void TakeOwnerAndMode(int fd, const struct stat& old) {
  if (::fchown(fd, old.st_uid, old.st_gid) != 0) ::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  ::fchmod(fd, old.st_mode & 01777);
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

// A name that is a link is written through it. Where the chain of links
// leads nowhere, the file at its end is created when written: the folder
// that receives it must take it.
void PrepareThroughLink(const std::string& name) {
  struct stat target;
  if (::stat(name.c_str(), &target) != 0) {
    const std::string target_name = FinalName(name);
    if (::faccessat(AT_FDCWD, FolderName(target_name).c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
      const int access_errno = errno;
      RaiseCannotCreate(name, access_errno);
    }
    EnterInPlace(name, -1);
    return;
  }
  if (S_ISREG(target.st_mode)) {
    if (RefusesEveryChange(name)) RaiseCannotCreate(name, EPERM);
    if (::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0) {
      const int access_errno = errno;
      RaiseCannotCreate(name, access_errno);
    }
    // The file at the end of the links is replaced whole, through a
    // temporary beside it, and the link stays. Where its folder takes no
    // temporary, it is written through, as standard error says.
    const std::string final_name = FinalName(name);
    if (!RefusesEveryChange(FolderName(final_name)) && !RenameOverRefused(final_name, target) &&
        !IsMountPoint(final_name, target)) {
      RemoveLeftovers(final_name, TLeftovers::DEAD_RUNS);
      const TStaged staged = Stage(name, true, final_name);
      if (staged.handle >= 0) {
        TakeOwnerAndMode(staged.handle, target);
        return;
      }
    }
    const std::string note = "vomesh: " + Quoted(name) + " is a link to " + Quoted(final_name) +
                             ", whose folder takes no temporary: it is written in place\n";
    WriteWhole(StandardErrorHandle(), note.data(), note.size());
    PrepareInPlace(name);
    return;
  }
  if (::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0) {
    const int access_errno = errno;
    RaiseCannotCreate(name, access_errno);
  }
  EnterInPlace(name, -1);
}

// Whether the open file `fd` is the entry `entry` of the folder `folder`.
bool IsEntry(int fd, int folder, const char* entry) {
  struct stat open_info;
  struct stat entry_info;
  return ::fstat(fd, &open_info) == 0 && ::fstatat(folder, entry, &entry_info, AT_SYMLINK_NOFOLLOW) == 0 &&
         open_info.st_dev == entry_info.st_dev && open_info.st_ino == entry_info.st_ino;
}

// Opens the regular file `entry` of `folder`, not through a link, for
// reading or else for writing, as a lock needs; -1 where it cannot.
int OpenEntryForLock(int folder, const char* entry) {
  int fd = ::openat(folder, entry, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) fd = ::openat(folder, entry, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A live run holds a lock on each of its temporaries and kept copies to its
// end (or its commit): a lock that another run can take tells a file that a
// dead run left. The lock is flock(2)'s: it belongs to the open file, not to
// the process, so closing another handle of the same file keeps it, and on a
// shared network folder the server holds it for every machine.
bool TakeLock(int fd, int how) {
  while (::flock(fd, how) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Whether a run of the process number `process` may still be going on this
// machine: a process of that number exists. Its files are then left alone
// even where they can be locked, for a file of that form may be a user's.
// This process's own number says nothing: its files are locked while in use.
bool ProcessMayBeRunning(std::uint64_t process) {
  if (process == ProcessNumber() || process > static_cast<std::uint64_t>(INT_MAX)) return false;
  return ::kill(static_cast<pid_t>(process), 0) == 0 || errno == EPERM;
}

// The files that the clean-up never removes, whatever their names: the
// run's inputs.
constexpr int MAX_SPARED = 8;
struct TSpared {
  dev_t device;
  ino_t inode;
};
TSpared spared[MAX_SPARED];
int spared_count = 0;

bool IsSpared(const struct stat& info) {
  for (int i = 0; i < spared_count; ++i) {
    if (spared[i].device == info.st_dev && spared[i].inode == info.st_ino) return true;
  }
  return false;
}

// Removes the leftover `entry` of `folder` when it has exactly the form of a
// staged name, no live run holds it, and it is one of `which`: for DEAD_RUNS
// a temporary, and a kept copy only while its output name still holds the
// same file; for SUPERSEDED a kept copy of the output `superseded`. A file
// with more names than a dead run gave it (a temporary has one, a kept copy
// one more while its output still holds it), an input of the run, and a
// file of a process that is still running are left alone.
void RemoveIfDead(int folder, const char* entry, TLeftovers which, std::string_view superseded) {
  const std::optional<TStagedEntry> staged = ParseStagedFileName(entry);
  if (!staged) return;
  const bool kept = staged->kind == TStagedKind::KEPT;
  if (which == TLeftovers::SUPERSEDED && (!kept || staged->output_part != superseded)) return;
  if (ProcessMayBeRunning(staged->process)) return;
  const int fd = OpenEntryForLock(folder, entry);
  if (fd < 0) return;
  const bool beside_its_output = which == TLeftovers::DEAD_RUNS && kept;
  struct stat info;
  const bool removable = ::fstat(fd, &info) == 0 && !IsSpared(info) && info.st_nlink == (beside_its_output ? 2u : 1u) &&
                         (!beside_its_output || IsEntry(fd, folder, staged->output_part.c_str()));
  if (removable && TakeLock(fd, LOCK_EX | LOCK_NB) && IsEntry(fd, folder, entry)) ::unlinkat(folder, entry, 0);
  ::close(fd);
}

// The line of a run stopped once its outputs were in place, by signal.
const char* StoppedLine(int signal_number) {
  switch (signal_number) {
    case SIGINT:
      return "vomesh: stopped by SIGINT; the outputs were written\n";
    case SIGTERM:
      return "vomesh: stopped by SIGTERM; the outputs were written\n";
    default:
      return "vomesh: stopped by SIGHUP; the outputs were written\n";
  }
}

extern "C" void RemoveStagedAndEnd(int signal_number) {
  // The other terminating signals wait while this runs (the handler's mask).
  RemoveStaged();
  if (OutputsAreWritten()) {
    // The signal's own status would tell that every output name is as it
    // was; every output is new, so the run ends as one that failed after
    // writing them.
    const char* line = StoppedLine(signal_number);
    WriteWhole(StandardErrorHandle(), line, std::strlen(line));
    ::_exit(EXIT_OUTPUTS_WRITTEN);
  }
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
  if (RefusesEveryChange(name)) RaiseCannotCreate(name, EPERM);
  if (::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0) {
    const int access_errno = errno;
    RaiseCannotCreate(name, access_errno);
  }
  // A folder that keeps its entries (immutable or append-only) would refuse
  // the rename, and the removal of a temporary.
  const bool folder_keeps_entries = RefusesEveryChange(FolderName(name));
  if (!folder_keeps_entries && !RenameOverRefused(name, info) && !IsMountPoint(name, info)) {
    ReleaseCachedPages(name);
    const TStaged staged = Stage(name, true);
    if (staged.handle >= 0) {
      TakeOwnerAndMode(staged.handle, info);
      return;
    }
    if (!FolderRefusesNewFiles(staged.create_error)) RaiseCannotStage(name, staged.temp, staged.create_error);
  }
  PrepareInPlace(name);
}

std::uint64_t ProcessNumber() { return static_cast<std::uint64_t>(::getpid()); }

std::uint64_t ClockCount() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_nsec);
}

int CreateTemporary(const std::string& temp, bool replaces, int& in_use) {
  // Exclusive: never a file of another run, never through a link. A new
  // name gets the mode of any new file, the process's umask applied; a
  // replacement starts private and takes the old file's mode afterwards.
  in_use = -1;
  const int fd = OpenRetrying(temp, O_WRONLY | O_CREAT | O_EXCL, replaces ? 0600 : 0666);
  if (fd < 0) return -1;
  // Locked through a second handle of the same open file, which the run
  // keeps when the writer closes its own. A file system without locks marks
  // nothing, and no other run removes what it cannot lock.
  in_use = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (in_use >= 0 && !TakeLock(in_use, LOCK_EX)) {
    ::close(in_use);
    in_use = -1;
  }
  struct stat info;
  if (::fstat(fd, &info) == 0 && info.st_nlink == 0) {
    // Another run took it for a dead run's and removed it before the lock:
    // a new name is tried.
    if (in_use >= 0) ::close(in_use);
    ::close(fd);
    in_use = -1;
    errno = EEXIST;
    return -1;
  }
  return fd;
}

bool NameTaken(int errno_value) { return errno_value == EEXIST; }

int OpenInPlace(const std::string& name) { return OpenRetrying(name, O_WRONLY | O_CREAT | O_TRUNC, 0666); }

bool EmptyInPlace(int fd) { return ::ftruncate(fd, 0) == 0; }

bool HoldsOldFile(const std::string& name) {
  struct stat info;
  return ::lstat(name.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool Replaceable(const std::string&) { return true; }

bool LinkFile(const std::string& name, const std::string& link) {
  // Without AT_SYMLINK_FOLLOW a link gets a second name of its own.
  return ::linkat(AT_FDCWD, name.c_str(), AT_FDCWD, link.c_str(), 0) == 0;
}

int MarkKeptInUse(const std::string& kept, bool& gone) {
  const std::string entry(FinalComponent(kept));
  const int folder = OpenFolderOf(kept);
  const int at = folder >= 0 ? folder : AT_FDCWD;
  const char* path = folder >= 0 ? entry.c_str() : kept.c_str();
  int fd = OpenEntryForLock(at, path);
  if (fd >= 0 && (!TakeLock(fd, LOCK_SH) || !IsEntry(fd, at, path))) {
    ::close(fd);
    fd = -1;
  }
  // Another run's clean-up may remove the fresh link before it is locked:
  // a copy that cannot be opened, or that is no longer the file locked,
  // counts as kept only while it is still there. One that stays without a
  // lock (a file system without locks) is one that no run can lock to
  // remove either.
  gone = fd < 0 && ::faccessat(at, path, F_OK, AT_SYMLINK_NOFOLLOW) != 0;
  if (folder >= 0) ::close(folder);
  return fd;
}

bool RenameOver(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

void RemoveFile(const char* name) noexcept { ::unlink(name); }

int OpenFolderOf(const std::string& name) { return OpenRetrying(FolderName(name), O_RDONLY | O_DIRECTORY); }

void RemoveInFolder(int folder, const char* entry, const char* path) noexcept {
  if (folder >= 0) {
    ::unlinkat(folder, entry, 0);
  } else {
    ::unlink(path);
  }
}

void SpareInputs(const std::vector<std::string>& inputs) {
  for (const std::string& input : inputs) {
    struct stat info;
    if (spared_count < MAX_SPARED && ::stat(input.c_str(), &info) == 0)
      spared[spared_count++] = {info.st_dev, info.st_ino};
  }
}

void RemoveLeftovers(const std::string& name, TLeftovers which) {
  const std::string_view superseded = StagedOutputPart(FinalComponent(name));
  const int folder = OpenFolderOf(name);
  if (folder < 0) return;
  const int listed = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  DIR* listing = listed >= 0 ? ::fdopendir(listed) : nullptr;
  if (listing == nullptr) {
    if (listed >= 0) ::close(listed);
    ::close(folder);
    return;
  }
  while (const dirent* entry = ::readdir(listing)) RemoveIfDead(folder, entry->d_name, which, superseded);
  ::closedir(listing);
  ::close(folder);
}

int LockFolderOf(const std::string& name) {
  const int folder = OpenFolderOf(name);
  if (folder < 0) return -1;
  if (!TakeLock(folder, LOCK_EX)) {
    ::close(folder);
    return -1;
  }
  return folder;
}

void ReleaseFolder(int handle) noexcept {
  if (handle >= 0) ::close(handle);
}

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
