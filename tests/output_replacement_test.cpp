// Outputs are replaced whole or not at all, seen through whole runs of the
// program. A complete run puts all three in place of what their names held;
// a run that fails or is ended by SIGINT, SIGTERM or SIGHUP leaves every name
// as it was, and no run leaves a staged temporary behind. A run that cannot
// produce every output (a folder that takes no new file, an output it may
// not write, an immutable output, two output names that are one file, an
// output that leads to an input) ends before writing anything. A link to a
// device is written through in place, and two runs in one folder never mix
// their bytes within one file. What a replaced file keeps (mode, owner,
// group) and how a mounted output is written are the staged-output unit's
// own cases (services/staged_output_test.cpp). Failures of the surroundings
// are in fault_injection_test.cpp; the cases of faults fixed earlier in
// regression_test.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/exported_files.hpp"
#include "support/interrupted_run.hpp"
#include "support/level_fixtures.hpp"
#include "support/linux_refinements.hpp"
#include "support/output_state.hpp"
#include "support/test_support.hpp"

namespace {

using testsupport::EntryState;
using testsupport::ExportEarlierLevel;
using testsupport::FileHash;
using testsupport::NO_NAMES;
using testsupport::OUTPUT_NAMES;
using testsupport::OutputState;
using testsupport::RunProgram;
using testsupport::RunVomesh;
using testsupport::StagedTemporaries;
using testsupport::TTempDir;

// Whether strace can trace here (a container may forbid it).
bool StraceWorks() {
  TTempDir probe;
  return RunProgram("/usr/bin/strace", {"-o", "/dev/null", "/bin/true"}, probe.path()).exit_status == 0;
}

// strace's arguments that run vomesh on `files`, its threads followed, the
// system calls `traced` traced and each of `injections` (strace's
// "inject=" expressions) applied.
std::vector<std::string> StracedVomesh(const std::string& traced, const std::vector<std::string>& injections,
                                       const testsupport::TLevelFiles& files) {
  std::vector<std::string> args = {"-f", "-o", "/dev/null", "-e", "trace=" + traced};
  for (const std::string& injection : injections) {
    args.push_back("-e");
    args.push_back("inject=" + injection);
  }
  args.push_back(VOMESH_BINARY);
  for (const std::string& arg : testsupport::ProgramArgs(files)) args.push_back(arg);
  return args;
}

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

// A link to a regular file whose folder takes no temporary (immutable,
// which refuses root too) is written through in place, and standard error
// says so: the link stays, the file at its end keeps its inode and gets the
// new bytes, the other outputs are staged as usual, and neither folder keeps
// a temporary.
TEST(OutputReplacement, LinkIntoAFolderThatTakesNoTemporaryIsWrittenThrough) {
  TTempDir inputs, reference, dir, assets;
  auto files = testsupport::WriteSevenByThreeLevel(inputs.path());
  ASSERT_EQ(RunVomesh(testsupport::ProgramArgs(files), reference.path()).exit_status, 0);
  ExportEarlierLevel(dir.path());
  const std::string target = assets / "terrain.obj";
  std::filesystem::rename(dir / "heightmap.obj", target);
  ASSERT_EQ(symlink(target.c_str(), (dir / "heightmap.obj").c_str()), 0);
  struct stat before;
  ASSERT_EQ(stat(target.c_str(), &before), 0);
  testsupport::TInodeFlag immutable(assets.path(), FS_IMMUTABLE_FL);
  if (!immutable.Set()) GTEST_SKIP() << "this file system has no immutable folders";

  auto run = RunVomesh(testsupport::ProgramArgs(files), dir.path());
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "world loaded\r\ntile size: 7x3\r\nworld exported\r\n");
  EXPECT_EQ(run.err, "vomesh: 'heightmap.obj' is a link to '" + target +
                         "', whose folder takes no temporary: it is written in place\n");
  EXPECT_EQ(EntryState(dir / "heightmap.obj").rfind("link to " + target + ",", 0), 0u)
      << EntryState(dir / "heightmap.obj");
  struct stat after;
  ASSERT_EQ(stat(target.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  for (const char* name : OUTPUT_NAMES) EXPECT_EQ(FileHash(dir / name), FileHash(reference / name)) << name;
  EXPECT_EQ(StagedTemporaries(dir.path()), NO_NAMES);
  EXPECT_EQ(testsupport::NamesIn(assets.path()), std::vector<std::string>{"terrain.obj"});
}

constexpr int NOBODY = 65534;

// A folder of outputs that an earlier level left, and the level to convert
// into it, with a copy of the program that a second user can reach.
struct TRerun {
  TRerun() {
    files = testsupport::WriteSevenByThreeLevel(inputs.path());
    program = inputs / "vomesh";
    std::filesystem::copy_file(VOMESH_BINARY, program);
    EXPECT_EQ(chmod(inputs.path().c_str(), 0755), 0);
    EXPECT_EQ(chmod(parent.path().c_str(), 0755), 0);
    EXPECT_EQ(mkdir(dir.c_str(), 0755), 0);
    ExportEarlierLevel(dir);
  }
  testsupport::TRunResult Run(int user = -1) const {
    testsupport::TRunOptions options;
    options.user = user;
    return testsupport::RunProgram(program, testsupport::ProgramArgs(files), dir, options);
  }
  std::string operator/(const std::string& name) const { return dir + "/" + name; }

  TTempDir inputs, parent;
  testsupport::TLevelFiles files;
  std::string program;
  const std::string dir = parent / "outputs";
};

// Runs that cannot produce every output end before the first byte is
// written, with the report a failed create gives: every output name holds
// what it held, and no temporary is left. The cases as a second user need
// root to act as one.
TEST(OutputReplacement, RunThatCannotProduceEveryOutputChangesNothing) {
  enum class TSetup {
    READ_ONLY_FOLDER,                   // the folder takes no new file; `output` is missing
    READ_ONLY_OUTPUT,                   // `output` is read-only for the run's user
    IMMUTABLE,                          // `output` carries the immutable flag
    LINKED_TO_PICTURE,                  // the OBJ is a link to the picture
    LINKED_TO_PICTURE_AND_FULL_DEVICE,  // ... and the material file to /dev/full
  };
  struct TCase {
    TSetup setup;
    int output;
    bool as_nobody;
    const char* detail;
  } cases[] = {
      {TSetup::READ_ONLY_FOLDER, 0, true, "cannot create 'level_tex.pnm': Access denied"},
      {TSetup::READ_ONLY_FOLDER, 1, true, "cannot create 'heightmap.obj': Access denied"},
      {TSetup::READ_ONLY_FOLDER, 2, true, "cannot create 'heightmap.obj.mtl': Access denied"},
      {TSetup::READ_ONLY_OUTPUT, 1, true, "cannot create 'heightmap.obj': Access denied"},
      {TSetup::IMMUTABLE, 1, false, "cannot create 'heightmap.obj': Access denied"},
      {TSetup::IMMUTABLE, 2, false, "cannot create 'heightmap.obj.mtl': Access denied"},
      {TSetup::LINKED_TO_PICTURE, 1, false,
       "cannot create 'heightmap.obj', the same file as 'level_tex.pnm': Access denied"},
      {TSetup::LINKED_TO_PICTURE_AND_FULL_DEVICE, 1, false,
       "cannot create 'heightmap.obj', the same file as 'level_tex.pnm': Access denied"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(OUTPUT_NAMES[c.output]) + ", setup " + std::to_string(static_cast<int>(c.setup)));
    if (c.as_nobody && geteuid() != 0) GTEST_SKIP() << "acting as a second user needs root";
    // Linux only: the portable build cannot read the immutable flag, and
    // refuses such an output at the commit instead, putting every name back.
    if (c.setup == TSetup::IMMUTABLE && !testsupport::LINUX_REFINEMENTS) continue;
    TRerun rerun;
    const std::string output = rerun / OUTPUT_NAMES[c.output];
    std::unique_ptr<testsupport::TInodeFlag> immutable;
    switch (c.setup) {
      case TSetup::READ_ONLY_FOLDER:
        // Every other output may be written in place by the second user.
        for (const char* name : OUTPUT_NAMES) ASSERT_EQ(chmod((rerun / name).c_str(), 0666), 0);
        ASSERT_EQ(unlink(output.c_str()), 0);
        ASSERT_EQ(chmod(rerun.dir.c_str(), 0555), 0);
        break;
      case TSetup::READ_ONLY_OUTPUT:
        ASSERT_EQ(chown(rerun.dir.c_str(), NOBODY, NOBODY), 0);
        for (const char* name : OUTPUT_NAMES) ASSERT_EQ(chown((rerun / name).c_str(), NOBODY, NOBODY), 0);
        ASSERT_EQ(chmod(output.c_str(), 0444), 0);
        break;
      case TSetup::IMMUTABLE:
        immutable = std::make_unique<testsupport::TInodeFlag>(output, FS_IMMUTABLE_FL);
        if (!immutable->Set()) GTEST_SKIP() << "this file system has no immutable files";
        break;
      case TSetup::LINKED_TO_PICTURE_AND_FULL_DEVICE:
        ASSERT_EQ(unlink((rerun / OUTPUT_NAMES[2]).c_str()), 0);
        ASSERT_EQ(symlink("/dev/full", (rerun / OUTPUT_NAMES[2]).c_str()), 0);
        [[fallthrough]];
      case TSetup::LINKED_TO_PICTURE:
        ASSERT_EQ(unlink(output.c_str()), 0);
        ASSERT_EQ(symlink(OUTPUT_NAMES[0], output.c_str()), 0);
        break;
    }
    const std::vector<std::string> before = OutputState(rerun.dir);

    const auto run = rerun.Run(c.as_nobody ? NOBODY : -1);
    EXPECT_TRUE(testsupport::FailedRunChangedNothing(run, "EInOutError: Access denied", c.detail, rerun.dir, before));
  }
}

// A second user who may write the existing outputs but create nothing in
// their folder gets them written in place. The staged-output unit test makes
// its folder refuse new files with the immutable flag; here it is the
// folder's permissions, which the run finds out only by asking for access.
TEST(OutputReplacement, FolderThatTakesNoNewFileGetsItsOutputsWrittenInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as a second user needs root";
  TTempDir reference;
  TRerun rerun;
  ASSERT_EQ(RunVomesh(testsupport::ProgramArgs(rerun.files), reference.path()).exit_status, 0);
  for (const char* name : OUTPUT_NAMES) ASSERT_EQ(chmod((rerun / name).c_str(), 0666), 0);
  ASSERT_EQ(chmod(rerun.dir.c_str(), 0555), 0);
  const std::vector<std::string> before = OutputState(rerun.dir);

  const auto run = rerun.Run(NOBODY);
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  const std::vector<std::string> after = OutputState(rerun.dir);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(OUTPUT_NAMES[i]);
    EXPECT_EQ(FileHash(rerun / OUTPUT_NAMES[i]), FileHash(reference / OUTPUT_NAMES[i]));
    // The same file: its inode is the one before.
    const std::string inode = before[i].substr(0, before[i].find(", ", before[i].find("inode")));
    EXPECT_EQ(after[i].rfind(inode, 0), 0u) << after[i];
  }
}

// Two runs of different levels at once in one folder, round after round:
// both complete, and each output name then holds the complete output of one
// of the two levels (which level may differ from name to name).
TEST(OutputReplacement, TwoRunsAtOnceInOneFolderLeaveCompleteOutputs) {
  TTempDir inputs_a, inputs_b, reference_a, reference_b, dir;
  auto level_a = testsupport::WriteLevel(inputs_a.path(), testsupport::DistinctCellsLevel(40, 30, 2),
                                         testsupport::TwoTextures(), {0, 1});
  auto level_b = testsupport::WriteLevel(
      inputs_b.path(), testsupport::DistinctCellsLevel(12, 9, 3),
      {testsupport::DistinctTexture(3), testsupport::DistinctTexture(4), testsupport::DistinctTexture(5)}, {2, 0, 1});
  ASSERT_EQ(RunVomesh(testsupport::ProgramArgs(level_a), reference_a.path()).exit_status, 0);
  ASSERT_EQ(RunVomesh(testsupport::ProgramArgs(level_b), reference_b.path()).exit_status, 0);
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto run_a =
        std::make_unique<testsupport::TProgramRun>(VOMESH_BINARY, testsupport::ProgramArgs(level_a), dir.path());
    auto run_b =
        std::make_unique<testsupport::TProgramRun>(VOMESH_BINARY, testsupport::ProgramArgs(level_b), dir.path());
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

// Links among the outputs and the inputs. No output may replace an input:
// an output name that is, or leads to, an input is refused before anything
// is read (exit 2). Two output names that lead to one file, through links
// dangling or not and through chains of them, are refused before the first
// byte, as is a chain that ends in a folder that does not exist (exit 217).
// Each case: the exit status, every entry of the run's folder, of the inputs'
// folder and of a third folder (kind, inode, bytes), and no temporary.
TEST(OutputReplacement, LinksAmongOutputsAndInputs) {
  struct TCase {
    const char* what;
    bool glb;
    // Links made in the run's folder: name, target ("@in/" for the inputs'
    // folder, "@else/" for a third folder).
    std::vector<std::pair<std::string, std::string>> links;
    bool heightmap_named_like_output;  // the heightmap is the run's heightmap.obj (or out.glb)
    int exit_status;
  } cases[] = {
      {"picture to OBJ, dangling", false, {{"level_tex.pnm", "heightmap.obj"}}, false, 217},
      {"material to picture, dangling", false, {{"heightmap.obj.mtl", "level_tex.pnm"}}, false, 217},
      {"OBJ to material, dangling", false, {{"heightmap.obj", "heightmap.obj.mtl"}}, false, 217},
      {"picture to OBJ through a chain, dangling",
       false,
       {{"level_tex.pnm", "l1"}, {"l1", "heightmap.obj"}},
       false,
       217},
      {"picture and OBJ to one file elsewhere, dangling",
       false,
       {{"level_tex.pnm", "@else/x"}, {"heightmap.obj", "l1"}, {"l1", "@else/x"}},
       false,
       217},
      {"chain into a missing folder",
       false,
       {{"heightmap.obj", "l1"}, {"l1", "/nonexistent-dir/x"}, {"level_tex.pnm", "@else/picture"}},
       false,
       217},
      {"picture to the bank", false, {{"level_tex.pnm", "@in/level.bank"}}, false, 2},
      {"material to the map through a chain",
       false,
       {{"heightmap.obj.mtl", "l1"}, {"l1", "@in/level.texmap"}},
       false,
       2},
      {"heightmap named heightmap.obj", false, {}, true, 2},
      {"GLB to the heightmap through a chain", true, {{"out.glb", "l1"}, {"l1", "@in/level.hmp"}}, false, 2},
      {"GLB named like the heightmap", true, {}, true, 2},
      {"GLB chain into a missing folder", true, {{"out.glb", "l1"}, {"l1", "/nonexistent-dir/x"}}, false, 217},
      {"picture to a new file elsewhere", false, {{"level_tex.pnm", "l1"}, {"l1", "@else/picture"}}, false, 0},
  };
  TTempDir reference_inputs, reference;
  const auto reference_files = testsupport::WriteSevenByThreeLevel(reference_inputs.path());
  ASSERT_EQ(RunVomesh(testsupport::ProgramArgs(reference_files), reference.path()).exit_status, 0);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TTempDir in, run_dir, elsewhere;
    auto files = testsupport::WriteSevenByThreeLevel(in.path());
    if (c.heightmap_named_like_output) {
      const std::string renamed = run_dir / (c.glb ? "out.glb" : "heightmap.obj");
      std::filesystem::rename(files.hmp, renamed);
      files.hmp = renamed;
    }
    for (const auto& [name, target] : c.links) {
      std::string to = target;
      if (to.rfind("@in/", 0) == 0) to = in / to.substr(4);
      if (to.rfind("@else/", 0) == 0) to = elsewhere / to.substr(6);
      std::filesystem::create_symlink(to, run_dir / name);
    }
    std::vector<std::string> args = testsupport::ProgramArgs(files);
    if (c.glb) args.insert(args.begin(), {"--glb", "out.glb"});
    const std::vector<std::string> folders = {in.path(), run_dir.path(), elsewhere.path()};
    std::vector<std::string> before;
    for (const std::string& folder : folders) {
      for (const std::string& name : testsupport::NamesIn(folder)) before.push_back(EntryState(folder + "/" + name));
    }

    const auto run = RunVomesh(args, run_dir.path());
    EXPECT_EQ(run.exit_status, c.exit_status) << run.err;
    std::vector<std::string> after;
    for (const std::string& folder : folders) {
      for (const std::string& name : testsupport::NamesIn(folder)) after.push_back(EntryState(folder + "/" + name));
      EXPECT_EQ(StagedTemporaries(folder), NO_NAMES) << folder;
    }
    if (c.exit_status != 0) {
      EXPECT_EQ(after, before);
    } else {
      EXPECT_EQ(FileHash(elsewhere / "picture"), FileHash(reference / "level_tex.pnm"));
      EXPECT_EQ(FileHash(run_dir / "heightmap.obj"), FileHash(reference / "heightmap.obj"));
    }
  }
}

// Runs killed by SIGKILL at random moments leave temporaries, and old files
// kept during their commit, that nothing in them can remove. The next run in
// the folder removes them, while a live run's temporary in the same folder
// stays untouched: the temporaries before it writes, and the kept copies of
// the names it replaces once it has replaced them.
TEST(OutputReplacement, RunAfterKilledRunsRemovesWhatTheyLeft) {
  TTempDir inputs, reference, dir;
  const auto files = testsupport::WriteLevel(inputs.path(), testsupport::DistinctCellsLevel(32, 32, 4),
                                             testsupport::Textures(4), testsupport::IdentityMap(4));
  const auto args = testsupport::ProgramArgs(files);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(RunVomesh(args, reference.path()).exit_status, 0);
  const auto full_run = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  ExportEarlierLevel(dir.path());

  std::mt19937 random(20261217);
  std::uniform_int_distribution<std::int64_t> moment(0, full_run.count());
  int killed_with_leftovers = 0;
  for (int i = 0; i < 30; ++i) {
    testsupport::TProgramRun run(VOMESH_BINARY, args, dir.path());
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    run.Signal(SIGKILL);
    run.Wait();
    if (!StagedTemporaries(dir.path()).empty()) ++killed_with_leftovers;
  }

  // A live run, stopped while its temporary is there.
  testsupport::TProgramRun live(VOMESH_BINARY, {"--glb", "live.glb", files.hmp, files.bank, files.map}, dir.path());
  std::vector<std::string> live_temporaries;
  while (live.Running() && live_temporaries.empty()) {
    for (const std::string& name : StagedTemporaries(dir.path())) {
      if (name.rfind(".live.glb.", 0) == 0) live_temporaries.push_back(name);
    }
  }
  const bool live_paused = !live_temporaries.empty() && live.Pause();

  const auto last = RunVomesh(args, dir.path());
  EXPECT_EQ(last.exit_status, 0) << last.err;
  for (const char* name : OUTPUT_NAMES) EXPECT_EQ(FileHash(dir / name), FileHash(reference / name)) << name;
  std::vector<std::string> left = StagedTemporaries(dir.path());
  std::erase_if(left, [&](const std::string& name) {
    return std::find(live_temporaries.begin(), live_temporaries.end(), name) != live_temporaries.end();
  });
  EXPECT_EQ(left, NO_NAMES);
  if (live_paused) {
    for (const std::string& name : live_temporaries) EXPECT_TRUE(testsupport::FileExists(dir / name)) << name;
    live.Resume();
  }
  EXPECT_EQ(live.Wait().exit_status, 0);
  EXPECT_TRUE(testsupport::FileExists(dir / "live.glb"));
  ::testing::Test::RecordProperty("killed_runs_with_leftovers", killed_with_leftovers);
  // Otherwise the clean-up was not tried at all.
  EXPECT_GT(killed_with_leftovers, 0);
}

// Literal leftovers beside the outputs. The clean-up removes only files of
// exactly the staged form that no live run holds (the test holds one with
// flock), whose process is not running (99999999 is past any process
// number), that have no more names than a dead run gave them, and that are
// not inputs of the run. Near misses, a user's hard-link backup of an output
// and an input named like a temporary stay, whole.
TEST(OutputReplacement, CleanUpRemovesOnlyWhatDeadRunsLeft) {
  enum class THow { PLAIN, LOCKED, LINK_OF_OUTPUT, LINK_OF_OUTPUT_AND_BACKUP, TWO_NAMES };
  struct TCase {
    const char* name;
    THow how;
    const char* output;  // the output it is a link of
    bool removed;
  } cases[] = {
      {".level_tex.pnm.vomesh-99999999-12.tmp", THow::PLAIN, nullptr, true},
      {".heightmap.obj.vomesh-99999999-13.tmp", THow::LOCKED, nullptr, false},
      {".y.vomesh-1.tmp", THow::PLAIN, nullptr, false},
      {".x.vomesh--.tmp", THow::PLAIN, nullptr, false},
      {".thesis.odt.vomesh-2024-05.tmp", THow::PLAIN, nullptr, false},
      {".level_tex.pnm.vomesh-99999999-17.tmp", THow::TWO_NAMES, nullptr, false},
      {".heightmap.obj.vomesh-1-1.old", THow::LINK_OF_OUTPUT, "heightmap.obj", false},
      {".heightmap.obj.vomesh-99999999-14.old", THow::LINK_OF_OUTPUT_AND_BACKUP, "heightmap.obj", false},
      {".heightmap.obj.mtl.vomesh-99999999-15.old", THow::LINK_OF_OUTPUT, "heightmap.obj.mtl", true},
      {".level_tex.pnm.vomesh-99999999-16.old", THow::PLAIN, nullptr, true},
  };
  TTempDir inputs, reference, dir;
  const auto files = testsupport::WriteSevenByThreeLevel(inputs.path());
  ASSERT_EQ(RunVomesh(testsupport::ProgramArgs(files), reference.path()).exit_status, 0);
  ExportEarlierLevel(dir.path());
  std::vector<int> locks;
  for (const TCase& c : cases) {
    const std::string path = dir / c.name;
    if (c.output != nullptr) {
      ASSERT_EQ(link((dir / c.output).c_str(), path.c_str()), 0) << c.name;
      if (c.how == THow::LINK_OF_OUTPUT_AND_BACKUP) {
        ASSERT_EQ(link(path.c_str(), (dir / "backup").c_str()), 0);
      }
      continue;
    }
    testsupport::WriteText(path, c.name);
    if (c.how == THow::TWO_NAMES) {
      ASSERT_EQ(link(path.c_str(), (dir / "second name").c_str()), 0);
    }
    if (c.how == THow::LOCKED) {
      locks.push_back(open(path.c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_EQ(flock(locks.back(), LOCK_EX), 0);
    }
  }
  std::vector<std::string> hashes_before;
  for (const TCase& c : cases) hashes_before.push_back(std::to_string(FileHash(dir / c.name)));
  // An input named like a dead run's temporary, beside the outputs.
  const std::string input = dir / ".mine.hmp.vomesh-99999999-1.tmp";
  std::filesystem::copy_file(files.hmp, input);

  const auto run = RunVomesh({input, files.bank, files.map}, dir.path());
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(FileHash(input), FileHash(files.hmp));
  for (const char* name : OUTPUT_NAMES) EXPECT_EQ(FileHash(dir / name), FileHash(reference / name)) << name;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    if (cases[i].removed) {
      EXPECT_FALSE(testsupport::FileExists(dir / cases[i].name));
    } else {
      EXPECT_EQ(std::to_string(FileHash(dir / cases[i].name)), hashes_before[i]);
    }
  }
  for (int fd : locks) close(fd);
}

// The vomesh process that strace (process `tracer`) started.
pid_t TracedChild(pid_t tracer) {
  const std::string children =
      testsupport::ReadText("/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) + "/children");
  return children.empty() ? -1 : static_cast<pid_t>(std::stol(children));
}

const std::string STOPPED_AFTER_THE_OUTPUTS = "vomesh: stopped by SIGTERM; the outputs were written\n";

// SIGTERM while the commit renames (strace holds the second rename for a
// second): the signal waits until every name is replaced, and the run then
// ends with status 3 and a line that says the outputs were written, not
// with the signal's status, which says that every output is as it was.
TEST(OutputReplacement, SignalDuringTheRenamesEndsWith3_Strace) {
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace here";
  TTempDir inputs, reference, dir;
  const auto files = testsupport::WriteSevenByThreeLevel(inputs.path());
  ASSERT_EQ(RunVomesh(testsupport::ProgramArgs(files), reference.path()).exit_status, 0);
  ExportEarlierLevel(dir.path());
  testsupport::TProgramRun run("/usr/bin/strace", StracedVomesh("rename", {"rename:delay_exit=1000000:when=2"}, files),
                               dir.path());
  // The first rename is done once level_tex.pnm holds the new picture.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (run.Running() && FileHash(dir / "level_tex.pnm") != FileHash(reference / "level_tex.pnm") &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const pid_t vomesh = TracedChild(run.Pid());
  ASSERT_GT(vomesh, 0);
  kill(vomesh, SIGTERM);
  const auto result = run.Wait();
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_EQ(result.err, STOPPED_AFTER_THE_OUTPUTS);
  for (const char* name : OUTPUT_NAMES) EXPECT_EQ(FileHash(dir / name), FileHash(reference / name)) << name;
  EXPECT_EQ(StagedTemporaries(dir.path()), NO_NAMES);
}

// SIGTERM while the run waits to write its last progress line, after the
// commit: standard output is a FIFO that the test filled so that only the
// first two lines fit. The run ends with status 3 and its line.
TEST(OutputReplacement, SignalOnTheLastProgressLineEndsWith3_FullPipe) {
  TTempDir inputs, reference, dir;
  const auto files = testsupport::WriteSevenByThreeLevel(inputs.path());
  ASSERT_EQ(RunVomesh(testsupport::ProgramArgs(files), reference.path()).exit_status, 0);
  ExportEarlierLevel(dir.path());
  const std::string fifo = inputs / "progress";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const int filler = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_GE(filler, 0);
  // Room for "world loaded\r\n" and "tile size: 7x3\r\n" only.
  const int capacity = fcntl(filler, F_GETPIPE_SZ);
  const std::string fill(static_cast<std::size_t>(capacity) - 30, 'x');
  ASSERT_EQ(write(filler, fill.data(), fill.size()), static_cast<ssize_t>(fill.size()));
  testsupport::TRunOptions options;
  options.stdout_path = fifo;
  testsupport::TProgramRun run(VOMESH_BINARY, testsupport::ProgramArgs(files), dir.path(), options);
  const std::string wchan = "/proc/" + std::to_string(run.Pid()) + "/wchan";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (run.Running() && testsupport::ReadText(wchan) != "pipe_write" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.Signal(SIGTERM);
  const auto result = run.Wait();
  close(filler);
  close(reader);
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_EQ(result.err, STOPPED_AFTER_THE_OUTPUTS);
  for (const char* name : OUTPUT_NAMES) EXPECT_EQ(FileHash(dir / name), FileHash(reference / name)) << name;
  EXPECT_EQ(StagedTemporaries(dir.path()), NO_NAMES);
}

// An output that is the run's standard output would get the progress lines
// mixed into its bytes: refused before anything is read (status 2), whether
// standard output is a pipe or a file, and whether the output names it or
// is a link to it. The null device takes both.
TEST(OutputReplacement, OutputThatIsStandardOutputIsRefused) {
  TTempDir inputs, dir;
  const auto files = testsupport::WriteSevenByThreeLevel(inputs.path());
  const std::vector<std::string> classic = testsupport::ProgramArgs(files);
  struct TCase {
    const char* what;
    std::vector<std::string> args;
    const char* stdout_path;  // "" for a pipe
    const char* link;         // an output name made a link to standard output
    const char* refused;      // the output named by the refusal, or nullptr
  } cases[] = {
      {"--glb /dev/stdout, a pipe", testsupport::Joined({"--glb", "/dev/stdout"}, classic), "", nullptr,
       "the GLB '/dev/stdout'"},
      {"--glb of the file that standard output is", testsupport::Joined({"--glb", "so.glb"}, classic), "so.glb",
       nullptr, "the GLB 'so.glb'"},
      {"a classic output linked to /dev/stdout", classic, "", "heightmap.obj", "the output 'heightmap.obj'"},
      {"the null device", testsupport::Joined({"--glb", "/dev/null"}, classic), "/dev/null", nullptr, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TTempDir run_dir;
    testsupport::TRunOptions options;
    if (*c.stdout_path != '\0') {
      options.stdout_path = c.stdout_path[0] == '/' ? std::string(c.stdout_path) : run_dir / c.stdout_path;
      if (c.stdout_path[0] != '/') testsupport::WriteText(options.stdout_path, "kept");
    }
    if (c.link != nullptr) {
      ASSERT_EQ(symlink("/dev/stdout", (run_dir / c.link).c_str()), 0);
    }
    const auto run = RunVomesh(c.args, run_dir.path(), options);
    if (c.refused == nullptr) {
      EXPECT_EQ(run.exit_status, 0) << run.err;
      continue;
    }
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind(std::string("vomesh: ") + c.refused +
                                " is the run's standard output; the progress lines would be written into it\n",
                            0),
              0u)
        << run.err;
    if (c.stdout_path[0] != '\0' && c.stdout_path[0] != '/') {
      EXPECT_EQ(testsupport::ReadText(options.stdout_path), "kept");
    }
  }
}

// Runs writing into one folder commit one after another under a lock on
// the folder: while another process holds it, a run's outputs stay as they
// were; once that process lets go, or is killed, the run commits.
TEST(OutputReplacement, CommitWaitsForTheFolderLockOfAnotherProcess_SecondProcess) {
  TTempDir inputs, reference;
  const auto files = testsupport::WriteSevenByThreeLevel(inputs.path());
  ASSERT_EQ(RunVomesh(testsupport::ProgramArgs(files), reference.path()).exit_status, 0);
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "holder killed" : "holder lets go");
    TTempDir dir;
    const std::vector<std::string> before = ExportEarlierLevel(dir.path());
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
      const int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
      if (folder < 0 || flock(folder, LOCK_EX) != 0) _exit(1);
      if (write(ready[1], "x", 1) != 1) _exit(1);
      pause();
      _exit(0);
    }
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    close(ready[1]);
    testsupport::TProgramRun run(VOMESH_BINARY, testsupport::ProgramArgs(files), dir.path());
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_TRUE(run.Running());
    EXPECT_EQ(OutputState(dir.path()), before);
    kill(holder, killed ? SIGKILL : SIGTERM);
    waitpid(holder, nullptr, 0);
    const auto result = run.Wait(std::chrono::seconds(20));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    for (const char* name : OUTPUT_NAMES) EXPECT_EQ(FileHash(dir / name), FileHash(reference / name)) << name;
  }
}

// Three runs of three levels at once in one folder, round after round: the
// picture and the OBJ file always come from one run.
TEST(OutputReplacement, RunsAtOnceInOneFolderLeaveOneRunsSet_SecondProcess) {
  TTempDir inputs;
  struct TLevelCase {
    testsupport::TLevelFiles files;
    std::uint64_t picture = 0, mesh = 0;
  } levels[3];
  for (int k = 0; k < 3; ++k) {
    TTempDir level_dir, reference;
    const std::string folder = inputs / ("level" + std::to_string(k));
    std::filesystem::create_directory(folder);
    levels[k].files = testsupport::WriteLevel(folder, testsupport::DistinctCellsLevel(24 + 8 * k, 16, 4),
                                              testsupport::Textures(4), testsupport::IdentityMap(4));
    ASSERT_EQ(RunVomesh(testsupport::ProgramArgs(levels[k].files), reference.path()).exit_status, 0);
    levels[k].picture = FileHash(reference / "level_tex.pnm");
    levels[k].mesh = FileHash(reference / "heightmap.obj");
  }
  TTempDir dir;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::unique_ptr<testsupport::TProgramRun>> runs;
    for (const TLevelCase& level : levels) {
      runs.push_back(
          std::make_unique<testsupport::TProgramRun>(VOMESH_BINARY, testsupport::ProgramArgs(level.files), dir.path()));
    }
    for (auto& run : runs) EXPECT_EQ(run->Wait().exit_status, 0);
    const std::uint64_t picture = FileHash(dir / "level_tex.pnm");
    const std::uint64_t mesh = FileHash(dir / "heightmap.obj");
    int from = -1;
    for (int k = 0; k < 3; ++k) {
      if (levels[k].picture == picture) from = k;
    }
    ASSERT_GE(from, 0);
    EXPECT_EQ(mesh, levels[from].mesh);
  }
}

