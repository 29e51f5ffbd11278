// The cell map: the bank texture number that each cell shows, one 16-bit
// grayscale pixel a cell, rows in the order of the height grid (the level's
// last cell row first), and the list of the numbers it holds.
#pragma once

#include <cstdint>
#include <vector>

#include "level/tovik_level.hpp"
#include "services/png_encoder.hpp"

namespace vomesh {

// The bank texture numbers that the cells of `level`, which CheckLevel has
// passed, show, each once, in increasing order. Ends the run as a range
// error where one of them is above 65535, which the map's 16 bits cannot
// hold: before any output is prepared.
std::vector<std::int32_t> TexturesOfCells(const TLevel& level);

// The cell map of `level` as a 16-bit grayscale PNG of width x height
// pixels.
TEncodedPng EncodeCellMap(const TLevel& level);

}  // namespace vomesh
