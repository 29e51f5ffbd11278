// Export: the composite texture and its PPM file, the height image and the
// vertex grid, and the OBJ and material files, checked against hand-made
// levels whose every cell and pixel can be told apart.
#include <gtest/gtest.h>

#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "level_files.hpp"
#include "support/crlf_lines.hpp"
#include "support/exported_files.hpp"
#include "support/level_fixtures.hpp"
#include "support/output_state.hpp"
#include "support/test_support.hpp"
#include "support/world_probe.hpp"

namespace vomesh {
namespace {

using levelfiles::THeightmapContents;
using levelfiles::TTextureRecord;
using levelfiles::TTileRecord;
using testsupport::ExpectRaised;
using testsupport::FileExists;
using testsupport::InDirectory;
using testsupport::OUTPUT_NAMES;
using testsupport::ReadBytes;
using testsupport::ReadText;
using testsupport::TTempDir;

std::vector<TTextureRecord> Textures(int n) {
  std::vector<TTextureRecord> records;
  for (int t = 0; t < n; ++t) records.push_back(testsupport::DistinctTexture(t));
  return records;
}

// Loads and exports a level inside `dir`; the world stays for inspection.
void Export(TWorld& world, const std::string& dir, const THeightmapContents& heightmap,
            const std::vector<TTextureRecord>& textures, const std::vector<std::int32_t>& map) {
  auto files = testsupport::WriteLevel(dir, heightmap, textures, map);
  InDirectory(dir, [&] {
    world.LoadFromFiles(files.hmp, files.bank, files.map);
    world.ExportToOBJ("heightmap.obj");
  });
}

// Exports `level` with one texture and the map {0} in a folder of its own
// and returns the lines of the OBJ file.
std::vector<std::string> ExportedObjLines(const THeightmapContents& level) {
  TTempDir dir;
  TWorld world;
  Export(world, dir.path(), level, Textures(1), {0});
  return testsupport::SplitCrLfLines(ReadText(dir / "heightmap.obj"));
}

std::uint32_t Bits(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// ---------------------------------------------------------------- golden files

// One cell whose tile has the samples 00 7F 80 FF at 20 to 23, zero elsewhere.
THeightmapContents OneCellLevel() {
  THeightmapContents level;
  level.width = 1;
  level.height = 1;
  level.cells = {0};
  TTileRecord tile;
  tile.samples[20] = 0x00;
  tile.samples[21] = 0x7F;
  tile.samples[22] = 0x80;
  tile.samples[23] = 0xFF;
  level.tiles = {tile};
  return level;
}

const char* const ONE_CELL_OBJ =
    "# TOVIK heightmap\r\n"
    "mtllib heightmap.obj.mtl\r\n"
    "v  -0.200000   1.270000  -0.200000\r\n"
    "v  -0.100000   0.000000  -0.200000\r\n"
    "v   0.000000   2.550000  -0.200000\r\n"
    "v   0.100000   1.280000  -0.200000\r\n"
    "v  -0.200000   1.270000  -0.100000\r\n"
    "v  -0.100000   1.270000  -0.100000\r\n"
    "v   0.000000   1.270000  -0.100000\r\n"
    "v   0.100000   1.270000  -0.100000\r\n"
    "v  -0.200000   1.270000   0.000000\r\n"
    "v  -0.100000   1.270000   0.000000\r\n"
    "v   0.000000   1.270000   0.000000\r\n"
    "v   0.100000   1.270000   0.000000\r\n"
    "v  -0.200000   1.270000   0.100000\r\n"
    "v  -0.100000   1.270000   0.100000\r\n"
    "v   0.000000   1.270000   0.100000\r\n"
    "v   0.100000   1.270000   0.100000\r\n"
    "vt   0.000000   0.000000\r\n"
    "vt   0.250000   0.000000\r\n"
    "vt   0.500000   0.000000\r\n"
    "vt   0.750000   0.000000\r\n"
    "vt   0.000000   0.250000\r\n"
    "vt   0.250000   0.250000\r\n"
    "vt   0.500000   0.250000\r\n"
    "vt   0.750000   0.250000\r\n"
    "vt   0.000000   0.500000\r\n"
    "vt   0.250000   0.500000\r\n"
    "vt   0.500000   0.500000\r\n"
    "vt   0.750000   0.500000\r\n"
    "vt   0.000000   0.750000\r\n"
    "vt   0.250000   0.750000\r\n"
    "vt   0.500000   0.750000\r\n"
    "vt   0.750000   0.750000\r\n"
    "usemtl default\r\n"
    "f 1/1 2/2 5/5\r\n"
    "f 2/2 6/6 5/5\r\n"
    "f 2/2 3/3 6/6\r\n"
    "f 3/3 7/7 6/6\r\n"
    "f 3/3 4/4 7/7\r\n"
    "f 4/4 8/8 7/7\r\n"
    "f 5/5 6/6 9/9\r\n"
    "f 6/6 10/10 9/9\r\n"
    "f 6/6 7/7 10/10\r\n"
    "f 7/7 11/11 10/10\r\n"
    "f 7/7 8/8 11/11\r\n"
    "f 8/8 12/12 11/11\r\n"
    "f 9/9 10/10 13/13\r\n"
    "f 10/10 14/14 13/13\r\n"
    "f 10/10 11/11 14/14\r\n"
    "f 11/11 15/15 14/14\r\n"
    "f 11/11 12/12 15/15\r\n"
    "f 12/12 16/16 15/15\r\n";


TEST(ExportGolden, OneCellLevelGivesTheExactObjAndMaterialFiles) {
  TTempDir dir;
  TWorld world;
  Export(world, dir.path(), OneCellLevel(), Textures(1), {0});
  std::string obj = ReadText(dir / "heightmap.obj");
  EXPECT_EQ(obj.size(), 1371u);
  EXPECT_EQ(obj, ONE_CELL_OBJ);
  std::string mtl = ReadText(dir / "heightmap.obj.mtl");
  EXPECT_EQ(mtl.size(), 142u);
  EXPECT_EQ(mtl, testsupport::MATERIAL_TEXT);

  // The vertices behind the text, to the bit.
  const TGridVertex* v = TWorldProbe::Vertices(world);
  ASSERT_EQ(TWorldProbe::VertexCount(world), 16);
  struct TExpected {
    int i;
    std::uint32_t x, y, z, u, v;
  } expected[] = {
      {0, 0xBE4CCCCD, 0x3FA28F5C, 0xBE4CCCCD, 0x00000000, 0x00000000},
      {1, 0xBDCCCCCD, 0x00000000, 0xBE4CCCCD, 0x3E800000, 0x00000000},
      {2, 0x00000000, 0x40233333, 0xBE4CCCCD, 0x3F000000, 0x00000000},
      {3, 0x3DCCCCCD, 0x3FA3D70A, 0xBE4CCCCD, 0x3F400000, 0x00000000},
      {15, 0x3DCCCCCD, 0x3FA28F5C, 0x3DCCCCCD, 0x3F400000, 0x3F400000},
  };
  for (const auto& e : expected) {
    EXPECT_EQ(Bits(v[e.i].x), e.x) << e.i;
    EXPECT_EQ(Bits(v[e.i].y), e.y) << e.i;
    EXPECT_EQ(Bits(v[e.i].z), e.z) << e.i;
    EXPECT_EQ(Bits(v[e.i].u), e.u) << e.i;
    EXPECT_EQ(Bits(v[e.i].v), e.v) << e.i;
  }
}

// ---------------------------------------------------------------- composite texture

// Checks every pixel of the composite against the bank records: cell row Y
// at image rows (height - 1 - Y) * 64 onwards, columns left to right.
void ExpectComposite(const std::vector<std::uint8_t>& pixels, int width, int height,
                     const std::vector<const TTextureRecord*>& cell_textures) {
  ASSERT_EQ(pixels.size(), std::size_t(width) * height * TEX_BYTES);
  for (int py = 0; py < height * 64; ++py) {
    for (int px = 0; px < width * 64; ++px) {
      int cell_x = px / 64;
      int cell_y = height - 1 - py / 64;
      auto expected = testsupport::ExpectedPixel(*cell_textures[cell_y * width + cell_x], px % 64, py % 64);
      const std::uint8_t* got = &pixels[(std::size_t(py) * width * 64 + px) * 3];
      ASSERT_TRUE(got[0] == expected[0] && got[1] == expected[1] && got[2] == expected[2])
          << "pixel " << px << "," << py;
    }
  }
}

std::vector<std::uint8_t> PixelData(const std::vector<std::uint8_t>& pnm, std::size_t header) {
  return std::vector<std::uint8_t>(pnm.begin() + static_cast<long>(header), pnm.end());
}

TEST(ExportComposite, TwoByOneExampleFollowsTheMapAndItsClampRule) {
  // cell_tiles [5, 2]; tile 5 names map entry 1, tile 2 entry 7 (beyond the last,
  // so entry 0); the map [4, 0, 9] picks textures 0 and 4.
  THeightmapContents level;
  level.width = 2;
  level.height = 1;
  level.cells = {5, 2};
  level.tiles.resize(6);
  level.tiles[5].texture_index = 1;
  level.tiles[2].texture_index = 7;
  auto textures = Textures(10);
  TTempDir dir;
  TWorld world;
  Export(world, dir.path(), level, textures, {4, 0, 9});
  std::vector<std::uint8_t> pnm = ReadBytes(dir / "level_tex.pnm");
  ASSERT_EQ(pnm.size(), 24590u);
  const std::uint8_t header[] = {0x50, 0x36, 0x0A, 0x31, 0x32, 0x38, 0x20, 0x36, 0x34, 0x0A, 0x32, 0x35, 0x35, 0x0A};
  EXPECT_EQ(0, std::memcmp(pnm.data(), header, sizeof header));
  auto first_of_4 = testsupport::ExpectedPixel(textures[4], 0, 0);
  auto last_of_0 = testsupport::ExpectedPixel(textures[0], 63, 63);
  EXPECT_EQ(std::vector<std::uint8_t>(pnm.begin() + 206, pnm.begin() + 209),
            std::vector<std::uint8_t>(first_of_4.begin(), first_of_4.end()));
  EXPECT_EQ(std::vector<std::uint8_t>(pnm.begin() + 24395, pnm.begin() + 24398),
            std::vector<std::uint8_t>(last_of_0.begin(), last_of_0.end()));
  ExpectComposite(PixelData(pnm, 14), 2, 1, {&textures[0], &textures[4]});
}

TEST(ExportComposite, LastCellRowIsAtTheTopOfThePicture) {
  // Non-square and asymmetric: 3 x 2 cells, every cell its own texture.
  auto level = testsupport::DistinctCellsLevel(3, 2, 6);
  auto textures = Textures(6);
  TTempDir dir;
  TWorld world;
  Export(world, dir.path(), level, textures, {0, 1, 2, 3, 4, 5});
  std::vector<std::uint8_t> pnm = ReadBytes(dir / "level_tex.pnm");
  std::string header = "P6\n192 128\n255\n";
  ASSERT_EQ(std::string(pnm.begin(), pnm.begin() + 15), header);
  std::vector<const TTextureRecord*> cells;
  for (int i = 0; i < 6; ++i) cells.push_back(&textures[i]);
  ExpectComposite(PixelData(pnm, header.size()), 3, 2, cells);

  // One cell wide, two high: cell row 1 fills image rows 0 to 63.
  TTempDir dir2;
  TWorld world2;
  Export(world2, dir2.path(), testsupport::DistinctCellsLevel(1, 2, 2), textures, {0, 1});
  pnm = ReadBytes(dir2 / "level_tex.pnm");
  header = "P6\n64 128\n255\n";
  ASSERT_EQ(std::string(pnm.begin(), pnm.begin() + 14), header);
  ExpectComposite(PixelData(pnm, header.size()), 1, 2, {&textures[0], &textures[1]});
}

TEST(ExportComposite, MapIndexClampsOnlyBeyondTheLastEntry) {
  struct TCase {
    std::uint16_t texture_index;
    int texture;
  } cases[] = {{0, 3}, {1, 1}, {2, 2}, {3, 3}, {65535, 3}};
  auto textures = Textures(4);
  for (const auto& c : cases) {
    THeightmapContents level;
    level.width = 1;
    level.height = 1;
    level.cells = {0};
    level.tiles.resize(1);
    level.tiles[0].texture_index = c.texture_index;
    TTempDir dir;
    TWorld world;
    Export(world, dir.path(), level, textures, {3, 1, 2});
    ExpectComposite(PixelData(ReadBytes(dir / "level_tex.pnm"), 13), 1, 1, {&textures[c.texture]});
  }
}

// The picture file is written in pieces of 1 MiB that may cut rows and cells,
// into a staged file or straight into a FIFO that a reader empties: each way
// every cell must be in its place, and a FIFO must not hold the run up once
// the picture is through.
TEST(ExportComposite, PictureShowsEveryCellWhereverThePictureGoes) {
  struct TCase {
    const char* what;
    std::uint16_t width, height;
    bool to_fifo;
  } cases[] = {
      {"smaller than one write", 3, 2, false},
      // Rows of 7,680 bytes: writes of 1 MiB end 4,096 bytes into a row,
      // a third of the way through a cell, and the last write is short.
      {"writes that cut rows and cells", 40, 30, false},
      // Rows of 1,048,704 bytes, 128 more than a write.
      {"rows longer than a write", 5462, 1, false},
      {"picture into a FIFO", 40, 30, true},
  };
  const int texture_count = 7;
  auto textures = Textures(texture_count);
  std::vector<std::int32_t> map;
  for (int k = 0; k < texture_count; ++k) map.push_back(k);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto level = testsupport::DistinctCellsLevel(c.width, c.height, texture_count);
    std::vector<const TTextureRecord*> cells;
    for (int i = 0; i < c.width * c.height; ++i) cells.push_back(&textures[i % texture_count]);
    TTempDir dir;
    const std::string picture = dir / "level_tex.pnm";
    std::vector<std::uint8_t> pnm;
    std::thread reader;
    if (c.to_fifo) {
      ASSERT_EQ(mkfifo(picture.c_str(), 0644), 0);
      reader = std::thread([&] { pnm = ReadBytes(picture); });
    }
    TWorld world;
    Export(world, dir.path(), level, textures, map);
    if (c.to_fifo) {
      reader.join();
    } else {
      pnm = ReadBytes(picture);
    }
    std::string header = "P6\n" + std::to_string(c.width * 64) + " " + std::to_string(c.height * 64) + "\n255\n";
    ASSERT_GE(pnm.size(), header.size());
    ASSERT_EQ(std::string(pnm.begin(), pnm.begin() + static_cast<long>(header.size())), header);
    ExpectComposite(PixelData(pnm, header.size()), c.width, c.height, cells);
  }
}

// ---------------------------------------------------------------- height image and vertices

TEST(ExportVertices, HeightImageTakesSampleRowsFourToOneAndColumnsZeroToThree) {
  auto level = testsupport::DistinctCellsLevel(3, 2, 1);
  TTempDir dir;
  TWorld world;
  Export(world, dir.path(), level, Textures(1), {0});
  const std::uint8_t* image = TWorldProbe::HeightTexture(world).data();
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 12; ++c) {
      int cell = (1 - r / 4) * 3 + c / 4;
      int sample = 5 * (4 - r % 4) + c % 4;
      std::uint8_t expected = static_cast<std::uint8_t>(level.tiles[cell].samples[sample] + 128);
      ASSERT_EQ(image[r * 12 + c], expected) << "row " << r << " column " << c;
    }
  }
}

