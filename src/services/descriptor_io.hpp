// The primitives on platform file handles that the file layer and the fatal
// report share: opening, reading, seeking, sizing and closing a file, handing
// bytes to a handle, the standard handles. Each
// platform has its own implementation (descriptor_io_posix.cpp,
// descriptor_io_win32.cpp); the layers above stay the same. A handle is an
// int on every platform, negative when there is none. The primitives raise
// nothing and print nothing, so that the fatal report can use them without
// depending on the file layer; a failure leaves its platform code for
// LastPlatformError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vomesh {

// The most bytes one read or write call moves (Linux stops at this many).
constexpr std::size_t MAX_TRANSFER = 0x7FFFF000;

// The platform's code of the last failure of a primitive below on this
// thread: errno on POSIX, GetLastError() on Windows. MapPlatformError and
// OpenErrorCode translate it.
int LastPlatformError();

// Opens the existing file `name` (UTF-8) for reading; -1 on failure.
int OpenForReading(const std::string& name);

// Reads at most n bytes (n <= MAX_TRANSFER) at the position, going on after
// interrupted calls: the count read, 0 at the end of the file, -1 on failure.
std::int64_t ReadSome(int fd, void* destination, std::size_t n);

// Sets the position in bytes from the start; false on failure.
bool SeekTo(int fd, std::int64_t offset);

// The length of the open file in bytes; -1 on failure.
std::int64_t SizeOf(int fd);

// True unless the handle is a regular file on disk: a pipe, a FIFO, a
// character device. Such a handle has no size and cannot seek.
bool IsStreamHandle(int fd);

// Releases the handle; false when the platform reported a failure (the
// handle is released all the same).
bool CloseReporting(int fd);
// Releases the handle, ignoring failures.
void CloseQuietly(int fd);

// Hands all n bytes to the handle `fd`, going on after interrupted and
// partial writes. False on a failure, or on a write that takes nothing
// (LastPlatformError is then 0).
bool WriteWhole(int fd, const void* data, std::size_t n);

// The handles of standard output and standard error.
int StandardOutputHandle();
int StandardErrorHandle();

}  // namespace vomesh
