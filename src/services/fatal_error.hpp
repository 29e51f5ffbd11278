// The one way a failed run ends: error codes, their classes and messages, the
// fatal error report on standard output, one line on standard error that
// names what failed, then exit status EXIT_FATAL (services/exit_status.hpp);
// once every output is in place, only the line and EXIT_OUTPUTS_WRITTEN.
// Nothing in the program catches a failure; every failed check lands here.
// The unit depends on no other layer: layers that must act before the end
// register their work with it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vomesh {

using TErrorCode = std::uint16_t;

// Codes of the file layer and of memory handling; platform failures are
// translated into codes by services/file_error.hpp.
constexpr TErrorCode ERR_FILE_NOT_FOUND = 2;
constexpr TErrorCode ERR_PATH_NOT_FOUND = 3;
constexpr TErrorCode ERR_TOO_MANY_OPEN_FILES = 4;
constexpr TErrorCode ERR_ACCESS_DENIED = 5;
constexpr TErrorCode ERR_INVALID_HANDLE = 6;
constexpr TErrorCode ERR_INVALID_DRIVE = 15;
constexpr TErrorCode ERR_READ_PAST_EOF = 100;
constexpr TErrorCode ERR_DISK_FULL = 101;
// A file used before it was named. Every TBinaryFile is named when it is
// made, so the program never raises it; the code keeps its place in the
// message table, where a platform error of the same number lands.
constexpr TErrorCode ERR_NOT_ASSIGNED = 102;
constexpr TErrorCode ERR_NOT_OPEN = 103;
constexpr TErrorCode ERR_NOT_OPEN_FOR_INPUT = 104;
constexpr TErrorCode ERR_NOT_OPEN_FOR_OUTPUT = 105;
constexpr TErrorCode ERR_INVALID_INPUT = 106;
constexpr TErrorCode ERR_RANGE = 201;
constexpr TErrorCode ERR_OUT_OF_MEMORY = 203;
// An invalid argument: the number POSIX gives it (EINVAL), on every
// platform.
constexpr TErrorCode ERR_INVALID_ARGUMENT = 22;
// A seek before the start of a file is one.
constexpr TErrorCode ERR_SEEK_BEFORE_START = ERR_INVALID_ARGUMENT;

// What a failed check turns into: the class name and message of the report's
// second line, the code it came from, and what failed, for standard error.
struct TRunError {
  const char* class_name;  // "EInOutError", "EOutOfMemory" or "ERangeError"
  std::string message;
  TErrorCode code;
  // The diagnostic after "vomesh: ", e.g. "reading 'level.hmp': Read past
  // end of file" or "cell (12, 3) names tile 900, but the tile table has 512
  // tiles".
  std::string detail;
  // The same in the system's words where the platform reported the failure
  // ("writing standard output: Broken pipe"); empty otherwise. The line of
  // a run that fails after its outputs were written gives it.
  std::string system_detail;
};

// The class and message that belong to a code; the detail is the message.
TRunError ErrorForCode(TErrorCode code);

// Ends the run with the error of `code`, raised while doing `operation`
// ("writing 'heightmap.obj'"); the diagnostic line is the operation, a colon
// and the message. The report names the caller's address as the place of
// the failure. A range error is raised by RaiseRangeError alone, and a
// platform failure by RaisePlatformError (services/file_error.hpp).
[[noreturn]] void RaiseError(TErrorCode code, std::string_view operation);
// Ends the run with "Invalid input"; `explanation` says what points where and
// is the whole diagnostic line.
[[noreturn]] void RaiseInvalidInput(std::string explanation);

// Ends the run with "Range check error": a value the run needs does not fit
// what holds it; `explanation` is the whole diagnostic line.
[[noreturn]] void RaiseRangeError(std::string explanation);

// A file name as the diagnostics show it: between single quotes.
std::string Quoted(std::string_view name);

// The line written to standard error for `error`, ended by a line feed.
std::string DiagnosticLine(const TRunError& error);

// The whole report as it is written to standard output (five kinds of lines,
// each ended by CR LF). `fault_address` is the place of the failure and
// `frames` the back-trace, nearest first.
std::string FatalReportText(const TRunError& error, const void* fault_address, void* const* frames, int frame_count);

// Ends the run with `error`, raised at `fault_address`, as RaiseError does:
// for the raising routines of other units (services/file_error.hpp), which
// call it directly so that the report's callers start at their caller.
[[noreturn]] void EndRun(const TRunError& error, const void* fault_address);

// Marks every output as written and in place. A failure after this (standard
// output that cannot take the last progress line) no longer ends with the
// report and EXIT_FATAL, which would claim that no output changed: it ends
// with EXIT_OUTPUTS_WRITTEN and one line on standard error that gives the
// failure in the system's words and says that the outputs were written.
void OutputsWritten();
// A new set of outputs is being prepared: until it is committed, a failure
// ends with the report again.
void OutputsPending();
// Whether the outputs are written; safe in a signal handler.
bool OutputsAreWritten() noexcept;

// Ends the run as a failed allocation ("allocating memory: Out of memory")
// raised at `fault_address`. The error is made before the run starts, and
// the end allocates nothing, so that it cannot fail the same way again.
[[noreturn]] void EndOutOfMemory(const void* fault_address);

// The line written to standard error for `error` after OutputsWritten,
// ended by a line feed.
std::string OutputsWrittenLine(const TRunError& error);

// Registers work that must be done before a failed run ends, such as writing
// out the text still held for standard output or removing temporary files.
// Each routine runs once per failure, in the order of registration, before
// the report and before a handler set below; it must not raise.
void AtFatalEnd(void (*routine)());

// Tests and the fuzz target replace the default end of the run (report and
// exit) with their own; the handler must not return (it throws or exits).
using TFatalHandler = void (*)(const TRunError& error);
void SetFatalHandler(TFatalHandler handler);

}  // namespace vomesh
