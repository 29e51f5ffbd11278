// The 16-bit height grid and its padded copies: every byte of the height
// image as its 16-bit value (terrain_plan), row by row in the height
// image's order, written as raw little-endian samples or as a 16-bit
// grayscale PNG. A copy larger than the grid repeats the grid's last column
// and last row. Rows are converted piece by piece on their way to the file,
// each byte looked up in a table of the 256 samples; no grid of values is
// kept.
#pragma once

#include <cstdint>
#include <string>

#include "services/checked_memory.hpp"
#include "services/png_encoder.hpp"

namespace vomesh {

// The grid to write: the height image (`columns` x `rows` bytes, row-major)
// and the size of the file, at least the grid's in each direction.
struct THeightGrid {
  const std::uint8_t* image = nullptr;
  std::int64_t columns = 0;
  std::int64_t rows = 0;
  std::int64_t out_columns = 0;
  std::int64_t out_rows = 0;
};

// Paints output row `row` of `grid` at `dest`: out_columns values, two bytes
// each, least significant first unless `big_endian`.
void PaintHeightRow(const THeightGrid& grid, std::int64_t row, bool big_endian, std::uint8_t* dest);

// Writes `grid` to the output `fname` as headerless 16-bit little-endian
// samples.
void WriteHeightRaw(const std::string& fname, const THeightGrid& grid);

// `grid` as a 16-bit grayscale PNG, stored without compression: heights
// compress poorly without filters, and the file is written at the speed of
// its bytes.
TEncodedPng EncodeHeightPng(const THeightGrid& grid);

}  // namespace vomesh
