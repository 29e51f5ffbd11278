// The vertex grid of the classic OBJ: one vertex per height-image byte
// (level/terrain_grid.hpp), with its position and texture coordinates.
#pragma once

#include "level/tovik_level.hpp"
#include "services/checked_memory.hpp"

namespace vomesh {

struct TGridVertex {
  float x, y, z, u, v;
};
static_assert(sizeof(TGridVertex) == 20);
using PGridVertex = TGridVertex*;

// One vertex per height-image byte, row by row, in a block of
// (width * 4) * (height * 4) TGridVertex records.
TBlock GenerateVertices(const TLevel& level, const TBlock& height_image);

}  // namespace vomesh