TEST(ExportVertices, CoordinatesAreRoundedOnceFromDouble) {
  // A level 3 wide and 5 high with the height byte 12 (sample 0x8C) at grid
  // point (1, 0): y = 243 * 0.01 in double, then float 0x401B851F.
  THeightmapContents level = testsupport::OneTileLevel(3, 5);
  level.tiles[0].samples[21] = 0x8C;
  TTempDir dir;
  TWorld world;
  Export(world, dir.path(), level, Textures(1), {0});
  const TGridVertex* v = TWorldProbe::Vertices(world);
  ASSERT_EQ(TWorldProbe::VertexCount(world), 12 * 20);
  EXPECT_EQ(Bits(v[1].y), 0x401B851Fu);
  EXPECT_EQ(Bits(v[1].u), 0x3DAAAAABu);        // 1 / 12
  EXPECT_EQ(Bits(v[12 * 19].v), Bits(0.95f));  // 19 / 20: u and v have their own axes
  EXPECT_EQ(Bits(v[12 * 19 + 11].x), Bits(static_cast<float>(5 * 0.1)));
  EXPECT_EQ(Bits(v[12 * 19 + 11].z), Bits(static_cast<float>(9 * 0.1)));
}

// ---------------------------------------------------------------- OBJ file

TEST(ExportObj, ThreeByTwoLevelHasItsFacesInOrder) {
  std::vector<std::string> lines = ExportedObjLines(testsupport::DistinctCellsLevel(3, 2, 1));
  ASSERT_EQ(lines.size(), 2u + 96 + 96 + 1 + 154);
  EXPECT_EQ(lines[2 + 192], "usemtl default");
  EXPECT_EQ(lines[195], "f 1/1 2/2 13/13");
  EXPECT_EQ(lines[196], "f 2/2 14/14 13/13");
  EXPECT_EQ(lines.back(), "f 84/84 96/96 95/95");
  for (std::size_t i = 2; i < 98; ++i) EXPECT_EQ(lines[i].size(), 34u) << lines[i];
  for (std::size_t i = 98; i < 194; ++i) EXPECT_EQ(lines[i].size(), 24u) << lines[i];
}

