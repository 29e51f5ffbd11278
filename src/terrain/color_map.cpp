#include "terrain/color_map.hpp"

#include <cstring>

namespace vomesh {

void BoxFilterTexture(const std::uint8_t* texture, int pixels_per_cell, std::uint8_t* filtered) {
  const int block = TEX_WIDTH / pixels_per_cell;
  const int area = block * block;
  for (int py = 0; py < pixels_per_cell; ++py) {
    for (int px = 0; px < pixels_per_cell; ++px) {
      int sums[3] = {0, 0, 0};
      for (int ty = py * block; ty < (py + 1) * block; ++ty) {
        const std::uint8_t* pixel = texture + ty * TEX_ROW_BYTES + px * block * 3;
        for (int tx = 0; tx < block; ++tx, pixel += 3) {
          for (int k = 0; k < 3; ++k) sums[k] += pixel[k];
        }
      }
      for (int k = 0; k < 3; ++k)
        filtered[(py * pixels_per_cell + px) * 3 + k] = static_cast<std::uint8_t>((sums[k] + area / 2) / area);
    }
  }
}

TEncodedPng EncodeColorMap(const TLevel& level, int pixels_per_cell) {
  const std::int64_t n = pixels_per_cell;
  const std::int64_t texture_bytes = n * n * 3;
  // The filtered textures, slot by slot as the level holds them; at full
  // size, the level's own.
  const std::int64_t slots = static_cast<std::int64_t>(level.textures.size()) / TEX_BYTES;
  TBlock filtered_block;
  const std::uint8_t* filtered = level.textures.data();
  if (pixels_per_cell != TEX_WIDTH) {
    filtered_block = AllocateBlock(static_cast<std::uint64_t>(slots * texture_bytes));
    for (std::int64_t s = 0; s < slots; ++s)
      BoxFilterTexture(level.textures.data() + s * TEX_BYTES, pixels_per_cell,
                       filtered_block.data() + s * texture_bytes);
    filtered = filtered_block.data();
  }
  // The filtered texture of each cell of the cell row last painted.
  TBlock row_textures = AllocateBlock(static_cast<std::uint64_t>(level.width) * sizeof(const std::uint8_t*));
  auto** textures = reinterpret_cast<const std::uint8_t**>(row_textures.data());
  std::int64_t resolved_cell_row = -1;

  const auto paint_row = [&](std::uint32_t row, std::uint8_t* rgb) {
    const std::int64_t y = CellRowOfPictureRow(level, row / n);
    if (y != resolved_cell_row) {
      for (std::int64_t x = 0; x < level.width; ++x) {
        const std::int64_t slot = (TextureOfCheckedCell(level, x, y) - level.textures.data()) / TEX_BYTES;
        textures[x] = filtered + slot * texture_bytes;
      }
      resolved_cell_row = y;
    }
    const std::int64_t offset = (row % n) * n * 3;
    for (std::int64_t x = 0; x < level.width; ++x)
      std::memcpy(rgb + x * n * 3, textures[x] + offset, static_cast<std::size_t>(n * 3));
  };
  // Up to a pixel a height sample the map is no larger than the height
  // files and goes at the speed of its bytes; finer maps, up to the whole
  // picture, are many times larger, and their few colours compress well.
  const TPngCompression compression =
      pixels_per_cell <= GRID_POINTS_PER_CELL ? TPngCompression::STORED : TPngCompression::FAST;
  return EncodePng(static_cast<std::uint32_t>(level.width * n), static_cast<std::uint32_t>(level.height * n), paint_row,
                   TPngPixels::RGB8, compression);
}

}  // namespace vomesh
