// The Windows side of the staged outputs (see staged_output.hpp): a new
// hidden-by-name temporary beside each output, renamed over it by
// MoveFileExW with MOVEFILE_REPLACE_EXISTING once every output is complete,
// the old file kept as a hard link (or moved aside) until every rename has
// succeeded. Ctrl+C, Ctrl+Break and the closing of the console remove the
// temporaries before the process ends. Devices (NUL, CON, COM1, ...) and
// links are written through in place; a read-only file is refused.
#include "services/staged_output.hpp"

#include <windows.h>

#include <cstdint>
#include <string_view>

#include "services/fatal_error.hpp"
#include "services/path_names.hpp"
#include "services/staged_output_platform.hpp"
#include "services/win32_text.hpp"

namespace vomesh {
namespace {

// A run prepares three outputs; room for a few more.
constexpr int MAX_OUTPUTS = 8;

// One prepared output name.
struct TOutput {
  std::string name;
  // The staged temporary; empty when the name is written in place, and once
  // it is renamed or removed.
  std::wstring temp;
  // The handle opened while preparing, until OpenOutput hands it out; none
  // for a name that OpenOutput opens itself (a device, a link).
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool handed_out = false;
};

// The prepared outputs, in the order of preparation. The console's control
// handler runs on a thread of its own, so the table is read and changed only
// under staged_lock.
TOutput outputs[MAX_OUTPUTS];
int output_count = 0;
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


// A name for a temporary beside `name` that no other run picks: marked with
// this process and a counter mixed with the clock. The old file kept during
// the commit has a name of the same form.
std::wstring TemporaryName(const std::string& name, std::uint64_t attempt) {
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  const std::uint64_t mix =
      (static_cast<std::uint64_t>(now.QuadPart) ^ (attempt * 0x9E3779B97F4A7C15ull)) & 0xFFFFFF;
  std::string temp(FolderPart(name));
  temp += '.';
  // Cut so that the whole temporary name stays within the 255 characters a
  // file name may have.
  temp += FinalComponent(name).substr(0, 200);
  temp += ".vomesh-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(mix) + ".tmp";
  return Widen(temp);
}

[[noreturn]] void RaiseCannotCreate(const std::string& name, DWORD error) {
  RaisePlatformError(OpenErrorCode(name, static_cast<int>(error)), static_cast<int>(error),
                     "cannot create " + Quoted(name));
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

// Removes the temporaries and closes the handles of the table; the caller
// holds the lock.
void DiscardHeld() {
  for (int i = 0; i < output_count; ++i) {
    if (!outputs[i].temp.empty()) ::DeleteFileW(outputs[i].temp.c_str());
    if (outputs[i].handle != INVALID_HANDLE_VALUE) ::CloseHandle(outputs[i].handle);
    outputs[i].temp.clear();
    outputs[i].handle = INVALID_HANDLE_VALUE;
  }
  output_count = 0;
}

BOOL WINAPI RemoveStagedOnControl(DWORD) {
  // The lock is kept to the end: no commit may rename a temporary after
  // this, and a commit under way has replaced or put back every name before
  // the lock comes here.
  ::AcquireSRWLockExclusive(&staged_lock);
  DiscardHeld();
  // The status a console program interrupted by Ctrl+C ends with, here
  // rather than from the default handler, whose status Wine does not set.
  ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

// Enters a prepared output in the table; false when it is full.
bool AddOutput(const std::string& name, std::wstring temp, HANDLE handle) {
  AtFatalEnd(DiscardOutputsOnFatalEnd);
  TTableHeld held;
  if (output_count >= MAX_OUTPUTS) return false;
  TOutput& output = outputs[output_count++];
  output.name = name;
  output.temp = std::move(temp);
  output.handle = handle;
  output.handed_out = false;
  return true;
}

// Creates the staged temporary of `name` and enters it; `old_attributes`
// are those of the file it replaces (INVALID_FILE_ATTRIBUTES for none).
// False, with the error, when the folder takes no new file.
bool Stage(const std::string& name, DWORD old_attributes, DWORD& create_error) {
  for (std::uint64_t attempt = 0;; ++attempt) {
    std::wstring temp = TemporaryName(name, attempt);
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool table_full = false;
    {
      // Created and entered in the table under the lock, so that the
      // control handler finds either no file or its entry.
      TTableHeld held;
      table_full = output_count >= MAX_OUTPUTS;
      // New only: never a file of another run. Others may read it, and the
      // control handler may remove it while it is open.
      if (!table_full) {
        handle = ::CreateFileW(temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        create_error = ::GetLastError();
      }
      if (handle != INVALID_HANDLE_VALUE) {
        TOutput& output = outputs[output_count++];
        output.name = name;
        output.temp = temp;
        output.handle = handle;
        output.handed_out = false;
      }
    }
    if (table_full) RaiseCannotCreate(name, ERROR_TOO_MANY_OPEN_FILES);
    if (handle != INVALID_HANDLE_VALUE) {
      AtFatalEnd(DiscardOutputsOnFatalEnd);
      // A replacement keeps the old file's hidden and system marks.
      constexpr DWORD KEPT = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
      if (old_attributes != INVALID_FILE_ATTRIBUTES && (old_attributes & KEPT) != 0) {
        ::SetFileAttributesW(temp.c_str(), old_attributes & KEPT);
      }
      return true;
    }
    if ((create_error == ERROR_FILE_EXISTS || create_error == ERROR_ALREADY_EXISTS) && attempt < 100) continue;
    return false;
  }
}

// The table's entry of a name that OpenOutput has not yet handed out.
int PreparedEntry(const std::string& name) {
  TTableHeld held;
  for (int i = 0; i < output_count; ++i) {
    if (!outputs[i].handed_out && outputs[i].name == name) return i;
  }
  return -1;
}

// How the old file of a staged name is kept during the commit.
enum class TKept { NOTHING, LINKED, MOVED_ASIDE };

}  // namespace

bool ReachesDevice(const std::string& name) { return IsDevice(Widen(name)); }

void PrepareOutput(const std::string& name) {
  const std::wstring wide = Widen(name);
  if (IsDevice(wide)) {
    if (!AddOutput(name, std::wstring(), INVALID_HANDLE_VALUE)) RaiseCannotCreate(name, ERROR_TOO_MANY_OPEN_FILES);
    return;
  }
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  DWORD create_error = 0;
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (!Stage(name, attributes, create_error)) RaiseCannotCreate(name, create_error);
    return;
  }
  if ((attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0) {
    // A link is written through when its output is opened.
    if (!AddOutput(name, std::wstring(), INVALID_HANDLE_VALUE)) RaiseCannotCreate(name, ERROR_TOO_MANY_OPEN_FILES);
    return;
  }
  // Windows replaces no read-only file, nor writes one: the run ends here.
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) RaiseCannotCreate(name, ERROR_ACCESS_DENIED);
  if (Stage(name, attributes, create_error)) return;
  // The folder may refuse new files while the output itself can be written:
  // it is then written in place, opened now and emptied when written.
  if (create_error != ERROR_ACCESS_DENIED) RaiseCannotCreate(name, create_error);
  HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD open_error = ::GetLastError();
    RaiseCannotCreate(name, open_error);
  }
  if (!AddOutput(name, std::wstring(), handle)) {
    ::CloseHandle(handle);
    RaiseCannotCreate(name, ERROR_TOO_MANY_OPEN_FILES);
  }
}

int OpenOutput(const std::string& name) {
  int i = PreparedEntry(name);
  if (i < 0) {
    PrepareOutputs({name});
    i = PreparedEntry(name);
  }
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool in_place = false;
  {
    TTableHeld held;
    handle = outputs[i].handle;
    in_place = outputs[i].temp.empty();
    outputs[i].handle = INVALID_HANDLE_VALUE;
    outputs[i].handed_out = true;
  }
  if (handle != INVALID_HANDLE_VALUE && !in_place) return AsDescriptor(handle);
  if (handle == INVALID_HANDLE_VALUE) {
    handle = ::CreateFileW(Widen(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  // A file on a disk written in place starts empty; a device has no length
  // to cut.
  if (handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) == FILE_TYPE_DISK && !::SetEndOfFile(handle)) {
    const DWORD truncate_error = ::GetLastError();
    ::CloseHandle(handle);
    ::SetLastError(truncate_error);
    handle = INVALID_HANDLE_VALUE;
  }
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD create_error = ::GetLastError();
    RaiseCannotCreate(name, create_error);
  }
  return AsDescriptor(handle);
}

void CommitOutputs() {
  int failed = -1;
  DWORD rename_error = 0;
  std::string failed_name;
  {
    // The control handler waits until every name is replaced or put back.
    TTableHeld held;
    const int n = output_count;
    TKept kept_how[MAX_OUTPUTS];
    std::wstring kept[MAX_OUTPUTS];
    std::wstring wide_name[MAX_OUTPUTS];
    bool renamed[MAX_OUTPUTS] = {};
    for (int i = 0; i < n; ++i) {
      kept_how[i] = TKept::NOTHING;
      if (outputs[i].temp.empty()) continue;
      if (!outputs[i].handed_out) {
        // Prepared but never written: the name keeps its file.
        ::DeleteFileW(outputs[i].temp.c_str());
        outputs[i].temp.clear();
        continue;
      }
      // The old file stays reachable under a temporary name until every
      // rename has succeeded: a hard link, or where none can be made the
      // file itself, moved aside just before its replacement.
      wide_name[i] = Widen(outputs[i].name);
      const DWORD attributes = ::GetFileAttributesW(wide_name[i].c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
      kept_how[i] = TKept::MOVED_ASIDE;
      for (std::uint64_t attempt = 0; attempt < 100; ++attempt) {
        kept[i] = TemporaryName(outputs[i].name, attempt + 1000);
        if (::CreateHardLinkW(kept[i].c_str(), wide_name[i].c_str(), nullptr)) {
          kept_how[i] = TKept::LINKED;
          break;
        }
        const DWORD link_error = ::GetLastError();
        if (link_error != ERROR_FILE_EXISTS && link_error != ERROR_ALREADY_EXISTS) break;
      }
    }
    for (int i = 0; i < n && failed < 0; ++i) {
      if (outputs[i].temp.empty()) continue;
      if (kept_how[i] == TKept::MOVED_ASIDE) {
        bool moved = false;
        for (std::uint64_t attempt = 0; attempt < 100 && !moved; ++attempt) {
          kept[i] = TemporaryName(outputs[i].name, attempt + 2000);
          moved = ::MoveFileExW(wide_name[i].c_str(), kept[i].c_str(), 0) != 0;
          rename_error = ::GetLastError();
          if (rename_error != ERROR_FILE_EXISTS && rename_error != ERROR_ALREADY_EXISTS) break;
        }
        if (!moved) {
          kept_how[i] = TKept::NOTHING;
          failed = i;
          break;
        }
      }
      if (!::MoveFileExW(outputs[i].temp.c_str(), wide_name[i].c_str(), MOVEFILE_REPLACE_EXISTING)) {
        rename_error = ::GetLastError();
        failed = i;
        if (kept_how[i] == TKept::MOVED_ASIDE) renamed[i] = true;  // the old file comes back below
        break;
      }
      renamed[i] = true;
      outputs[i].temp.clear();
    }
    // Success: the kept old files go. Failure: every replaced name gets its
    // old file back (a name that had none is removed), and the kept links of
    // the names not reached go. An old file that cannot be put back is left
    // under its temporary name rather than lost.
    for (int i = n - 1; i >= 0; --i) {
      if (failed >= 0 && renamed[i]) {
        if (kept_how[i] == TKept::NOTHING) {
          ::DeleteFileW(wide_name[i].c_str());
        } else if (!::MoveFileExW(kept[i].c_str(), wide_name[i].c_str(), MOVEFILE_REPLACE_EXISTING)) {
          continue;
        }
      } else if (kept_how[i] != TKept::NOTHING) {
        ::DeleteFileW(kept[i].c_str());
      }
    }
    if (failed >= 0) {
      failed_name = outputs[failed].name;
    } else {
      DiscardHeld();
    }
  }
  // The temporaries not renamed go with the fatal end, once the lock is
  // given back.
  if (failed >= 0) {
    RaisePlatformError(MapPlatformError(static_cast<int>(rename_error)), static_cast<int>(rename_error),
                       "replacing " + Quoted(failed_name));
  }
}

void DiscardOutputs() noexcept {
  TTableHeld held;
  DiscardHeld();
}

void InstallOutputSignalHandlers() { ::SetConsoleCtrlHandler(RemoveStagedOnControl, TRUE); }

}  // namespace vomesh
