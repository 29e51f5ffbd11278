// The POSIX side of the staged outputs (see staged_output.hpp).
#include "services/staged_output.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <string_view>

#include "services/descriptor_io.hpp"
#include "services/fatal_error.hpp"
#include "services/posix_open.hpp"

namespace vomesh {
namespace {

// A run stages three outputs; room for a few more.
constexpr int MAX_STAGED = 8;

// The staged temporaries and the names they replace. Entries change only
// while the terminating signals are blocked, so the handler, which reads
// staged_temp and staged_count, never sees one half made. A committed
// entry's staged_temp is null.
std::string staged_name[MAX_STAGED];
std::string staged_temp_text[MAX_STAGED];
const char* volatile staged_temp[MAX_STAGED];
volatile std::sig_atomic_t staged_count = 0;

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

// The folder part of `name` with its slash ("" for the current folder) and
// the file part.
std::string_view FolderOf(const std::string& name) {
  const auto slash = name.find_last_of('/');
  return slash == std::string::npos ? std::string_view() : std::string_view(name).substr(0, slash + 1);
}
std::string_view BaseOf(const std::string& name) {
  const auto slash = name.find_last_of('/');
  return slash == std::string::npos ? std::string_view(name) : std::string_view(name).substr(slash + 1);
}

// A name for a temporary beside `name` that no other run picks: hidden, and
// marked with this process and a counter mixed with the clock.
std::string TemporaryName(const std::string& name, std::uint64_t attempt) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t mix = (static_cast<std::uint64_t>(now.tv_nsec) ^ (attempt * 0x9E3779B97F4A7C15ull)) & 0xFFFFFF;
  std::string temp(FolderOf(name));
  temp += '.';
  // Cut so that the whole temporary name stays within the 255 bytes a
  // file name may have.
  temp += BaseOf(name).substr(0, 200);
  temp += ".vomesh-" + std::to_string(::getpid()) + "-" + std::to_string(mix) + ".tmp";
  return temp;
}

// The folder may refuse new files while the output itself can be written.
bool FolderRefusesNewFiles(int errno_value) { return errno_value == EACCES || errno_value == EPERM; }

// In a sticky folder (such as /tmp) only the owner of a file or of the
// folder may rename over it; a file of another user there is written in
// place, as before, rather than failing the commit after other outputs were
// already replaced.
bool RenameOverRefused(const std::string& name, const struct stat& info) {
  const uid_t user = ::geteuid();
  if (user == 0 || info.st_uid == user) return false;
  std::string folder(FolderOf(name));
  struct stat folder_info;
  if (::stat(folder.empty() ? "." : folder.c_str(), &folder_info) != 0) return false;
  return (folder_info.st_mode & S_ISVTX) != 0 && folder_info.st_uid != user;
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

void DiscardOutputsOnFatalEnd() { DiscardOutputs(); }

extern "C" void RemoveStagedAndEnd(int signal_number) {
  DiscardOutputs();
  // The handler was installed to reset itself: the signal raised again ends
  // the process with the signal's usual status once the handler returns.
  ::raise(signal_number);
}

}  // namespace

void CheckOutputName(const std::string& name) {
  struct stat info;
  if (::stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    RaiseError(ERR_ACCESS_DENIED, "cannot create " + Quoted(name) + ", a directory of that name is in the way");
  }
}

int OpenOutput(const std::string& name) {
  struct stat info;
  const bool exists = ::lstat(name.c_str(), &info) == 0;
  const bool stage = !exists || (S_ISREG(info.st_mode) && !RenameOverRefused(name, info));
  if (stage) {
    if (exists) ReleaseCachedPages(name);
    if (staged_count >= MAX_STAGED) RaiseError(ERR_TOO_MANY_OPEN_FILES, "cannot create " + Quoted(name));
    for (std::uint64_t attempt = 0;; ++attempt) {
      std::string temp = TemporaryName(name, attempt);
      int fd;
      int open_errno = 0;
      {
        // Created and entered in the table with the terminating signals
        // held, so that a signal finds either no file or its entry.
        TSignalsHeld held;
        // Exclusive: never a file of another run, never through a link. The
        // mode is that of any new file, the process's umask applied.
        fd = OpenRetrying(temp, O_WRONLY | O_CREAT | O_EXCL, 0666);
        open_errno = errno;
        if (fd >= 0) {
          const int i = staged_count;
          staged_name[i] = name;
          staged_temp_text[i] = std::move(temp);
          staged_temp[i] = staged_temp_text[i].c_str();
          staged_count = i + 1;
        }
      }
      if (fd >= 0) {
        AtFatalEnd(DiscardOutputsOnFatalEnd);
        return fd;
      }
      if (open_errno == EEXIST && attempt < 100) continue;
      if (exists && FolderRefusesNewFiles(open_errno)) break;  // written in place below
      RaiseError(OpenErrorCode(name, open_errno), "cannot create " + Quoted(name));
    }
  }
  const int fd = OpenRetrying(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) {
    const int open_errno = errno;
    RaiseError(OpenErrorCode(name, open_errno), "cannot create " + Quoted(name));
  }
  return fd;
}

void CommitOutputs() {
  TSignalsHeld held;
  // An entry leaves the handler's view as soon as it is renamed; a failed
  // rename leaves the rest to the fatal end, which removes them.
  const int n = staged_count;
  for (int i = 0; i < n; ++i) {
    if (::rename(staged_temp_text[i].c_str(), staged_name[i].c_str()) != 0) {
      const int rename_errno = errno;
      RaiseError(MapPlatformError(rename_errno), "replacing " + Quoted(staged_name[i]));
    }
    staged_temp[i] = nullptr;
  }
  staged_count = 0;
}

void DiscardOutputs() noexcept {
  // unlink only: this runs in signal handlers. Entries are cleared by
  // lowering the count, which needs no allocation either.
  const int n = staged_count;
  for (int i = 0; i < n; ++i) {
    if (staged_temp[i] != nullptr) ::unlink(staged_temp[i]);
  }
  staged_count = 0;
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
