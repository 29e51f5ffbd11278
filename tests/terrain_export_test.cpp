// The terrain export: the 16-bit height grid against a literal level, the
// padded copies, the engines' sizes, the colour map's box filter, the cell
// map's numbers, the sidecar's scale against the mesh's heights, and whole
// runs that cannot write every file (a name in the way, a full disk, a
// missing folder, a run stopped by a signal or killed), which leave every
// name as it was. The files read back with numpy and Pillow are the
// consumer test terrain_files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "level/terrain_grid.hpp"
#include "level_files.hpp"
#include "services/exit_status.hpp"
#include "services/staged_output.hpp"
#include "support/exported_files.hpp"
#include "support/level_fixtures.hpp"
#include "support/output_state.hpp"
#include "support/test_support.hpp"
#include "terrain/cell_map.hpp"
#include "terrain/color_map.hpp"
#include "terrain/height_grid.hpp"
#include "terrain/terrain_json.hpp"
#include "terrain/terrain_plan.hpp"
#include "tovik_world.hpp"

namespace vomesh {
namespace {

using levelfiles::THeightmapContents;
using testsupport::EndedFatally;
using testsupport::EntryState;
using testsupport::ExpectRaised;
using testsupport::FileExists;
using testsupport::InDirectory;
using testsupport::NO_NAMES;
using testsupport::ReadBytes;
using testsupport::RunVomesh;
using testsupport::StagedTemporaries;
using testsupport::Textures;
using testsupport::TLevelFiles;
using testsupport::TTempDir;

// The names of the level "level" in a folder, as the export writes them.
const std::vector<std::string> TERRAIN_FILES = {"level.r16",         "level.height.png", "level.cells.png",
                                                "level.colors.png",  "level.unity.r16",  "level.unreal.png",
                                                "level.terrain.json"};

// Writes a level's files into `inputs` and exports its terrain into `out`.
void ExportTerrain(const std::string& inputs, const std::string& out, const THeightmapContents& heightmap, int textures,
                   const std::vector<std::int32_t>& map, int pixels_per_cell = 4) {
  const TLevelFiles files = testsupport::WriteLevel(inputs, heightmap, Textures(textures), map);
  TWorld world;
  world.LoadFromFiles(files.hmp, files.bank, files.map);
  world.ExportToTerrain(out, "level", {pixels_per_cell});
}

// ---------------------------------------------------------------- the height grid

// 2 x 1 cells: tile 0's samples are 0 .. 24, tile 1's 0x80 .. 0x98 (-128 ..
// -104 signed). Grid row k takes sample row 4 - k of each cell, its columns
// 0 to 3; a sample s becomes 257 x (127 - s), whose two bytes are equal:
// 127 - s for tile 0 and 255 - (s & 0x7F) for tile 1.
TEST(TerrainExport, TwoByOneLevelGivesTheExactHeightBytes) {
  THeightmapContents level = testsupport::DistinctCellsLevel(2, 1, 1);
  for (int s = 0; s < 25; ++s) {
    level.tiles[0].samples[s] = static_cast<std::uint8_t>(s);
    level.tiles[1].samples[s] = static_cast<std::uint8_t>(0x80 + s);
  }
  const std::uint8_t expected[4][8] = {
      {107, 106, 105, 104, 235, 234, 233, 232},  // sample row 4: samples 20 .. 23
      {112, 111, 110, 109, 240, 239, 238, 237},  // row 3: 15 .. 18
      {117, 116, 115, 114, 245, 244, 243, 242},  // row 2: 10 .. 13
      {122, 121, 120, 119, 250, 249, 248, 247},  // row 1: 5 .. 8
  };
  TTempDir inputs, out;
  ExportTerrain(inputs.path(), out.path(), level, 1, {0});
  const std::vector<std::uint8_t> r16 = ReadBytes(out / "level.r16");
  ASSERT_EQ(r16.size(), 64u);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 8; ++c) {
      EXPECT_EQ(r16[2 * (8 * r + c)], expected[r][c]) << "low byte of sample (" << r << ", " << c << ")";
      EXPECT_EQ(r16[2 * (8 * r + c) + 1], expected[r][c]) << "high byte of sample (" << r << ", " << c << ")";
    }
  }
  // The grid of 8 x 4 samples goes to Unity's smallest size, 33, padded.
  EXPECT_EQ(ReadBytes(out / "level.unity.r16").size(), 2u * 33 * 33);
  for (const std::string& name : TERRAIN_FILES) EXPECT_TRUE(FileExists(out / name)) << name;
}

