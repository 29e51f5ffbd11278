#include "terrain/height_grid.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "services/checked_file.hpp"
#include "terrain/png_file.hpp"
#include "terrain/terrain_plan.hpp"

namespace vomesh {
namespace {

// Bytes handed to the file per write, as the picture writer does: the page
// cache takes the file fastest in such pieces.
constexpr std::int64_t CHUNK_BYTES = 1 << 20;

// The two bytes of each height byte's value, in either order.
struct TValueBytes {
  std::array<std::array<std::uint8_t, 2>, 256> little, big;
  TValueBytes() {
    for (int b = 0; b < 256; ++b) {
      const std::uint16_t value = HeightValueOfByte(static_cast<std::uint8_t>(b));
      little[b] = {static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>(value >> 8)};
      big[b] = {little[b][1], little[b][0]};
    }
  }
};
const TValueBytes VALUE_BYTES;

}  // namespace

void PaintHeightRow(const THeightGrid& grid, std::int64_t row, bool big_endian, std::uint8_t* dest) {
  const auto& bytes = big_endian ? VALUE_BYTES.big : VALUE_BYTES.little;
  const std::uint8_t* source = grid.image + std::min(row, grid.rows - 1) * grid.columns;
  for (std::int64_t c = 0; c < grid.columns; ++c) std::memcpy(dest + 2 * c, bytes[source[c]].data(), 2);
  // The padding repeats the row's last value.
  const std::uint8_t* last = bytes[source[grid.columns - 1]].data();
  for (std::int64_t c = grid.columns; c < grid.out_columns; ++c) std::memcpy(dest + 2 * c, last, 2);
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

void WriteHeightPng(const std::string& fname, const THeightGrid& grid) {
  WritePngFile(fname, grid.out_columns, grid.out_rows, TPngPixels::GRAY16,
               [&grid](std::uint32_t row, std::uint8_t* pixels) { PaintHeightRow(grid, row, true, pixels); });
}

}  // namespace vomesh
