// What a complete export must have left in a folder, judged from the level's
// size alone: a picture of the right dimensions and length, an OBJ file with
// one "v" and one "vt" line per vertex, two faces per grid square that name
// only existing vertices, and the fixed material file. Used by the corruption
// tests and by the fuzz target, so it depends on no test framework.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace testsupport {

// The material file every export writes, byte for byte.
extern const char* const MATERIAL_TEXT;

// The three output names, in the order in which a run writes them.
extern const char* const OUTPUT_NAMES[3];

// "" when level_tex.pnm, heightmap.obj and heightmap.obj.mtl in `dir` are
// what an export of a level of `width` x `height` cells writes; otherwise a
// one-line description of the first thing found wrong.
std::string ExportedFilesProblem(const std::string& dir, std::uint32_t width, std::uint32_t height);

// 64-bit FNV-1a of a file's bytes; a missing file hashes like an empty one
// with the top bit flipped, so it never matches a file that exists.
std::uint64_t FileHash(const std::string& path);
// The same hash of bytes in memory.
std::uint64_t BytesHash(const void* bytes, std::size_t size);

}  // namespace testsupport