// The writer counts vertex numbers up digit by digit: in a grid of 36 x 32
// points the numbers pass 9, 99 and 999, and every face line must still be
// the plain decimal text of its corners.
TEST(ExportObj, FaceNumbersStayRightWhereTheyGainADigit) {
  std::vector<std::string> lines = ExportedObjLines(testsupport::OneTileLevel(9, 8));
  const int columns = 36, rows = 32;
  ASSERT_EQ(lines.size(), 2u + 2 * columns * rows + 1 + 2 * (columns - 1) * (rows - 1));
  auto ref = [](int n) { return std::to_string(n) + "/" + std::to_string(n); };
  std::size_t line = 2 + 2 * columns * rows + 1;
  for (int y = 0; y + 1 < rows; ++y) {
    for (int x = 0; x + 1 < columns; ++x) {
      int a = y * columns + x + 1, b = a + 1, c = a + columns, d = c + 1;
      ASSERT_EQ(lines[line++], "f " + ref(a) + " " + ref(b) + " " + ref(c)) << x << "," << y;
      ASSERT_EQ(lines[line++], "f " + ref(b) + " " + ref(d) + " " + ref(c)) << x << "," << y;
    }
  }
}

TEST(ExportObj, EmptyLevelsGiveThreeLinesAndAHeaderOnlyPicture) {
  struct TCase {
    std::uint16_t width, height;
    const char* pnm;
  } cases[] = {{0, 3, "P6\n0 192\n255\n"}, {2, 0, "P6\n128 0\n255\n"}, {0, 0, "P6\n0 0\n255\n"}};
  for (const auto& c : cases) {
    THeightmapContents level;
    level.width = c.width;
    level.height = c.height;
    TTempDir dir;
    TWorld world;
    // No tiles, no textures and an empty map: nothing needs them.
    Export(world, dir.path(), level, {}, {});
    EXPECT_EQ(ReadText(dir / "level_tex.pnm"), c.pnm);
    EXPECT_EQ(ReadText(dir / "heightmap.obj"), "# TOVIK heightmap\r\nmtllib heightmap.obj.mtl\r\nusemtl default\r\n");
    EXPECT_EQ(ReadText(dir / "heightmap.obj.mtl"), testsupport::MATERIAL_TEXT);
  }
}