// The renames of the commit fail from the n-th on (strace's fault
// injection): the first failure puts every name already replaced back, and
// when the rollback's own renames fail too, standard error names each name
// it could not put back and where its old file is.
TEST(OutputReplacement, FailedRenamesAtTheCommitAreRolledBackOrNamed) {
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace here";
  struct TCase {
    const char* when;  // strace's "when": which renames fail
    const char* failing;
    std::vector<const char*> not_put_back;
  } cases[] = {
      {"1", "level_tex.pnm", {}},
      {"2", "heightmap.obj", {}},
      {"3", "heightmap.obj.mtl", {}},
      {"2+", "heightmap.obj", {"level_tex.pnm"}},
      {"3+", "heightmap.obj.mtl", {"heightmap.obj", "level_tex.pnm"}},
  };
  TTempDir inputs;
  const auto files = testsupport::WriteSevenByThreeLevel(inputs.path());
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.when);
    TTempDir dir;
    const std::vector<std::string> before = ExportEarlierLevel(dir.path());
    const auto run =
        RunProgram("/usr/bin/strace", StracedVomesh("rename", {std::string("rename:error=EIO:when=") + c.when}, files),
                   dir.path());
    EXPECT_EQ(run.exit_status, 217);
    EXPECT_EQ(run.err.rfind(std::string("vomesh: replacing '") + c.failing + "'", 0), 0u) << run.err;
    const std::vector<std::string> after = OutputState(dir.path());
    std::vector<std::string> left = StagedTemporaries(dir.path());
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(OUTPUT_NAMES[i]);
      const auto named = std::find_if(c.not_put_back.begin(), c.not_put_back.end(),
                                      [&](const char* name) { return std::string(name) == OUTPUT_NAMES[i]; });
      if (named == c.not_put_back.end()) {
        EXPECT_EQ(after[i], before[i]);
        continue;
      }
      // The old file, whole, under the name that standard error gives.
      const std::string note = std::string("'") + OUTPUT_NAMES[i] + "' not put back, its old file is '";
      const std::size_t at = run.err.find(note);
      ASSERT_NE(at, std::string::npos) << run.err;
      const std::size_t kept_at = at + note.size();
      const std::string kept = run.err.substr(kept_at, run.err.find('\'', kept_at) - kept_at);
      EXPECT_EQ(OUTPUT_NAMES[i] + std::string(": ") + EntryState(dir / kept), before[i]);
      const auto listed = std::find(left.begin(), left.end(), kept);
      ASSERT_NE(listed, left.end()) << kept;
      left.erase(listed);
    }
    EXPECT_EQ(left, NO_NAMES);
  }
}

