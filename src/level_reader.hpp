// Readers of the three input files: the heightmap file (header, cell grid,
// tile table), the texture bank (each texture expanded at once through its
// own palette) and the texture index map. They fill a TLevel and test no
// relation between its tables; a short or unreadable file ends the run.
#pragma once

#include <string>

#include "tovik_level.hpp"

namespace vomesh {

// Reads the heightmap file `fname` into width, height, blk, tile_count and
// tiles of `level`.
void LoadHeightmap(TLevel& level, const std::string& fname);

// Reads the texture bank `bank_fname` into texture_count and textures, then
// the texture index map `texmap_fname` into texture_index_map and its length.
void LoadTextures(TLevel& level, const std::string& bank_fname, const std::string& texmap_fname);

}  // namespace vomesh
