#include "terrain/height_grid.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "services/checked_file.hpp"
#include "terrain/terrain_plan.hpp"

namespace vomesh {
namespace {

// Bytes handed to the file per write, as the picture writer does: the page
// cache takes the file fastest in such pieces.
constexpr std::int64_t CHUNK_BYTES = 1 << 20;

// The two bytes of the sample of each height byte, in the order one kind of
// output stores them: a row is painted by looking its bytes up, not by
// working each value out again.
using TSampleTable = std::array<std::array<std::uint8_t, 2>, 256>;

constexpr TSampleTable MakeSampleTable(bool big_endian) {
  TSampleTable table{};
  for (int b = 0; b < 256; ++b) {
    const std::uint16_t value = HeightValueOfByte(static_cast<std::uint8_t>(b));
    table[b][big_endian ? 1 : 0] = static_cast<std::uint8_t>(value);
    table[b][big_endian ? 0 : 1] = static_cast<std::uint8_t>(value >> 8);
  }
  return table;
}

constexpr TSampleTable LITTLE_ENDIAN_SAMPLES = MakeSampleTable(false);
constexpr TSampleTable BIG_ENDIAN_SAMPLES = MakeSampleTable(true);

// Fills the `count` bytes at `dest` with copies of the `edge_bytes` bytes
// just before it, doubling the copied stretch each time.
void RepeatEdge(std::uint8_t* dest, std::int64_t edge_bytes, std::int64_t count) {
  const std::uint8_t* pattern = dest - edge_bytes;
  std::int64_t done = 0;
  while (done < count) {
    const std::int64_t n = std::min(count - done, edge_bytes + done);
    std::memcpy(dest + done, pattern, static_cast<std::size_t>(n));
    done += n;
  }
}

}  // namespace

void PaintHeightRow(const THeightGrid& grid, std::int64_t row, bool big_endian, std::uint8_t* dest) {
  const TSampleTable& samples = big_endian ? BIG_ENDIAN_SAMPLES : LITTLE_ENDIAN_SAMPLES;
  const std::uint8_t* source = grid.image + std::min(row, grid.rows - 1) * grid.columns;
  for (std::int64_t c = 0; c < grid.columns; ++c) std::memcpy(dest + 2 * c, samples[source[c]].data(), 2);
  // The padding repeats the row's last value.
  RepeatEdge(dest + 2 * grid.columns, 2, 2 * (grid.out_columns - grid.columns));
}

void WriteHeightRaw(const std::string& fname, const THeightGrid& grid) {
  const std::int64_t row_bytes = 2 * grid.out_columns;
  const std::int64_t rows_per_chunk = std::max<std::int64_t>(1, CHUNK_BYTES / std::max<std::int64_t>(row_bytes, 1));
  TBlock chunk = AllocateBlock(static_cast<std::uint64_t>(rows_per_chunk * row_bytes));
  TBinaryFile file(fname);
  file.Create();
  for (std::int64_t first = 0; first < grid.out_rows; first += rows_per_chunk) {
    const std::int64_t n = std::min(rows_per_chunk, grid.out_rows - first);
    for (std::int64_t r = 0; r < n; ++r) {
      std::uint8_t* dest = chunk.data() + r * row_bytes;
      if (first + r < grid.rows || first + r == 0) {
        PaintHeightRow(grid, first + r, false, dest);
      } else {
        // A row past the grid repeats the row before it, which is still in
        // the chunk: the row above, or for a chunk's first row the last row
        // of the full chunk written before.
        const std::int64_t previous = r > 0 ? r - 1 : rows_per_chunk - 1;
        std::memcpy(dest, chunk.data() + previous * row_bytes, static_cast<std::size_t>(row_bytes));
      }
    }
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
