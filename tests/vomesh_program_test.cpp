// The real program end to end: its answer to every kind of command line
// (help, version, refusals, the usage stop, the outputs an accepted one
// makes), progress lines, the fatal error report on standard output with its
// line on standard error, and the exit statuses. The parsing of the command
// line as a unit is in command_line_test.cpp, faults of the surroundings in
// fault_injection_test.cpp, the replacement of earlier outputs in
// output_replacement_test.cpp.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "level_files.hpp"
#include "support/crlf_lines.hpp"
#include "support/exported_files.hpp"
#include "support/level_fixtures.hpp"
#include "support/output_state.hpp"
#include "support/test_support.hpp"

namespace {

using levelfiles::THeightmapContents;
using testsupport::EndedFatally;
using testsupport::FileExists;
using testsupport::NamesIn;
using testsupport::NO_NAMES;
using testsupport::OUTPUT_NAMES;
using testsupport::ProgramArgs;
using testsupport::ReadText;
using testsupport::RunVomesh;
using testsupport::TLevelFiles;
using testsupport::TRunOptions;
using testsupport::TTempDir;

const char* const PROGRESS_7_BY_3 = "world loaded\r\ntile size: 7x3\r\nworld exported\r\n";

// What a refused command line prints after its reason.
const std::string USAGE = vomesh::UsageLine() + "\n";

// The program's answer to each kind of command line, run in an empty
// folder: help and version on standard output; a refusal on standard error
// with the usage line, exit status 2; fewer than three file names the usage
// stop on standard output, exit status 0; none of them reads or writes a
// file. An accepted command line converts the 7 x 3 level and leaves only
// the outputs it chose.
TEST(VomeshProgram, AnswersItsCommandLine) {
  TTempDir inputs;
  const std::vector<std::string> level = ProgramArgs(testsupport::WriteSevenByThreeLevel(inputs.path()));
  // `front`, then the level's three names; the names, then `back`.
  auto with = [&](std::vector<std::string> front) { return testsupport::Joined(std::move(front), level); };
  auto after = [&](const std::vector<std::string>& back) { return testsupport::Joined(level, back); };
  std::string help;
  for (const std::string& line : vomesh::HelpLines()) help += line + "\r\n";
  const std::string not_enough = "not enough files specified\r\nusage: vomesh hmp text tex\r\n";
  struct TCase {
    const char* what;
    std::vector<std::string> args;
    int exit_status;
    std::string out, err;
    std::vector<std::string> made;  // the names the run leaves in its folder
  };
  const std::vector<TCase> cases = {
      {"--help", {"--help"}, 0, help, "", {}},
      {"-h before the names", with({"-h"}), 0, help, "", {}},
      {"--version", {"--version"}, 0, "vomesh " VOMESH_VERSION "\r\n", "", {}},
      {"unknown option", with({"--obj"}), 2, "", "vomesh: unknown option '--obj'\n" + USAGE, {}},
      {"an option twice",
       with({"--glb", "a.glb", "--glb", "b.glb"}),
       2,
       "",
       "vomesh: option --glb given twice\n" + USAGE,
       {}},
      {"--glb after the names",
       after({"--glb", "out.glb"}),
       2,
       "",
       "vomesh: option '--glb' after the file names; options come first\n" + USAGE,
       {}},
      {"--quantize without --glb", with({"--quantize"}), 2, "", "vomesh: option --quantize needs --glb\n" + USAGE, {}},
      {"no names", {}, 0, not_enough, "", {}},
      {"one name", {"a.hmp"}, 0, not_enough, "", {}},
      {"two names", {"a.hmp", "b.bank"}, 0, not_enough, "", {}},
      {"--glb without names", {"--glb", "a.glb"}, 0, not_enough, "", {}},
      {"--glb and two names", {"--glb", "a.glb", "x.hmp", "y.bank"}, 0, not_enough, "", {}},
      {"-- and one name", {"--", "x.hmp"}, 0, not_enough, "", {}},
      {"--help in the second name's place", {"x.hmp", "--help"}, 0, not_enough, "", {}},
      {"-- alone", with({"--"}), 0, PROGRESS_7_BY_3, "", {"heightmap.obj", "heightmap.obj.mtl", "level_tex.pnm"}},
      {"--glb FILE", with({"--glb", "a.glb"}), 0, PROGRESS_7_BY_3, "", {"a.glb"}},
      {"--glb=FILE", with({"--glb=b.glb"}), 0, PROGRESS_7_BY_3, "", {"b.glb"}},
      {"-- before the files", with({"--glb", "c.glb", "--"}), 0, PROGRESS_7_BY_3, "", {"c.glb"}},
      {"--glb naming the current folder", with({"--glb", "."}), 0, PROGRESS_7_BY_3, "", {"level.glb"}},
      {"--terrain into the current folder",
       with({"--terrain", "."}),
       0,
       PROGRESS_7_BY_3,
       "",
       {"level.cells.png", "level.colors.png", "level.height.png", "level.r16", "level.terrain.json", "level.unity.r16",
        "level.unreal.png"}},
      {"--glb with --terrain",
       with({"--glb", "a.glb", "--terrain", "."}),
       2,
       "",
       "vomesh: options --glb and --terrain exclude each other\n" + USAGE,
       {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TTempDir dir;
    const auto run = RunVomesh(c.args, dir.path());
    EXPECT_EQ(run.exit_status, c.exit_status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(NamesIn(dir.path()), c.made);
  }
}

// After "--", a name that begins with a dash is a file name.
TEST(VomeshProgram, DoubleDashLetsAFileNameBeginWithADash) {
  TTempDir dir;
  const TLevelFiles files = testsupport::WriteSevenByThreeLevel(dir.path());
  std::filesystem::rename(files.hmp, dir / "-level.hmp");
  const auto run = RunVomesh({"--glb", "level.glb", "--", "-level.hmp", files.bank, files.map}, dir.path());
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_TRUE(testsupport::FileExists(dir / "level.glb"));
}

// A GLB that would replace an input is refused before anything is read,
// whether it names the input, a symbolic link to it or a hard link; a
// folder that would receive a GLB of the heightmap's name is checked the
// same way.
TEST(VomeshProgram, GlbThatIsAnInputIsRefused) {
  struct TCase {
    const char* what;
    int input;         // 0 heightmap, 1 bank, 2 map
    const char* link;  // "", "symbolic" or "hard"
  };
  std::vector<TCase> cases;
  for (int input = 0; input < 3; ++input) {
    for (const char* link : {"", "symbolic", "hard"}) cases.push_back({"", input, link});
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.input) + " " + c.link);
    TTempDir dir;
    const TLevelFiles files = testsupport::WriteSevenByThreeLevel(dir.path());
    const std::vector<std::string> inputs = ProgramArgs(files);
    std::string glb = inputs[c.input];
    if (std::string(c.link) == "symbolic") {
      glb = dir / "link.glb";
      std::filesystem::create_symlink(inputs[c.input], glb);
    } else if (std::string(c.link) == "hard") {
      glb = dir / "link.glb";
      std::filesystem::create_hard_link(inputs[c.input], glb);
    }
    std::vector<std::string> before;
    for (const std::string& input : inputs) before.push_back(ReadText(input));
    const auto names_before = NamesIn(dir.path());

    std::vector<std::string> args = {"--glb", glb};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const auto run = RunVomesh(args, dir.path());
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "vomesh: the GLB '" + glb + "' is the input file '" + inputs[c.input] +
                           "'; it would be replaced\n" + USAGE);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadText(inputs[i]), before[i]) << inputs[i];
    EXPECT_EQ(NamesIn(dir.path()), names_before);
  }

