#include "terrain/height_grid.hpp"

#include <algorithm>
#include <cstring>

#include "services/checked_file.hpp"
#include "terrain/terrain_plan.hpp"

namespace vomesh {
namespace {

// Bytes handed to the file per write, as the picture writer does: the page
// cache takes the file fastest in such pieces.
constexpr std::int64_t CHUNK_BYTES = 1 << 20;

}  // namespace

void PaintHeightRow(const THeightGrid& grid, std::int64_t row, bool big_endian, std::uint8_t* dest) {
  const int low = big_endian ? 1 : 0;
  const std::uint8_t* source = grid.image + std::min(row, grid.rows - 1) * grid.columns;
  for (std::int64_t c = 0; c < grid.columns; ++c) {
    const std::uint16_t value = HeightValueOfByte(source[c]);
    dest[2 * c + low] = static_cast<std::uint8_t>(value);
    dest[2 * c + 1 - low] = static_cast<std::uint8_t>(value >> 8);
  }
  // The padding repeats the row's last value.
  for (std::int64_t c = grid.columns; c < grid.out_columns; ++c) std::memcpy(dest + 2 * c, dest + 2 * c - 2, 2);
}

void WriteHeightRaw(const std::string& fname, const THeightGrid& grid) {
  const std::int64_t row_bytes = 2 * grid.out_columns;
  const std::int64_t rows_per_chunk = std::max<std::int64_t>(1, CHUNK_BYTES / std::max<std::int64_t>(row_bytes, 1));
  TBlock chunk = AllocateBlock(static_cast<std::uint64_t>(rows_per_chunk * row_bytes));
  TBinaryFile file(fname);
  file.Create();
  for (std::int64_t first = 0; first < grid.out_rows; first += rows_per_chunk) {
    const std::int64_t n = std::min(rows_per_chunk, grid.out_rows - first);
    for (std::int64_t r = 0; r < n; ++r) PaintHeightRow(grid, first + r, false, chunk.data() + r * row_bytes);
    file.Write(chunk.data(), n * row_bytes);
  }
  file.Close();
}

TEncodedPng EncodeHeightPng(const THeightGrid& grid) {
  return EncodePng(
      static_cast<std::uint32_t>(grid.out_columns), static_cast<std::uint32_t>(grid.out_rows),
      [&grid](std::uint32_t row, std::uint8_t* pixels) { PaintHeightRow(grid, row, true, pixels); }, TPngPixels::GRAY16,
      TPngCompression::STORED);
}

}  // namespace vomesh