// Rows written little-endian for the raw files and big-endian for PNG; the
// padding repeats the last column, then the last row (with its padding).
TEST(TerrainExport, PaddingRepeatsTheLastColumnAndTheLastRow) {
  const std::uint8_t image[2][3] = {{255, 254, 0}, {1, 128, 253}};  // height bytes
  const THeightGrid grid{&image[0][0], 3, 2, 5, 4};
  const std::uint16_t expected[4][5] = {
      {0, 257, 65535, 65535, 65535},
      {65278, 32639, 514, 514, 514},
      {65278, 32639, 514, 514, 514},
      {65278, 32639, 514, 514, 514},
  };
  for (bool big_endian : {false, true}) {
    for (int r = 0; r < 4; ++r) {
      std::uint8_t row[10];
      PaintHeightRow(grid, r, big_endian, row);
      for (int c = 0; c < 5; ++c) {
        const std::uint16_t value = big_endian ? static_cast<std::uint16_t>(row[2 * c] << 8 | row[2 * c + 1])
                                               : static_cast<std::uint16_t>(row[2 * c] | row[2 * c + 1] << 8);
        EXPECT_EQ(value, expected[r][c]) << (big_endian ? "big" : "little") << "-endian (" << r << ", " << c << ")";
      }
    }
  }
}

// The raw copy goes to the file in chunks of 1 MiB: rows of 65,536 samples
// make chunks of 8 rows, so the padding begins inside the second chunk and
// fills the third from its first row. A sample's two bytes are both 255
// minus its height byte.
TEST(TerrainExport, RawCopyRepeatsTheLastRowAcrossItsWriteChunks) {
  std::uint8_t image[10][2];
  for (int r = 0; r < 10; ++r)
    image[r][0] = static_cast<std::uint8_t>(r), image[r][1] = static_cast<std::uint8_t>(100 + r);
  const THeightGrid grid{&image[0][0], 2, 10, 65536, 20};
  TTempDir out;
  WriteHeightRaw(out / "grid.r16", grid);
  CommitOutputs();
  const std::vector<std::uint8_t> r16 = ReadBytes(out / "grid.r16");
  ASSERT_EQ(r16.size(), 20u * 65536 * 2);
  for (int r = 0; r < 20; ++r) {
    const std::uint8_t* row = r16.data() + std::size_t{65536} * 2 * r;
    const int source = std::min(r, 9);
    EXPECT_TRUE(row[0] == 255 - source && row[1] == 255 - source) << "first sample of row " << r;
    const std::uint8_t last = static_cast<std::uint8_t>(155 - source);
    EXPECT_EQ(std::count(row + 2, row + 2 * 65536, last), 2 * 65535) << "the rest of row " << r;
  }
}

