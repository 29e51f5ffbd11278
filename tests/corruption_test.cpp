// Corrupted levels: a generated level cut short inside every field and record
// of its three files, and changed by seeded random byte flips. Whatever the
// bytes, a run ends either with the three outputs of the level's size or with
// the fatal error report and a line on standard error that names the file or
// the cell at fault (and then with no output at all and no staged temporary:
// every check on the input comes before the first output file), never by a
// signal, and its input files stay as they were.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "level_files.hpp"
#include "support/exported_files.hpp"
#include "support/test_support.hpp"
#include "tovik_world.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::FileExists;
using testsupport::FileHash;
using testsupport::OUTPUT_NAMES;
using testsupport::ReadBytes;
using testsupport::StagedTemporaries;
using testsupport::TTempDir;

enum TInput { HMP, BANK, MAP };
const char* const INPUT_NAMES[3] = {"level.hmp", "level.bank", "level.texmap"};

const std::string COMPLETE = "";  // an allowed outcome: the run completes
const std::string READ_PAST_END = "EInOutError: Read past end of file";
const std::string INVALID_INPUT = "EInOutError: Invalid input";
const std::string RANGE_ERROR = "ERangeError: Range check error";
const std::string NEGATIVE_SEEK = "EInOutError: Unknown Run-Time error : 022";

using TOutcomes = std::set<std::string>;

std::uint32_t Word(const Bytes& bytes, std::size_t at) {
  return bytes.size() >= at + 2 ? bytes[at] | (bytes[at + 1] << 8) : 0;
}

std::int64_t LongInt(const Bytes& bytes, std::size_t at) {
  return static_cast<std::int32_t>(Word(bytes, at) | (Word(bytes, at + 2) << 16));
}

// The line on standard error that goes with a report line; `paths` are the
// run's heightmap, bank and map. Invalid input names a cell and the table it
// points outside of.
::testing::AssertionResult IsDiagnosticFor(const std::string& err, const std::string& report_line,
                                           const std::array<std::string, 3>& paths) {
  static const std::regex INVALID_INPUT_LINE(
      "vomesh: cell \\([0-9]+, [0-9]+\\) "
      "(names tile [0-9]+, but the tile table has [0-9]+ tiles"
      "|names map entry [0-9]+, but the texture index map has no entries"
      "|uses map entry [0-9]+, which names texture -?[0-9]+, but the texture bank has [0-9]+ textures)\n");
  std::string expected;
  if (report_line == READ_PAST_END) expected = "vomesh: reading '" + paths[HMP] + "': Read past end of file\n";
  if (report_line == NEGATIVE_SEEK)
    expected = "vomesh: seeking in '" + paths[HMP] + "': Unknown Run-Time error : 022\n";
  if (report_line == RANGE_ERROR) {
    expected = "vomesh: reading '" + paths[MAP] + "', which holds no whole entry\n";
  }
  const bool fits = report_line == INVALID_INPUT ? std::regex_match(err, INVALID_INPUT_LINE) : err == expected;
  if (fits) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "standard error holds '" << err << "' after '" << report_line << "'";
}

std::string Progress(std::uint32_t width, std::uint32_t height) {
  return "world loaded\r\ntile size: " + std::to_string(width) + "x" + std::to_string(height) + "\r\n";
}

// Builds a level of 5 x 3 cells with the level generator once per test and
// keeps its three files in memory; each run writes its own variant of them.
class Corruption : public ::testing::Test {
 protected:
  void SetUp() override {
    auto run = testsupport::RunProgram(MAKE_LEVEL_BINARY, {"5", "3", "17", "level"}, made.path());
    ASSERT_EQ(run.exit_status, 0) << run.err;
    for (int f = 0; f < 3; ++f) original[f] = ReadBytes(made / ("level/" + std::string(INPUT_NAMES[f])));
    ASSERT_EQ(Word(original[HMP], 36), 5u);
    ASSERT_EQ(Word(original[HMP], 38), 3u);
  }

  // Writes the original files into `dir`, file `changed` replaced by `bytes`.
  std::array<std::string, 3> WriteInputs(const std::string& dir, TInput changed, const Bytes& bytes) {
    std::array<std::string, 3> paths;
    for (int f = 0; f < 3; ++f) {
      paths[f] = dir + "/" + INPUT_NAMES[f];
      levelfiles::WriteBytes(paths[f], f == changed ? bytes : original[f]);
    }
    return paths;
  }

