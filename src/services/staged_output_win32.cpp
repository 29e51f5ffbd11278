// The Windows side of the staged outputs (see staged_output_platform.hpp):
// how each name is written, the file operations on UTF-16 names, and the
// console's control events. A staged name is renamed over its old file by
// MoveFileExW with MOVEFILE_REPLACE_EXISTING. Ctrl+C, Ctrl+Break and the
// closing of the console remove the temporaries before the process ends.
// Devices (NUL, CON, COM1, ...) and links are written through in place; a
// read-only file is refused.
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "services/descriptor_io.hpp"
#include "services/descriptor_io_win32.hpp"
#include "services/exit_status.hpp"
#include "services/fatal_error.hpp"
#include "services/staged_output.hpp"
#include "services/staged_output_platform.hpp"
#include "services/win32_text.hpp"

namespace vomesh {
namespace {

// The console's control handler runs on a thread of its own: the table of
// staged outputs is read and changed only under staged_lock, which the
// handler takes and keeps to the end of the process. A critical section
// rather than a slim lock, because the thread that holds it may take it
// again: an allocation that fails under a hold ends the run, and the fatal
// end discards the outputs under a hold of its own.
CRITICAL_SECTION staged_lock;
struct TStagedLockSetup {
  TStagedLockSetup() { ::InitializeCriticalSection(&staged_lock); }
} staged_lock_setup;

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

// Whether another process holds `name` so that it may be neither written nor
// renamed over (opened with a share mode that leaves out writing or
// deleting); the platform's code is left for LastPlatformError.
bool HeldElsewhere(const std::wstring& name) {
  HANDLE probe =
      ::CreateFileW(name.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    ::CloseHandle(probe);
    return false;
  }
  return ::GetLastError() == ERROR_SHARING_VIOLATION;
}

BOOL WINAPI RemoveStagedOnControl(DWORD event) {
  // The lock is kept to the end: no commit may rename a temporary after
  // this, and a commit under way has replaced or put back every name before
  // the lock comes here.
  ::EnterCriticalSection(&staged_lock);
  RemoveStaged();
  if (OutputsAreWritten()) {
    // Every output is new: the run ends as one that failed after writing
    // them, not with the status of an interrupted run.
    const char* line = event == CTRL_C_EVENT       ? "vomesh: stopped by Ctrl+C; the outputs were written\n"
                       : event == CTRL_BREAK_EVENT ? "vomesh: stopped by Ctrl+Break; the outputs were written\n"
                                                   : "vomesh: stopped, the console closed; the outputs were written\n";
    WriteWhole(StandardErrorHandle(), line, std::strlen(line));
    ::ExitProcess(EXIT_OUTPUTS_WRITTEN);
  }
  // The status a console program interrupted by Ctrl+C ends with, here
  // rather than from the default handler, whose status Wine does not set.
  ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace

bool ReachesDevice(const std::string& name) { return IsDevice(Widen(name)); }

void PrepareOutput(const std::string& name) {
  const std::wstring wide = Widen(name);
  if (IsDevice(wide)) {
    EnterInPlace(name, -1);
    return;
  }
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const TStaged staged = Stage(name, false);
    if (staged.handle < 0) RaiseCannotCreate(name, staged.create_error);
    return;
  }
  if ((attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0) {
    // A link is written through when its output is opened.
    EnterInPlace(name, -1);
    return;
  }
  // Windows replaces no read-only file, nor writes one: the run ends here.
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) RaiseCannotCreate(name, ERROR_ACCESS_DENIED);
  // Nor a file that another process holds: found now, before the first byte.
  if (HeldElsewhere(wide)) RaiseCannotCreate(name, ERROR_SHARING_VIOLATION);
  const TStaged staged = Stage(name, true);
  if (staged.handle >= 0) {
    // A replacement keeps the old file's hidden and system marks.
    constexpr DWORD KEPT = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if ((attributes & KEPT) != 0) ::SetFileAttributesW(Widen(staged.temp).c_str(), attributes & KEPT);
    return;
  }
  // The folder may refuse new files while the output itself can be written:
  // it is then written in place, opened now and emptied when written.
  if (staged.create_error != ERROR_ACCESS_DENIED) RaiseCannotStage(name, staged.temp, staged.create_error);
  HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD open_error = ::GetLastError();
    RaiseCannotCreate(name, static_cast<int>(open_error));
  }
  EnterInPlace(name, AsDescriptor(handle));
}

std::uint64_t ProcessNumber() { return ::GetCurrentProcessId(); }

std::uint64_t ClockCount() {
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  return static_cast<std::uint64_t>(now.QuadPart);
}

int CreateTemporary(const std::string& temp, bool, int& in_use) {
  in_use = -1;
  // New only: never a file of another run. Others may read it, and the
  // control handler may remove it while it is open.
  return AsDescriptor(::CreateFileW(Widen(temp).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool NameTaken(int platform_error) {
  return platform_error == ERROR_FILE_EXISTS || platform_error == ERROR_ALREADY_EXISTS;
}

int OpenInPlace(const std::string& name) {
  HANDLE handle = ::CreateFileW(Widen(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  const int fd = AsDescriptor(handle);
  if (!EmptyInPlace(fd)) {
    const DWORD empty_error = ::GetLastError();
    ::CloseHandle(handle);
    ::SetLastError(empty_error);
    return -1;
  }
  return fd;
}

bool EmptyInPlace(int fd) {
  // The handle is at the start of the file: its end is set there.
  HANDLE handle = AsHandle(fd);
  return ::GetFileType(handle) != FILE_TYPE_DISK || ::SetEndOfFile(handle) != 0;
}

bool HoldsOldFile(const std::string& name) {
  const DWORD attributes = ::GetFileAttributesW(Widen(name).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool Replaceable(const std::string& name) {
  if (!HeldElsewhere(Widen(name))) return true;
  ::SetLastError(ERROR_SHARING_VIOLATION);
  return false;
}

int MarkKeptInUse(const std::string&, bool& gone) {
  gone = false;
  return -1;
}

bool LinkFile(const std::string& name, const std::string& link) {
  return ::CreateHardLinkW(Widen(link).c_str(), Widen(name).c_str(), nullptr) != 0;
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
  return ::MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), 0) != 0;
}

bool RenameOver(const std::string& from, const std::string& to) {
  return ::MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

void RemoveFile(const char* name) noexcept {
  // Converted on the stack: the fatal end of a run out of memory removes
  // the temporaries too. No name a file may have is longer.
  constexpr int WIDE_MAX = 32768;
  wchar_t wide[WIDE_MAX];
  if (::MultiByteToWideChar(CP_UTF8, 0, name, -1, wide, WIDE_MAX) > 0) ::DeleteFileW(wide);
}

int OpenFolderOf(const std::string&) { return -1; }

void RemoveInFolder(int, const char*, const char* path) noexcept { RemoveFile(path); }

// What killed runs leave is not removed on Windows: nothing marks a live
// run's temporaries there.
void RemoveLeftovers(const std::string&, TLeftovers) {}

void SpareInputs(const std::vector<std::string>&) {}

// The commit renames with replacing moves that other runs' handles refuse;
// no folder lock is taken.
int LockFolderOf(const std::string&) { return -1; }

void ReleaseFolder(int) noexcept {}

void HoldStopping() noexcept { ::EnterCriticalSection(&staged_lock); }

void ReleaseStopping() noexcept { ::LeaveCriticalSection(&staged_lock); }

void InstallOutputSignalHandlers() { ::SetConsoleCtrlHandler(RemoveStagedOnControl, TRUE); }

}  // namespace vomesh
