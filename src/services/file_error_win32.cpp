// The Windows side of the file errors: Win32 error codes translated into the
// report's codes, and the system's message for each.
#include <windows.h>

#include <string>

#include "services/file_error.hpp"
#include "services/win32_text.hpp"

namespace vomesh {
namespace {

// The report's own codes for a missing file (2), a missing folder (3), too
// many open files (4), a refused access (5), a bad handle (6), a bad drive
// (15), the end of a file (100) and a full disk (101); 0 for the rest.
TErrorCode ReportCode(int platform_error) {
  switch (platform_error) {
    case ERROR_FILE_NOT_FOUND:
      return ERR_FILE_NOT_FOUND;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ERR_PATH_NOT_FOUND;
    case ERROR_TOO_MANY_OPEN_FILES:
      return ERR_TOO_MANY_OPEN_FILES;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_DELETE_PENDING:
    case ERROR_USER_MAPPED_FILE:
      return ERR_ACCESS_DENIED;
    case ERROR_INVALID_HANDLE:
      return ERR_INVALID_HANDLE;
    case ERROR_INVALID_DRIVE:
      return ERR_INVALID_DRIVE;
    case ERROR_HANDLE_EOF:
      return ERR_READ_PAST_EOF;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case 1295:  // ERROR_DISK_QUOTA_EXCEEDED, which MinGW's headers lack
    case ERROR_FILE_TOO_LARGE:
      return ERR_DISK_FULL;
    default:
      return 0;
  }
}

// The system's message in English where the system has it, else in the
// language it chooses; "" where it has none.
std::wstring SystemText(DWORD platform_error) {
  constexpr DWORD FLAGS = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  wchar_t text[512];
  DWORD length = ::FormatMessageW(FLAGS, nullptr, platform_error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text,
                                  sizeof text / sizeof text[0], nullptr);
  if (length == 0) {
    length = ::FormatMessageW(FLAGS, nullptr, platform_error, 0, text, sizeof text / sizeof text[0], nullptr);
  }
  return std::wstring(text, length);
}

}  // namespace

TErrorCode MapPlatformError(int platform_error) {
  const TErrorCode code = ReportCode(platform_error);
  if (code != 0) return code;
  // The rest have no code of their own in the report: the POSIX build
  // reports its errno for them, and so does this one.
  switch (platform_error) {
    case ERROR_NEGATIVE_SEEK:
    case ERROR_INVALID_PARAMETER:
      return ERR_INVALID_ARGUMENT;
    case ERROR_CRC:
    case ERROR_SEEK:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
      return 5;  // EIO, which is also the report's "Access denied"
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return 12;  // ENOMEM
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return 32;  // EPIPE: a closed pipe on standard output
    case ERROR_NOT_READY:
      return 123;  // ENOMEDIUM: no disk in the drive
    default:
      return static_cast<TErrorCode>(platform_error);
  }
}

TErrorCode OpenErrorCode(const std::string&, int platform_error) {
  // Windows tells a missing folder on the way (3) from a missing file (2)
  // itself.
  return MapPlatformError(platform_error);
}

bool CodeTells(TErrorCode code, int platform_error) {
  // "Invalid filename", the report's words for a missing folder on the way,
  // a bad name and a name too long, tells none of them: the system's words
  // follow, as on POSIX. Windows has no failure of its own for a folder
  // where a file was wanted (it refuses the access): every other failure
  // with a code is that code's.
  if (code == ERR_PATH_NOT_FOUND) return false;
  return code == ReportCode(platform_error) && code != 0;
}

std::string SystemMessage(int platform_error) {
  if (platform_error == 0) return "";
  // One line, as the POSIX build's: the system ends its messages with a
  // full stop and a line break.
  std::wstring text = SystemText(static_cast<DWORD>(platform_error));
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.'))
    text.pop_back();
  for (wchar_t& c : text) {
    if (c == L'\r' || c == L'\n') c = L' ';
  }
  return Narrow(text);
}

}  // namespace vomesh
