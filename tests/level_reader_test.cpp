// Loading a level: the heightmap reader and the texture bank and index map
// readers, checked on the fields of the level they fill. The files are held
// in memory behind the checked-file service; the end-to-end tests read
// them from the disk.
#include "level/level_reader.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "level_files.hpp"
#include "support/level_fixtures.hpp"
#include "support/test_support.hpp"

namespace vomesh {
namespace {

using levelfiles::THeightmapContents;
using levelfiles::TTileRecord;
using testsupport::ExpectRaised;

std::vector<std::uint16_t> Cells(const TLevel& loaded) {
  std::vector<std::uint16_t> cells(std::size_t{loaded.width} * loaded.height);
  if (!cells.empty()) std::memcpy(cells.data(), loaded.cell_tiles.data(), cells.size() * 2);
  return cells;
}

const TTile& TileAt(const TLevel& loaded, int i) { return TilesOf(loaded)[i]; }

TTileRecord NumberedTile(std::uint8_t first) {
  TTileRecord tile;
  tile.texture_index = static_cast<std::uint16_t>(first * 256 + first + 1);
  tile.unknown_attrib = first;
  tile.unknown_lo = static_cast<std::uint8_t>(first + 1);
  tile.unknown_hi = static_cast<std::uint8_t>(first + 2);
  for (int s = 0; s < 25; ++s) tile.samples[s] = static_cast<std::uint8_t>(first + 3 + s);
  return tile;
}

// Input files held in memory under their names: the readers read them as
// they would read the same bytes from the disk.
class TInMemoryFiles {
 public:
  // Keeps `bytes` as the file `name` and returns the name.
  std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    files_[name] = bytes;
    return name;
  }
  const std::vector<std::uint8_t>& Bytes(const std::string& name) { return files_.at(name); }
  TMemorySource Open(const std::string& name) { return TMemorySource(name, files_.at(name)); }

 private:
  std::map<std::string, std::vector<std::uint8_t>> files_;
};

// The readers over in-memory files of the names they are given.
class InMemoryReaderTest : public ::testing::Test {
 protected:
  void LoadHeightmap(TLevel& level, const std::string& name) {
    TMemorySource file = files.Open(name);
    vomesh::LoadHeightmap(level, file);
  }
  void LoadTextures(TLevel& level, const std::string& bank_name, const std::string& map_name) {
    TMemorySource bank = files.Open(bank_name);
    TMemorySource map = files.Open(map_name);
    vomesh::LoadTextures(level, bank, map);
  }