TEST(ExportObj, HalfwayTextureCoordinateFollowsTheRenderingSteps) {
  // 32 cells wide: the u of grid column 3 is 3/128 = 0.0234375 exactly.
  std::vector<std::string> lines = ExportedObjLines(testsupport::OneTileLevel(32, 1));
  const std::size_t first_vt = 2 + 128 * 4;
  EXPECT_EQ(lines[first_vt + 3], "vt   0.023437   0.000000");
}

TEST(ExportObj, ExistingOutputsAreReplaced) {
  TTempDir dir;
  for (const char* name : OUTPUT_NAMES) testsupport::WriteText(dir / name, std::string(100000, 'x'));
  TWorld world;
  Export(world, dir.path(), OneCellLevel(), Textures(1), {0});
  EXPECT_EQ(ReadText(dir / "heightmap.obj"), ONE_CELL_OBJ);
  EXPECT_EQ(ReadText(dir / "heightmap.obj.mtl"), testsupport::MATERIAL_TEXT);
  EXPECT_EQ(ReadBytes(dir / "level_tex.pnm").size(), 13u + TEX_BYTES);
}

// ---------------------------------------------------------------- failures

// Every cell is checked before the first output is opened; the diagnostic
// names the first cell, row by row, whose index points outside its table.
TEST(ExportFailures, IndicesOutsideTheirTablesAreInvalidInputBeforeAnyOutput) {
  struct TCase {
    const char* what;
    std::vector<std::uint16_t> cells;
    int textures;
    std::vector<std::int32_t> map;
    const char* detail;
  } cases[] = {
      {"cell beyond the tile table", {0, 2}, 1, {0}, "cell (1, 0) names tile 2, but the tile table has 2 tiles"},
      {"cell at 65535", {65535, 0}, 1, {0}, "cell (0, 0) names tile 65535, but the tile table has 2 tiles"},
      {"empty map", {0, 1}, 1, {}, "cell (0, 0) names map entry 0, but the texture index map has no entries"},
      {"map entry beyond the bank", {0, 1}, 2, {0, 2},
       "cell (1, 0) uses map entry 1, which names texture 2, but the texture bank has 2 textures"},
      {"negative map entry", {1, 0}, 2, {1, -1},
       "cell (0, 0) uses map entry 1, which names texture -1, but the texture bank has 2 textures"},
      {"empty bank", {0, 0}, 0, {0},
       "cell (0, 0) uses map entry 0, which names texture 0, but the texture bank has 0 textures"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    THeightmapContents level;
    level.width = 2;
    level.height = 1;
    level.cells = c.cells;
    level.tiles.resize(2);
    level.tiles[1].texture_index = 1;
    TTempDir dir;
    TWorld world;
    TRunError error = ExpectRaised([&] { Export(world, dir.path(), level, Textures(c.textures), c.map); });
    EXPECT_EQ(error.code, ERR_INVALID_INPUT);
    EXPECT_EQ(error.message, "Invalid input");
    EXPECT_EQ(error.detail, c.detail);
    for (const char* name : OUTPUT_NAMES) EXPECT_FALSE(FileExists(dir / name)) << name;
    EXPECT_EQ(testsupport::StagedTemporaries(dir.path()), std::vector<std::string>());
  }
}

// Inside the process, where the fatal end throws instead of ending it: an
// export that fails, before its first output (a folder in the way) or while
// writing its last (a material file that leads to a full device), leaves
// every output name as it was and no staged temporary: the temporaries are
// gone by the time the failure reaches the caller.
TEST(ExportFailures, FailedExportKeepsEveryOutputAndLeavesNoTemporary) {
  struct TCase {
    const char* what;
    int blocked;  // index into OUTPUT_NAMES
    bool folder;  // a folder in the way; otherwise a link to /dev/full
    TErrorCode code;
    const char* detail;
  } cases[] = {
      {"folder in the way of the OBJ file", 1, true, ERR_ACCESS_DENIED,
       "cannot create 'heightmap.obj', a directory of that name is in the way: Access denied"},
      {"material file on a full device", 2, false, ERR_DISK_FULL, "writing 'heightmap.obj.mtl': Disk Full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TTempDir dir;
    for (const char* name : OUTPUT_NAMES) testsupport::WriteText(dir / name, std::string("earlier ") + name);
    const std::string blocked = dir / OUTPUT_NAMES[c.blocked];
    ASSERT_EQ(unlink(blocked.c_str()), 0);
    ASSERT_EQ(c.folder ? mkdir(blocked.c_str(), 0755) : symlink("/dev/full", blocked.c_str()), 0);
    const std::vector<std::string> before = testsupport::OutputState(dir.path());

    TWorld world;
    TRunError error = ExpectRaised([&] { Export(world, dir.path(), OneCellLevel(), Textures(1), {0}); });
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.detail, c.detail);
    EXPECT_EQ(testsupport::OutputState(dir.path()), before);
    EXPECT_EQ(testsupport::StagedTemporaries(dir.path()), std::vector<std::string>());
  }
}

}  // namespace
}  // namespace vomesh
