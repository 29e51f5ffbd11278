// The real program end to end: usage stop, progress lines, the fatal error
// report on standard output with its line on standard error, and the exit
// statuses. Faults of the surroundings are in fault_injection_test.cpp, the
// replacement of earlier outputs in output_replacement_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "level_files.hpp"
#include "support/crlf_lines.hpp"
#include "support/exported_files.hpp"
#include "support/level_fixtures.hpp"
#include "support/test_support.hpp"

namespace {

using levelfiles::THeightmapContents;
using testsupport::EndedFatally;
using testsupport::FileExists;
using testsupport::OUTPUT_NAMES;
using testsupport::ReadText;
using testsupport::RunVomesh;
using testsupport::TRunOptions;
using testsupport::TTempDir;

const std::vector<std::string> NO_NAMES;

const char* const PROGRESS_7_BY_3 = "world loaded\r\ntile size: 7x3\r\nworld exported\r\n";

TEST(VomeshProgram, FewerThanThreeArgumentsShowUsageAndTouchNothing) {
  const std::vector<std::vector<std::string>> arg_lists = {{}, {"a.hmp"}, {"a.hmp", "b.bank"}};
  for (const auto& args : arg_lists) {
    TTempDir dir;
    auto run = RunVomesh(args, dir.path());
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, "not enough files specified\r\nusage: vomesh hmp text tex\r\n");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

TEST(VomeshProgram, CompleteRunPrintsThreeLinesAndWritesThreeFiles) {
  TTempDir inputs, dir, dir4;
  auto files = testsupport::WriteLevel(inputs.path(), testsupport::DistinctCellsLevel(7, 3, 2), testsupport::TwoTextures(), {0, 1});
  auto run = RunVomesh(testsupport::ProgramArgs(files), dir.path());
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, PROGRESS_7_BY_3);
  EXPECT_EQ(run.err, "");
  for (const char* name : OUTPUT_NAMES) EXPECT_TRUE(FileExists(dir / name)) << name;
  EXPECT_EQ(testsupport::ReadBytes(dir / "level_tex.pnm").size(), 15u + 21u * 12288u);
  EXPECT_EQ(testsupport::StagedTemporaries(dir.path()), NO_NAMES);

  // Arguments after the third change nothing.
  auto args = testsupport::ProgramArgs(files);
  args.push_back("--fourth");
  args.push_back("fifth");
  auto run4 = RunVomesh(args, dir4.path());
  EXPECT_EQ(run4.exit_status, 0);
  EXPECT_EQ(run4.out, PROGRESS_7_BY_3);
  for (const char* name : OUTPUT_NAMES) EXPECT_EQ(ReadText(dir / name), ReadText(dir4 / name)) << name;
}

TEST(VomeshProgram, EmptyLevelReportsZeroSize) {
  TTempDir dir;
  THeightmapContents empty;
  auto files = testsupport::WriteLevel(dir.path(), empty, {}, {});
  auto run = RunVomesh(testsupport::ProgramArgs(files), dir.path());
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, "world loaded\r\ntile size: 0x0\r\nworld exported\r\n");
}

