#include "services/fatal_error.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "services/descriptor_io.hpp"
#include "services/exit_status.hpp"
#include "services/fatal_error_platform.hpp"

namespace vomesh {
namespace {

TFatalHandler fatal_handler = nullptr;
bool outputs_written = false;

// Routines registered with AtFatalEnd; the few layers that need one each
// register one.
constexpr int MAX_FATAL_ROUTINES = 8;
void (*fatal_routines[MAX_FATAL_ROUTINES])() = {};
int fatal_routine_count = 0;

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
    case ERR_RANGE:
      return {"ERangeError", "Range check error", code, "Range check error", ""};
    case ERR_OUT_OF_MEMORY:
      return {"EOutOfMemory", "Out of memory", code, "Out of memory", ""};
    case ERR_FILE_NOT_FOUND:
      message = "File not found";
      break;
    case ERR_PATH_NOT_FOUND:
      message = "Invalid filename";
      break;
    case ERR_TOO_MANY_OPEN_FILES:
      message = "Too many open files";
      break;
    case ERR_ACCESS_DENIED:
      message = "Access denied";
      break;
    case ERR_INVALID_HANDLE:
      message = "Invalid file handle";
      break;
    case ERR_INVALID_DRIVE:
      message = "Invalid drive specified";
      break;
    case ERR_READ_PAST_EOF:
      message = "Read past end of file";
      break;
    case ERR_DISK_FULL:
      message = "Disk Full";
      break;
    case ERR_NOT_ASSIGNED:
      message = "File not assigned";
      break;
    case ERR_NOT_OPEN:
      message = "File not open";
      break;
    case ERR_NOT_OPEN_FOR_INPUT:
      message = "File not open for input";
      break;
    case ERR_NOT_OPEN_FOR_OUTPUT:
      message = "File not open for output";
      break;
    case ERR_INVALID_INPUT:
      message = "Invalid input";
      break;
    default:
      break;
  }
  if (message != nullptr) return {"EInOutError", message, code, message, ""};
  char text[48];
  std::snprintf(text, sizeof text, "Unknown Run-Time error : %03u", static_cast<unsigned>(code));
  return {"EInOutError", text, code, text, ""};
}

std::string Quoted(std::string_view name) {
  std::string quoted;
  quoted.reserve(name.size() + 2);
  quoted += '\'';
  quoted += name;
  quoted += '\'';
  return quoted;
}

std::string DiagnosticLine(const TRunError& error) { return "vomesh: " + error.detail + "\n"; }

std::string OutputsWrittenLine(const TRunError& error) {
  const std::string& detail = error.system_detail.empty() ? error.detail : error.system_detail;
  return "vomesh: " + detail + "; the outputs were written\n";
}

void OutputsWritten() { outputs_written = true; }

std::string FatalReportText(const TRunError& error, const void* fault_address, void* const* frames, int frame_count) {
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

void AtFatalEnd(void (*routine)()) {
  for (int i = 0; i < fatal_routine_count; ++i) {
    if (fatal_routines[i] == routine) return;
  }
  if (fatal_routine_count < MAX_FATAL_ROUTINES) fatal_routines[fatal_routine_count++] = routine;
}

[[noreturn]] __attribute__((noinline)) void EndRun(const TRunError& error, const void* fault_address) {
  // One end per run: a thread that fails while another is ending the run
  // (two workers out of memory at once) waits for the process to end, so
  // the report and the diagnostic are written once.
  static std::atomic_flag ending = ATOMIC_FLAG_INIT;
  if (fatal_handler == nullptr && ending.test_and_set()) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  for (int i = 0; i < fatal_routine_count; ++i) fatal_routines[i]();
  if (fatal_handler != nullptr) {
    fatal_handler(error);
    std::abort();  // a handler that returns breaks the contract
  }
  if (outputs_written) {
    // No report: it would tell a failed conversion, and standard output is
    // most often the very thing that failed.
    const std::string line = OutputsWrittenLine(error);
    WriteWhole(StandardErrorHandle(), line.data(), line.size());
    EndProcessNow(EXIT_OUTPUTS_WRITTEN);
  }
  // Three frames are captured beyond the 16 callers the report shows, and
  // skipped: frame 0 lies in this routine, frame 1 in the raising routine,
  // frame 2 at the place of the check, which fault_address names already.
  // That holds for RaiseError and RaisePlatformError (file_error.cpp), which
  // call this routine themselves. The explained raises (RaiseInvalidInput,
  // RaiseRangeError) come through EndExplained, a frame of its own wherever
  // the compiler does not inline it (g++ -O2 does not): their reports then
  // show the place of the check once more, as the first caller.
  void* frames[MAX_CALLER_LINES + 3];
  int depth = CaptureCallers(frames, MAX_CALLER_LINES + 3);
  int skip = depth < 3 ? depth : 3;
  // Plain system calls: standard output may be the very thing that failed,
  // and a report that cannot be written must not loop.
  const std::string report = FatalReportText(error, fault_address, frames + skip, depth - skip);
  WriteWhole(StandardOutputHandle(), report.data(), report.size());
  const std::string line = DiagnosticLine(error);
  WriteWhole(StandardErrorHandle(), line.data(), line.size());
  EndProcessNow(EXIT_FATAL);
}

[[noreturn]] __attribute__((noinline)) void RaiseError(TErrorCode code, std::string_view operation) {
  const void* fault_address = __builtin_return_address(0);
  TRunError error = ErrorForCode(code);
  error.detail = std::string(operation) + ": " + error.message;
  EndRun(error, fault_address);
}

namespace {

// The error of `code` with `explanation` as its whole diagnostic line.
[[noreturn]] void EndExplained(TErrorCode code, std::string explanation, const void* fault_address) {
  TRunError error = ErrorForCode(code);
  error.detail = std::move(explanation);
  EndRun(error, fault_address);
}

}  // namespace

[[noreturn]] __attribute__((noinline)) void RaiseInvalidInput(std::string explanation) {
  EndExplained(ERR_INVALID_INPUT, std::move(explanation), __builtin_return_address(0));
}

[[noreturn]] __attribute__((noinline)) void RaiseRangeError(std::string explanation) {
  EndExplained(ERR_RANGE, std::move(explanation), __builtin_return_address(0));
}

}  // namespace vomesh
