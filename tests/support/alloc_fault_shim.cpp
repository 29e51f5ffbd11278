// A library that the tests preload into a program run to make allocations
// fail once its outputs are in place. It stands in for rename(3), which it
// counts, and for malloc(3):
//   VOMESH_ALLOC_FAULT_AFTER_RENAMES  how many renames succeed before the
//                                     allocations start failing
//   VOMESH_ALLOC_FAULT                "once": only the next allocation
//                                     fails; "all": every later one does
// Every other call goes through unchanged.
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern "C" void* __libc_malloc(size_t n);

namespace {

long renames_left = -1;
bool fail_all = false;
bool read_settings = false;
// Set once the counted renames have succeeded; malloc reads it.
volatile bool failing = false;

void ReadSettings() {
  if (read_settings) return;
  read_settings = true;
  const char* after = std::getenv("VOMESH_ALLOC_FAULT_AFTER_RENAMES");
  const char* how = std::getenv("VOMESH_ALLOC_FAULT");
  renames_left = after != nullptr ? std::atol(after) : -1;
  fail_all = how != nullptr && std::strcmp(how, "all") == 0;
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  ReadSettings();
  const int result = ::renameat(AT_FDCWD, from, AT_FDCWD, to);
  if (result == 0 && renames_left > 0 && --renames_left == 0) failing = true;
  return result;
}

extern "C" void* malloc(size_t n) {
  if (failing) {
    if (!fail_all) failing = false;
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(n);
}
