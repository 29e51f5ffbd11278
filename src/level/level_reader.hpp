// Readers of the three input files: the heightmap file (header, cell grid,
// tile table), the texture bank (only the textures that cells show, each
// expanded through its own palette) and the texture index map. They fill a
// TLevel and test no relation between its tables; a short or unreadable
// file ends the run.
#pragma once

#include <string>

#include "level/tovik_level.hpp"
#include "services/byte_source.hpp"

namespace vomesh {

// Reads the heightmap file `fname` into width, height, cell_tiles, tile_count and
// tiles of `level`.
void LoadHeightmap(TLevel& level, const std::string& fname);
// The same from `file`, closed, on disk or in memory.
void LoadHeightmap(TLevel& level, TByteSource& file);

// Opens the texture bank `bank_fname` and takes its texture_count from its
// size, reads the entries of the texture index map `texmap_fname` that a
// tile can reach into texture_index_map and takes the map's length, then
// expands into textures only the bank textures that the cells of the loaded
// heightmap show, and fills slot_of_entry. Runs after LoadHeightmap;
// without a heightmap no texture is expanded. A bank that is a stream is
// read after the map, up to the highest texture number that the map names.
void LoadTextures(TLevel& level, const std::string& bank_fname, const std::string& texmap_fname);
// The same from `bank` and `map`, closed, on disk or in memory.
void LoadTextures(TLevel& level, TByteSource& bank, TByteSource& map);

}  // namespace vomesh