  TInMemoryFiles files;
};

class LoadHeightmapTest : public InMemoryReaderTest {
 protected:
  std::string Write(const std::vector<std::uint8_t>& bytes) { return files.Write("level.hmp", bytes); }
  std::string Write(const THeightmapContents& level) { return Write(levelfiles::EncodeHeightmap(level)); }
};

// Two cells, two tiles right behind the grid: 104 bytes.
THeightmapContents TwoTileExample() {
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
  ASSERT_EQ(files.Bytes(path).size(), 104u);
  TLevel loaded;
  LoadHeightmap(loaded, path);
  EXPECT_EQ(loaded.width, 2);
  EXPECT_EQ(loaded.height, 1);
  EXPECT_EQ(Cells(loaded), (std::vector<std::uint16_t>{1, 0}));
  ASSERT_EQ(loaded.tile_count, 2);
  for (int i = 0; i < 2; ++i) {
    std::uint8_t first = i == 0 ? 10 : 100;
    const TTile& tile = TileAt(loaded, i);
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
  bytes[28] = 74;
  std::string path = Write(bytes);
  TLevel loaded;
  TRunError error = ExpectRaised([&] { LoadHeightmap(loaded, path); });
  EXPECT_EQ(error.code, ERR_READ_PAST_EOF);
  EXPECT_EQ(error.message, "Read past end of file");
}

// The tile offset is taken as it is: tile records are read from wherever it
// points, into the header or the grid included.
TEST_F(LoadHeightmapTest, TileOffsetsMayPointAnywhereInTheFile) {
  auto contents = [](std::uint16_t width, std::uint16_t height, std::vector<std::uint16_t> cells,
                     std::vector<TTileRecord> tiles, std::int32_t tile_offset) {
    THeightmapContents level;
    level.width = width;
    level.height = height;
    level.cells = std::move(cells);
    level.tiles = std::move(tiles);
    level.tile_offset = tile_offset;
    level.filler = 0x5A;
    return level;
  };
  struct TCase {
    const char* what;
    THeightmapContents contents;
    std::vector<std::uint16_t> cells;  // as loaded
    std::int32_t tile_count;
    std::size_t records_at;    // where in the file tile 0 starts
    std::uint8_t last_attrib;  // unknown_attrib of the last tile
  };
  const std::vector<TCase> cases = {
      // The first record is the header's own bytes; its unknown_attrib is
      // byte 2, which no header field covers.
      {"offset 0, into the header", contents(0, 0, {}, {NumberedTile(7)}, 0), {}, 1, 0, 7},
      {"offset 40 with an empty grid, right after the header",
       contents(0, 9, {}, {NumberedTile(1), NumberedTile(2)}, 40),
       {},
       2,
       40,
       2},
      // The record overlays cells 1 and 2: they read as its first four bytes,
      // texture_index 0x0506, then unknown_attrib 5 and unknown_lo 6.
      {"offset 42, into the grid", contents(3, 1, {1, 2, 3}, {NumberedTile(5)}, 42), {1, 0x0506, 0x0605}, 1, 42, 5},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Write(c.contents);
    const std::vector<std::uint8_t> bytes = files.Bytes(path);
    TLevel loaded;
    LoadHeightmap(loaded, path);
    EXPECT_EQ(loaded.width, c.contents.width);
    EXPECT_EQ(loaded.height, c.contents.height);
    EXPECT_EQ(Cells(loaded), c.cells);
    ASSERT_EQ(loaded.tile_count, c.tile_count);
    for (int i = 0; i < c.tile_count; ++i) {
      EXPECT_EQ(0, std::memcmp(&TileAt(loaded, i), bytes.data() + c.records_at + 30 * i, 30)) << "tile " << i;
    }
    EXPECT_EQ(TileAt(loaded, c.tile_count - 1).unknown_attrib, c.last_attrib);
  }
}

TEST_F(LoadHeightmapTest, EmptyLevelOfFortyBytesLoads) {
  THeightmapContents empty;
  empty.tile_offset = 0;
  std::string path = Write(empty);
  ASSERT_EQ(files.Bytes(path).size(), 40u);
  TLevel loaded;
  LoadHeightmap(loaded, path);
  EXPECT_EQ(loaded.width, 0);
  EXPECT_EQ(loaded.height, 0);
  EXPECT_EQ(loaded.tile_count, 0);
}

TEST_F(LoadHeightmapTest, TruncatedFilesAreReadPastEnd) {
  std::vector<std::uint8_t> whole = levelfiles::EncodeHeightmap(TwoTileExample());
  // Inside the header, inside the grid, inside each tile record.
  for (std::size_t length : {0, 1, 23, 39, 41, 43, 44, 60, 73, 74, 103}) {
    std::string path = Write(std::vector<std::uint8_t>(whole.begin(), whole.begin() + length));
    TLevel loaded;
    TRunError error = ExpectRaised([&] { LoadHeightmap(loaded, path); });
    EXPECT_EQ(error.code, ERR_READ_PAST_EOF) << "length " << length;
  }
}

TEST_F(LoadHeightmapTest, NegativeTileOffsetFailsWithThePlatformCode) {
  THeightmapContents level = TwoTileExample();
  level.tile_offset = -30;
  std::string path = Write(level);
  TLevel loaded;
  TRunError error = ExpectRaised([&] { LoadHeightmap(loaded, path); });
  EXPECT_STREQ(error.class_name, "EInOutError");
  EXPECT_EQ(error.message, "Unknown Run-Time error : 022");
}

TEST_F(LoadHeightmapTest, CellValuesAndTileCountAreStoredAsRead) {
  // Loading tests nothing: a cell beyond the tile table, and a tile offset
  // beyond the end with no tiles, are both fine here.
  THeightmapContents level;
  level.width = 3;
  level.height = 1;
  level.cells = {65535, 7, 0};
  level.tile_count = 0;
  level.tile_offset = 1'000'000;
  TLevel loaded;
  LoadHeightmap(loaded, Write(level));
  EXPECT_EQ(Cells(loaded), (std::vector<std::uint16_t>{65535, 7, 0}));
  EXPECT_EQ(loaded.tile_count, 0);
}

TEST_F(LoadHeightmapTest, GridOfThreeHundredByTwoHundredCells) {
  THeightmapContents level;
  level.width = 300;
  level.height = 200;
  for (int i = 0; i < 60000; ++i) level.cells.push_back(static_cast<std::uint16_t>(i * 13));
  level.tiles = {NumberedTile(3)};
  TLevel loaded;
  LoadHeightmap(loaded, Write(level));
  EXPECT_EQ(Cells(loaded), level.cells);
}

// ---------------------------------------------------------------- textures

class LoadTexturesTest : public InMemoryReaderTest {
 protected:
  std::string WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    return files.Write(name, bytes);
  }
  std::string Bank(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31);
    return WriteFile("bank", bytes);
  }
  std::string Map(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(0x10 + i);
    return WriteFile("map", bytes);
  }
};