  // Runs the real program over the inputs (`changed` replaced by `bytes`)
  // and checks how it ended. `allowed` holds the report lines that may end
  // the run, COMPLETE for a complete run.
  void ExpectCleanEnd(TInput changed, const Bytes& bytes, const TOutcomes& allowed, const std::string& what) {
    SCOPED_TRACE(what);
    TTempDir inputs, out;
    auto paths = WriteInputs(inputs.path(), changed, bytes);
    std::uint64_t before[3];
    for (int f = 0; f < 3; ++f) before[f] = FileHash(paths[f]);

    auto run = testsupport::RunVomesh({paths[0], paths[1], paths[2]}, out.path());
    EXPECT_EQ(run.signal, 0);
    const std::uint32_t width = Word(changed == HMP ? bytes : original[HMP], 36);
    const std::uint32_t height = Word(changed == HMP ? bytes : original[HMP], 38);
    if (run.exit_status == 0) {
      EXPECT_TRUE(allowed.count(COMPLETE)) << "the run completed";
      EXPECT_EQ(run.out, Progress(width, height) + "world exported\r\n");
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(testsupport::ExportedFilesProblem(out.path(), width, height), "");
    } else {
      EXPECT_EQ(run.exit_status, 217);
      auto line = testsupport::FatalReportLine(run.out);
      ASSERT_TRUE(line.has_value()) << "no well-formed report in:\n" << run.out;
      EXPECT_TRUE(allowed.count(*line)) << *line;
      EXPECT_TRUE(IsDiagnosticFor(run.err, *line, paths));
      // The report follows either nothing or the two lines after loading.
      const std::string before_report = run.out.substr(0, run.out.find("An unhandled exception"));
      EXPECT_TRUE(before_report.empty() || before_report == Progress(width, height)) << before_report;
      for (const char* name : OUTPUT_NAMES) EXPECT_FALSE(FileExists(out / name)) << name;
    }
    EXPECT_EQ(StagedTemporaries(out.path()), std::vector<std::string>());
    for (int f = 0; f < 3; ++f) EXPECT_EQ(FileHash(paths[f]), before[f]) << INPUT_NAMES[f] << " changed";
  }

  struct TCut {
    std::string what;
    std::size_t length;
    TOutcomes allowed;
  };

  void ExpectCleanEnds(TInput file, const std::vector<TCut>& cuts) {
    for (const auto& cut : cuts) {
      ASSERT_LT(cut.length, original[file].size()) << cut.what;
      Bytes cut_bytes(original[file].begin(), original[file].begin() + static_cast<std::ptrdiff_t>(cut.length));
      ExpectCleanEnd(file, cut_bytes, cut.allowed,
                     std::string(INPUT_NAMES[file]) + " cut to " + std::to_string(cut.length) + " bytes, " + cut.what);
    }
  }

  TTempDir made;
  Bytes original[3];
};

// Changes 1 to 4 bytes at random places to random other values.
Bytes Flipped(const Bytes& bytes, std::mt19937_64& random) {
  Bytes changed = bytes;
  int flips = 1 + static_cast<int>(random() % 4);
  for (int i = 0; i < flips; ++i) {
    std::size_t at = static_cast<std::size_t>(random() % changed.size());
    changed[at] ^= static_cast<std::uint8_t>(1 + random() % 255);
  }
  return changed;
}

int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// ---------------------------------------------------------------- truncations

TEST_F(Corruption, HeightmapCutAnywhereIsReadPastEnd) {
  const Bytes& hmp = original[HMP];
  const std::size_t grid_end = 40 + 2 * 5 * 3;
  const std::size_t tile_offset = static_cast<std::size_t>(LongInt(hmp, 28));
  const std::size_t tiles = Word(hmp, 24);
  ASSERT_EQ(hmp.size(), tile_offset + 30 * tiles) << "the generator puts the tile table last";
  const TOutcomes short_file = {READ_PAST_END};
  std::vector<TCut> cuts = {
      {"empty file", 0, short_file},
      {"inside bytes 0-15", 8, short_file},
      {"inside bytes 16-19", 18, short_file},
      {"inside bytes 20-23", 22, short_file},
      {"inside the tile count", 25, short_file},
      {"inside bytes 26-27", 27, short_file},
      {"inside the tile offset", 30, short_file},
      {"inside bytes 32-35", 34, short_file},
      {"inside the width", 37, short_file},
      {"inside the height", 39, short_file},
      {"header only", 40, short_file},
      {"inside the first cell", 41, short_file},
      {"inside the grid", 40 + 15, short_file},
      {"inside the last cell", grid_end - 1, short_file},
  };
  if (tile_offset > grid_end) cuts.push_back({"between grid and tiles", tile_offset - 1, short_file});
  // Every tile record, each cut at another of its bytes.
  for (std::size_t i = 0; i < tiles; ++i) {
    cuts.push_back({"inside tile " + std::to_string(i), tile_offset + 30 * i + 1 + (i * 7) % 29, short_file});
  }
  ExpectCleanEnds(HMP, cuts);
}

TEST_F(Corruption, BankCutInsideAnyRecordLosesThatRecordOnly) {
  const std::size_t records = original[BANK].size() / levelfiles::BANK_RECORD_BYTES;
  ASSERT_GE(records, 2u);
  // A lost texture that a cell needs is invalid input; any other loss is
  // harmless. An empty bank leaves no texture at all.
  std::vector<TCut> cuts = {{"empty file", 0, {INVALID_INPUT}}};
  for (std::size_t k = 0; k < records; ++k) {
    const std::size_t start = k * levelfiles::BANK_RECORD_BYTES;
    const std::size_t inside = k + 1 == records ? levelfiles::BANK_INDEX_BYTES + 20 : 1000;  // last: in its palette
    cuts.push_back({"inside record " + std::to_string(k), start + inside,
                    k == 0 ? TOutcomes{INVALID_INPUT} : TOutcomes{COMPLETE, INVALID_INPUT}});
  }
  ExpectCleanEnds(BANK, cuts);
}