TEST(TerrainExport, PaddedSidesAreTheSmallestOfEachEnginesSizes) {
  // 1,024 samples need the other engine's 2017 (1009 is too small), 4,096
  // its 8129; beyond 4097 and 8129 the copies go.
  struct TCase {
    std::int64_t columns, rows, unity, unreal;
  } cases[] = {
      {4, 4, 33, 127},          {96, 64, 129, 127},    {4, 128, 129, 253}, {1672, 1672, 2049, 2017},
      {1024, 1024, 1025, 2017}, {4096, 8, 4097, 8129}, {4100, 4, 0, 8129}, {8132, 4, 0, 0},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(UnitySide(c.columns, c.rows), c.unity) << c.columns << " x " << c.rows;
    EXPECT_EQ(UnrealSide(c.columns, c.rows), c.unreal) << c.columns << " x " << c.rows;
  }
  // A grid above Unity's largest size gets no copy of it, and the sidecar
  // says why.
  const TTerrainPlan plan = PlanTerrain(1025, 1, "out", "big", {});
  EXPECT_EQ(plan.unity_r16.side, 0);
  EXPECT_EQ(plan.unreal_png.side, 8129);
  const std::vector<std::string> names = plan.Names();
  EXPECT_EQ(std::count(names.begin(), names.end(), plan.unity_r16.name), 0);
  const nlohmann::json json = nlohmann::json::parse(BuildTerrainJson(plan, {}));
  EXPECT_TRUE(json["files"]["unity_r16"]["name"].is_null());
  EXPECT_EQ(json["files"]["unity_r16"]["skipped"],
            "the grid has 4100 samples a side; Unity's terrain takes at most 4097");
  EXPECT_TRUE(json["unity"]["file"].is_null());
}

// Through the sidecar's scale and offset every value gives back the OBJ's
// height of its byte, as the same float.
TEST(TerrainExport, SidecarScaleGivesEveryHeightOfTheMesh) {
  const nlohmann::json json = nlohmann::json::parse(BuildTerrainJson(PlanTerrain(2, 1, ".", "level", {}), {}));
  const double scale = json["height_scale"], offset = json["height_offset"];
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    EXPECT_EQ(static_cast<float>(offset + scale * HeightValueOfByte(byte)), HeightOfByte(byte)) << "byte " << b;
  }
  EXPECT_EQ(json["unity"]["terrain_height"], 2.55);
  EXPECT_EQ(json["sample_spacing"], 0.1);
}

// ---------------------------------------------------------------- the maps

// Each pixel of an N x N texture is the mean of its block, rounded to the
// nearest, halves up.
TEST(TerrainExport, BoxFilterTakesTheRoundedMeanOfEachBlock) {
  std::vector<std::uint8_t> texture(TEX_BYTES);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      std::uint8_t* pixel = &texture[static_cast<std::size_t>(y * TEX_ROW_BYTES + x * 3)];
      pixel[0] = static_cast<std::uint8_t>(x);  // the mean of 2 columns is a half: rounded up
      pixel[1] = static_cast<std::uint8_t>(y < 32 ? 0 : 200);
      pixel[2] = static_cast<std::uint8_t>((x + y) % 2);  // a checkerboard of 0 and 1
    }
  }
  std::uint8_t two[2 * 2 * 3];
  BoxFilterTexture(texture.data(), 2, two);
  // Each block is 32 x 32: columns 0..31 average 15.5, 32..63 47.5.
  const std::uint8_t expected_two[12] = {16, 0, 1, 48, 0, 1, 16, 200, 1, 48, 200, 1};
  EXPECT_EQ(std::vector<std::uint8_t>(two, two + 12), std::vector<std::uint8_t>(expected_two, expected_two + 12));
  std::vector<std::uint8_t> full(TEX_BYTES);
  BoxFilterTexture(texture.data(), 64, full.data());
  EXPECT_EQ(full, texture);
  std::vector<std::uint8_t> half(32 * 32 * 3);
  BoxFilterTexture(texture.data(), 32, half.data());
  EXPECT_EQ(half[0], 1);  // (0 + 1 + 0 + 1) / 4 = 0.5, up
  EXPECT_EQ(half[3], 3);  // (2 + 3 + 2 + 3) / 4 = 2.5, up
}

