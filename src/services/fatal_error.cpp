#include "services/fatal_error.hpp"

#include <execinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "services/checked_file.hpp"
#include "services/text_stream.hpp"

namespace vomesh {
namespace {

TFatalHandler fatal_handler = nullptr;

constexpr int MAX_CALLER_LINES = 16;

void AppendAddress(std::string& out, const void* address) {
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llX",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(address)));
  out += '$';
  out.append(digits, 16);
}

}  // namespace

TRunError ErrorForCode(TErrorCode code) {
  const char* message = nullptr;
  switch (code) {
    case ERR_RANGE: return {"ERangeError", "Range check error", code};
    case ERR_OUT_OF_MEMORY: return {"EOutOfMemory", "Out of memory", code};
    case ERR_FILE_NOT_FOUND: message = "File not found"; break;
    case ERR_PATH_NOT_FOUND: message = "Invalid filename"; break;
    case ERR_TOO_MANY_OPEN_FILES: message = "Too many open files"; break;
    case ERR_ACCESS_DENIED: message = "Access denied"; break;
    case ERR_INVALID_HANDLE: message = "Invalid file handle"; break;
    case ERR_INVALID_DRIVE: message = "Invalid drive specified"; break;
    case ERR_READ_PAST_EOF: message = "Read past end of file"; break;
    case ERR_DISK_FULL: message = "Disk Full"; break;
    case ERR_NOT_ASSIGNED: message = "File not assigned"; break;
    case ERR_NOT_OPEN: message = "File not open"; break;
    case ERR_NOT_OPEN_FOR_INPUT: message = "File not open for input"; break;
    case ERR_NOT_OPEN_FOR_OUTPUT: message = "File not open for output"; break;
    case ERR_INVALID_INPUT: message = "Invalid input"; break;
    default: break;
  }
  if (message != nullptr) return {"EInOutError", message, code};
  char text[48];
  std::snprintf(text, sizeof text, "Unknown Run-Time error : %03u", static_cast<unsigned>(code));
  return {"EInOutError", text, code};
}

std::string FatalReportText(const TRunError& error, const void* fault_address,
                            void* const* frames, int frame_count) {
  std::string out;
  out += "An unhandled exception occurred at ";
  AppendAddress(out, fault_address);
  out += ":\r\n";
  out += error.class_name;
  out += ": ";
  out += error.message;
  out += "\r\n";
  // The place of the failure first, then at most 16 callers.
  out += "  ";
  AppendAddress(out, fault_address);
  out += "\r\n";
  for (int i = 0; i < frame_count && i < MAX_CALLER_LINES; ++i) {
    out += "  ";
    AppendAddress(out, frames[i]);
    out += "\r\n";
  }
  out += "\r\n";
  return out;
}

void SetFatalHandler(TFatalHandler handler) { fatal_handler = handler; }

[[noreturn]] __attribute__((noinline)) void RaiseError(TErrorCode code) {
  const void* fault_address = __builtin_return_address(0);
  TRunError error = ErrorForCode(code);
  if (fatal_handler != nullptr) {
    fatal_handler(error);
    std::abort();  // a handler that returns breaks the contract
  }
  // Frame 0 is this routine and frame 1 the place of the check, already
  // named by fault_address; the callers follow.
  void* frames[MAX_CALLER_LINES + 2];
  int depth = ::backtrace(frames, MAX_CALLER_LINES + 2);
  int skip = depth < 2 ? depth : 2;
  // Progress text still in the buffer of standard output comes first.
  StdOut().FlushQuietly();
  // Plain system calls: standard output may be the very thing that failed,
  // and a report that cannot be written must not loop.
  const std::string report = FatalReportText(error, fault_address, frames + skip, depth - skip);
  WriteWhole(STDOUT_FILENO, report.data(), report.size());
  ::_exit(EXIT_FATAL);
}

}  // namespace vomesh
