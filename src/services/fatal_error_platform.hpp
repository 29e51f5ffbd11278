// What the fatal end needs of the platform besides the handle primitives:
// the return addresses of the callers, and an end of the process that runs
// no exit handlers. fatal_error_posix.cpp and fatal_error_win32.cpp
// implement it.
#pragma once

namespace vomesh {

// Fills `frames` with at most `max` return addresses, this routine's caller
// first; the count filled.
int CaptureCallers(void** frames, int max);

// Ends the process at once with `status`: no exit handlers, no flushing of
// C streams.
[[noreturn]] void EndProcessNow(int status);

}  // namespace vomesh
