/*
 * Turns a failure the platform reported into the end of the run. PlatformErrorNote decides whether
 * the system's words follow in parentheses. Both raising routines then build the error through
 * EndWithPlatformError, which fills detail and system_detail and hands the error to EndRun. Each
 * raiser takes its own return address as the place of the failure.
 */
#include "services/file_error.hpp"

namespace vomesh {

std::string PlatformErrorNote(TErrorCode code, int platform_error) {
  // Empty when the platform reported nothing, or when the code's message already names that
  // failure in its own words.
  if (platform_error == 0 || CodeTells(code, platform_error)) return "";
  return SystemMessage(platform_error);
}

namespace {

// Ends the run with `code`, the diagnostic naming `operation` and adding
// `note` in parentheses where there is one; `fault_address` is where the
// caller raised it.
[[noreturn]] void EndWithPlatformError(TErrorCode code, int platform_error, std::string_view operation,
                                       const std::string& note, const void* fault_address) {
  TRunError error = ErrorForCode(code);
  error.detail = std::string(operation) + ": " + error.message;
  if (!note.empty()) error.detail += " (" + note + ")";
  // Only the line of a run that fails after OutputsWritten gives this.
  if (platform_error != 0) error.system_detail = std::string(operation) + ": " + SystemMessage(platform_error);
  EndRun(error, fault_address);
}

}  // namespace

[[noreturn]] __attribute__((noinline)) void RaisePlatformError(TErrorCode code, int platform_error,
                                                               std::string_view operation) {
  // Taken here, in a noinline routine, so it names the caller of RaisePlatformError.
  const void* fault_address = __builtin_return_address(0);
  EndWithPlatformError(code, platform_error, operation, PlatformErrorNote(code, platform_error), fault_address);
}

[[noreturn]] __attribute__((noinline)) void RaisePlatformErrorInWords(TErrorCode code, int platform_error,
                                                                      std::string_view operation) {
  const void* fault_address = __builtin_return_address(0);
  // Unlike RaisePlatformError, the note is the system message even where CodeTells would hold.
  EndWithPlatformError(code, platform_error, operation, SystemMessage(platform_error), fault_address);
}

}  // namespace vomesh
