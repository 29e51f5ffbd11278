// Outputs are replaced whole or not at all. A complete run puts all three in
// place of what their names held; a run that fails or is ended by SIGINT,
// SIGTERM or SIGHUP leaves every name as it was, and no run leaves a staged
// temporary behind. Names that are not regular files (a link to a device)
// are written through in place, and two runs in one folder never mix their
// bytes within one file. Failures of the surroundings are in
// fault_injection_test.cpp; the cases of faults fixed earlier in
// regression_test.cpp.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "support/exported_files.hpp"
#include "support/interrupted_run.hpp"
#include "support/level_fixtures.hpp"
#include "support/output_state.hpp"
#include "support/test_support.hpp"

namespace {

using testsupport::EntryState;
using testsupport::ExportEarlierLevel;
using testsupport::FileHash;
using testsupport::OUTPUT_NAMES;
using testsupport::OutputState;
using testsupport::RunVomesh;
using testsupport::StagedTemporaries;
using testsupport::TTempDir;

const std::vector<std::string> NO_NAMES;

// Every name gets a new file with the new level's bytes, the material file
// too although its text is the same for every level.
TEST(OutputReplacement, CompleteRunReplacesAllThreeOutputs) {
  TTempDir inputs, reference, dir;
  auto files = testsupport::WriteSevenByThreeLevel(inputs.path());
  ASSERT_EQ(RunVomesh(testsupport::ProgramArgs(files), reference.path()).exit_status, 0);
  const std::vector<std::string> before = ExportEarlierLevel(dir.path());

  auto run = RunVomesh(testsupport::ProgramArgs(files), dir.path());
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "");
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(OUTPUT_NAMES[i]);
    EXPECT_NE(OUTPUT_NAMES[i] + std::string(": ") + EntryState(dir / OUTPUT_NAMES[i]), before[i]);
    EXPECT_EQ(FileHash(dir / OUTPUT_NAMES[i]), FileHash(reference / OUTPUT_NAMES[i]));
  }
  EXPECT_EQ(StagedTemporaries(dir.path()), NO_NAMES);
}

// A link to a device is written through; the link itself stays, and the
// other two outputs are staged and put in place as usual.
TEST(OutputReplacement, LinkToTheNullDeviceIsWrittenThroughInPlace) {
  TTempDir inputs, reference, dir;
  auto files = testsupport::WriteSevenByThreeLevel(inputs.path());
  ASSERT_EQ(RunVomesh(testsupport::ProgramArgs(files), reference.path()).exit_status, 0);
  ExportEarlierLevel(dir.path());
  ASSERT_EQ(unlink((dir / "level_tex.pnm").c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", (dir / "level_tex.pnm").c_str()), 0);

  auto run = RunVomesh(testsupport::ProgramArgs(files), dir.path());
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "world loaded\r\ntile size: 7x3\r\nworld exported\r\n");
  EXPECT_EQ(EntryState(dir / "level_tex.pnm").rfind("link to /dev/null,", 0), 0u) << EntryState(dir / "level_tex.pnm");
  for (const char* name : {OUTPUT_NAMES[1], OUTPUT_NAMES[2]}) {
    EXPECT_EQ(FileHash(dir / name), FileHash(reference / name)) << name;
  }
  EXPECT_EQ(StagedTemporaries(dir.path()), NO_NAMES);
}

// Two runs of different levels at once in one folder, round after round:
// both complete, and each output name then holds the complete output of one
// of the two levels (which level may differ from name to name).
TEST(OutputReplacement, TwoRunsAtOnceInOneFolderLeaveCompleteOutputs) {
  TTempDir inputs_a, inputs_b, reference_a, reference_b, dir;
  auto level_a = testsupport::WriteLevel(inputs_a.path(), testsupport::DistinctCellsLevel(40, 30, 2),
                                         testsupport::TwoTextures(), {0, 1});
  auto level_b = testsupport::WriteLevel(inputs_b.path(), testsupport::DistinctCellsLevel(12, 9, 3),
                                         {testsupport::DistinctTexture(3), testsupport::DistinctTexture(4),
                                          testsupport::DistinctTexture(5)},
                                         {2, 0, 1});
  ASSERT_EQ(RunVomesh(testsupport::ProgramArgs(level_a), reference_a.path()).exit_status, 0);
  ASSERT_EQ(RunVomesh(testsupport::ProgramArgs(level_b), reference_b.path()).exit_status, 0);
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto run_a = std::make_unique<testsupport::TProgramRun>(VOMESH_BINARY, testsupport::ProgramArgs(level_a), dir.path());
    auto run_b = std::make_unique<testsupport::TProgramRun>(VOMESH_BINARY, testsupport::ProgramArgs(level_b), dir.path());
    auto result_a = run_a->Wait();
    auto result_b = run_b->Wait();
    EXPECT_EQ(result_a.exit_status, 0) << result_a.out << result_a.err;
    EXPECT_EQ(result_b.exit_status, 0) << result_b.out << result_b.err;
    for (const char* name : OUTPUT_NAMES) {
      const std::uint64_t hash = FileHash(dir / name);
      EXPECT_TRUE(hash == FileHash(reference_a / name) || hash == FileHash(reference_b / name))
          << name << " is neither level's output: " << EntryState(dir / name);
    }
    EXPECT_EQ(StagedTemporaries(dir.path()), NO_NAMES);
  }
}

// Each output in turn, each terminating signal: the run ends by the signal,
// and the folder is as the earlier level left it. SIGTERM during the picture
// is Regression.SigtermWhileThePictureIsWrittenKeepsThePreviousOutputs.
TEST(OutputReplacement, SignalWhileAnOutputIsWrittenKeepsEveryPreviousOutput) {
  struct TCase {
    int output;
    int signal_number;
  } cases[] = {
      {0, SIGINT}, {0, SIGHUP}, {1, SIGINT}, {1, SIGTERM}, {1, SIGHUP}, {2, SIGINT}, {2, SIGTERM}, {2, SIGHUP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(OUTPUT_NAMES[c.output]) + ", signal " + std::to_string(c.signal_number));
    const std::string unavailable = testsupport::ExpectSignalKeepsPreviousOutputs(c.output, c.signal_number);
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
  }
}

}  // namespace
