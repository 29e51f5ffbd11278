/*
 * Turns the checked level's cells into their bank texture numbers. TexturesOfCells gathers and
 * range-checks the distinct numbers, and EncodeCellMap paints them row by row into a 16-bit
 * grayscale PNG through the encoder's row callback.
 */
#include "terrain/cell_map.hpp"

#include <algorithm>

#include "services/fatal_error.hpp"

namespace vomesh {

std::vector<std::int32_t> TexturesOfCells(const TLevel& level) {
  // One entry a cell, sorted and made unique: the level's cells bound the
  // work, whatever the size of the bank.
  std::vector<std::int32_t> textures;
  textures.reserve(static_cast<std::size_t>(level.width * level.height));
  for (std::int64_t y = 0; y < level.height; ++y) {
    for (std::int64_t x = 0; x < level.width; ++x) {
      const std::int32_t texture = ResolveCellTexture(level, x, y).texture_idx;
      if (texture > UINT16_MAX) {
        RaiseError(ERR_RANGE, "the cell map: cell (" + std::to_string(x) + ", " + std::to_string(y) +
                                  ") shows texture " + std::to_string(texture) + ", above 65535");
      }
      textures.push_back(texture);
    }
  }
  // Sorting and then erasing std::unique's tail leaves each number once: cells showing 7, 3, 7
  // give 3, 7.
  std::sort(textures.begin(), textures.end());
  textures.erase(std::unique(textures.begin(), textures.end()), textures.end());
  return textures;
}

TEncodedPng EncodeCellMap(const TLevel& level) {
  const auto paint_row = [&level](std::uint32_t row, std::uint8_t* pixels) {
    const std::int64_t y = CellRowOfPictureRow(level, row);
    for (std::int64_t x = 0; x < level.width; ++x) {
      const std::int32_t texture = ResolveCellTexture(level, x, y).texture_idx;
      // PNG stores 16-bit samples most significant byte first, so 300 is written as 1, 44.
      pixels[2 * x] = static_cast<std::uint8_t>(texture >> 8);
      pixels[2 * x + 1] = static_cast<std::uint8_t>(texture & 0xFF);
    }
  };
  return EncodePng(level.width, level.height, paint_row, TPngPixels::GRAY16);
}

}  // namespace vomesh
