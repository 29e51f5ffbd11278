// The real program end to end: usage stop, progress lines, the fatal error
// report on standard output and the exit statuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "level_files.hpp"
#include "support/level_fixtures.hpp"
#include "support/test_support.hpp"

namespace {

using testsupport::FileExists;
using testsupport::RunVomesh;
using testsupport::TTempDir;

const char* const OUTPUTS[] = {"level_tex.pnm", "heightmap.obj", "heightmap.obj.mtl"};

bool FolderIsEmpty(const std::string& dir) { return std::filesystem::is_empty(dir); }

// The report's lines: the address line, the class and message, the place of
// the failure, callers, and the closing empty line.
void ExpectFatalReport(const std::string& out, const std::string& class_and_message) {
  static const std::regex REPORT(
      "An unhandled exception occurred at \\$[0-9A-F]{16}:\r\n"
      "([^\r\n]*)\r\n"
      "(  \\$[0-9A-F]{16}[^\r\n]*\r\n){1,17}"
      "\r\n$");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(out, match, REPORT)) << out;
  EXPECT_EQ(match[1].str(), class_and_message);
}

TEST(VomeshProgram, FewerThanThreeArgumentsShowUsageAndTouchNothing) {
  const std::vector<std::vector<std::string>> arg_lists = {{}, {"a.hmp"}, {"a.hmp", "b.bank"}};
  for (const auto& args : arg_lists) {
    TTempDir dir;
    auto run = RunVomesh(args, dir.path());
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, "not enough files specified\r\nusage: vomesh hmp text tex\r\n");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(FolderIsEmpty(dir.path()));
  }
}

TEST(VomeshProgram, MissingInputEndsWithTheReportAndNoOutput) {
  struct TCase {
    std::vector<std::string> args;
    std::string class_and_message;
  } cases[] = {
      {{"missing.hmp", "missing.bank", "missing.map"}, "EInOutError: File not found"},
      {{"", "b", "c"}, "EInOutError: File not found"},
      {{"no-folder/level.hmp", "b", "c"}, "EInOutError: Invalid filename"},
  };
  for (const auto& c : cases) {
    TTempDir dir;
    auto run = RunVomesh(c.args, dir.path());
    EXPECT_EQ(run.exit_status, 217);
    // No progress line before the report.
    EXPECT_EQ(run.out.rfind("An unhandled exception occurred at $", 0), 0u) << run.out;
    ExpectFatalReport(run.out, c.class_and_message);
    EXPECT_EQ(run.err, "");
    for (const char* name : OUTPUTS) EXPECT_FALSE(FileExists(dir / name)) << name;
  }
}

}  // namespace

namespace {

using levelfiles::THeightmapSpec;
using testsupport::ReadText;
using testsupport::TRunOptions;

std::vector<levelfiles::TTextureRecord> TwoTextures() {
  return {testsupport::DistinctTexture(0), testsupport::DistinctTexture(1)};
}

std::vector<std::string> Args(const testsupport::TLevelFiles& files) { return {files.hmp, files.bank, files.map}; }

const char* const PROGRESS_7_BY_3 = "world loaded\r\ntile size: 7x3\r\nworld exported\r\n";

TEST(VomeshProgram, CompleteRunPrintsThreeLinesAndWritesThreeFiles) {
  TTempDir inputs, dir, dir4;
  auto files = testsupport::WriteLevel(inputs.path(), testsupport::DistinctCellsLevel(7, 3, 2), TwoTextures(), {0, 1});
  auto run = RunVomesh(Args(files), dir.path());
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, PROGRESS_7_BY_3);
  EXPECT_EQ(run.err, "");
  for (const char* name : OUTPUTS) EXPECT_TRUE(FileExists(dir / name)) << name;
  EXPECT_EQ(testsupport::ReadBytes(dir / "level_tex.pnm").size(), 15u + 21u * 12288u);

  // Arguments after the third change nothing.
  auto args = Args(files);
  args.push_back("--fourth");
  args.push_back("fifth");
  auto run4 = RunVomesh(args, dir4.path());
  EXPECT_EQ(run4.exit_status, 0);
  EXPECT_EQ(run4.out, PROGRESS_7_BY_3);
  for (const char* name : OUTPUTS) EXPECT_EQ(ReadText(dir / name), ReadText(dir4 / name)) << name;
}

TEST(VomeshProgram, EmptyLevelReportsZeroSize) {
  TTempDir dir;
  THeightmapSpec empty;
  auto files = testsupport::WriteLevel(dir.path(), empty, {}, {});
  auto run = RunVomesh(Args(files), dir.path());
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, "world loaded\r\ntile size: 0x0\r\nworld exported\r\n");
}