  // --glb naming the heightmap's own folder: the GLB would be the heightmap
  // itself where the heightmap is called "<name>.glb".
  TTempDir dir;
  const TLevelFiles files = testsupport::WriteSevenByThreeLevel(dir.path());
  std::filesystem::rename(files.hmp, dir / "level.glb");
  const std::string before = ReadText(dir / "level.glb");
  const auto run = RunVomesh({"--glb", dir.path(), dir / "level.glb", files.bank, files.map}, dir.path());
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(ReadText(dir / "level.glb"), before);
}

TEST(VomeshProgram, CompleteRunPrintsThreeLinesAndWritesThreeFiles) {
  TTempDir inputs, dir, dir4;
  auto files = testsupport::WriteSevenByThreeLevel(inputs.path());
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

// An input that is a pipe converts as the same bytes in a file: each of the
// three inputs, and all three at once, given as bash's <(cat file) or as a
// FIFO (mkfifo) that a cat in the background fills.
TEST(VomeshProgram, PipedInputsConvertAsTheirFiles) {
  enum TGiven { AS_FILE, AS_PIPE, AS_FIFO };
  struct TCase {
    const char* what;
    TGiven given[3];  // heightmap, bank, map
  } cases[] = {
      {"heightmap piped", {AS_PIPE, AS_FILE, AS_FILE}}, {"bank piped", {AS_FILE, AS_PIPE, AS_FILE}},
      {"map piped", {AS_FILE, AS_FILE, AS_PIPE}},       {"all three piped", {AS_PIPE, AS_PIPE, AS_PIPE}},
      {"bank a FIFO", {AS_FILE, AS_FIFO, AS_FILE}},     {"all three FIFOs", {AS_FIFO, AS_FIFO, AS_FIFO}},
  };
  TTempDir inputs, from_files;
  const auto files = testsupport::WriteSevenByThreeLevel(inputs.path());
  const auto args = testsupport::ProgramArgs(files);
  ASSERT_EQ(RunVomesh(args, from_files.path()).exit_status, 0);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TTempDir dir, fifos;
    std::string script, command = "exec \"$0\"";
    for (int i = 0; i < 3; ++i) {
      const std::string arg = "\"$" + std::to_string(i + 1) + "\"";
      if (c.given[i] == AS_PIPE) {
        command += " <(cat " + arg + ")";
      } else if (c.given[i] == AS_FIFO) {
        const std::string fifo = fifos / ("input" + std::to_string(i));
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        script += "cat " + arg + " > '" + fifo + "' & ";
        command += " '" + fifo + "'";
      } else {
        command += " " + arg;
      }
    }
    const auto run = testsupport::RunProgram(
        "/bin/bash", {"-c", script + command, VOMESH_BINARY, args[0], args[1], args[2]}, dir.path());
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_EQ(run.out, PROGRESS_7_BY_3);
    for (const char* name : OUTPUT_NAMES) EXPECT_EQ(ReadText(from_files / name), ReadText(dir / name)) << name;
  }
}

