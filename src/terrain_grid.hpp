// The height image and the vertex grid of the mesh. The height image holds
// one unsigned byte per vertex, a 4 x 4 block of samples per cell, the last
// cell row first; the vertex grid turns each byte into a position and
// texture coordinates. Neither writes a file.
#pragma once

#include <cstdint>

#include "services/checked_memory.hpp"
#include "tovik_level.hpp"

namespace vomesh {

// (width * 4) x (height * 4) bytes: sample s of a cell becomes s + 128
// modulo 256. Ends the run as invalid input where a cell names no tile.
TBlock BuildHeightImage(const TLevel& level);

// One vertex per height-image byte, row by row, in a block of
// (width * 4) * (height * 4) TVertex3f records.
TBlock GenerateVertices(const TLevel& level, const TBlock& height_image);

}  // namespace vomesh
