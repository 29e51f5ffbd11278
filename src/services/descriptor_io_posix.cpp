// The handle primitives on POSIX descriptors.
#include "services/descriptor_io_posix.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "services/descriptor_io.hpp"

namespace vomesh {

int LastPlatformError() { return errno; }

// close-on-exec keeps the descriptor out of any program started from this one.
int OpenRetrying(const std::string& name, int flags, unsigned mode) {
  int fd;
  do {
    fd = ::open(name.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int OpenForReading(const std::string& name) { return OpenRetrying(name, O_RDONLY); }

std::int64_t ReadSome(int fd, void* destination, std::size_t n) {
  ssize_t got;
  do {
    got = ::read(fd, destination, n);
  } while (got < 0 && errno == EINTR);
  return got;
}

// lseek fails on a pipe, so seeking a stream is reported through LastPlatformError.
bool SeekTo(int fd, std::int64_t offset) { return ::lseek(fd, offset, SEEK_SET) >= 0; }

std::int64_t SizeOf(int fd) {
  struct stat info;
  if (::fstat(fd, &info) < 0) return -1;
  return static_cast<std::int64_t>(info.st_size);
}

bool IsStreamHandle(int fd) {
  struct stat info;
  // A failed fstat counts as no stream.
  return ::fstat(fd, &info) == 0 && !S_ISREG(info.st_mode);
}

bool CloseReporting(int fd) {
  // The descriptor is released whatever close reports; an interrupted close
  // has released it too and is no failure.
  return ::close(fd) == 0 || errno == EINTR;
}

void CloseQuietly(int fd) { ::close(fd); }

bool WriteWhole(int fd, const void* data, std::size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t put = ::write(fd, p, n < MAX_TRANSFER ? n : MAX_TRANSFER);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A zero count sets errno to 0, which RaiseWriteFailure reports as "Disk Full".
      if (put == 0) errno = 0;
      return false;
    }
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

int StandardOutputHandle() { return STDOUT_FILENO; }
int StandardErrorHandle() { return STDERR_FILENO; }

}  // namespace vomesh
