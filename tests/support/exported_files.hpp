// What a complete export must have left in a folder, judged from the level's
// size alone: a picture of the right dimensions and length, an OBJ file with
// one "v" and one "vt" line per vertex, two faces per grid square that name
// only existing vertices, and the fixed material file; and what no run may
// leave there: a staged temporary. Used by the tests and by the fuzz target,
// so it depends on no test framework.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// The material file every export writes, byte for byte.
extern const char* const MATERIAL_TEXT;

// The three output names, in the order in which a run writes them.
extern const char* const OUTPUT_NAMES[3];

// "" when level_tex.pnm, heightmap.obj and heightmap.obj.mtl in `dir` are
// what an export of a level of `width` x `height` cells writes; otherwise a
// one-line description of the first thing found wrong.
std::string ExportedFilesProblem(const std::string& dir, std::uint32_t width, std::uint32_t height);

// A name that an output is staged under while it is written, or that its old
// file is kept under during the commit: hidden, as
// ".<output name>.vomesh-<process>-<number>.tmp" (or ".old").
bool IsStagedTemporary(const std::string& name);
// The names of the staged temporaries in `dir`, sorted; none after any run
// that has ended, whether it completed, failed or was ended by a signal.
std::vector<std::string> StagedTemporaries(const std::string& dir);
// No names at all: what a folder without staged temporaries lists.
inline const std::vector<std::string> NO_NAMES;

// 64-bit FNV-1a of a file's bytes; a missing file hashes like an empty one
// with the top bit flipped, so it never matches a file that exists.
std::uint64_t FileHash(const std::string& path);
// The same hash of bytes in memory.
std::uint64_t BytesHash(const void* bytes, std::size_t size);

}  // namespace testsupport
