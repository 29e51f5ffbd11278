// The classic export inside the process, step by step: the composite
// texture and its PPM file (picture_writer), the height image and the
// vertex grid (terrain_grid), the OBJ and material files (obj_writer), and
// the one check of the level that both exports share, checked against
// hand-made levels whose every cell and pixel can be told apart.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "level/terrain_grid.hpp"
#include "level_files.hpp"
#include "support/crlf_lines.hpp"
#include "support/exported_files.hpp"
#include "support/level_fixtures.hpp"
#include "support/output_state.hpp"
#include "support/test_support.hpp"
#include "tovik_world.hpp"

namespace vomesh {
namespace {

using levelfiles::THeightmapContents;
using levelfiles::TTextureRecord;
using levelfiles::TTileRecord;
using testsupport::Bits;
using testsupport::ExpectRaised;
using testsupport::FileExists;
using testsupport::InDirectory;
using testsupport::NO_NAMES;
using testsupport::OUTPUT_NAMES;
using testsupport::ReadBytes;
using testsupport::ReadText;
using testsupport::Textures;
using testsupport::TLevelBytes;
using testsupport::TTempDir;

const char* const GLB_NAME = "level.glb";

// Loads a level from its files' bytes in memory and exports it into `dir`
// as the program does, to the classic outputs or to GLB_NAME; returns the
// bytes.
TLevelBytes Export(const std::string& dir, const THeightmapContents& heightmap,
                   const std::vector<TTextureRecord>& textures, const std::vector<std::int32_t>& map,
                   bool glb = false) {
  TLevelBytes files = testsupport::EncodeLevel(heightmap, textures, map);
  InDirectory(dir, [&] {
    TWorld world;
    testsupport::LoadWorld(world, files);
    if (glb) {
      world.ExportToGLB(GLB_NAME);
    } else {
      world.ExportToOBJ("heightmap.obj");
    }
  });
  return files;
}

// Exports `level` with one texture and the map {0} in a folder of its own
// and returns the lines of the OBJ file.
std::vector<std::string> ExportedObjLines(const THeightmapContents& level) {
  TTempDir dir;
  Export(dir.path(), level, Textures(1), {0});
  return testsupport::SplitCrLfLines(ReadText(dir / "heightmap.obj"));
}

// The vertex grid that the export derives from a loaded level.
TBlock VerticesOf(const TLevel& level) { return GenerateVertices(level, BuildHeightImage(level)); }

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
  const TLevelBytes files = Export(dir.path(), OneCellLevel(), Textures(1), {0});
  std::string obj = ReadText(dir / "heightmap.obj");
  EXPECT_EQ(obj.size(), 1371u);
  EXPECT_EQ(obj, ONE_CELL_OBJ);
  std::string mtl = ReadText(dir / "heightmap.obj.mtl");
  EXPECT_EQ(mtl.size(), 142u);
  EXPECT_EQ(mtl, testsupport::MATERIAL_TEXT);

