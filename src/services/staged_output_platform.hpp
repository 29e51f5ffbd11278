// What the portable part of the staged outputs (staged_output.cpp) needs of
// each platform: preparing one name, and telling the names that several
// outputs may share. staged_output_posix.cpp and staged_output_win32.cpp
// implement it together with the rest of staged_output.hpp.
#pragma once

#include <string>

namespace vomesh {

// Decides how the output `name` is written (staged beside it, or in place)
// and makes sure it can be, opening ahead what it can; appends it to the
// prepared outputs. Raises as a failed create of `name` would.
void PrepareOutput(const std::string& name);

// Whether `name` reaches a device (or a FIFO), which any number of outputs
// may be written to: /dev/null, NUL.
bool ReachesDevice(const std::string& name);

}  // namespace vomesh
