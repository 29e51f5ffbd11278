#include "services/fatal_error.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "services/descriptor_io.hpp"
#include "services/exit_status.hpp"
#include "services/fatal_error_platform.hpp"

namespace vomesh {
namespace {

TFatalHandler fatal_handler = nullptr;
// Read by the stop handlers too.
volatile std::sig_atomic_t outputs_written = 0;

// Routines registered with AtFatalEnd; the few layers that need one each
// register one.
constexpr int MAX_FATAL_ROUTINES = 8;
void (*fatal_routines[MAX_FATAL_ROUTINES])() = {};
int fatal_routine_count = 0;

constexpr int MAX_CALLER_LINES = 16;

// The report's longest text: five fixed lines and 17 address lines; and
// the longest line on standard error, a long name or two included.
constexpr std::size_t REPORT_MAX = 1024;
constexpr std::size_t DIAGNOSTIC_MAX = 8192;

// Text appended to a fixed buffer, cut where it is full: the fatal end
// builds its lines without allocating, since it may be ending a run that
// ran out of memory. Each goes out in one write, whole beside the lines of
// other runs sharing standard error.
template <std::size_t MAX>
class TFixedText {
 public:
  void Add(std::string_view text) {
    const std::size_t n = text.size() < MAX - size_ ? text.size() : MAX - size_;
    std::memcpy(text_ + size_, text.data(), n);
    size_ += n;
  }
  void AddAddress(const void* address) {
    char digits[18];
    std::snprintf(digits, sizeof digits, "$%016llX",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(address)));
    Add(std::string_view(digits, 17));
  }
  std::string_view View() const { return {text_, size_}; }

 private:
  char text_[MAX];
  std::size_t size_ = 0;
};

void FormatReport(TFixedText<REPORT_MAX>& out, const TRunError& error, const void* fault_address, void* const* frames,
                  int frame_count) {
  out.Add("An unhandled exception occurred at ");
  out.AddAddress(fault_address);
  out.Add(":\r\n");
  out.Add(error.class_name);
  out.Add(": ");
  out.Add(error.message);
  out.Add("\r\n");
  // The place of the failure first, then at most 16 callers.
  out.Add("  ");
  out.AddAddress(fault_address);
  out.Add("\r\n");
  for (int i = 0; i < frame_count && i < MAX_CALLER_LINES; ++i) {
    out.Add("  ");
    out.AddAddress(frames[i]);
    out.Add("\r\n");
  }
  out.Add("\r\n");
}

using TDiagnosticText = TFixedText<DIAGNOSTIC_MAX>;

// The line on standard error: "vomesh: ", `text` and the line end; once the
// outputs are in place, "; the outputs were written" before the end.
void FormatDiagnostic(TDiagnosticText& out, std::string_view text, bool outputs_are_written) {
  out.Add("vomesh: ");
  out.Add(text);
  out.Add(outputs_are_written ? "; the outputs were written\n" : "\n");
}

// What the line of a run that failed after its outputs were written tells:
// the system's words where the platform reported the failure.
std::string_view WrittenDetail(const TRunError& error) {
  return error.system_detail.empty() ? error.detail : error.system_detail;
}

void WriteText(int handle, std::string_view text) { WriteWhole(handle, text.data(), text.size()); }

// The error of a failed allocation, made before main; and the first capture
// of callers, which may load what it needs, done then too.
const TRunError out_of_memory_error = {"EOutOfMemory", "Out of memory", ERR_OUT_OF_MEMORY,
                                       "allocating memory: Out of memory", ""};
const bool callers_ready = [] {
  void* frame[1];
  return CaptureCallers(frame, 1) >= 0;
}();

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

std::string DiagnosticLine(const TRunError& error) {
  TDiagnosticText line;
  FormatDiagnostic(line, error.detail, false);
  return std::string(line.View());
}

std::string OutputsWrittenLine(const TRunError& error) {
  TDiagnosticText line;
  FormatDiagnostic(line, WrittenDetail(error), true);
  return std::string(line.View());
}

void OutputsWritten() { outputs_written = 1; }

void OutputsPending() { outputs_written = 0; }

bool OutputsAreWritten() noexcept { return outputs_written != 0; }

std::string FatalReportText(const TRunError& error, const void* fault_address, void* const* frames, int frame_count) {
  TFixedText<REPORT_MAX> out;
  FormatReport(out, error, fault_address, frames, frame_count);
  return std::string(out.View());
}

void SetFatalHandler(TFatalHandler handler) { fatal_handler = handler; }

void AtFatalEnd(void (*routine)()) {
  for (int i = 0; i < fatal_routine_count; ++i) {
    if (fatal_routines[i] == routine) return;
  }
  if (fatal_routine_count < MAX_FATAL_ROUTINES) fatal_routines[fatal_routine_count++] = routine;
}

[[noreturn]] __attribute__((noinline)) void EndRun(const TRunError& error, const void* fault_address) {
  // One end per run. A thread that fails while another is ending the run
  // (two workers out of memory at once) waits for the process to end, so
  // the report and the diagnostic are written once. The ending thread that
  // fails again on its way out (an allocation) ends at once, with only the
  // line, built from nothing new.
  static std::atomic<std::thread::id> ending_thread{};
  if (fatal_handler == nullptr) {
    std::thread::id none{};
    if (!ending_thread.compare_exchange_strong(none, std::this_thread::get_id())) {
      if (none == std::this_thread::get_id()) {
        TDiagnosticText line;
        FormatDiagnostic(line, error.message, outputs_written != 0);
        WriteText(StandardErrorHandle(), line.View());
        EndProcessNow(outputs_written ? EXIT_OUTPUTS_WRITTEN : EXIT_FATAL);
      }
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
  }
  for (int i = 0; i < fatal_routine_count; ++i) fatal_routines[i]();
  if (fatal_handler != nullptr) {
    fatal_handler(error);
    std::abort();  // a handler that returns breaks the contract
  }
  // Every line below is built in a fixed buffer: nothing here allocates.
  if (outputs_written) {
    // No report: it would tell a failed conversion, and standard output is
    // most often the very thing that failed.
    TDiagnosticText line;
    FormatDiagnostic(line, WrittenDetail(error), true);
    WriteText(StandardErrorHandle(), line.View());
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
  TFixedText<REPORT_MAX> report;
  FormatReport(report, error, fault_address, frames + skip, depth - skip);
  WriteText(StandardOutputHandle(), report.View());
  TDiagnosticText line;
  FormatDiagnostic(line, error.detail, false);
  WriteText(StandardErrorHandle(), line.View());
  EndProcessNow(EXIT_FATAL);
}

[[noreturn]] void EndOutOfMemory(const void* fault_address) {
  static_cast<void>(callers_ready);
  EndRun(out_of_memory_error, fault_address);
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
