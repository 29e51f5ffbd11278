// The texture atlas of the glTF export: every distinct bank texture that a
// cell of the level shows, once, in a square slot of its own on pages of at
// most 4096 x 4096 pixels. A slot is twice a texture's size, the texture in
// its middle and copies of its edge pixels all round: slots sit on
// power-of-two boundaries, so neither linear filtering nor any mipmap level
// down to one pixel per slot mixes two textures. The unit resolves cells and
// paints rows; it writes no file. The level must outlive the atlas.
#pragma once

#include <cstdint>
#include <vector>

#include "level/tovik_level.hpp"

namespace vomesh {

constexpr std::uint32_t ATLAS_SLOT = 2 * TEX_WIDTH;                   // 128 pixels a side
constexpr std::uint32_t ATLAS_GUTTER = (ATLAS_SLOT - TEX_WIDTH) / 2;  // 32 pixels of edge copies
constexpr std::uint32_t ATLAS_PAGE_MAX = 4096;
constexpr std::uint32_t SLOTS_PER_PAGE = (ATLAS_PAGE_MAX / ATLAS_SLOT) * (ATLAS_PAGE_MAX / ATLAS_SLOT);  // 1,024

// One page: slots first_slot .. first_slot + slot_count - 1 of the atlas,
// row by row, `columns` slots to a row. Width and height are powers of two,
// so every texture coordinate of a slot is exact in a float.
struct TAtlasPage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t columns = 0;
  std::uint32_t first_slot = 0;
  std::uint32_t slot_count = 0;
};

// The smallest page that holds slots first_slot .. first_slot + count - 1
// (count 1 .. SLOTS_PER_PAGE): the fewest power-of-two columns that make a
// square big enough, then as few power-of-two rows of them as the slots
// need.
TAtlasPage PageFor(std::uint32_t first_slot, std::uint32_t count);

class TTextureAtlas {
 public:
  // Resolves each tile's texture once, in picture order (picture cell rows
  // from the top, cells left to right); slots are given out in order of
  // first use. The level must have passed CheckLevel.
  explicit TTextureAtlas(const TLevel& level);

  std::uint32_t PageCount() const { return static_cast<std::uint32_t>(pages_.size()); }
  const TAtlasPage& Page(std::uint32_t page) const { return pages_[page]; }

  // The slot of the cell in column cx of picture cell row gy (row 0 is the
  // top of the picture: the level's last cell row).
  std::uint32_t SlotOfCell(std::int64_t cx, std::int64_t gy) const {
    return slot_of_tile_[TileNumberOfCell(level_, cx, CellRowOfPictureRow(level_, gy))];
  }
  static std::uint32_t PageOfSlot(std::uint32_t slot) { return slot / SLOTS_PER_PAGE; }
  // Where a slot's texture lies on its page, in texture coordinates: its top
  // left corner, and the step from one grid point of a cell to the next
  // (16 of the texture's 64 pixels).
  struct TSlotPlace {
    float u0, v0, u_step, v_step;
  };
  const TSlotPlace& SlotPlace(std::uint32_t slot) const { return slot_places_[slot]; }

  // Paints row `row` of page `page` (width * 3 bytes of RGB) at `rgb`.
  // Slots past the page's last texture are black.
  void PaintRow(std::uint32_t page, std::uint32_t row, std::uint8_t* rgb) const;

 private:
  const TLevel& level_;
  std::vector<const std::uint8_t*> slot_textures_;  // the expanded texture of each slot
  std::vector<TAtlasPage> pages_;
  std::vector<TSlotPlace> slot_places_;
  std::vector<std::uint32_t> slot_of_tile_;  // the slot of every tile that a cell names
};

}  // namespace vomesh
