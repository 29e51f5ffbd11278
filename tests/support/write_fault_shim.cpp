// A library that the tests preload into a program run to make chosen writes
// fail, as a broken pipe or a failing disk would. It stands in for write(2):
//   VOMESH_FAULT_TARGET  "stdout" for descriptor 1, else a piece of the
//                        name of the file the descriptor is open on
//   VOMESH_FAULT_SKIP    how many writes to the target succeed first (0)
//   VOMESH_FAULT_ERRNO   the errno every later write to it fails with
// Every other write goes through unchanged.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using TWrite = ssize_t (*)(int, const void*, size_t);

// True when `fd` is the descriptor the faults are meant for.
bool IsTarget(int fd, const char* target) {
  if (std::strcmp(target, "stdout") == 0) return fd == STDOUT_FILENO;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char name[4096];
  const ssize_t length = ::readlink(link, name, sizeof name - 1);
  if (length < 0) return false;
  name[length] = '\0';
  return std::strstr(name, target) != nullptr;
}

}  // namespace

extern "C" ssize_t write(int fd, const void* data, size_t n) {
  static const TWrite real_write = reinterpret_cast<TWrite>(::dlsym(RTLD_NEXT, "write"));
  static const char* const target = std::getenv("VOMESH_FAULT_TARGET");
  static long skip = std::getenv("VOMESH_FAULT_SKIP") ? std::atol(std::getenv("VOMESH_FAULT_SKIP")) : 0;
  static const int fault = std::getenv("VOMESH_FAULT_ERRNO") ? std::atoi(std::getenv("VOMESH_FAULT_ERRNO")) : 0;
  if (target != nullptr && fault != 0 && IsTarget(fd, target)) {
    if (skip == 0) {
      errno = fault;
      return -1;
    }
    --skip;
  }
  return real_write(fd, data, n);
}
