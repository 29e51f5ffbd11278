#include "services/file_error.hpp"

namespace vomesh {

std::string PlatformErrorNote(TErrorCode code, int platform_error) {
  if (platform_error == 0 || CodeTells(code, platform_error)) return "";
  return SystemMessage(platform_error);
}

[[noreturn]] __attribute__((noinline)) void RaisePlatformError(TErrorCode code, int platform_error,
                                                               std::string_view operation) {
  const void* fault_address = __builtin_return_address(0);
  TRunError error = ErrorForCode(code);
  error.detail = std::string(operation) + ": " + error.message;
  const std::string note = PlatformErrorNote(code, platform_error);
  if (!note.empty()) error.detail += " (" + note + ")";
  if (platform_error != 0) error.system_detail = std::string(operation) + ": " + SystemMessage(platform_error);
  EndRun(error, fault_address);
}

}  // namespace vomesh
