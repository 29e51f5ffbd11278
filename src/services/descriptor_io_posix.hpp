// What the POSIX side of the handle primitives (descriptor_io_posix.cpp)
// lends the other POSIX services, which open files with their own flags and
// modes: open(2) as the primitives call it.
#pragma once

#include <string>

namespace vomesh {

// open(2) of `name` with close-on-exec added, tried again while a signal
// interrupts it; -1 with errno on failure. `mode` applies to a created file.
int OpenRetrying(const std::string& name, int flags, unsigned mode = 0666);

}  // namespace vomesh
