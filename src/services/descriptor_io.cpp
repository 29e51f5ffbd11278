/*
 * POSIX open with retries, and a write loop that takes partial and interrupted writes.
 */
#include "services/descriptor_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vomesh {

int OpenRetrying(const std::string& name, int flags, unsigned mode) {
  int fd;
  do {
    fd = ::open(name.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool WriteWhole(int fd, const void* data, std::size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t put = ::write(fd, p, n < MAX_TRANSFER ? n : MAX_TRANSFER);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // Clearing errno tells the caller that the write took nothing, not that it failed with a
      // code.
      if (put == 0) errno = 0;
      return false;
    }
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace vomesh
