// Tests of the input-format writers that the other tests and the level
// generator build their files with (header offsets, record placement, nibble
// order, sizes, the file writer's failure path), and of the level generator
// run as a program: its arguments, determinism, files whose links (cell to
// tile, tile to map entry, map entry to texture) all resolve, and a bank of
// many textures that the cells show every one of.
#include "level_files.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace {

using levelfiles::THeightmapContents;
using levelfiles::TTextureRecord;
using levelfiles::TTileRecord;
using Bytes = std::vector<std::uint8_t>;

// Reads `size` bytes from `at` as a little-endian number, walking from the highest byte down and
// shifting each earlier one in below it: bytes 2C 00 with size 2 give 0x002C, which is 44.
// bytes.at throws when the read runs past the end, and size must be at most 4 for the result to
// fit.
std::uint32_t LittleEndianAt(const Bytes& bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | bytes.at(at + static_cast<std::size_t>(i));
  return value;
}

// A copy of `size` bytes starting at `at`; callers keep at + size within bytes.size().
Bytes Slice(const Bytes& bytes, std::size_t at, std::size_t size) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A tile whose 30 bytes are all distinct, starting at `first`.
TTileRecord CountingTile(std::uint8_t first) {
  // The fields get first, first + 1, ... in the order the record lays them out. The texture index
  // takes two bytes, low byte first, so CountingTile(0x10) has texture_index 0x1110, attrib 0x12,
  // lo 0x13, hi 0x14 and samples 0x15 to 0x2D. CountingBytes(0x10) spells out those bytes one by
  // one. Sums past 0xFF wrap through the uint8 casts.
  TTileRecord tile;
  tile.texture_index = static_cast<std::uint16_t>(first | ((first + 1) << 8));
  tile.unknown_attrib = static_cast<std::uint8_t>(first + 2);
  tile.unknown_lo = static_cast<std::uint8_t>(first + 3);
  tile.unknown_hi = static_cast<std::uint8_t>(first + 4);
  for (int i = 0; i < 25; ++i) tile.samples[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(first + 5 + i);
  return tile;
}

// The 30 bytes an encoded CountingTile(first) should have, each one more than the last and
// wrapping past 0xFF.
Bytes CountingBytes(std::uint8_t first) {
  Bytes bytes(30);
  for (int i = 0; i < 30; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

// Layout checked: 24 filler bytes, then a 2-byte tile count at 24 followed by 2 filler bytes, a
// 4-byte tile offset at 28 and 4 unread bytes. Width sits at 36, height at 38, and 2-byte cells
// start at 40. Two cells end at 44, so the default offset is 44, and two 30-byte records make 104
// bytes.
TEST(LevelFilesHeightmap, TwoCellTwoTileLevelComesOutByteForByte) {
  THeightmapContents level;
  level.width = 2;
  level.height = 1;
  level.cells = {1, 0};
  level.tiles = {CountingTile(0x10), CountingTile(0x40)};
  // Filler 0xEE matches none of the counted bytes, so a field left unwritten or written in the
  // wrong place shows up.
  level.filler = 0xEE;

  const Bytes expected = Concat({
      Bytes(24, 0xEE),
      {0x02, 0x00, 0xEE, 0xEE},  // tile count 2
      {0x2C, 0x00, 0x00, 0x00},  // tile offset 44
      {0xEE, 0xEE, 0xEE, 0xEE},  // not read
      {0x02, 0x00, 0x01, 0x00},  // width 2, height 1
      {0x01, 0x00, 0x00, 0x00},  // cells 1, 0
      CountingBytes(0x10),
      CountingBytes(0x40),  // tiles 0 and 1
  });
  ASSERT_EQ(expected.size(), 104u);
  EXPECT_EQ(levelfiles::EncodeHeightmap(level), expected);
}

// Where the header fields, grid and records land, for defaulted and explicit
// counts and offsets.
TEST(LevelFilesHeightmap, HeaderFieldsAndRecordPlacement) {
  // An unset tile_count becomes the number of records given. An unset tile_offset becomes the end
  // of the cells actually given (40 + 2 per cell), not the end of width x height, so the 2 x 2
  // level with one cell puts its records at 42. A set count is written as is, but only the given
  // records are stored. A negative offset is written as is, while the records go right after the
  // grid.
  struct TCase {
    const char* name;
    std::uint16_t width, height;
    std::size_t cell_count;
    std::size_t tile_records;
    std::optional<std::uint16_t> tile_count;
    std::optional<std::int32_t> tile_offset;
    std::uint32_t expected_count_field;
    std::uint32_t expected_offset_field;
    std::size_t expected_records_at;
    std::size_t expected_size;
  };
  // Sizes are 40 + 2 per cell + 30 per record + any gap. For 300 x 200, 40 + 2 x 60,000 = 120,040,
  // and one record makes 120,070; the offset of 50 leaves 8 filler bytes after the grid, which
  // ends at 42.
  const TCase cases[] = {
      {"empty level", 0, 0, 0, 0, {}, {}, 0, 40, 40, 40},
      {"records right after a 3x2 grid", 3, 2, 6, 2, {}, {}, 2, 52, 52, 112},
      {"300x200 grid ends at 120,040", 300, 200, 60000, 1, {}, {}, 1, 120040, 120040, 120070},
      {"gap of filler before the records", 1, 1, 1, 1, {}, 50, 1, 50, 50, 80},
      {"count larger than the records given", 1, 1, 1, 1, 5, {}, 5, 42, 42, 72},
      {"grid shorter than width x height", 2, 2, 1, 0, {}, {}, 0, 42, 42, 42},
      {"negative offset appends after the grid", 1, 1, 1, 1, {}, -4, 1, 0xFFFFFFFCu, 42, 72},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    THeightmapContents level;
    level.width = c.width;
    level.height = c.height;
    // Cell i holds i + 0x0100, so its high byte is non-zero and a swapped byte order reads back
    // wrong: cell 0 is stored as 00 01.
    for (std::size_t i = 0; i < c.cell_count; ++i) level.cells.push_back(static_cast<std::uint16_t>(i + 0x0100));
    for (std::size_t i = 0; i < c.tile_records; ++i)
      level.tiles.push_back(CountingTile(static_cast<std::uint8_t>(0x20 * (i + 1))));
    level.tile_count = c.tile_count;
    level.tile_offset = c.tile_offset;
    level.filler = 0x5A;

    const Bytes bytes = levelfiles::EncodeHeightmap(level);
    ASSERT_EQ(bytes.size(), c.expected_size);
    EXPECT_EQ(LittleEndianAt(bytes, 24, 2), c.expected_count_field);
    // The offset field holds the value set even when it is negative: -4 reads back unsigned as
    // 0xFFFFFFFC.
    EXPECT_EQ(LittleEndianAt(bytes, 28, 4), c.expected_offset_field);
    EXPECT_EQ(LittleEndianAt(bytes, 36, 2), c.width);
    EXPECT_EQ(LittleEndianAt(bytes, 38, 2), c.height);
    for (std::size_t i = 0; i < c.cell_count; ++i) EXPECT_EQ(LittleEndianAt(bytes, 40 + 2 * i, 2), i + 0x0100);
    for (std::size_t i = 0; i < c.tile_records; ++i)
      EXPECT_EQ(Slice(bytes, c.expected_records_at + 30 * i, 30),
                CountingBytes(static_cast<std::uint8_t>(0x20 * (i + 1))));
    // Every byte from the end of the grid up to the first record must be filler; the loop is empty
    // unless an offset leaves a gap.
    for (std::size_t at = 40 + 2 * c.cell_count; at < c.expected_records_at; ++at) EXPECT_EQ(bytes[at], 0x5A);
  }
}

// A record placed over the header keeps its own bytes except where the four
// fields the converter reads lie; those still say what the level says.
TEST(LevelFilesHeightmap, TileOffsetIntoTheHeaderKeepsTheHeaderFields) {
  // With offset 0 the single record starts at byte 0 and is overwritten only at the count field
  // (24-25) and the part of the offset field it covers (28-29). Width, height and the cell at
  // 36-41 lie past it, so the file stays 42 bytes, and the filler left at its default comes out as
  // zero.
  THeightmapContents level;
  level.width = 1;
  level.height = 1;
  level.cells = {0};
  level.tiles = {CountingTile(0x80)};
  level.tile_offset = 0;

  const Bytes bytes = levelfiles::EncodeHeightmap(level);
  ASSERT_EQ(bytes.size(), 42u);
  Bytes expected_first_30 = CountingBytes(0x80);
  expected_first_30[24] = 0x01;  // tile count 1
  expected_first_30[25] = 0x00;
  for (std::size_t i = 28; i < 30; ++i) expected_first_30[i] = 0x00;  // tile offset 0
  EXPECT_EQ(Slice(bytes, 0, 30), expected_first_30);
  EXPECT_EQ(Slice(bytes, 30, 6), Bytes(6, 0x00));  // rest of offset field, filler
  EXPECT_EQ(Slice(bytes, 36, 6), (Bytes{0x01, 0x00, 0x01, 0x00, 0x00, 0x00}));
}

// A bank record is 2096 bytes: 2048 index bytes holding 64 x 64 pixels at 4 bits each, then 16
// palette entries of 3 bytes. Trailing bytes follow the records and only add to the size: 3
// records and 1 trailing byte make 3 x 2096 + 1 = 6289.
TEST(LevelFilesBank, RecordsPalettesAndTrailingBytes) {
  struct TCase {
    std::size_t records;
    std::size_t trailing;
    std::size_t expected_size;
  };
  for (const TCase& c : {TCase{0, 0, 0}, TCase{0, 2095, 2095}, TCase{1, 0, 2096}, TCase{1, 2095, 4191},
                         TCase{2, 0, 4192}, TCase{3, 1, 6289}}) {
    SCOPED_TRACE(testing::Message() << c.records << " records, " << c.trailing << " trailing");
    std::vector<TTextureRecord> records(c.records);
    for (std::size_t i = 0; i < c.records; ++i) {
      // Each record is filled with its own byte (0x11, 0x22, ...), so the first and last index
      // bytes show which record sits where.
      records[i].indices.fill(static_cast<std::uint8_t>(0x11 * (i + 1)));
      // Palette entry 15 is the last one, at 2048 + 3 x 15 = 2093; entries 0 to 14 must stay zero.
      levelfiles::SetPaletteEntry(records[i], 15, 0xFF, 0x00, static_cast<std::uint8_t>(i));
    }
    const Bytes bytes = levelfiles::EncodeBank(records, c.trailing);
    ASSERT_EQ(bytes.size(), c.expected_size);
    for (std::size_t i = 0; i < c.records; ++i) {
      const std::size_t at = 2096 * i;
      EXPECT_EQ(bytes[at], 0x11 * (i + 1));
      EXPECT_EQ(bytes[at + 2047], 0x11 * (i + 1));
      EXPECT_EQ(Slice(bytes, at + 2048, 45), Bytes(45, 0x00));
      EXPECT_EQ(Slice(bytes, at + 2048 + 45, 3), (Bytes{0xFF, 0x00, static_cast<std::uint8_t>(i)}));
    }
  }
}

// The left pixel of each pair is the high nibble; rows are 32 bytes apart.
TEST(LevelFilesBank, SetPixelPacksLeftPixelIntoHighNibble) {
  // The pixel goes to byte row x 32 + column / 2, and even columns take the high nibble. (63, 63)
  // lands at 63 x 32 + 31 = 2047, the record's last index byte, and odd column 63 gives 0x07.
  struct TCase {
    int column, row;
    std::uint8_t colour;
    std::size_t byte;
    std::uint8_t expected;
  };
  for (const TCase& c : {TCase{0, 0, 0xF, 0, 0xF0}, TCase{1, 0, 0xF, 0, 0x0F}, TCase{10, 0, 0x3, 5, 0x30},
                         TCase{63, 0, 0x9, 31, 0x09}, TCase{0, 1, 0xA, 32, 0xA0}, TCase{63, 63, 0x7, 2047, 0x07}}) {
    SCOPED_TRACE(testing::Message() << "pixel (" << c.column << ", " << c.row << ")");
    TTextureRecord record;
    levelfiles::SetPixel(record, c.column, c.row, c.colour);
    EXPECT_EQ(record.indices[c.byte], c.expected);
    // Exactly one non-zero byte means SetPixel touched nothing else; this also needs a fresh
    // record's indices to be all zero.
    std::size_t nonzero = 0;
    for (auto b : record.indices) nonzero += b != 0;
    EXPECT_EQ(nonzero, 1u);
  }
  // Setting one pixel of a pair leaves its neighbour alone.
  TTextureRecord record;
  levelfiles::SetPixel(record, 10, 0, 0x3);
  levelfiles::SetPixel(record, 11, 0, 0xA);
  EXPECT_EQ(record.indices[5], 0x3A);
  levelfiles::SetPixel(record, 10, 0, 0x0);
  EXPECT_EQ(record.indices[5], 0x0A);
}

// One more entry than given, because the converter leaves the last one out.
TEST(LevelFilesIndexMap, EntriesThenTheUnusedLastOne) {
  // The unused last entry defaults to 0 and is set by the second argument. Entries are 4-byte
  // little-endian signed values, so -1 is FF FF FF FF, and 9 entries make (9 + 1) x 4 = 40 bytes.
  EXPECT_EQ(levelfiles::EncodeIndexMap({}), Bytes(4, 0x00));
  EXPECT_EQ(levelfiles::EncodeIndexMap({}, 7), (Bytes{0x07, 0x00, 0x00, 0x00}));
  EXPECT_EQ(levelfiles::EncodeIndexMap({0x01020304, -1}, -2),
            (Bytes{0x04, 0x03, 0x02, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(levelfiles::EncodeIndexMap(std::vector<std::int32_t>(9, 3)).size(), 40u);
}

// Writing 4 bytes over a 100-byte file must leave exactly 4 bytes, so the file is truncated rather
// than overwritten in place; an empty write leaves an empty file.
TEST(LevelFilesWrite, WritesExactBytesAndReplacesOldContent) {
  testsupport::TTempDir dir;
  const std::string path = dir / "out.bin";
  levelfiles::WriteBytes(path, Bytes(100, 0x33));
  const Bytes bytes = {0x00, 0x0A, 0x0D, 0xFF};
  levelfiles::WriteBytes(path, bytes);
  EXPECT_EQ(testsupport::ReadBytes(path), bytes);
  levelfiles::WriteBytes(path, {});
  EXPECT_EQ(testsupport::ReadBytes(path), Bytes{});
}

// Three ways to fail: a missing parent folder, a path that is a folder, and /dev/full, where every
// write reports no space left. The last case runs only where that device exists.
TEST(LevelFilesWrite, FailureThrows) {
  testsupport::TTempDir dir;
  EXPECT_THROW(levelfiles::WriteBytes(dir / "missing/out.bin", {0x01}), std::runtime_error);
  EXPECT_THROW(levelfiles::WriteBytes(dir.path(), {0x01}), std::runtime_error);
  if (testsupport::FileExists("/dev/full")) {
    EXPECT_THROW(levelfiles::WriteBytes("/dev/full", Bytes(1 << 16, 0x01)), std::runtime_error);
  }
}

// ---------------------------------------------------------------------------
// The level generator

testsupport::TRunResult RunMakeLevel(const std::vector<std::string>& args, const std::string& cwd) {
  // Runs the program named by MAKE_LEVEL_BINARY with `cwd` as its working directory, so a relative
  // out_dir lands inside the test's temporary folder.
  return testsupport::RunProgram(MAKE_LEVEL_BINARY, args, cwd);
}

TEST(LevelFilesMakeLevel, BadArgumentsPrintUsageAndWriteNothing) {
  // All of these must be refused the same way: wrong argument counts; zero, negative, non-numeric
  // or empty sizes; a width over 65535; a seed over 2^64 - 1; an empty out_dir; and a bad,
  // repeated, unknown or misplaced option.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"24", "16", "5"},
      {"24", "16", "5", "out", "extra"},
      {"0", "16", "5", "out"},
      {"24", "0", "5", "out"},
      {"65536", "1", "5", "out"},
      {"-1", "16", "5", "out"},
      {"24x", "16", "5", "out"},
      {"", "16", "5", "out"},
      {"24", "16", "seed", "out"},
      {"24", "16", "18446744073709551616", "out"},  // 2^64
      {"513", "512", "1", "out"},                   // more cells than it makes
      {"24", "16", "5", ""},
      {"--textures", "0", "24", "16", "5", "out"},
      {"--textures", "65536", "300", "300", "5", "out"},  // more than a tile table holds
      {"--textures", "-3", "24", "16", "5", "out"},
      {"--textures", "4x", "24", "16", "5", "out"},
      {"--textures=", "24", "16", "5", "out"},
      {"--textures"},
      {"--textures", "3", "--textures", "4", "24", "16", "5", "out"},
      {"--colours", "3", "24", "16", "5", "out"},
      {"24", "16", "5", "out", "--textures", "3"},  // options go first
      {"--textures", "3", "24", "16", "5"},
  };
  for (const auto& args : cases) {
    std::string joined;
    // Each argument is quoted so that an empty one still shows in the trace.
    for (const auto& a : args) joined += "'" + a + "' ";
    SCOPED_TRACE(joined);
    testsupport::TTempDir dir;
    const auto run = RunMakeLevel(args, dir.path());
    // Status 2 with the usage line, and the fresh folder stays empty, so nothing is written for a
    // refused command.
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_NE(run.err.find("usage: make_level [--textures N] <width> <height> <seed> <out_dir>"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

// Each texture needs a cell of its own to be shown on.
TEST(LevelFilesMakeLevel, MoreTexturesThanCellsAreRefused) {
  // The reason must open stderr, which rfind at position 0 checks because it matches only a
  // prefix; the usage line follows it. 13 textures against 4 x 3 = 12 cells, and 1101 against 55 x
  // 20 = 1100, each fall one cell short.
  struct TCase {
    std::vector<std::string> args;
    const char* reason;
  };
  const TCase cases[] = {
      {{"--textures", "13", "4", "3", "5", "out"},
       "make_level: 13 textures need at least as many cells, and a 4 x 3 level has 12\n"},
      {{"--textures=1101", "55", "20", "5", "out"},
       "make_level: 1101 textures need at least as many cells, and a 55 x 20 level has 1100\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    testsupport::TTempDir dir;
    const auto run = RunMakeLevel(c.args, dir.path());
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.err.rfind(c.reason, 0), 0u) << run.err;
    EXPECT_NE(run.err.find("usage: make_level [--textures N]"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

// An out_dir that names an existing file is not treated as an argument error: the status is 1
// rather than 2, stderr starts with "make_level: ", and the file keeps its text.
TEST(LevelFilesMakeLevel, OutputFolderThatIsAFileReportsAndExits1) {
  testsupport::TTempDir dir;
  testsupport::WriteText(dir / "taken", "a file, not a folder");
  const auto run = RunMakeLevel({"4", "3", "5", "taken"}, dir.path());
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err.rfind("make_level: ", 0), 0u) << run.err;
  EXPECT_EQ(testsupport::ReadText(dir / "taken"), "a file, not a folder");
}

TEST(LevelFilesMakeLevel, SameArgumentsSameFilesOtherSeedOtherLevel) {
  testsupport::TTempDir dir;
  ASSERT_EQ(RunMakeLevel({"24", "16", "5", "a"}, dir.path()).exit_status, 0);
  ASSERT_EQ(RunMakeLevel({"24", "16", "5", "b/c"}, dir.path()).exit_status, 0);  // makes b/c
  ASSERT_EQ(RunMakeLevel({"24", "16", "6", "d"}, dir.path()).exit_status, 0);
  for (const char* name : {"level.hmp", "level.bank", "level.texmap"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(testsupport::ReadBytes(dir / ("a/" + std::string(name))),
              testsupport::ReadBytes(dir / ("b/c/" + std::string(name))));
  }
  // A different seed must change the heightmap and the bank; the index map is not compared here.
  EXPECT_NE(testsupport::ReadBytes(dir / "a/level.hmp"), testsupport::ReadBytes(dir / "d/level.hmp"));
  EXPECT_NE(testsupport::ReadBytes(dir / "a/level.bank"), testsupport::ReadBytes(dir / "d/level.bank"));

  // Both spellings of the option give the same level, again and again.
  ASSERT_EQ(RunMakeLevel({"--textures", "40", "24", "16", "5", "e"}, dir.path()).exit_status, 0);
  ASSERT_EQ(RunMakeLevel({"--textures=40", "24", "16", "5", "f"}, dir.path()).exit_status, 0);
  for (const char* name : {"level.hmp", "level.bank", "level.texmap"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(testsupport::ReadBytes(dir / ("e/" + std::string(name))),
              testsupport::ReadBytes(dir / ("f/" + std::string(name))));
  }
  // Asking for 40 textures must give a different bank from the run without the option.
  EXPECT_NE(testsupport::ReadBytes(dir / "a/level.bank"), testsupport::ReadBytes(dir / "e/level.bank"));
}

// examples/sample/README.md names the command that made the sample level.
TEST(LevelFilesMakeLevel, CommittedSampleComesFromItsDocumentedCommand) {
  testsupport::TTempDir dir;
  // Writes into a temporary "sample" folder and compares each of the three files byte for byte
  // with those under VOMESH_SOURCE_DIR/examples/sample.
  ASSERT_EQ(RunMakeLevel({"24", "16", "5", "sample"}, dir.path()).exit_status, 0);
  const std::string committed = std::string(VOMESH_SOURCE_DIR) + "/examples/sample/";
  for (const char* name : {"level.hmp", "level.bank", "level.texmap"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(testsupport::ReadBytes(dir / ("sample/" + std::string(name))), testsupport::ReadBytes(committed + name));
  }
}

// A level with more cells than a tile table can hold must share tiles, and
// every index the converter follows must land inside its table.
TEST(LevelFilesMakeLevel, LargeLevelSharesTilesAndEveryLinkResolves) {
  testsupport::TTempDir dir;
  // 330 x 331 = 109,230 cells, more than the 65,535 tiles a 2-byte tile count can name, so cells
  // have to share tiles.
  const auto run = RunMakeLevel({"330", "331", "11", "big"}, dir.path());
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const Bytes hmp = testsupport::ReadBytes(dir / "big/level.hmp");
  const Bytes bank = testsupport::ReadBytes(dir / "big/level.bank");
  const Bytes map = testsupport::ReadBytes(dir / "big/level.texmap");

  ASSERT_GE(hmp.size(), 40u);
  const std::uint32_t width = LittleEndianAt(hmp, 36, 2), height = LittleEndianAt(hmp, 38, 2);
  const std::uint32_t tile_count = LittleEndianAt(hmp, 24, 2), tile_offset = LittleEndianAt(hmp, 28, 4);
  EXPECT_EQ(width, 330u);
  EXPECT_EQ(height, 331u);
  EXPECT_GT(tile_count, 0u);
  // Records may not start inside the grid, which ends at 40 + 2 x 109,230 = 218,500, and the file
  // must end exactly after the last record.
  EXPECT_GE(tile_offset, 40 + 2 * width * height);
  ASSERT_EQ(hmp.size(), tile_offset + 30 * tile_count);

  // The bank must be whole 2096-byte records, and without the option the generator makes between
  // 24 and 40 of them.
  ASSERT_EQ(bank.size() % 2096, 0u);
  const std::size_t texture_count = bank.size() / 2096;
  EXPECT_GE(texture_count, 24u);
  EXPECT_LE(texture_count, 40u);

  ASSERT_EQ(map.size() % 4, 0u);
  const std::size_t map_entries = map.size() / 4 - 1;  // the converter leaves the last one out
  std::set<std::uint32_t> used_entries;
  // Links are checked in the order they are followed: cell to tile here, tile to map entry below,
  // and entry to texture last.
  for (std::size_t cell = 0; cell < std::size_t{width} * height; ++cell) {
    const std::uint32_t tile = LittleEndianAt(hmp, 40 + 2 * cell, 2);
    ASSERT_LT(tile, tile_count) << "cell " << cell;
  }
  for (std::uint32_t tile = 0; tile < tile_count; ++tile) {
    // A tile record's first two bytes are its texture index, which is a map entry number.
    const std::uint32_t entry = LittleEndianAt(hmp, tile_offset + 30 * tile, 2);
    ASSERT_LT(entry, map_entries) << "tile " << tile;
    used_entries.insert(entry);
  }
  bool identity = true;
  for (std::uint32_t entry : used_entries) {
    // Read as signed so that a negative entry fails the first check rather than passing as a huge
    // index.
    const auto texture = static_cast<std::int32_t>(LittleEndianAt(map, 4 * entry, 4));
    ASSERT_GE(texture, 0);
    ASSERT_LT(static_cast<std::size_t>(texture), texture_count);
    identity = identity && static_cast<std::uint32_t>(texture) == entry;
  }
  // At least one used entry must point at a texture other than its own number.
  EXPECT_FALSE(identity) << "the index map should not be the identity";
  EXPECT_GE(used_entries.size(), 5u) << "every terrain class should be painted";
}

// The picture a bank record shows: each pixel's colour from the record's own
// palette, 3 bytes a pixel, row by row. (A string: g++ 12 warns wrongly about
// comparing byte vectors in a std::set.)
std::string RecordPicture(const Bytes& bank, std::size_t record) {
  // Pixel p reads byte p / 2, taking the high nibble when p is even. This matches SetPixel, since
  // row x 64 + column halves to row x 32 + column / 2. The nibble picks palette bytes 2048 + 3 x
  // colour onward. For example, byte 0x3A at index 5 gives colour 3 for pixel 10 and colour 10 for
  // pixel 11.
  const std::size_t at = 2096 * record;
  std::string picture;
  picture.reserve(64 * 64 * 3);
  for (std::size_t pixel = 0; pixel < 64 * 64; ++pixel) {
    const std::uint8_t pair = bank.at(at + pixel / 2);
    const std::size_t colour = pixel % 2 == 0 ? pair >> 4 : pair & 0x0F;
    for (std::size_t channel = 0; channel < 3; ++channel)
      picture.push_back(static_cast<char>(bank.at(at + 2048 + 3 * colour + channel)));
  }
  return picture;
}

// With --textures N the bank holds N textures that all look different, and
// following every cell to its tile, the tile's map entry and the entry's
// texture reaches each of them.
TEST(LevelFilesMakeLevel, TexturesOptionShowsEveryBankTextureOnSomeCell) {
  // The cases are 1100 textures on 1200 cells, exactly one cell per texture at 55 x 20, 1500
  // textures on 109,230 cells, 3 textures on 8 cells, and one texture on one cell.
  struct TCase {
    const char* name;
    int textures, width, height;
  };
  const TCase cases[] = {
      {"more textures than a glTF atlas page, most cells their own", 1100, 40, 30},
      {"one cell for each texture", 1100, 55, 20},
      {"more cells than a tile table holds, so tiles are shared", 1500, 330, 331},
      {"fewer textures than terrain classes", 3, 4, 2},
      {"a single cell", 1, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TTempDir dir;
    const auto run = RunMakeLevel(
        {"--textures", std::to_string(c.textures), std::to_string(c.width), std::to_string(c.height), "7", "level"},
        dir.path());
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const Bytes hmp = testsupport::ReadBytes(dir / "level/level.hmp");
    const Bytes bank = testsupport::ReadBytes(dir / "level/level.bank");
    const Bytes map = testsupport::ReadBytes(dir / "level/level.texmap");

    ASSERT_EQ(bank.size(), 2096u * static_cast<std::size_t>(c.textures));
    std::set<std::string> pictures;
    for (std::size_t record = 0; record < bank.size() / 2096; ++record) pictures.insert(RecordPicture(bank, record));
    // Pictures are compared after the palette is applied, so two records with different bytes but
    // the same look count as one.
    EXPECT_EQ(pictures.size(), static_cast<std::size_t>(c.textures)) << "two textures show the same picture";

    ASSERT_GE(hmp.size(), 40u);
    const std::size_t cells = std::size_t{LittleEndianAt(hmp, 36, 2)} * LittleEndianAt(hmp, 38, 2);
    ASSERT_EQ(cells, static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height));
    const std::uint32_t tile_count = LittleEndianAt(hmp, 24, 2), tile_offset = LittleEndianAt(hmp, 28, 4);
    ASSERT_EQ(hmp.size(), tile_offset + 30 * std::size_t{tile_count});
    // N entries plus the unused last one, so the check below uses N, not the map's entry count, as
    // its bound.
    ASSERT_EQ(map.size(), 4u * (static_cast<std::size_t>(c.textures) + 1));  // the converter leaves the last one out
    std::set<std::uint32_t> shown;
    for (std::size_t cell = 0; cell < cells; ++cell) {
      const std::uint32_t tile = LittleEndianAt(hmp, 40 + 2 * cell, 2);
      ASSERT_LT(tile, tile_count) << "cell " << cell;
      const std::uint32_t entry = LittleEndianAt(hmp, tile_offset + 30 * std::size_t{tile}, 2);
      ASSERT_LT(entry, static_cast<std::uint32_t>(c.textures)) << "tile " << tile;
      const std::uint32_t texture = LittleEndianAt(map, 4 * std::size_t{entry}, 4);
      ASSERT_LT(texture, static_cast<std::uint32_t>(c.textures)) << "map entry " << entry;
      shown.insert(texture);
    }
    // Every bank texture must be reached from some cell, so N textures need at least N cells.
    EXPECT_EQ(shown.size(), static_cast<std::size_t>(c.textures)) << "some bank textures are on no cell";
  }
}

}  // namespace
