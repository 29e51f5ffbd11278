// The colour map: the level's picture (classic/picture_writer's, the last
// cell row on top) box-filtered to N x N pixels a cell, N a power of two up
// to 64, written as an RGB PNG. Each texture the level shows is filtered
// once; the rows are painted from the filtered textures as the encoder asks
// for them.
#pragma once

#include <cstdint>

#include "level/tovik_level.hpp"
#include "services/checked_memory.hpp"
#include "services/png_encoder.hpp"

namespace vomesh {

// The N x N RGB picture of a 64 x 64 RGB texture: each pixel the mean of
// its (64 / N) x (64 / N) block, rounded to the nearest, halves up.
void BoxFilterTexture(const std::uint8_t* texture, int pixels_per_cell, std::uint8_t* filtered);

// The colour map of `level`, which CheckLevel has passed, at
// `pixels_per_cell` (1, 2, 4, ... 64), as an RGB PNG: stored without
// compression up to one pixel a height sample, compressed above.
TEncodedPng EncodeColorMap(const TLevel& level, int pixels_per_cell);

}  // namespace vomesh
