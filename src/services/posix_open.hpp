// open(2) for the POSIX side of the services (descriptor_io_posix.cpp,
// staged_output_posix.cpp), which need its flags and modes.
#pragma once

#include <string>

namespace vomesh {

// open(2) of `name` with close-on-exec added, tried again while a signal
// interrupts it; -1 with errno on failure. `mode` applies to a created file.
int OpenRetrying(const std::string& name, int flags, unsigned mode = 0666);

}  // namespace vomesh
