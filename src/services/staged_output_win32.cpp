// The Windows side of the staged outputs (see staged_output.hpp): a new
// hidden-by-name temporary beside each output, renamed over it by
// MoveFileExW with MOVEFILE_REPLACE_EXISTING once every output is complete.
// Ctrl+C, Ctrl+Break and the closing of the console remove the temporaries
// before the process ends. Devices (NUL, CON, COM1, ...) and links are
// written through in place.
#include "services/staged_output.hpp"

#include <windows.h>

#include <cstdint>
#include <string_view>

#include "services/fatal_error.hpp"
#include "services/win32_text.hpp"

namespace vomesh {
namespace {

// A run stages three outputs; room for a few more.
constexpr int MAX_STAGED = 8;

// The staged temporaries and the names they replace; a committed entry's
// temporary is empty. The console's control handler runs on a thread of its
// own, so the table is read and changed only under staged_lock.
std::string staged_name[MAX_STAGED];
std::wstring staged_temp[MAX_STAGED];
int staged_count = 0;
SRWLOCK staged_lock = SRWLOCK_INIT;

// Holds staged_lock for its lifetime. Nothing raises while it is held: the
// fatal end takes the lock to remove the temporaries.
class TTableHeld {
 public:
  TTableHeld() { ::AcquireSRWLockExclusive(&staged_lock); }
  ~TTableHeld() { ::ReleaseSRWLockExclusive(&staged_lock); }
  TTableHeld(const TTableHeld&) = delete;
  TTableHeld& operator=(const TTableHeld&) = delete;
};

// The folder part of `name` with its separator ("" for the current folder)
// and the file part; Windows takes both slashes, and a drive's colon.
std::string_view FolderOf(const std::string& name) {
  const auto separator = name.find_last_of("/\\:");
  return separator == std::string::npos ? std::string_view() : std::string_view(name).substr(0, separator + 1);
}
std::string_view BaseOf(const std::string& name) {
  const auto separator = name.find_last_of("/\\:");
  return separator == std::string::npos ? std::string_view(name) : std::string_view(name).substr(separator + 1);
}

// A name for a temporary beside `name` that no other run picks: marked with
// this process and a counter mixed with the clock.
std::string TemporaryName(const std::string& name, std::uint64_t attempt) {
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  const std::uint64_t mix =
      (static_cast<std::uint64_t>(now.QuadPart) ^ (attempt * 0x9E3779B97F4A7C15ull)) & 0xFFFFFF;
  std::string temp(FolderOf(name));
  temp += '.';
  // Cut so that the whole temporary name stays within the 255 characters a
  // file name may have.
  temp += BaseOf(name).substr(0, 200);
  temp += ".vomesh-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(mix) + ".tmp";
  return temp;
}

// Whether `name` opens as something other than a file on a disk: NUL, CON,
// a serial port, a named pipe.
bool IsDevice(const std::wstring& name) {
  HANDLE probe = ::CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return false;
  const bool device = ::GetFileType(probe) != FILE_TYPE_DISK;
  ::CloseHandle(probe);
  return device;
}

void DiscardOutputsOnFatalEnd() { DiscardOutputs(); }

BOOL WINAPI RemoveStagedOnControl(DWORD) {
  // The lock is kept to the end: no commit may rename a temporary after
  // this. A temporary still open for writing goes when its handle closes
  // with the process.
  ::AcquireSRWLockExclusive(&staged_lock);
  for (int i = 0; i < staged_count; ++i) {
    if (!staged_temp[i].empty()) ::DeleteFileW(staged_temp[i].c_str());
  }
  staged_count = 0;
  // The status a console program interrupted by Ctrl+C ends with, here
  // rather than from the default handler, whose status Wine does not set.
  ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace

void CheckOutputName(const std::string& name) {
  const DWORD attributes = ::GetFileAttributesW(Widen(name).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    RaiseError(ERR_ACCESS_DENIED, "cannot create " + Quoted(name) + ", a directory of that name is in the way");
  }
}

int OpenOutput(const std::string& name) {
  const std::wstring wide = Widen(name);
  const bool device = IsDevice(wide);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  const bool exists = device || attributes != INVALID_FILE_ATTRIBUTES;
  const bool stage = !device && (attributes == INVALID_FILE_ATTRIBUTES ||
                                 (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                                                FILE_ATTRIBUTE_DEVICE)) == 0);
  if (stage) {
    for (std::uint64_t attempt = 0;; ++attempt) {
      std::string temp = TemporaryName(name, attempt);
      HANDLE handle = INVALID_HANDLE_VALUE;
      DWORD create_error = 0;
      bool table_full = false;
      {
        // Created and entered in the table under the lock, so that the
        // control handler finds either no file or its entry.
        TTableHeld held;
        table_full = staged_count >= MAX_STAGED;
        if (!table_full) {
          // New only: never a file of another run. Others may read it, and
          // the control handler may remove it while it is open.
          std::wstring wide_temp = Widen(temp);
          handle = ::CreateFileW(wide_temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
          create_error = ::GetLastError();
          if (handle != INVALID_HANDLE_VALUE) {
            staged_name[staged_count] = name;
            staged_temp[staged_count] = std::move(wide_temp);
            ++staged_count;
          }
        }
      }
      if (table_full) RaiseError(ERR_TOO_MANY_OPEN_FILES, "cannot create " + Quoted(name));
      if (handle != INVALID_HANDLE_VALUE) {
        AtFatalEnd(DiscardOutputsOnFatalEnd);
        return AsDescriptor(handle);
      }
      if ((create_error == ERROR_FILE_EXISTS || create_error == ERROR_ALREADY_EXISTS) && attempt < 100) continue;
      // The folder may refuse new files while the output itself can be
      // written: it is then written in place below.
      if (exists && create_error == ERROR_ACCESS_DENIED) break;
      RaiseError(OpenErrorCode(name, static_cast<int>(create_error)), "cannot create " + Quoted(name));
    }
  }
  HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  // A file on a disk starts empty; a device has no length to cut.
  if (handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) == FILE_TYPE_DISK && !::SetEndOfFile(handle)) {
    const DWORD truncate_error = ::GetLastError();
    ::CloseHandle(handle);
    ::SetLastError(truncate_error);
    handle = INVALID_HANDLE_VALUE;
  }
  if (handle == INVALID_HANDLE_VALUE) {
    const int create_error = static_cast<int>(::GetLastError());
    RaiseError(OpenErrorCode(name, create_error), "cannot create " + Quoted(name));
  }
  return AsDescriptor(handle);
}

void CommitOutputs() {
  // An entry leaves the table as soon as it is renamed; a failed rename
  // leaves the rest to the fatal end, which removes them once the lock is
  // given back.
  int failed = -1;
  DWORD rename_error = 0;
  {
    TTableHeld held;
    for (int i = 0; i < staged_count; ++i) {
      if (staged_temp[i].empty()) continue;
      if (!::MoveFileExW(staged_temp[i].c_str(), Widen(staged_name[i]).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        rename_error = ::GetLastError();
        failed = i;
        break;
      }
      staged_temp[i].clear();
    }
    if (failed < 0) staged_count = 0;
  }
  if (failed >= 0) {
    RaiseError(MapPlatformError(static_cast<int>(rename_error)), "replacing " + Quoted(staged_name[failed]));
  }
}

void DiscardOutputs() noexcept {
  TTableHeld held;
  for (int i = 0; i < staged_count; ++i) {
    if (!staged_temp[i].empty()) ::DeleteFileW(staged_temp[i].c_str());
  }
  staged_count = 0;
}

void InstallOutputSignalHandlers() { ::SetConsoleCtrlHandler(RemoveStagedOnControl, TRUE); }

}  // namespace vomesh
