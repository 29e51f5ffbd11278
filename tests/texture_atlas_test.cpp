// The texture atlas of the glTF export as a unit: how large a page of a
// number of slots is, from a literal table; and, on levels that the readers
// load, which slot each cell's texture takes, how many pages a number of
// textures fills, and where on its page each slot's texture lies. The
// pages' pixels, and the pages inside a GLB, are in glb_export_test.cpp.
#include "gltf/texture_atlas.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "level_files.hpp"
#include "support/level_fixtures.hpp"
#include "support/test_support.hpp"

namespace vomesh {
namespace {

using levelfiles::THeightmapContents;

// A level of one row of `count` cells, cell i on texture i, loaded from
// memory. The bank's records are blank: the atlas gives slots to texture
// numbers, whatever the textures show.
TLevel RowOfTextures(int count) {
  const THeightmapContents contents = testsupport::DistinctCellsLevel(static_cast<std::uint16_t>(count), 1, count);
  return testsupport::LoadLevel(
      testsupport::EncodeLevel(contents, std::vector<levelfiles::TTextureRecord>(static_cast<std::size_t>(count)),
                               testsupport::IdentityMap(count)));
}

// Slots go out in order of first use, cells taken row by row from the top of
// the picture (the level's last cell row) and left to right in each.
TEST(TextureAtlas, SlotsGoOutInOrderOfFirstUseFromTheTopRow) {
  // 3 x 2 cells; cell i on tile i, tile i on map entry i. The map gives the
  // bottom row (cells 0, 1, 2) textures 2, 0, 2 and the top row (cells 3,
  // 4, 5) textures 1, 1, 3.
  const THeightmapContents contents = testsupport::DistinctCellsLevel(3, 2, 6);
  const TLevel level =
      testsupport::LoadLevel(testsupport::EncodeLevel(contents, testsupport::Textures(4), {2, 0, 2, 1, 1, 3}));
  const TTextureAtlas atlas(level);
  // Picture cell row 0 is the top row: textures 1, 1, 3 take slots 0, 0, 1;
  // then textures 2, 0, 2 take 2, 3, 2.
  const std::uint32_t expected[2][3] = {{0, 0, 1}, {2, 3, 2}};
  for (int gy = 0; gy < 2; ++gy) {
    for (int cx = 0; cx < 3; ++cx) EXPECT_EQ(atlas.SlotOfCell(cx, gy), expected[gy][cx]) << cx << ", " << gy;
  }
  ASSERT_EQ(atlas.PageCount(), 1u);
  EXPECT_EQ(atlas.Page(0).slot_count, 4u);
}

// Pages are the smallest power-of-two rectangles of 128-pixel slots that
// hold their textures, as wide as high or twice as wide.
TEST(TextureAtlas, PagesGrowInPowersOfTwoUpTo4096) {
  struct TCase {
    std::uint32_t slots;
    std::uint32_t width, height, columns;
  };
  const TCase cases[] = {
      {1, 128, 128, 1},    {2, 256, 128, 2},     {3, 256, 256, 2},       {4, 256, 256, 2},   {5, 512, 256, 4},
      {8, 512, 256, 4},    {9, 512, 512, 4},     {16, 512, 512, 4},      {17, 1024, 512, 8}, {32, 1024, 512, 8},
      {33, 1024, 1024, 8}, {76, 2048, 1024, 16}, {1024, 4096, 4096, 32},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.slots) + " slots");
    const TAtlasPage page = PageFor(7, c.slots);
    EXPECT_EQ(page.width, c.width);
    EXPECT_EQ(page.height, c.height);
    EXPECT_EQ(page.columns, c.columns);
    EXPECT_EQ(page.first_slot, 7u);
    EXPECT_EQ(page.slot_count, c.slots);
  }
}

// A page holds at most 32 x 32 slots (4096 x 4096 pixels): the 1,025th
// texture of a level starts the next page, sized for the slots left.
TEST(TextureAtlas, TheAtlasStartsAPageEvery1024Textures) {
  struct TCase {
    int textures;
    std::vector<TAtlasPage> pages;  // width, height, columns, first slot, slot count
  };
  const std::vector<TCase> cases = {
      {1024, {{4096, 4096, 32, 0, 1024}}},
      {1025, {{4096, 4096, 32, 0, 1024}, {128, 128, 1, 1024, 1}}},
      {1100, {{4096, 4096, 32, 0, 1024}, {2048, 1024, 16, 1024, 76}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.textures) + " textures");
    const TLevel level = RowOfTextures(c.textures);
    const TTextureAtlas atlas(level);
    ASSERT_EQ(atlas.PageCount(), c.pages.size());
    for (std::uint32_t p = 0; p < atlas.PageCount(); ++p) {
      const TAtlasPage& page = atlas.Page(p);
      const TAtlasPage& expected = c.pages[p];
      EXPECT_EQ(page.width, expected.width) << "page " << p;
      EXPECT_EQ(page.height, expected.height) << "page " << p;
      EXPECT_EQ(page.columns, expected.columns) << "page " << p;
      EXPECT_EQ(page.first_slot, expected.first_slot) << "page " << p;
      EXPECT_EQ(page.slot_count, expected.slot_count) << "page " << p;
    }
  }
}

// A slot's texture starts 32 pixels into the slot, slots fill the page's
// rows left to right, and a grid step is 16 texture pixels; as fractions of
// the page's own width and height.
TEST(TextureAtlas, EverySlotHasItsPageAndPlace) {
  struct TCase {
    int textures;
    std::uint32_t slot;
    std::uint32_t page;
    float u0, v0, u_step, v_step;
  };
  const std::vector<TCase> cases = {
      {1, 0, 0, 0.25f, 0.25f, 0.125f, 0.125f},
      // 256 x 256, two columns: slot 2 starts the second row.
      {3, 2, 0, 0.125f, 0.625f, 0.0625f, 0.0625f},
      // 512 x 256, four columns: u and v have steps of their own.
      {5, 3, 0, 0.8125f, 0.125f, 0.03125f, 0.0625f},
      {5, 4, 0, 0.0625f, 0.625f, 0.03125f, 0.0625f},
      // The last slot of a full page: column 31 of row 31.
      {1025, 1023, 0, 0.9765625f, 0.9765625f, 0.00390625f, 0.00390625f},
      {1025, 1024, 1, 0.25f, 0.25f, 0.125f, 0.125f},
      // Slot 75 of a 2048 x 1024 second page of 16 columns: column 11, row 4.
      {1100, 1099, 1, 0.703125f, 0.53125f, 0.0078125f, 0.015625f},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.textures) + " textures, slot " + std::to_string(c.slot));
    const TLevel level = RowOfTextures(c.textures);
    const TTextureAtlas atlas(level);
    // Cell i shows texture i, the slot-th to be used.
    ASSERT_EQ(atlas.SlotOfCell(c.slot, 0), c.slot);
    EXPECT_EQ(TTextureAtlas::PageOfSlot(c.slot), c.page);
    const TTextureAtlas::TSlotPlace& place = atlas.SlotPlace(c.slot);
    EXPECT_EQ(place.u0, c.u0);
    EXPECT_EQ(place.v0, c.v0);
    EXPECT_EQ(place.u_step, c.u_step);
    EXPECT_EQ(place.v_step, c.v_step);
  }
}

}  // namespace
}  // namespace vomesh
