// The handle primitives on Win32 file handles, opened by their UTF-16 names.
#include "services/descriptor_io_win32.hpp"

#include <windows.h>

#include "services/descriptor_io.hpp"
#include "services/win32_text.hpp"

namespace vomesh {

int LastPlatformError() { return static_cast<int>(::GetLastError()); }

int OpenForReading(const std::string& name) {
  // Others may read, write, rename or remove the file meanwhile, as on POSIX.
  HANDLE handle =
      ::CreateFileW(Widen(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  // A folder opens only with backup semantics, which are not asked for; a
  // device that is no file (a console, a pipe) reads as a stream.
  return AsDescriptor(handle);
}

std::int64_t ReadSome(int fd, void* destination, std::size_t n) {
  DWORD got = 0;
  if (!::ReadFile(AsHandle(fd), destination, static_cast<DWORD>(n), &got, nullptr)) {
    // The writer of a pipe has gone: the end of the data, as on POSIX.
    if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;
    return -1;
  }
  return static_cast<std::int64_t>(got);
}

bool SeekTo(int fd, std::int64_t offset) {
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  return ::SetFilePointerEx(AsHandle(fd), distance, nullptr, FILE_BEGIN) != 0;
}

std::int64_t SizeOf(int fd) {
  HANDLE handle = AsHandle(fd);
  // Pipes and devices have no size; 0, as POSIX reports for them.
  if (::GetFileType(handle) != FILE_TYPE_DISK) return 0;
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(handle, &size)) return -1;
  return size.QuadPart;
}

bool IsStreamHandle(int fd) { return ::GetFileType(AsHandle(fd)) != FILE_TYPE_DISK; }

bool CloseReporting(int fd) { return ::CloseHandle(AsHandle(fd)) != 0; }

void CloseQuietly(int fd) { ::CloseHandle(AsHandle(fd)); }

bool WriteWhole(int fd, const void* data, std::size_t n) {
  HANDLE handle = AsHandle(fd);
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    DWORD put = 0;
    const DWORD want = static_cast<DWORD>(n < MAX_TRANSFER ? n : MAX_TRANSFER);
    if (!::WriteFile(handle, p, want, &put, nullptr)) return false;
    if (put == 0) {
      ::SetLastError(0);
      return false;
    }
    p += put;
    n -= put;
  }
  return true;
}

int StandardOutputHandle() { return AsDescriptor(::GetStdHandle(STD_OUTPUT_HANDLE)); }
int StandardErrorHandle() { return AsDescriptor(::GetStdHandle(STD_ERROR_HANDLE)); }

}  // namespace vomesh