// The old file kept during the commit as a hard link can be removed by
// another run's clean-up between the link and its lock (strace holds the run
// there for two seconds while a second run starts in the folder). The kept
// copy then counts as gone and is made again, so that the rollback of a later
// failed rename (strace's fault injection) still has every old file.
TEST(OutputReplacement, KeptCopyRemovedBeforeItsLockIsMadeAgain_StraceAndSecondRun) {
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace here";
  TTempDir inputs, dir;
  const auto files = testsupport::WriteSevenByThreeLevel(inputs.path());
  const std::vector<std::string> before = ExportEarlierLevel(dir.path());
  testsupport::TProgramRun run(
      "/usr/bin/strace",
      StracedVomesh("linkat,rename", {"linkat:delay_exit=2000000:when=1", "rename:error=EIO:when=2"}, files),
      dir.path());
  bool kept_seen = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!kept_seen && run.Running() && std::chrono::steady_clock::now() < deadline) {
    for (const std::string& name : StagedTemporaries(dir.path())) kept_seen = kept_seen || name.ends_with(".old");
  }
  ASSERT_TRUE(kept_seen);
  const auto second = RunVomesh({"--glb", "other.glb", files.hmp, files.bank, files.map}, dir.path());
  EXPECT_EQ(second.exit_status, 0) << second.err;
  const auto first = run.Wait();
  EXPECT_EQ(first.exit_status, 217);
  EXPECT_EQ(first.err.rfind("vomesh: replacing 'heightmap.obj': ", 0), 0u) << first.err;
  EXPECT_EQ(first.err.find("not put back"), std::string::npos) << first.err;
  EXPECT_EQ(OutputState(dir.path()), before);
  EXPECT_EQ(StagedTemporaries(dir.path()), NO_NAMES);
}

}  // namespace
