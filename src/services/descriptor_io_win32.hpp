// What the Windows side of the handle primitives (descriptor_io_win32.cpp)
// lends the other Windows services: the casts between a file's HANDLE and
// the int that the layers above keep for it.
#pragma once

#include <windows.h>

namespace vomesh {

// Handles of files fit the int: Windows guarantees that only their low 32
// bits are significant.
inline HANDLE AsHandle(int fd) { return LongToHandle(fd); }
inline int AsDescriptor(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE || handle == nullptr ? -1 : HandleToLong(handle);
}

}  // namespace vomesh
