// What the POSIX side of the staged outputs (staged_output_posix.cpp) asks of
// the system beyond POSIX 2008: whether a file refuses every change, whether
// a name is the root of a mount, and a rename that never replaces. Linux
// answers with its own calls (staged_output_linux.cpp); the portable answers
// (staged_output_portable.cpp) use POSIX 2008 alone and say "not known" where
// it cannot tell. CMake builds Linux's on Linux, the portable ones on every
// other POSIX system and where VOMESH_PORTABLE_POSIX is set.
#pragma once

#include <optional>
#include <string>

namespace vomesh {

// Whether the file `name` reaches is immutable or append-only, which no
// replacement and no write in place may change; false where the system
// cannot tell (a file system without such flags, a file the run may not
// open for reading).
bool RefusesEveryChange(const std::string& name);

// Whether `name` itself (not followed) is the root of a mount; nothing where
// the system does not say, and the caller compares devices instead.
std::optional<bool> IsMountRoot(const std::string& name);

}  // namespace vomesh
