// Whether the staged outputs were built with Linux's own calls: the inode
// flags that refuse an immutable or append-only output before anything is
// written, and the mount-root attribute that finds a file mounted from the
// same file system. The portable POSIX build (VOMESH_PORTABLE_POSIX) can tell
// neither; the test cases that need them are marked with this constant and
// skipped there. tests/CMakeLists.txt sets VOMESH_LINUX_REFINEMENTS.
#pragma once

namespace testsupport {

constexpr bool LINUX_REFINEMENTS = VOMESH_LINUX_REFINEMENTS != 0;

}  // namespace testsupport