TEST(VomeshProgram, LoadingFailuresPrintNoProgressLine) {
  struct TCase {
    const char* what;
    std::function<void(testsupport::TLevelFiles&)> spoil;
    std::string class_and_message;
  } cases[] = {
      {"missing bank", [](auto& f) { f.bank += ".missing"; }, "EInOutError: File not found"},
      {"missing map", [](auto& f) { f.map += ".missing"; }, "EInOutError: File not found"},
      {"heightmap cut in the header",
       [](auto& f) { testsupport::WriteText(f.hmp, ReadText(f.hmp).substr(0, 30)); },
       "EInOutError: Read past end of file"},
      {"map of three bytes", [](auto& f) { testsupport::WriteText(f.map, "abc"); }, "ERangeError: Range check error"},
  };
  for (const auto& c : cases) {
    TTempDir dir;
    auto files = testsupport::WriteLevel(dir.path(), testsupport::DistinctCellsLevel(2, 2, 2), TwoTextures(), {0, 1});
    c.spoil(files);
    auto run = RunVomesh(Args(files), dir.path());
    EXPECT_EQ(run.exit_status, 217) << c.what;
    EXPECT_EQ(run.out.rfind("An unhandled exception", 0), 0u) << c.what << ": " << run.out;
    ExpectFatalReport(run.out, c.class_and_message);
    for (const char* name : OUTPUTS) EXPECT_FALSE(FileExists(dir / name)) << c.what << ": " << name;
  }
}

TEST(VomeshProgram, InvalidIndexEndsAfterLoadingWithNoOutput) {
  TTempDir dir;
  auto files = testsupport::WriteLevel(dir.path(), testsupport::DistinctCellsLevel(7, 3, 2), TwoTextures(), {0, 2});
  auto run = RunVomesh(Args(files), dir.path());
  EXPECT_EQ(run.exit_status, 217);
  EXPECT_EQ(run.out.rfind("world loaded\r\ntile size: 7x3\r\nAn unhandled exception", 0), 0u) << run.out;
  ExpectFatalReport(run.out, "EInOutError: Invalid input");
  for (const char* name : OUTPUTS) EXPECT_FALSE(FileExists(dir / name)) << name;
}

// Each output in turn leads to a full disk: the ones before it are complete,
// none after it is created.
TEST(VomeshProgram, FullDiskStopsAtTheOutputThatFills) {
  for (int full = 0; full < 3; ++full) {
    TTempDir inputs, dir, reference;
    auto files = testsupport::WriteLevel(inputs.path(), testsupport::DistinctCellsLevel(7, 3, 2), TwoTextures(), {0, 1});
    ASSERT_EQ(RunVomesh(Args(files), reference.path()).exit_status, 0);
    ASSERT_EQ(symlink("/dev/full", (dir / OUTPUTS[full]).c_str()), 0);
    auto run = RunVomesh(Args(files), dir.path());
    EXPECT_EQ(run.exit_status, 217) << OUTPUTS[full];
    ExpectFatalReport(run.out, "EInOutError: Disk Full");
    for (int i = 0; i < full; ++i) EXPECT_EQ(ReadText(dir / OUTPUTS[i]), ReadText(reference / OUTPUTS[i]));
    for (int i = full + 1; i < 3; ++i) EXPECT_FALSE(FileExists(dir / OUTPUTS[i])) << OUTPUTS[i];
  }
}

TEST(VomeshProgram, UnwritableStandardOutputEndsWithTheFailureStatus) {
  TTempDir dir;
  auto files = testsupport::WriteLevel(dir.path(), testsupport::DistinctCellsLevel(2, 1, 2), TwoTextures(), {0, 1});
  TRunOptions to_full;
  to_full.stdout_path = "/dev/full";
  EXPECT_EQ(RunVomesh({}, dir.path(), to_full).exit_status, 217);
  EXPECT_EQ(RunVomesh(Args(files), dir.path(), to_full).exit_status, 217);
}