  // The vertices behind the text, to the bit.
  const TBlock vertices = VerticesOf(testsupport::LoadLevel(files));
  ASSERT_EQ(vertices.size(), 16 * sizeof(TGridVertex));
  const auto* v = reinterpret_cast<const TGridVertex*>(vertices.data());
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

// Two cells side by side, cell i on tile i, the samples of tile i are
// 7i + s: a grid of 8 x 4 points whose heights differ from column to column
// and from row to row, so that a flipped or transposed grid, or faces that
// count columns as rows, change the file.
const char* const TWO_BY_ONE_OBJ =
    "# TOVIK heightmap\r\n"
    "mtllib heightmap.obj.mtl\r\n"
    "v  -0.400000   1.070000  -0.200000\r\n"
    "v  -0.300000   1.060000  -0.200000\r\n"
    "v  -0.200000   1.050000  -0.200000\r\n"
    "v  -0.100000   1.040000  -0.200000\r\n"
    "v   0.000000   1.000000  -0.200000\r\n"
    "v   0.100000   0.990000  -0.200000\r\n"
    "v   0.200000   0.980000  -0.200000\r\n"
    "v   0.300000   0.970000  -0.200000\r\n"
    "v  -0.400000   1.120000  -0.100000\r\n"
    "v  -0.300000   1.110000  -0.100000\r\n"
    "v  -0.200000   1.100000  -0.100000\r\n"
    "v  -0.100000   1.090000  -0.100000\r\n"
    "v   0.000000   1.050000  -0.100000\r\n"
    "v   0.100000   1.040000  -0.100000\r\n"
    "v   0.200000   1.030000  -0.100000\r\n"
    "v   0.300000   1.020000  -0.100000\r\n"
    "v  -0.400000   1.170000   0.000000\r\n"
    "v  -0.300000   1.160000   0.000000\r\n"
    "v  -0.200000   1.150000   0.000000\r\n"
    "v  -0.100000   1.140000   0.000000\r\n"
    "v   0.000000   1.100000   0.000000\r\n"
    "v   0.100000   1.090000   0.000000\r\n"
    "v   0.200000   1.080000   0.000000\r\n"
    "v   0.300000   1.070000   0.000000\r\n"
    "v  -0.400000   1.220000   0.100000\r\n"
    "v  -0.300000   1.210000   0.100000\r\n"
    "v  -0.200000   1.200000   0.100000\r\n"
    "v  -0.100000   1.190000   0.100000\r\n"
    "v   0.000000   1.150000   0.100000\r\n"
    "v   0.100000   1.140000   0.100000\r\n"
    "v   0.200000   1.130000   0.100000\r\n"
    "v   0.300000   1.120000   0.100000\r\n"
    "vt   0.000000   0.000000\r\n"
    "vt   0.125000   0.000000\r\n"
    "vt   0.250000   0.000000\r\n"
    "vt   0.375000   0.000000\r\n"
    "vt   0.500000   0.000000\r\n"
    "vt   0.625000   0.000000\r\n"
    "vt   0.750000   0.000000\r\n"
    "vt   0.875000   0.000000\r\n"
    "vt   0.000000   0.250000\r\n"
    "vt   0.125000   0.250000\r\n"
    "vt   0.250000   0.250000\r\n"
    "vt   0.375000   0.250000\r\n"
    "vt   0.500000   0.250000\r\n"
    "vt   0.625000   0.250000\r\n"
    "vt   0.750000   0.250000\r\n"
    "vt   0.875000   0.250000\r\n"
    "vt   0.000000   0.500000\r\n"
    "vt   0.125000   0.500000\r\n"
    "vt   0.250000   0.500000\r\n"
    "vt   0.375000   0.500000\r\n"
    "vt   0.500000   0.500000\r\n"
    "vt   0.625000   0.500000\r\n"
    "vt   0.750000   0.500000\r\n"
    "vt   0.875000   0.500000\r\n"
    "vt   0.000000   0.750000\r\n"
    "vt   0.125000   0.750000\r\n"
    "vt   0.250000   0.750000\r\n"
    "vt   0.375000   0.750000\r\n"
    "vt   0.500000   0.750000\r\n"
    "vt   0.625000   0.750000\r\n"
    "vt   0.750000   0.750000\r\n"
    "vt   0.875000   0.750000\r\n"
    "usemtl default\r\n"
    "f 1/1 2/2 9/9\r\n"
    "f 2/2 10/10 9/9\r\n"
    "f 2/2 3/3 10/10\r\n"
    "f 3/3 11/11 10/10\r\n"
    "f 3/3 4/4 11/11\r\n"
    "f 4/4 12/12 11/11\r\n"
    "f 4/4 5/5 12/12\r\n"
    "f 5/5 13/13 12/12\r\n"
    "f 5/5 6/6 13/13\r\n"
    "f 6/6 14/14 13/13\r\n"
    "f 6/6 7/7 14/14\r\n"
    "f 7/7 15/15 14/14\r\n"
    "f 7/7 8/8 15/15\r\n"
    "f 8/8 16/16 15/15\r\n"
    "f 9/9 10/10 17/17\r\n"
    "f 10/10 18/18 17/17\r\n"
    "f 10/10 11/11 18/18\r\n"
    "f 11/11 19/19 18/18\r\n"
    "f 11/11 12/12 19/19\r\n"
    "f 12/12 20/20 19/19\r\n"
    "f 12/12 13/13 20/20\r\n"
    "f 13/13 21/21 20/20\r\n"
    "f 13/13 14/14 21/21\r\n"
    "f 14/14 22/22 21/21\r\n"
    "f 14/14 15/15 22/22\r\n"
    "f 15/15 23/23 22/22\r\n"
    "f 15/15 16/16 23/23\r\n"
    "f 16/16 24/24 23/23\r\n"
    "f 17/17 18/18 25/25\r\n"
    "f 18/18 26/26 25/25\r\n"
    "f 18/18 19/19 26/26\r\n"
    "f 19/19 27/27 26/26\r\n"
    "f 19/19 20/20 27/27\r\n"
    "f 20/20 28/28 27/27\r\n"
    "f 20/20 21/21 28/28\r\n"
    "f 21/21 29/29 28/28\r\n"
    "f 21/21 22/22 29/29\r\n"
    "f 22/22 30/30 29/29\r\n"
    "f 22/22 23/23 30/30\r\n"
    "f 23/23 31/31 30/30\r\n"
    "f 23/23 24/24 31/31\r\n"
    "f 24/24 32/32 31/31\r\n";

TEST(ExportGolden, TwoByOneLevelGivesTheExactObjFile) {
  TTempDir dir;
  Export(dir.path(), testsupport::DistinctCellsLevel(2, 1, 1), Textures(1), {0});
  EXPECT_EQ(ReadText(dir / "heightmap.obj"), TWO_BY_ONE_OBJ);
}

// ---------------------------------------------------------------- composite texture

// Checks every pixel of the composite against the bank records: `picture`
// holds the record of every cell in picture order, the top cell row first,
// each row left to right.
void ExpectComposite(const std::vector<std::uint8_t>& pixels, int width, int height,
                     const std::vector<const TTextureRecord*>& picture) {
  ASSERT_EQ(pixels.size(), std::size_t(width) * height * TEX_BYTES);
  ASSERT_EQ(picture.size(), std::size_t(width) * height);
  for (int py = 0; py < height * 64; ++py) {
    for (int px = 0; px < width * 64; ++px) {
      auto expected = testsupport::ExpectedPixel(*picture[(py / 64) * width + px / 64], px % 64, py % 64);
      const std::uint8_t* got = &pixels[(std::size_t(py) * width * 64 + px) * 3];
      ASSERT_TRUE(got[0] == expected[0] && got[1] == expected[1] && got[2] == expected[2])
          << "pixel " << px << "," << py;
    }
  }
}

std::vector<std::uint8_t> PixelData(const std::vector<std::uint8_t>& pnm, std::size_t header) {
  return std::vector<std::uint8_t>(pnm.begin() + static_cast<long>(header), pnm.end());
}

// A level of one cell whose tile names map entry `texture_index`.
THeightmapContents OneCellNaming(std::uint16_t texture_index) {
  THeightmapContents level = testsupport::OneTileLevel(1, 1);
  level.tiles[0].texture_index = texture_index;
  return level;
}

// Which texture each cell shows, and where: a cell's tile picks a map entry
// (one beyond the last picks entry 0) and the entry a texture; the level's
// last cell row is the top of the picture.
TEST(ExportComposite, EveryCellShowsItsTextureInItsPlace) {
  // cell_tiles [5, 2]; tile 5 names map entry 1, tile 2 entry 7 (beyond the
  // last, so entry 0); the map [4, 0, 9] picks textures 0 and 4.
  THeightmapContents two_by_one;
  two_by_one.width = 2;
  two_by_one.height = 1;
  two_by_one.cells = {5, 2};
  two_by_one.tiles.resize(6);
  two_by_one.tiles[5].texture_index = 1;
  two_by_one.tiles[2].texture_index = 7;
  // A pixel at a fixed place in the file: texture `texture`'s pixel (column, row).
  struct TSpot {
    std::size_t offset;
    int texture, column, row;
  };
  struct TCase {
    const char* what;
    THeightmapContents level;
    std::vector<std::int32_t> map;
    const char* header;
    std::vector<int> picture;  // the texture of every cell, the top cell row first
    std::vector<TSpot> spots;
  };
  const std::vector<TCase> cases = {
      {"2 x 1 through the map and its clamp rule",
       two_by_one,
       {4, 0, 9},
       "P6\n128 64\n255\n",
       {0, 4},
       {{206, 4, 0, 0}, {24395, 0, 63, 63}}},
      // Non-square and asymmetric: cell i on texture i.
      {"3 x 2, every cell its own texture",
       testsupport::DistinctCellsLevel(3, 2, 6),
       {0, 1, 2, 3, 4, 5},
       "P6\n192 128\n255\n",
       {3, 4, 5, 0, 1, 2},
       {}},
      {"1 x 2: cell row 1 fills image rows 0 to 63",
       testsupport::DistinctCellsLevel(1, 2, 2),
       {0, 1},
       "P6\n64 128\n255\n",
       {1, 0},
       {}},
      // The map index clamps only beyond the last entry.
      {"map entry 0", OneCellNaming(0), {3, 1, 2}, "P6\n64 64\n255\n", {3}, {}},
      {"map entry 1", OneCellNaming(1), {3, 1, 2}, "P6\n64 64\n255\n", {1}, {}},
      {"map entry 2, the last", OneCellNaming(2), {3, 1, 2}, "P6\n64 64\n255\n", {2}, {}},
      {"map entry 3, one beyond the last", OneCellNaming(3), {3, 1, 2}, "P6\n64 64\n255\n", {3}, {}},
      {"map entry 65535", OneCellNaming(65535), {3, 1, 2}, "P6\n64 64\n255\n", {3}, {}},
  };
  const std::vector<TTextureRecord> textures = Textures(10);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TTempDir dir;
    Export(dir.path(), c.level, textures, c.map);
    const std::vector<std::uint8_t> pnm = ReadBytes(dir / "level_tex.pnm");
    const std::string header = c.header;
    ASSERT_GE(pnm.size(), header.size());
    ASSERT_EQ(std::string(pnm.begin(), pnm.begin() + static_cast<long>(header.size())), header);
    std::vector<const TTextureRecord*> picture;
    for (int texture : c.picture) picture.push_back(&textures[static_cast<std::size_t>(texture)]);
    ExpectComposite(PixelData(pnm, header.size()), c.level.width, c.level.height, picture);
    for (const TSpot& spot : c.spots) {
      const auto expected =
          testsupport::ExpectedPixel(textures[static_cast<std::size_t>(spot.texture)], spot.column, spot.row);
      EXPECT_EQ(std::vector<std::uint8_t>(pnm.begin() + static_cast<long>(spot.offset),
                                          pnm.begin() + static_cast<long>(spot.offset) + 3),
                std::vector<std::uint8_t>(expected.begin(), expected.end()))
          << "byte " << spot.offset;
    }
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
  const std::vector<std::int32_t> map = testsupport::IdentityMap(texture_count);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto level = testsupport::DistinctCellsLevel(c.width, c.height, texture_count);
    // Cell i shows texture i % 7; the last cell row is the top of the
    // picture (EveryCellShowsItsTextureInItsPlace pins the orientation).
    std::vector<const TTextureRecord*> cells;
    for (int row = c.height - 1; row >= 0; --row) {
      for (int x = 0; x < c.width; ++x) cells.push_back(&textures[(row * c.width + x) % texture_count]);
    }
    TTempDir dir;
    const std::string picture = dir / "level_tex.pnm";
    std::vector<std::uint8_t> pnm;
    std::thread reader;
    if (c.to_fifo) {
      ASSERT_EQ(mkfifo(picture.c_str(), 0644), 0);
      reader = std::thread([&] { pnm = ReadBytes(picture); });
    }
    Export(dir.path(), level, textures, map);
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

// The level of `contents` with one texture and the map {0}, as the readers
// load it from its files' bytes.
TLevel LoadedLevel(const THeightmapContents& contents) {
  return testsupport::LoadLevel(testsupport::EncodeLevel(contents, Textures(1), {0}));
}

TEST(ExportVertices, HeightImageTakesSampleRowsFourToOneAndColumnsZeroToThree) {
  // 3 x 2 cells, cell t on tile t, and every sample of the level its own
  // value: sample s of tile t is 25t + s.
  THeightmapContents contents = testsupport::DistinctCellsLevel(3, 2, 1);
  for (int t = 0; t < 6; ++t) {
    for (int s = 0; s < 25; ++s) contents.tiles[t].samples[s] = static_cast<std::uint8_t>(25 * t + s);
  }
  // Image rows from the top: the last cell row (tiles 3, 4, 5) first, each
  // cell's sample rows 4, 3, 2, 1 and in each its columns 0 to 3; a byte is
  // its sample + 128, modulo 256 (tile 5 wraps).
  const std::uint8_t expected[8][12] = {
      {223, 224, 225, 226, 248, 249, 250, 251, 17, 18, 19, 20},
      {218, 219, 220, 221, 243, 244, 245, 246, 12, 13, 14, 15},
      {213, 214, 215, 216, 238, 239, 240, 241, 7, 8, 9, 10},
      {208, 209, 210, 211, 233, 234, 235, 236, 2, 3, 4, 5},
      {148, 149, 150, 151, 173, 174, 175, 176, 198, 199, 200, 201},
      {143, 144, 145, 146, 168, 169, 170, 171, 193, 194, 195, 196},
      {138, 139, 140, 141, 163, 164, 165, 166, 188, 189, 190, 191},
      {133, 134, 135, 136, 158, 159, 160, 161, 183, 184, 185, 186},
  };
  const TBlock image = BuildHeightImage(LoadedLevel(contents));
  ASSERT_EQ(image.size(), sizeof expected);
  for (int r = 0; r < 8; ++r) {
    EXPECT_EQ(std::vector<std::uint8_t>(image.data() + 12 * r, image.data() + 12 * r + 12),
              std::vector<std::uint8_t>(expected[r], expected[r] + 12))
        << "row " << r;
  }
}

TEST(ExportVertices, CoordinatesAreRoundedOnceFromDouble) {
  // A level 3 wide and 5 high with the height byte 12 (sample 0x8C) at grid
  // point (1, 0): y = 243 * 0.01 in double, then float 0x401B851F.
  THeightmapContents level = testsupport::OneTileLevel(3, 5);
  level.tiles[0].samples[21] = 0x8C;
  const TBlock vertices = VerticesOf(LoadedLevel(level));
  ASSERT_EQ(vertices.size(), 12 * 20 * sizeof(TGridVertex));
  const auto* v = reinterpret_cast<const TGridVertex*>(vertices.data());
  EXPECT_EQ(Bits(v[1].y), 0x401B851Fu);
  EXPECT_EQ(Bits(v[1].u), 0x3DAAAAABu);        // 1 / 12
  EXPECT_EQ(Bits(v[12 * 19].v), Bits(0.95f));  // 19 / 20: u and v have their own axes
  EXPECT_EQ(Bits(v[12 * 19 + 11].x), Bits(static_cast<float>(5 * 0.1)));
  EXPECT_EQ(Bits(v[12 * 19 + 11].z), Bits(static_cast<float>(9 * 0.1)));
}

// ---------------------------------------------------------------- OBJ file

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
    // No tiles, no textures and an empty map: nothing needs them.
    Export(dir.path(), level, {}, {});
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
  Export(dir.path(), OneCellLevel(), Textures(1), {0});
  EXPECT_EQ(ReadText(dir / "heightmap.obj"), ONE_CELL_OBJ);
  EXPECT_EQ(ReadText(dir / "heightmap.obj.mtl"), testsupport::MATERIAL_TEXT);
  EXPECT_EQ(ReadBytes(dir / "level_tex.pnm").size(), 13u + TEX_BYTES);
}

// ---------------------------------------------------------------- failures

// Every cell is checked before the first output is opened, by one check
// that both exports share; the diagnostic names the first cell, level row by
// level row from row 0, whose index points outside its table, and the
// classic run and --glb name the same one.
TEST(ExportFailures, IndicesOutsideTheirTablesAreInvalidInputBeforeAnyOutput) {
  struct TCase {
    const char* what;
    std::uint16_t height;  // cell rows; the cells fill them row by row
    std::vector<std::uint16_t> cells;
    int textures;
    std::vector<std::int32_t> map;
    const char* detail;
  } cases[] = {
      {"cell beyond the tile table", 1, {0, 2}, 1, {0}, "cell (1, 0) names tile 2, but the tile table has 2 tiles"},
      {"cell at 65535", 1, {65535, 0}, 1, {0}, "cell (0, 0) names tile 65535, but the tile table has 2 tiles"},
      // The picture's top row is the level's last: the first bad cell is
      // still the one of row 0.
      {"two rows, both beyond the tile table",
       2,
       {5, 7},
       1,
       {0},
       "cell (0, 0) names tile 5, but the tile table has 2 tiles"},
      {"empty map", 1, {0, 1}, 1, {}, "cell (0, 0) names map entry 0, but the texture index map has no entries"},
      {"map entry beyond the bank",
       1,
       {0, 1},
       2,
       {0, 2},
       "cell (1, 0) uses map entry 1, which names texture 2, but the texture bank has 2 textures"},
      {"negative map entry",
       1,
       {1, 0},
       2,
       {1, -1},
       "cell (0, 0) uses map entry 1, which names texture -1, but the texture bank has 2 textures"},
      {"empty bank",
       1,
       {0, 0},
       0,
       {0},
       "cell (0, 0) uses map entry 0, which names texture 0, but the texture bank has 0 textures"},
  };
  for (const bool glb : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (glb ? ", --glb" : ", classic"));
      THeightmapContents level;
      level.height = c.height;
      level.width = static_cast<std::uint16_t>(c.cells.size() / c.height);
      level.cells = c.cells;
      level.tiles.resize(2);
      level.tiles[1].texture_index = 1;
      TTempDir dir;
      TRunError error = ExpectRaised([&] { Export(dir.path(), level, Textures(c.textures), c.map, glb); });
      EXPECT_EQ(error.code, ERR_INVALID_INPUT);
      EXPECT_EQ(error.message, "Invalid input");
      EXPECT_EQ(error.detail, c.detail);
      for (const char* name : {OUTPUT_NAMES[0], OUTPUT_NAMES[1], OUTPUT_NAMES[2], GLB_NAME})
        EXPECT_FALSE(FileExists(dir / name)) << name;
      EXPECT_EQ(testsupport::StagedTemporaries(dir.path()), NO_NAMES);
    }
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

    TRunError error = ExpectRaised([&] { Export(dir.path(), OneCellLevel(), Textures(1), {0}); });
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.detail, c.detail);
    EXPECT_EQ(testsupport::OutputState(dir.path()), before);
    EXPECT_EQ(testsupport::StagedTemporaries(dir.path()), NO_NAMES);
  }
}

}  // namespace
}  // namespace vomesh
