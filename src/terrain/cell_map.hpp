// The cell map: the bank texture number that each cell shows, one 16-bit
// grayscale pixel a cell, rows in the order of the height grid (the level's
// last cell row first), and the list of the numbers it holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "level/tovik_level.hpp"

namespace vomesh {

// The bank texture numbers that the cells of `level`, which CheckLevel has
// passed, show, each once, in increasing order. Ends the run as a range
// error where one of them is above 65535, which the map's 16 bits cannot
// hold: before any output is prepared.
std::vector<std::int32_t> TexturesOfCells(const TLevel& level);

// Writes the cell map of `level` to the output `fname` as a 16-bit grayscale
// PNG of width x height pixels.
void WriteCellMap(const TLevel& level, const std::string& fname);

}  // namespace vomesh