TEST(VomeshProgram, LoadingFailuresPrintNoProgressLine) {
  using testsupport::TLevelFiles;
  struct TCase {
    const char* what;
    std::function<void(TLevelFiles&)> spoil;
    std::string class_and_message;
    std::function<std::string(const TLevelFiles&)> detail;
  } cases[] = {
      {"missing bank", [](auto& f) { f.bank += ".missing"; }, "EInOutError: File not found",
       [](const TLevelFiles& f) { return "cannot open '" + f.bank + "' for reading: File not found"; }},
      {"missing map", [](auto& f) { f.map += ".missing"; }, "EInOutError: File not found",
       [](const TLevelFiles& f) { return "cannot open '" + f.map + "' for reading: File not found"; }},
      {"heightmap cut in the header",
       [](auto& f) { testsupport::WriteText(f.hmp, ReadText(f.hmp).substr(0, 30)); },
       "EInOutError: Read past end of file",
       [](const TLevelFiles& f) { return "reading '" + f.hmp + "': Read past end of file"; }},
      {"map of three bytes", [](auto& f) { testsupport::WriteText(f.map, "abc"); }, "ERangeError: Range check error",
       [](const TLevelFiles& f) { return "reading '" + f.map + "', which holds no whole entry: Range check error"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TTempDir dir;
    auto files = testsupport::WriteLevel(dir.path(), testsupport::DistinctCellsLevel(2, 2, 2), testsupport::TwoTextures(), {0, 1});
    c.spoil(files);
    auto run = RunVomesh(testsupport::ProgramArgs(files), dir.path());
    EXPECT_TRUE(EndedFatally(run, c.class_and_message, c.detail(files)));
    EXPECT_EQ(run.out.rfind("An unhandled exception", 0), 0u) << run.out;
    for (const char* name : OUTPUT_NAMES) EXPECT_FALSE(FileExists(dir / name)) << name;
  }
}

TEST(VomeshProgram, InvalidIndexEndsAfterLoadingWithNoOutput) {
  TTempDir dir;
  auto files = testsupport::WriteLevel(dir.path(), testsupport::DistinctCellsLevel(7, 3, 2), testsupport::TwoTextures(), {0, 2});
  auto run = RunVomesh(testsupport::ProgramArgs(files), dir.path());
  // Cell (1, 0) is the first whose tile names map entry 1.
  EXPECT_TRUE(EndedFatally(run, "EInOutError: Invalid input",
                           "cell (1, 0) uses map entry 1, which names texture 2, but the texture bank has 2 textures"));
  EXPECT_EQ(run.out.rfind("world loaded\r\ntile size: 7x3\r\nAn unhandled exception", 0), 0u) << run.out;
  for (const char* name : OUTPUT_NAMES) EXPECT_FALSE(FileExists(dir / name)) << name;
  EXPECT_EQ(testsupport::StagedTemporaries(dir.path()), NO_NAMES);
}

// Nothing the program writes depends on the locale; a locale with a decimal
// comma is built for the test where the system can.
TEST(VomeshProgram, OutputDoesNotDependOnTheLocale) {
  TTempDir locales, inputs, plain, german;
  if (!testsupport::BuildDecimalCommaLocale(locales.path())) GTEST_SKIP() << "cannot build a de_DE locale here";
  auto files = testsupport::WriteLevel(inputs.path(), testsupport::DistinctCellsLevel(3, 2, 2), testsupport::TwoTextures(), {0, 1});
  TRunOptions options;
  options.environment = {"LOCPATH=" + locales.path(), "LC_ALL=de_DE.UTF-8"};
  auto run_plain = RunVomesh(testsupport::ProgramArgs(files), plain.path());
  auto run_german = RunVomesh(testsupport::ProgramArgs(files), german.path(), options);
  EXPECT_EQ(run_german.exit_status, 0);
  EXPECT_EQ(run_german.out, run_plain.out);
  for (const char* name : OUTPUT_NAMES) EXPECT_EQ(ReadText(german / name), ReadText(plain / name)) << name;
}

// A generated level of a few thousand cells: every output agrees with the
// level's size, and every line of the OBJ file has its fixed width.
TEST(VomeshProgram, GeneratedLevelOutputsAreConsistent) {
  const int width = 64, height = 48;
  TTempDir dir;
  auto made = testsupport::RunProgram(MAKE_LEVEL_BINARY, {std::to_string(width), std::to_string(height), "11", "."},
                                      dir.path());
  ASSERT_EQ(made.exit_status, 0) << made.err;
  auto run = RunVomesh({"level.hmp", "level.bank", "level.texmap"}, dir.path());
  ASSERT_EQ(run.exit_status, 0) << run.out;
  EXPECT_EQ(run.out, "world loaded\r\ntile size: 64x48\r\nworld exported\r\n");
  // Sizes, counts of v, vt and f lines, face numbers within the vertices.
  EXPECT_EQ(testsupport::ExportedFilesProblem(dir.path(), width, height), "");

  const std::string obj = ReadText(dir / "heightmap.obj");
  testsupport::TCrLfLines lines(obj);
  std::string_view line;
  std::int64_t v = 0, vt = 0, wrong_width = 0;
  while (lines.Next(line)) {
    if (line.substr(0, 2) == "v ") {
      ++v;
      if (line.size() != 34) ++wrong_width;
    } else if (line.substr(0, 3) == "vt ") {
      ++vt;
      if (line.size() != 24) ++wrong_width;
    }
  }
  EXPECT_FALSE(lines.Broken());
  EXPECT_EQ(v, std::int64_t{width} * 4 * height * 4);
  EXPECT_EQ(vt, v);
  EXPECT_EQ(wrong_width, 0);
}

}  // namespace