// The cell map numbers the bank textures through the map; a number that
// 16 bits cannot hold ends the run before any output is prepared.
TEST(TerrainExport, CellMapNumbersAndTheirRange) {
  THeightmapContents contents = testsupport::DistinctCellsLevel(3, 2, 3);
  TLevel level = testsupport::LoadLevel(testsupport::EncodeLevel(contents, Textures(6), {5, 0, 3}));
  EXPECT_EQ(TexturesOfCells(level), (std::vector<std::int32_t>{0, 3, 5}));

  // Entry 2 names texture 70000 of a bank that holds it.
  level.texture_count = 70001;
  const std::uint8_t big[4] = {0x70, 0x11, 0x01, 0x00};
  std::copy(big, big + 4, level.texture_index_map.data() + 8);
  const TRunError error = ExpectRaised([&] { TexturesOfCells(level); });
  EXPECT_EQ(error.code, ERR_RANGE);
  EXPECT_EQ(error.detail, "the cell map: cell (2, 0) shows texture 70000, above 65535: Range check error");
}

// A level without cells has no picture to write: the run ends before any
// file is prepared.
TEST(TerrainExport, LevelWithoutCellsEndsBeforeAnyFile) {
  TTempDir inputs, out;
  levelfiles::THeightmapContents no_columns;
  no_columns.height = 3;
  const TRunError error = ExpectRaised([&] { ExportTerrain(inputs.path(), out.path(), no_columns, 0, {}); });
  EXPECT_EQ(error.code, ERR_INVALID_INPUT);
  EXPECT_EQ(error.detail, "a terrain of a level without cells: Invalid input");
  EXPECT_EQ(testsupport::NamesIn(out.path()), NO_NAMES);
}

// ---------------------------------------------------------------- failed runs

// What each terrain name of `dir` holds.
std::vector<std::string> TerrainState(const std::string& dir) {
  std::vector<std::string> states;
  for (const std::string& name : TERRAIN_FILES) states.push_back(EntryState(dir + "/" + name));
  return states;
}

// A folder holding the terrain files of an earlier, different level.
std::vector<std::string> EarlierTerrain(const std::string& dir) {
  TTempDir inputs;
  ExportTerrain(inputs.path(), dir, testsupport::DistinctCellsLevel(3, 2, 1), 1, {0});
  return TerrainState(dir);
}

std::vector<std::string> TerrainArgs(const TLevelFiles& files, const std::string& out) {
  return testsupport::Joined({"--terrain", out}, testsupport::ProgramArgs(files));
}

const std::string PROGRESS_7_BY_3 = "world loaded\r\ntile size: 7x3\r\n";

// Each name in turn is a folder (found before anything is written) or a
// link to a full device (found when it is written, after the files before
// it were complete): the run ends with the report and every name is as it
// was.
TEST(TerrainFailure, NameThatCannotTakeItsFileKeepsEveryName) {
  TTempDir inputs;
  const TLevelFiles files = testsupport::WriteSevenByThreeLevel(inputs.path());
  for (const std::string& name : TERRAIN_FILES) {
    for (bool full_device : {false, true}) {
      SCOPED_TRACE(name + (full_device ? " leads to /dev/full" : " is a folder"));
      TTempDir out;
      EarlierTerrain(out.path());
      const std::string path = out / name;
      ASSERT_EQ(unlink(path.c_str()), 0);
      ASSERT_EQ(full_device ? symlink("/dev/full", path.c_str()) : mkdir(path.c_str(), 0755), 0);
      const std::vector<std::string> before = TerrainState(out.path());
      const auto run = RunVomesh(TerrainArgs(files, out.path()), inputs.path());
      if (full_device) {
        EXPECT_TRUE(EndedFatally(run, "EInOutError: Disk Full", "writing '" + path + "': Disk Full"));
      } else {
        EXPECT_TRUE(
            EndedFatally(run, "EInOutError: Access denied",
                         "cannot create '" + path + "', a directory of that name is in the way: Access denied"));
      }
      EXPECT_EQ(run.out.rfind(PROGRESS_7_BY_3 + "An unhandled exception", 0), 0u) << run.out;
      EXPECT_EQ(TerrainState(out.path()), before);
      EXPECT_EQ(StagedTemporaries(out.path()), NO_NAMES);
    }
  }
}