// A bank stream holds every record up to the highest texture number that
// the map names, even past the entries a tile can reach: over a map that
// names texture 69,999, a piped bank ends as its file does, whether it holds
// that record, a partial record more, or falls one record short; /dev/zero
// as that bank is refused past the records that the map names.
TEST(VomeshProgram, PipedBankReachesTheHighestTextureTheMapNames) {
  constexpr std::int32_t HIGHEST = 69999;
  struct TCase {
    const char* what;
    std::int64_t records;
    std::int64_t trailing;  // bytes of a partial record after them
    const char* detail;     // the failure of both runs, or null where both convert
  };
  const TCase cases[] = {
      {"up to the highest named record", HIGHEST + 1, 0, nullptr},
      {"and a partial record", HIGHEST + 1, 2095, nullptr},
      {"one record short", HIGHEST, 0,
       "cell (1, 0) uses map entry 1, which names texture 69999, but the texture bank has 69999 textures"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TTempDir inputs, from_file, from_pipe;
    const TLevelFiles files = testsupport::WriteLevel(inputs.path(), testsupport::DistinctCellsLevel(2, 1, 2),
                                                      testsupport::Textures(1), {0, HIGHEST});
    // Record HIGHEST is a texture of its own; the records between are zeros.
    std::filesystem::resize_file(files.bank, c.records * levelfiles::BANK_RECORD_BYTES + c.trailing);
    if (c.records > HIGHEST) {
      const std::vector<std::uint8_t> record = levelfiles::EncodeBank({testsupport::DistinctTexture(1)});
      std::fstream bank(files.bank, std::ios::binary | std::ios::in | std::ios::out);
      bank.seekp(std::int64_t{HIGHEST} * levelfiles::BANK_RECORD_BYTES);
      bank.write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
      ASSERT_TRUE(bank.good());
    }
    const auto file_run = RunVomesh(ProgramArgs(files), from_file.path());
    const auto pipe_run = testsupport::RunProgram(
        "/bin/bash", {"-c", "exec \"$0\" \"$1\" <(cat \"$2\") \"$3\"", VOMESH_BINARY, files.hmp, files.bank, files.map},
        from_pipe.path());
    if (c.detail != nullptr) {
      for (const auto& run : {file_run, pipe_run})
        EXPECT_TRUE(EndedFatally(run, "EInOutError: Invalid input", c.detail));
      EXPECT_EQ(NamesIn(from_pipe.path()), NO_NAMES);
      EXPECT_EQ(NamesIn(from_file.path()), NO_NAMES);
      continue;
    }
    EXPECT_EQ(file_run.exit_status, 0) << file_run.out << file_run.err;
    EXPECT_EQ(pipe_run.exit_status, 0) << pipe_run.out << pipe_run.err;
    EXPECT_EQ(pipe_run.out, file_run.out);
    EXPECT_EQ(pipe_run.err, "");
    for (const char* name : OUTPUT_NAMES) EXPECT_EQ(ReadText(from_pipe / name), ReadText(from_file / name)) << name;
  }

  TTempDir inputs, dir;
  const TLevelFiles files = testsupport::WriteLevel(inputs.path(), testsupport::DistinctCellsLevel(2, 1, 2),
                                                    testsupport::Textures(1), {0, HIGHEST});
  const auto before = testsupport::ExportEarlierLevel(dir.path());
  const auto run = RunVomesh({files.hmp, "/dev/zero", files.map}, dir.path());
  EXPECT_TRUE(testsupport::FailedRunChangedNothing(
      run, "EInOutError: Invalid input",
      "the texture bank '/dev/zero' is a stream that goes on past the 146722095 bytes that it can use", dir.path(),
      before));
}

// A stream that goes on past what its reader can use (/dev/zero) is refused
// while loading, before any output is touched.
TEST(VomeshProgram, EndlessStreamInputIsRefused) {
  struct TCase {
    int input;
    const char* detail;
  };
  const TCase cases[] = {
      {0, "the heightmap '/dev/zero' is a stream that goes on past the 40 bytes that it can use"},
      {1, "the texture bank '/dev/zero' is a stream that goes on past the 137365551 bytes that it can use"},
      {2, "the texture index map '/dev/zero' is a stream that goes on past the 262151 bytes that it can use"},
  };
  TTempDir inputs, dir;
  const auto files = testsupport::WriteSevenByThreeLevel(inputs.path());
  const auto before = testsupport::ExportEarlierLevel(dir.path());
  for (const TCase& c : cases) {
    auto args = testsupport::ProgramArgs(files);
    args[static_cast<std::size_t>(c.input)] = "/dev/zero";
    const auto run = RunVomesh(args, dir.path());
    EXPECT_TRUE(testsupport::FailedRunChangedNothing(run, "EInOutError: Invalid input", c.detail, dir.path(), before));
  }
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
      {"heightmap cut in the header", [](auto& f) { testsupport::WriteText(f.hmp, ReadText(f.hmp).substr(0, 30)); },
       "EInOutError: Read past end of file",
       [](const TLevelFiles& f) { return "reading '" + f.hmp + "': Read past end of file"; }},
      {"map of three bytes", [](auto& f) { testsupport::WriteText(f.map, "abc"); }, "ERangeError: Range check error",
       [](const TLevelFiles& f) { return "reading '" + f.map + "', which holds no whole entry"; }},
      // The folder opens; reading it fails, with the system's reason.
      {"a folder as the bank",
       [](auto& f) {
         f.bank += ".d";
         std::filesystem::create_directory(f.bank);
       },
       "EInOutError: Access denied",
       [](const TLevelFiles& f) { return "reading '" + f.bank + "': Access denied (Is a directory)"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TTempDir dir;
    auto files = testsupport::WriteLevel(dir.path(), testsupport::DistinctCellsLevel(2, 2, 2),
                                         testsupport::TwoTextures(), {0, 1});
    c.spoil(files);
    auto run = RunVomesh(testsupport::ProgramArgs(files), dir.path());
    EXPECT_TRUE(EndedFatally(run, c.class_and_message, c.detail(files)));
    EXPECT_EQ(run.out.rfind("An unhandled exception", 0), 0u) << run.out;
    for (const char* name : OUTPUT_NAMES) EXPECT_FALSE(FileExists(dir / name)) << name;
  }
}

TEST(VomeshProgram, InvalidIndexEndsAfterLoadingWithNoOutput) {
  TTempDir dir;
  auto files =
      testsupport::WriteLevel(dir.path(), testsupport::DistinctCellsLevel(7, 3, 2), testsupport::TwoTextures(), {0, 2});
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
  auto files = testsupport::WriteLevel(inputs.path(), testsupport::DistinctCellsLevel(3, 2, 2),
                                       testsupport::TwoTextures(), {0, 1});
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
