#include "terrain/cell_map.hpp"

#include <algorithm>

#include "services/fatal_error.hpp"

namespace vomesh {

std::vector<std::int32_t> TexturesOfCells(const TLevel& level) {
  std::vector<bool> shown(static_cast<std::size_t>(std::max(level.texture_count, 0)));
  for (std::int64_t y = 0; y < level.height; ++y) {
    for (std::int64_t x = 0; x < level.width; ++x) {
      const std::int32_t texture = ResolveCellTexture(level, x, y).texture_idx;
      if (texture > UINT16_MAX) {
        RaiseError(ERR_RANGE, "the cell map: cell (" + std::to_string(x) + ", " + std::to_string(y) +
                                  ") shows texture " + std::to_string(texture) + ", above 65535");
      }
      shown[static_cast<std::size_t>(texture)] = true;
    }
  }
  std::vector<std::int32_t> textures;
  for (std::size_t t = 0; t < shown.size(); ++t) {
    if (shown[t]) textures.push_back(static_cast<std::int32_t>(t));
  }
  return textures;
}

TEncodedPng EncodeCellMap(const TLevel& level) {
  const auto paint_row = [&level](std::uint32_t row, std::uint8_t* pixels) {
    const std::int64_t y = CellRowOfPictureRow(level, row);
    for (std::int64_t x = 0; x < level.width; ++x) {
      const std::int32_t texture = ResolveCellTexture(level, x, y).texture_idx;
      pixels[2 * x] = static_cast<std::uint8_t>(texture >> 8);
      pixels[2 * x + 1] = static_cast<std::uint8_t>(texture & 0xFF);
    }
  };
  return EncodePng(level.width, level.height, paint_row, TPngPixels::GRAY16);
}

}  // namespace vomesh