#ifndef VOMESH_SANITIZED_TESTS  // the sanitizers need more address space than any limit leaves
TEST(VomeshProgram, MemoryLimitsEndInTheOutOfMemoryReport) {
  TTempDir dir;
  TRunOptions limited;
  limited.address_space_limit = 512ull << 20;

  // 418 x 418 cells need a composite texture of 2.1 GB.
  THeightmapSpec big = testsupport::OneTileLevel(418, 418);
  auto files = testsupport::WriteLevel(dir.path(), big, TwoTextures(), {0});
  auto run = RunVomesh(Args(files), dir.path(), limited);
  EXPECT_EQ(run.exit_status, 217);
  EXPECT_EQ(run.out.rfind("world loaded\r\ntile size: 418x418\r\n", 0), 0u) << run.out;
  ExpectFatalReport(run.out, "EOutOfMemory: Out of memory");
  EXPECT_FALSE(FileExists(dir / "level_tex.pnm"));

  // A header that claims a 65535 x 65535 grid (8 GB) in a file of 40 bytes
  // is a short file, not a request for memory.
  THeightmapSpec claim;
  claim.width = 65535;
  claim.height = 65535;
  std::vector<std::uint8_t> header = levelfiles::EncodeHeightmap(claim);
  header.resize(40);
  levelfiles::WriteBytes(files.hmp, header);
  run = RunVomesh(Args(files), dir.path(), limited);
  EXPECT_EQ(run.exit_status, 217);
  ExpectFatalReport(run.out, "EInOutError: Read past end of file");
}
#endif

// Nothing the program writes depends on the locale; a locale with a decimal
// comma is built for the test where the system can.
TEST(VomeshProgram, OutputDoesNotDependOnTheLocale) {
  TTempDir locales, inputs, plain, german;
  if (!testsupport::BuildDecimalCommaLocale(locales.path())) GTEST_SKIP() << "cannot build a de_DE locale here";
  auto files = testsupport::WriteLevel(inputs.path(), testsupport::DistinctCellsLevel(3, 2, 2), TwoTextures(), {0, 1});
  TRunOptions options;
  options.environment = {"LOCPATH=" + locales.path(), "LC_ALL=de_DE.UTF-8"};
  auto run_plain = RunVomesh(Args(files), plain.path());
  auto run_german = RunVomesh(Args(files), german.path(), options);
  EXPECT_EQ(run_german.exit_status, 0);
  EXPECT_EQ(run_german.out, run_plain.out);
  for (const char* name : OUTPUTS) EXPECT_EQ(ReadText(german / name), ReadText(plain / name)) << name;
}

}  // namespace

namespace {

// A generated level of a few thousand cells: every output agrees with the
// level's size, and every face names existing vertices.
TEST(VomeshProgram, GeneratedLevelOutputsAreConsistent) {
  const int width = 64, height = 48;
  TTempDir dir;
  auto made = testsupport::RunProgram(MAKE_LEVEL_BINARY, {std::to_string(width), std::to_string(height), "11", "."},
                                      dir.path());
  ASSERT_EQ(made.exit_status, 0) << made.err;
  auto run = RunVomesh({"level.hmp", "level.bank", "level.texmap"}, dir.path());
  ASSERT_EQ(run.exit_status, 0) << run.out;
  EXPECT_EQ(run.out, "world loaded\r\ntile size: 64x48\r\nworld exported\r\n");

  const std::string header = "P6\n4096 3072\n255\n";
  auto pnm = testsupport::ReadBytes(dir / "level_tex.pnm");
  ASSERT_EQ(pnm.size(), header.size() + std::size_t(width) * height * 12288);
  EXPECT_EQ(std::string(pnm.begin(), pnm.begin() + static_cast<long>(header.size())), header);

  const std::int64_t columns = width * 4, rows = height * 4, vertices = columns * rows;
  const std::int64_t faces = 2 * (columns - 1) * (rows - 1);
  std::istringstream obj(testsupport::ReadText(dir / "heightmap.obj"));
  std::string line;
  std::int64_t v = 0, vt = 0, f = 0, other = 0, bad_ends = 0, out_of_range = 0;
  while (std::getline(obj, line)) {
    if (line.empty() || line.back() != '\r') ++bad_ends;
    if (!line.empty()) line.pop_back();
    if (line.rfind("v ", 0) == 0) {
      ++v;
      if (line.size() != 34) ++other;
    } else if (line.rfind("vt ", 0) == 0) {
      ++vt;
      if (line.size() != 24) ++other;
    } else if (line.rfind("f ", 0) == 0) {
      ++f;
      std::istringstream refs(line.substr(2));
      std::string ref;
      while (refs >> ref) {
        auto slash = ref.find('/');
        std::int64_t a = std::stoll(ref.substr(0, slash)), b = std::stoll(ref.substr(slash + 1));
        if (a != b || a < 1 || a > vertices) ++out_of_range;
      }
    } else if (line != "# TOVIK heightmap" && line != "mtllib heightmap.obj.mtl" && line != "usemtl default") {
      ++other;
    }
  }
  EXPECT_EQ(v, vertices);
  EXPECT_EQ(vt, vertices);
  EXPECT_EQ(f, faces);
  EXPECT_EQ(other, 0);
  EXPECT_EQ(bad_ends, 0);
  EXPECT_EQ(out_of_range, 0);
}

}  // namespace