TEST_F(LoadTexturesTest, TextureCountIsBankSizeDivRecordSize) {
  struct TCase {
    std::size_t bank_size;
    std::int32_t textures;
  } cases[] = {{0, 0}, {2095, 0}, {2096, 1}, {4191, 1}, {4192, 2}, {10000, 4}};
  for (const auto& c : cases) {
    TLevel loaded;
    LoadTextures(loaded, Bank(c.bank_size), Map(8));
    EXPECT_EQ(loaded.texture_count, c.textures) << c.bank_size;
    EXPECT_EQ(loaded.textures.size(), 0u) << "no cell shows a texture, none is expanded";
  }
}

TEST_F(LoadTexturesTest, MapLeavesOutItsLastWholeEntry) {
  struct TCase {
    std::size_t map_size;
    std::int64_t entries;
  } cases[] = {{4, 0}, {5, 0}, {7, 0}, {8, 1}, {11, 1}, {12, 2}, {17, 3}};
  for (const auto& c : cases) {
    TLevel loaded;
    LoadTextures(loaded, Bank(0), Map(c.map_size));
    ASSERT_EQ(loaded.texture_index_map_length, c.entries) << c.map_size;
    if (c.entries > 0) {
      std::int32_t first;
      std::memcpy(&first, loaded.texture_index_map.data(), 4);
      EXPECT_EQ(first, 0x13121110);
    }
  }
}

TEST_F(LoadTexturesTest, MapShorterThanOneEntryIsARangeError) {
  for (std::size_t size = 0; size < 4; ++size) {
    TLevel loaded;
    TRunError error = ExpectRaised([&] { LoadTextures(loaded, Bank(2096), Map(size)); });
    EXPECT_STREQ(error.class_name, "ERangeError") << size;
    EXPECT_EQ(error.message, "Range check error");
  }
}

