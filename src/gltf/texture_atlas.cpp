#include "gltf/texture_atlas.hpp"

#include <algorithm>
#include <cstring>

namespace vomesh {
namespace {

constexpr std::uint32_t NO_SLOT = UINT32_MAX;

}  // namespace

TAtlasPage PageFor(std::uint32_t first_slot, std::uint32_t count) {
  TAtlasPage page;
  page.first_slot = first_slot;
  page.slot_count = count;
  std::uint32_t columns = 1;
  while (columns * columns < count) columns *= 2;
  std::uint32_t rows = columns;
  while (rows > 1 && (rows / 2) * columns >= count) rows /= 2;
  page.columns = columns;
  page.width = columns * ATLAS_SLOT;
  page.height = rows * ATLAS_SLOT;
  return page;
}

namespace {

// `count` copies of the pixel at `pixel`, from `dest` on.
void RepeatPixel(std::uint8_t* dest, const std::uint8_t* pixel, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i, dest += 3) std::memcpy(dest, pixel, 3);
}

}  // namespace

TTextureAtlas::TTextureAtlas(const TLevel& level) : level_(level) {
  // The loader expanded each texture that cells show once, in a place of
  // its own; slot_of_texture gives each place the atlas slot it has been
  // given, if any. A tile always shows the same texture, so each tile is
  // resolved once, and a cell's slot is its tile's.
  std::vector<std::uint32_t> slot_of_texture(static_cast<std::size_t>(level.textures.size() / TEX_BYTES), NO_SLOT);
  slot_of_tile_.assign(static_cast<std::size_t>(std::max(level.tile_count, 0)), NO_SLOT);
  const TTile* tiles = TilesOf(level);
  for (std::int64_t gy = 0; gy < level.height; ++gy) {
    const std::int64_t y = CellRowOfPictureRow(level, gy);
    for (std::int64_t cx = 0; cx < level.width; ++cx) {
      std::uint32_t& tile_slot = slot_of_tile_[static_cast<std::size_t>(&TileOfCell(level, cx, y) - tiles)];
      if (tile_slot == NO_SLOT) {
        const std::uint8_t* texture = TextureOfCheckedCell(level, cx, y);
        const auto place = static_cast<std::size_t>((texture - level.textures.data()) / TEX_BYTES);
        std::uint32_t& slot = slot_of_texture[place];
        if (slot == NO_SLOT) {
          slot = static_cast<std::uint32_t>(slot_textures_.size());
          slot_textures_.push_back(texture);
        }
        tile_slot = slot;
      }
    }
  }

  const auto slots = static_cast<std::uint32_t>(slot_textures_.size());
  for (std::uint32_t first = 0; first < slots; first += SLOTS_PER_PAGE)
    pages_.push_back(PageFor(first, std::min(SLOTS_PER_PAGE, slots - first)));

  // Page sides are powers of two: every coordinate here is exact.
  for (std::uint32_t slot = 0; slot < slots; ++slot) {
    const TAtlasPage& page = pages_[PageOfSlot(slot)];
    const std::uint32_t k = slot - page.first_slot;
    const auto page_width = static_cast<float>(page.width);
    const auto page_height = static_cast<float>(page.height);
    TSlotPlace place;
    place.u0 = static_cast<float>((k % page.columns) * ATLAS_SLOT + ATLAS_GUTTER) / page_width;
    place.v0 = static_cast<float>((k / page.columns) * ATLAS_SLOT + ATLAS_GUTTER) / page_height;
    place.u_step = static_cast<float>(TEX_WIDTH / GRID_POINTS_PER_CELL) / page_width;
    place.v_step = static_cast<float>(TEX_HEIGHT / GRID_POINTS_PER_CELL) / page_height;
    slot_places_.push_back(place);
  }
}

void TTextureAtlas::PaintRow(std::uint32_t page_number, std::uint32_t row, std::uint8_t* rgb) const {
  const TAtlasPage& page = pages_[page_number];
  const std::uint32_t slot_row = row / ATLAS_SLOT;
  // Rows of the gutter above and below repeat the texture's first and last
  // row.
  const std::uint32_t in_slot = row % ATLAS_SLOT;
  const std::uint32_t texture_row =
      in_slot < ATLAS_GUTTER ? 0 : std::min<std::uint32_t>(in_slot - ATLAS_GUTTER, TEX_HEIGHT - 1);
  for (std::uint32_t column = 0; column < page.columns; ++column) {
    std::uint8_t* dest = rgb + std::size_t{column} * ATLAS_SLOT * 3;
    const std::uint32_t k = slot_row * page.columns + column;
    if (k >= page.slot_count) {
      std::memset(dest, 0, ATLAS_SLOT * 3);
      continue;
    }
    const std::uint8_t* source = slot_textures_[page.first_slot + k] + texture_row * TEX_ROW_BYTES;
    RepeatPixel(dest, source, ATLAS_GUTTER);
    std::memcpy(dest + ATLAS_GUTTER * 3, source, TEX_ROW_BYTES);
    RepeatPixel(dest + (ATLAS_GUTTER + TEX_WIDTH) * 3, source + TEX_ROW_BYTES - 3, ATLAS_GUTTER);
  }
}

}  // namespace vomesh
