// What the output names of a folder hold, for the tests of runs that must
// replace all three outputs or leave every one as it was: each name's entry
// described in words (kind, inode, size and hash of a file's bytes, a link's
// target, a folder's entry count), so that a failed comparison shows what
// changed. A run that writes a file in place keeps its inode; a run that
// replaces it gives it a new one.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// One description per output name, in OUTPUT_NAMES order.
std::vector<std::string> OutputState(const std::string& dir);

// The description of one entry of any name.
std::string EntryState(const std::string& path);

// Converts the earlier level (3 x 2 cells, other textures than the levels
// that the tests convert after it) in `dir`, so that the folder holds outputs
// that a later run's own would differ from, and returns their state. Fails
// the test when that run does not complete.
std::vector<std::string> ExportEarlierLevel(const std::string& dir);

}  // namespace testsupport