TEST_F(Corruption, MapCutShortKeepsTheWholeEntriesBeforeTheLast) {
  const std::size_t entries = original[MAP].size() / 4;
  // Under one entry the map's length is negative; one whole entry leaves an
  // empty map. With any entry left every reference resolves, since the
  // generator's entries all name bank textures and references beyond the
  // map fall back to entry 0.
  std::vector<TCut> cuts = {
      {"empty file", 0, {RANGE_ERROR}},
      {"inside entry 0", 1, {RANGE_ERROR}},
      {"inside entry 0", 3, {RANGE_ERROR}},
      {"one entry", 4, {INVALID_INPUT}},
  };
  for (std::size_t e = 1; e < entries; ++e) {
    cuts.push_back({"inside entry " + std::to_string(e), 4 * e + 1 + e % 3,
                    e == 1 ? TOutcomes{INVALID_INPUT} : TOutcomes{COMPLETE}});
  }
  ExpectCleanEnds(MAP, cuts);
}

// ---------------------------------------------------------------- random flips

// One flip series per input file, the other two files left as generated.
class CorruptionFlips : public Corruption, public ::testing::WithParamInterface<TInput> {};

// Through the real program: a few dozen runs per file.
TEST_P(CorruptionFlips, RandomFlipsThroughTheProgramEndCleanly) {
  const TInput file = GetParam();
  const TOutcomes any_outcome = {COMPLETE, READ_PAST_END, INVALID_INPUT, NEGATIVE_SEEK};
  std::mt19937_64 random(0x5EED0000u + file);
  for (int n = 0; n < 40 && !HasFailure(); ++n) {
    ExpectCleanEnd(file, Flipped(original[file], random), any_outcome,
                   std::string(INPUT_NAMES[file]) + " flip series, run " + std::to_string(n));
  }
}

// Inside the test process, with failures caught: a thousand runs per file,
// some 2,500 flipped bytes. A failed run must also release every descriptor
// it opened, as the fuzz target relies on.
TEST_P(CorruptionFlips, RandomFlipsInsideTheProcessEndCleanly) {
  const TInput file = GetParam();
  TTempDir inputs, out;
  testsupport::TCatchFatal catching;
  std::mt19937_64 random(0xF11Bu + file);
  const int descriptors = OpenDescriptors();
  std::array<std::string, 3> paths = WriteInputs(inputs.path(), file, original[file]);
  for (int n = 0; n < 1000 && !HasFailure(); ++n) {
    SCOPED_TRACE("run " + std::to_string(n));
    const Bytes bytes = Flipped(original[file], random);
    levelfiles::WriteBytes(paths[file], bytes);
    for (const char* name : OUTPUT_NAMES) std::filesystem::remove(out / name);

    bool complete = false;
    std::uint32_t width = 0, height = 0;
    testsupport::InDirectory(out.path(), [&] {
      try {
        vomesh::TWorld world;
        world.LoadFromFiles(paths[0], paths[1], paths[2]);
        width = world.WidthInCells();
        height = world.HeightInCells();
        world.ExportToOBJ("heightmap.obj");
        complete = true;
      } catch (const testsupport::TRaised& raised) {
        const vomesh::TErrorCode code = raised.error.code;
        EXPECT_TRUE(code == vomesh::ERR_READ_PAST_EOF || code == vomesh::ERR_INVALID_INPUT || code == EINVAL)
            << raised.error.class_name << ": " << raised.error.message;
      }
    });
    if (complete) {
      EXPECT_EQ(testsupport::ExportedFilesProblem(out.path(), width, height), "");
    } else {
      for (const char* name : OUTPUT_NAMES) EXPECT_FALSE(FileExists(out / name)) << name;
    }
    EXPECT_EQ(StagedTemporaries(out.path()), std::vector<std::string>());
    EXPECT_EQ(FileHash(paths[file]), testsupport::BytesHash(bytes.data(), bytes.size())) << "the input changed";
  }
  EXPECT_EQ(OpenDescriptors(), descriptors);
  for (int f = 0; f < 3; ++f) {
    if (f != file) {
      EXPECT_EQ(ReadBytes(paths[f]), original[f]) << INPUT_NAMES[f] << " changed";
    }
  }
}

std::string InputName(const ::testing::TestParamInfo<TInput>& info) {
  const char* const NAMES[3] = {"heightmap", "bank", "map"};
  return NAMES[info.param];
}

INSTANTIATE_TEST_SUITE_P(EachInput, CorruptionFlips, ::testing::Values(HMP, BANK, MAP), InputName);

}  // namespace
