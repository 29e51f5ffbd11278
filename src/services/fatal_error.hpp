// The one way a failed run ends: error codes, their classes and messages, and
// the fatal error report on standard output followed by exit status 217.
// Nothing in the program catches a failure; every failed check lands here.
#pragma once

#include <cstdint>
#include <string>

namespace vomesh {

using TErrorCode = std::uint16_t;

// Codes of the layer itself and of memory handling; platform failures are
// translated into codes by the file layer (MapPlatformError).
constexpr TErrorCode ERR_FILE_NOT_FOUND = 2;
constexpr TErrorCode ERR_PATH_NOT_FOUND = 3;
constexpr TErrorCode ERR_TOO_MANY_OPEN_FILES = 4;
constexpr TErrorCode ERR_ACCESS_DENIED = 5;
constexpr TErrorCode ERR_INVALID_HANDLE = 6;
constexpr TErrorCode ERR_INVALID_DRIVE = 15;
constexpr TErrorCode ERR_READ_PAST_EOF = 100;
constexpr TErrorCode ERR_DISK_FULL = 101;
constexpr TErrorCode ERR_NOT_ASSIGNED = 102;
constexpr TErrorCode ERR_NOT_OPEN = 103;
constexpr TErrorCode ERR_NOT_OPEN_FOR_INPUT = 104;
constexpr TErrorCode ERR_NOT_OPEN_FOR_OUTPUT = 105;
constexpr TErrorCode ERR_INVALID_INPUT = 106;
constexpr TErrorCode ERR_RANGE = 201;
constexpr TErrorCode ERR_OUT_OF_MEMORY = 203;

constexpr int EXIT_OK = 0;
constexpr int EXIT_FATAL = 217;

// What a failed check turns into: the class name and message of the report's
// second line, and the code it came from.
struct TRunError {
  const char* class_name;  // "EInOutError", "EOutOfMemory" or "ERangeError"
  std::string message;
  TErrorCode code;
};

// The class and message that belong to a code.
TRunError ErrorForCode(TErrorCode code);

// Ends the run with the error of `code`. The report names the caller's
// address as the place of the failure.
[[noreturn]] void RaiseError(TErrorCode code);

// The whole report as it is written to standard output (five kinds of lines,
// each ended by CR LF). `fault_address` is the place of the failure and
// `frames` the back-trace, nearest first.
std::string FatalReportText(const TRunError& error, const void* fault_address,
                            void* const* frames, int frame_count);

// Tests and the fuzz target replace the default end of the run (report and
// exit) with their own; the handler must not return (it throws or exits).
using TFatalHandler = void (*)(const TRunError& error);
void SetFatalHandler(TFatalHandler handler);

}  // namespace vomesh