// The image at `image` is `record` expanded through its own palette.
::testing::AssertionResult ExpandsTo(const std::uint8_t* image, const levelfiles::TTextureRecord& record) {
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
  std::vector<levelfiles::TTextureRecord> records = {testsupport::DistinctTexture(0), testsupport::DistinctTexture(5),
                                                     testsupport::DistinctTexture(11)};
  // Nibble order on known bytes: 0F then F0 at the start of record 1.
  records[1].indices[0] = 0x0F;
  records[1].indices[1] = 0xF0;
  records[1].palette[0] = 0xFF;
  records[1].palette[1] = 0x00;
  records[1].palette[2] = 0x80;
  std::string bank = WriteFile("bank", levelfiles::EncodeBank(records, 100));
  // Cell t shows texture t.
  TLevel loaded;
  LoadHeightmap(loaded, WriteFile("level.hmp", levelfiles::EncodeHeightmap(testsupport::DistinctCellsLevel(3, 1, 3))));
  LoadTextures(loaded, bank, WriteFile("map", levelfiles::EncodeIndexMap({0, 1, 2})));
  ASSERT_EQ(loaded.texture_count, 3);
  for (int t = 0; t < 3; ++t) EXPECT_TRUE(ExpandsTo(TextureOfCell(loaded, t, 0), records[t])) << "texture " << t;
  const std::uint8_t* second = TextureOfCell(loaded, 1, 0);
  const std::uint8_t* entry15 = &records[1].palette[45];
  // 0F: left pixel entry 0 (FF 00 80), right pixel entry 15; F0 the opposite.
  EXPECT_EQ(std::vector<std::uint8_t>(second, second + 12),
            (std::vector<std::uint8_t>{0xFF, 0x00, 0x80, entry15[0], entry15[1], entry15[2], entry15[0], entry15[1],
                                       entry15[2], 0xFF, 0x00, 0x80}));
}

// Of a bank of 1,000 textures only the three that cells show are expanded,
// each once, however many entries and cells name it; a cell whose chain
// leaves its tables is left for the export's checks, which report it as
// they did when the whole bank was expanded.
TEST_F(LoadTexturesTest, OnlyTheTexturesThatCellsShowAreExpanded) {
  std::vector<levelfiles::TTextureRecord> records;
  for (int t = 0; t < 1000; ++t) records.push_back(testsupport::DistinctTexture(t % 251));
  // 4 x 2 cells, cell i on tile i and tile i on map entry i; cell 6 names a
  // tile beyond the table, tile 7 a map entry beyond the map (so entry 0).
  THeightmapContents level = testsupport::DistinctCellsLevel(4, 2, 8);
  level.cells[6] = 50;
  level.tiles[7].texture_index = 20;
  TLevel loaded;
  LoadHeightmap(loaded, WriteFile("level.hmp", levelfiles::EncodeHeightmap(level)));
  LoadTextures(loaded, WriteFile("bank", levelfiles::EncodeBank(records)),
               WriteFile("map", levelfiles::EncodeIndexMap({999, 5, 5, 500, -1, 1000, 999, 3})));
  EXPECT_EQ(loaded.texture_count, 1000);
  EXPECT_EQ(loaded.textures.size(), 3u * TEX_BYTES) << "textures 5, 500 and 999 only";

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
  for (const auto& c : cases) {
    SCOPED_TRACE("cell (" + std::to_string(c.x) + ", " + std::to_string(c.y) + ")");
    if (c.texture >= 0) {
      EXPECT_TRUE(ExpandsTo(TextureOfCell(loaded, c.x, c.y), records[static_cast<std::size_t>(c.texture)]));
    } else {
      TRunError error = ExpectRaised([&] { TextureOfCell(loaded, c.x, c.y); });
      EXPECT_EQ(error.code, ERR_INVALID_INPUT);
      EXPECT_EQ(error.detail, c.report);
    }
  }
  // The same texture through two entries is one image.
  EXPECT_EQ(TextureOfCell(loaded, 1, 0), TextureOfCell(loaded, 2, 0));
  EXPECT_EQ(TextureOfCell(loaded, 0, 0), TextureOfCell(loaded, 3, 1));
}

}  // namespace
}  // namespace vomesh
