// Loading a level: the heightmap reader and the texture bank and index map
// readers, checked on the world's fields.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "level_files.hpp"
#include "support/level_fixtures.hpp"
#include "support/test_support.hpp"
#include "support/world_probe.hpp"

namespace vomesh {
namespace {

using levelfiles::THeightmapContents;
using levelfiles::TTileRecord;
using testsupport::ExpectRaised;
using testsupport::TTempDir;

// Copies the width × height cell tile indices, two bytes each, out of the probed level so they
// compare directly with a vector of uint16; the size is widened to std::size_t before multiplying,
// and an empty grid gives an empty vector and a zero-byte copy.
std::vector<std::uint16_t> Cells(const TWorld& world) {
  const TLevel& h = TWorldProbe::Level(world);
  std::vector<std::uint16_t> cells(std::size_t{h.width} * h.height);
  std::memcpy(cells.data(), h.cell_tiles.data(), cells.size() * 2);
  return cells;
}

// Views the raw tile buffer as an array of TTile and returns element i without a bounds check, so
// i must stay below the loaded tile count.
const TTile& TileAt(const TWorld& world, int i) {
  return reinterpret_cast<const TTile*>(TWorldProbe::Level(world).tiles.data())[i];
}

// Gives every field a value counted up from `first`, so each field of each tile can be told apart;
// for example, first 10 gives texture_index 10 * 256 + 11 = 2571 and samples 13 to 37.
TTileRecord NumberedTile(std::uint8_t first) {
  TTileRecord tile;
  tile.texture_index = static_cast<std::uint16_t>(first * 256 + first + 1);
  tile.unknown_attrib = first;
  tile.unknown_lo = static_cast<std::uint8_t>(first + 1);
  tile.unknown_hi = static_cast<std::uint8_t>(first + 2);
  for (int s = 0; s < 25; ++s) tile.samples[s] = static_cast<std::uint8_t>(first + 3 + s);
  return tile;
}

// Each test gets its own temporary folder; both Write overloads store level.hmp there and return
// its path, and a second Write in one test replaces the first file.
class LoadHeightmapTest : public ::testing::Test {
 protected:
  TTempDir dir;
  std::string Write(const std::vector<std::uint8_t>& bytes) {
    std::string path = dir / "level.hmp";
    levelfiles::WriteBytes(path, bytes);
    return path;
  }
  std::string Write(const THeightmapContents& level) { return Write(levelfiles::EncodeHeightmap(level)); }
};

// Two cells, two tiles right behind the grid: 104 bytes.
THeightmapContents TwoTileExample() {
  // The 40-byte header is followed by the two-cell grid at bytes 40 to 43, so tile offset 44 puts
  // the two 30-byte records at 44 to 103.
  THeightmapContents level;
  level.width = 2;
  level.height = 1;
  level.cells = {1, 0};
  level.tiles = {NumberedTile(10), NumberedTile(100)};
  level.tile_offset = 44;
  level.filler = 0xEE;
  return level;
}

TEST_F(LoadHeightmapTest, ReadsTheTwoTileExample) {
  std::string path = Write(TwoTileExample());
  ASSERT_EQ(testsupport::ReadBytes(path).size(), 104u);
  TWorld world;
  TWorldProbe::LoadHeightmap(world, path);
  EXPECT_EQ(world.WidthInCells(), 2);
  EXPECT_EQ(world.HeightInCells(), 1);
  EXPECT_EQ(Cells(world), (std::vector<std::uint16_t>{1, 0}));
  ASSERT_EQ(TWorldProbe::Level(world).tile_count, 2);
  for (int i = 0; i < 2; ++i) {
    std::uint8_t first = i == 0 ? 10 : 100;
    const TTile& tile = TileAt(world, i);
    EXPECT_EQ(tile.texture_index, first * 256 + first + 1);
    EXPECT_EQ(tile.unknown_attrib, first);
    EXPECT_EQ(tile.unknown_hi, first + 2);
    EXPECT_EQ(tile.samples[24], first + 3 + 24);
  }
}

TEST_F(LoadHeightmapTest, TileTableRunningPastTheEndIsReadPastEnd) {
  // The same file with tile offset 74: tile 0 is read from 74, tile 1 finds
  // nothing.
  std::vector<std::uint8_t> bytes = levelfiles::EncodeHeightmap(TwoTileExample());
  // This is the tile offset's byte in the encoded header. At offset 74, tile 0 spans bytes 74 to
  // 103, which ends at the file's last byte, and tile 1 would need bytes 104 to 133.
  bytes[28] = 74;
  std::string path = Write(bytes);
  TWorld world;
  TRunError error = ExpectRaised([&] { TWorldProbe::LoadHeightmap(world, path); });
  EXPECT_EQ(error.code, ERR_READ_PAST_EOF);
  EXPECT_EQ(error.message, "Read past end of file");
}

TEST_F(LoadHeightmapTest, TileOffsetsMayPointAnywhereInTheFile) {
  // Offset 0 reads the first tile record from the header's own bytes.
  THeightmapContents header_tiles;
  // With offset 0, the tile record is read from the first 30 bytes of the file, the header's own
  // bytes, which is what the memcmp below checks.
  header_tiles.tiles = {NumberedTile(0)};
  header_tiles.tile_offset = 0;
  header_tiles.filler = 0x5A;
  std::string path = Write(header_tiles);
  std::vector<std::uint8_t> bytes = testsupport::ReadBytes(path);
  TWorld world;
  TWorldProbe::LoadHeightmap(world, path);
  // Compares the loaded TTile byte for byte with the file, so the TTile layout has to match the
  // 30-byte record.
  EXPECT_EQ(0, std::memcmp(&TileAt(world, 0), bytes.data(), 30));

  // Offset 40 with an empty grid: the records follow the header directly.
  THeightmapContents after_header;
  // Width 0 makes the grid zero bytes long, so offset 40 is the first byte after the header; tile
  // 1 comes from NumberedTile(2), hence unknown_attrib 2.
  after_header.width = 0;
  after_header.height = 9;
  after_header.tiles = {NumberedTile(1), NumberedTile(2)};
  after_header.tile_offset = 40;
  TWorld world2;
  TWorldProbe::LoadHeightmap(world2, Write(after_header));
  EXPECT_EQ(world2.WidthInCells(), 0);
  EXPECT_EQ(world2.HeightInCells(), 9);
  EXPECT_EQ(TileAt(world2, 1).unknown_attrib, 2);
}

TEST_F(LoadHeightmapTest, EmptyLevelOfFortyBytesLoads) {
  // A header with no cells and no tiles: the file is 40 bytes, and nothing follows the header to
  // be read.
  THeightmapContents empty;
  empty.tile_offset = 0;
  std::string path = Write(empty);
  ASSERT_EQ(testsupport::ReadBytes(path).size(), 40u);
  TWorld world;
  TWorldProbe::LoadHeightmap(world, path);
  EXPECT_EQ(world.WidthInCells(), 0);
  EXPECT_EQ(world.HeightInCells(), 0);
  EXPECT_EQ(TWorldProbe::Level(world).tile_count, 0);
}

TEST_F(LoadHeightmapTest, TruncatedFilesAreReadPastEnd) {
  std::vector<std::uint8_t> whole = levelfiles::EncodeHeightmap(TwoTileExample());
  // Inside the header, inside the grid, inside each tile record.
  for (std::size_t length : {0, 1, 23, 39, 41, 43, 44, 60, 73, 74, 103}) {
    std::string path = Write(std::vector<std::uint8_t>(whole.begin(), whole.begin() + length));
    TWorld world;
    TRunError error = ExpectRaised([&] { TWorldProbe::LoadHeightmap(world, path); });
    EXPECT_EQ(error.code, ERR_READ_PAST_EOF) << "length " << length;
  }
}

// A negative offset is reported through the platform's I/O error class and run-time error text,
// not as ERR_READ_PAST_EOF.
TEST_F(LoadHeightmapTest, NegativeTileOffsetFailsWithThePlatformCode) {
  THeightmapContents level = TwoTileExample();
  level.tile_offset = -30;
  std::string path = Write(level);
  TWorld world;
  TRunError error = ExpectRaised([&] { TWorldProbe::LoadHeightmap(world, path); });
  EXPECT_STREQ(error.class_name, "EInOutError");
  EXPECT_EQ(error.message, "Unknown Run-Time error : 022");
}

TEST_F(LoadHeightmapTest, CellValuesAndTileCountAreStoredAsRead) {
  // Loading tests nothing: a cell beyond the tile table, and a tile offset
  // beyond the end with no tiles, are both fine here.
  THeightmapContents level;
  // A tile count of 0 reads no records, so an offset far past the end raises nothing, and cells
  // 65535 and 7 are kept even though the tile table is empty.
  level.width = 3;
  level.height = 1;
  level.cells = {65535, 7, 0};
  level.tile_count = 0;
  level.tile_offset = 1'000'000;
  TWorld world;
  TWorldProbe::LoadHeightmap(world, Write(level));
  EXPECT_EQ(Cells(world), (std::vector<std::uint16_t>{65535, 7, 0}));
  EXPECT_EQ(TWorldProbe::Level(world).tile_count, 0);
}

TEST_F(LoadHeightmapTest, GridOfThreeHundredByTwoHundredCells) {
  THeightmapContents level;
  level.width = 300;
  level.height = 200;
  // i * 13 wraps when cast to uint16; for example, i = 5042 gives 65546, stored as 10. The 120,000
  // grid bytes therefore cover many values, repeats included.
  for (int i = 0; i < 60000; ++i) level.cells.push_back(static_cast<std::uint16_t>(i * 13));
  level.tiles = {NumberedTile(3)};
  TWorld world;
  TWorldProbe::LoadHeightmap(world, Write(level));
  EXPECT_EQ(Cells(world), level.cells);
}

// ---------------------------------------------------------------- textures

class LoadTexturesTest : public ::testing::Test {
 protected:
  // Files share the fixture's folder by name, so writing "bank" or "map" again replaces the
  // earlier file.
  TTempDir dir;
  std::string WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    levelfiles::WriteBytes(dir / name, bytes);
    return dir / name;
  }
  std::string Bank(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    // Bank bytes are i * 31 mod 256 and map bytes are 0x10 + i, so the first map entry holds bytes
    // 10 11 12 13.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31);
    return WriteFile("bank", bytes);
  }
  std::string Map(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(0x10 + i);
    return WriteFile("map", bytes);
  }
};

// Records are 2096 bytes, and the count is the truncated quotient; for example, 10000 / 2096 = 4,
// and the remaining 1616 bytes are ignored. No heightmap is loaded, so no cell selects a texture.
TEST_F(LoadTexturesTest, TextureCountIsBankSizeDivRecordSize) {
  struct TCase {
    std::size_t bank_size;
    std::int32_t textures;
  } cases[] = {{0, 0}, {2095, 0}, {2096, 1}, {4191, 1}, {4192, 2}, {10000, 4}};
  for (const auto& c : cases) {
    TWorld world;
    TWorldProbe::LoadTextures(world, Bank(c.bank_size), Map(8));
    EXPECT_EQ(TWorldProbe::Level(world).texture_count, c.textures) << c.bank_size;
    EXPECT_EQ(TWorldProbe::Level(world).textures.size(), 0u) << "no cell shows a texture, none is expanded";
  }
}

// The entry count is size / 4 minus one: 8 bytes give 1 entry, 17 give 4 − 1 = 3, and 4 to 7 give
// 0.
TEST_F(LoadTexturesTest, MapLeavesOutItsLastWholeEntry) {
  struct TCase {
    std::size_t map_size;
    std::int64_t entries;
  } cases[] = {{4, 0}, {5, 0}, {7, 0}, {8, 1}, {11, 1}, {12, 2}, {17, 3}};
  for (const auto& c : cases) {
    TWorld world;
    TWorldProbe::LoadTextures(world, Bank(0), Map(c.map_size));
    const TLevel& h = TWorldProbe::Level(world);
    ASSERT_EQ(h.texture_index_map_length, c.entries) << c.map_size;
    if (c.entries > 0) {
      std::int32_t first;
      std::memcpy(&first, h.texture_index_map.data(), 4);
      // Bytes 10 11 12 13 form 0x13121110 when copied into an int32 in little-endian order.
      EXPECT_EQ(first, 0x13121110);
    }
  }
}

TEST_F(LoadTexturesTest, MapShorterThanOneEntryIsARangeError) {
  // Sizes 0 to 3 hold no whole entry, and even with a valid one-texture bank this is a range error
  // rather than an empty map.
  for (std::size_t size = 0; size < 4; ++size) {
    TWorld world;
    TRunError error = ExpectRaised([&] { TWorldProbe::LoadTextures(world, Bank(2096), Map(size)); });
    EXPECT_STREQ(error.class_name, "ERangeError") << size;
    EXPECT_EQ(error.message, "Range check error");
  }
}

// The image at `image` is `record` expanded through its own palette.
::testing::AssertionResult ExpandsTo(const std::uint8_t* image, const levelfiles::TTextureRecord& record) {
  // Walks the 64 × 64 image row by row at 3 bytes per pixel and reports the first pixel that
  // differs from the palette lookup of its record.
  for (int row = 0; row < 64; ++row) {
    for (int column = 0; column < 64; ++column) {
      auto expected = testsupport::ExpectedPixel(record, column, row);
      const std::uint8_t* got = image + (row * 64 + column) * 3;
      if (got[0] != expected[0] || got[1] != expected[1] || got[2] != expected[2])
        return ::testing::AssertionFailure() << "row " << row << " column " << column;
    }
  }
  return ::testing::AssertionSuccess();
}

TEST_F(LoadTexturesTest, EachRecordExpandsThroughItsOwnPalette) {
  std::vector<levelfiles::TTextureRecord> records = {testsupport::DistinctTexture(0),
                                                     testsupport::DistinctTexture(5),
                                                     testsupport::DistinctTexture(11)};
  // Nibble order on known bytes: 0F then F0 at the start of record 1.
  records[1].indices[0] = 0x0F;
  records[1].indices[1] = 0xF0;
  records[1].palette[0] = 0xFF;
  records[1].palette[1] = 0x00;
  records[1].palette[2] = 0x80;
  std::string bank = WriteFile("bank", levelfiles::EncodeBank(records, 100));
  // Cell t shows texture t.
  TWorld world;
  // The heightmap is loaded first because the texture load that follows expands only the textures
  // its cells show.
  TWorldProbe::LoadHeightmap(world, WriteFile("level.hmp", levelfiles::EncodeHeightmap(testsupport::DistinctCellsLevel(3, 1, 3))));
  TWorldProbe::LoadTextures(world, bank, WriteFile("map", levelfiles::EncodeIndexMap({0, 1, 2})));
  const TLevel& h = TWorldProbe::Level(world);
  ASSERT_EQ(h.texture_count, 3);
  for (int t = 0; t < 3; ++t) EXPECT_TRUE(ExpandsTo(TextureOfCell(h, t, 0), records[t])) << "texture " << t;
  const std::uint8_t* second = TextureOfCell(h, 1, 0);
  // Palette entries are 3 bytes each, so entry 15 starts at byte 45.
  const std::uint8_t* entry15 = &records[1].palette[45];
  // 0F: left pixel entry 0 (FF 00 80), right pixel entry 15; F0 the opposite.
  EXPECT_EQ(std::vector<std::uint8_t>(second, second + 12),
            (std::vector<std::uint8_t>{0xFF, 0x00, 0x80, entry15[0], entry15[1], entry15[2], entry15[0],
                                       entry15[1], entry15[2], 0xFF, 0x00, 0x80}));
}

// Of a bank of 1,000 textures only the three that cells show are expanded,
// each once, however many entries and cells name it; a cell whose chain
// leaves its tables is left for the export's checks, which report it as
// they did when the whole bank was expanded.
TEST_F(LoadTexturesTest, OnlyTheTexturesThatCellsShowAreExpanded) {
  std::vector<levelfiles::TTextureRecord> records;
  // Records repeat their contents every 251 indices, but each of the 1000 bank positions is still
  // a separate record.
  for (int t = 0; t < 1000; ++t) records.push_back(testsupport::DistinctTexture(t % 251));
  // 4 x 2 cells, cell i on tile i and tile i on map entry i; cell 6 names a
  // tile beyond the table, tile 7 a map entry beyond the map (so entry 0).
  THeightmapContents level = testsupport::DistinctCellsLevel(4, 2, 8);
  level.cells[6] = 50;
  // Cell (3, 1) follows tile 7 to entry 20, which is past the eight-entry map, so it clamps to
  // entry 0 and shows texture 999.
  level.tiles[7].texture_index = 20;
  TWorld world;
  TWorldProbe::LoadHeightmap(world, WriteFile("level.hmp", levelfiles::EncodeHeightmap(level)));
  TWorldProbe::LoadTextures(world, WriteFile("bank", levelfiles::EncodeBank(records)),
                            WriteFile("map", levelfiles::EncodeIndexMap({999, 5, 5, 500, -1, 1000, 999, 3})));
  const TLevel& h = TWorldProbe::Level(world);
  EXPECT_EQ(h.texture_count, 1000);
  // Expanded images share one buffer of TEX_BYTES each; texture 5 is named by two entries but
  // occupies a single slot.
  EXPECT_EQ(h.textures.size(), 3u * TEX_BYTES) << "textures 5, 500 and 999 only";

  struct TCase {
    int x, y;
    int texture;  // -1: the cell is reported
    std::string report;
  } cases[] = {
      {0, 0, 999, ""},
      {1, 0, 5, ""},
      {2, 0, 5, ""},
      {3, 0, 500, ""},
      {0, 1, -1, "cell (0, 1) uses map entry 4, which names texture -1, but the texture bank has 1000 textures"},
      {1, 1, -1, "cell (1, 1) uses map entry 5, which names texture 1000, but the texture bank has 1000 textures"},
      {2, 1, -1, "cell (2, 1) names tile 50, but the tile table has 8 tiles"},
      {3, 1, 999, ""},
  };
  // Cells with a texture are checked pixel by pixel. Each of the other cells makes TextureOfCell
  // raise ERR_INVALID_INPUT, carrying the same detail text as the export's checks.
  for (const auto& c : cases) {
    SCOPED_TRACE("cell (" + std::to_string(c.x) + ", " + std::to_string(c.y) + ")");
    if (c.texture >= 0) {
      EXPECT_TRUE(ExpandsTo(TextureOfCell(h, c.x, c.y), records[static_cast<std::size_t>(c.texture)]));
    } else {
      TRunError error = ExpectRaised([&] { TextureOfCell(h, c.x, c.y); });
      EXPECT_EQ(error.code, ERR_INVALID_INPUT);
      EXPECT_EQ(error.detail, c.report);
    }
  }
  // The same texture through two entries is one image.
  EXPECT_EQ(TextureOfCell(h, 1, 0), TextureOfCell(h, 2, 0));
  EXPECT_EQ(TextureOfCell(h, 0, 0), TextureOfCell(h, 3, 1));
}

}  // namespace
}  // namespace vomesh