// A file-size limit stops the Unity copy (the largest file) once the files
// before it are complete; a folder that does not exist takes no file.
TEST(TerrainFailure, FullDiskAndMissingFolderKeepEveryName) {
  TTempDir inputs, out;
  const TLevelFiles files = testsupport::WriteSevenByThreeLevel(inputs.path());
  const std::vector<std::string> before = EarlierTerrain(out.path());
  testsupport::TRunOptions limited;
  // Above the 7 x 3 level's .r16 (672 bytes) and its pictures, below its
  // 33 x 33 copy (2,178 bytes).
  limited.file_size_limit = 1000;
  auto run = RunVomesh(TerrainArgs(files, out.path()), inputs.path(), limited);
  EXPECT_TRUE(EndedFatally(run, "EInOutError: Disk Full", "writing '" + (out / "level.unity.r16") + "': Disk Full"));
  EXPECT_EQ(TerrainState(out.path()), before);
  EXPECT_EQ(StagedTemporaries(out.path()), NO_NAMES);

  const std::string missing = out / "missing";
  run = RunVomesh(TerrainArgs(files, missing), inputs.path());
  EXPECT_EQ(run.exit_status, EXIT_FATAL);
  EXPECT_NE(run.err.find(missing + "/level.r16"), std::string::npos) << run.err;
  EXPECT_FALSE(FileExists(missing));
  EXPECT_EQ(TerrainState(out.path()), before);
}

// A run stopped by SIGTERM while it writes leaves every name as it was; runs
// killed at any moment may leave temporaries, which the next complete run
// removes, and it writes the same files as a run in a clean folder.
TEST(TerrainFailure, SignalledAndKilledRunsLeaveTheNamesAsTheyWere) {
  TTempDir inputs, reference, out;
  const auto files = testsupport::WriteLevel(inputs.path(), testsupport::DistinctCellsLevel(200, 200, 4), Textures(4),
                                             testsupport::IdentityMap(4));
  ASSERT_EQ(RunVomesh(TerrainArgs(files, reference.path()), inputs.path()).exit_status, 0);
  const std::vector<std::string> before = EarlierTerrain(out.path());

  bool caught = false;
  for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
    testsupport::TProgramRun run(VOMESH_BINARY, TerrainArgs(files, out.path()), inputs.path());
    while (run.Running() && StagedTemporaries(out.path()).empty()) std::this_thread::yield();
    run.Signal(SIGTERM);
    const auto result = run.Wait();
    if (result.signal != SIGTERM) continue;  // it got past its last write first
    caught = true;
    EXPECT_EQ(TerrainState(out.path()), before);
    EXPECT_EQ(StagedTemporaries(out.path()), NO_NAMES);
  }
  EXPECT_TRUE(caught) << "no run was caught while writing";

  for (int delay_ms : {0, 5, 20, 60}) {
    testsupport::TProgramRun run(VOMESH_BINARY, TerrainArgs(files, out.path()), inputs.path());
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    run.Signal(SIGKILL);
    run.Wait();
  }
  ASSERT_EQ(RunVomesh(TerrainArgs(files, out.path()), inputs.path()).exit_status, 0);
  EXPECT_EQ(StagedTemporaries(out.path()), NO_NAMES);
  for (const std::string& name : TERRAIN_FILES) EXPECT_EQ(ReadBytes(out / name), ReadBytes(reference / name)) << name;
}

// The terrain files are outputs like any other: one that is an input is
// refused before anything is read.
TEST(TerrainFailure, TerrainFileThatIsAnInputIsRefused) {
  TTempDir inputs;
  const TLevelFiles files = testsupport::WriteSevenByThreeLevel(inputs.path());
  // The heightmap named like the grid the export would write beside it.
  ASSERT_EQ(rename(files.hmp.c_str(), (inputs / "level.r16").c_str()), 0);
  const auto run = RunVomesh({"--terrain", inputs.path(), inputs / "level.r16", files.bank, files.map}, inputs.path());
  EXPECT_EQ(run.exit_status, EXIT_USAGE);
  EXPECT_EQ(run.err.rfind("vomesh: the terrain file '" + (inputs / "level.r16") + "' is the input file", 0), 0u)
      << run.err;
  EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace vomesh
