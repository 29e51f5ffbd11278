// One case for each fault that was found and fixed, named after what it
// guards; each ran into the fault before its fix. Runs that fail or are ended
// by a signal used to leave cut outputs (a picture cut by a file-size limit
// kept a header that claimed the full size); the picture was read back from
// its file, so a FIFO of its name held the run up for good; the whole picture
// was kept in memory; and a failure never said which file it was about.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/exported_files.hpp"
#include "support/interrupted_run.hpp"
#include "support/level_fixtures.hpp"
#include "support/output_state.hpp"
#include "support/test_support.hpp"

namespace {

using testsupport::EndedFatally;
using testsupport::EntryState;
using testsupport::ExportEarlierLevel;
using testsupport::FailedRunChangedNothing;
using testsupport::FileExists;
using testsupport::FileHash;
using testsupport::NO_NAMES;
using testsupport::OUTPUT_NAMES;
using testsupport::RunVomesh;
using testsupport::StagedTemporaries;
using testsupport::TRunOptions;
using testsupport::TTempDir;

// A limit of 1,024,000 bytes under a picture of 1,105,937: the rerun used to
// leave a picture of 1,024,000 bytes whose header claimed 640 x 576 pixels,
// beside the earlier run's OBJ and material files.
TEST(Regression, FileSizeLimitOnThePictureKeepsThePreviousOutputs) {
  TTempDir inputs, dir;
  auto files = testsupport::WriteLevel(inputs.path(), testsupport::DistinctCellsLevel(10, 9, 2),
                                       testsupport::TwoTextures(), {0, 1});
  const std::vector<std::string> before = ExportEarlierLevel(dir.path());
  TRunOptions limited;
  limited.file_size_limit = 1024000;

  auto run = RunVomesh(testsupport::ProgramArgs(files), dir.path(), limited);
  EXPECT_TRUE(
      FailedRunChangedNothing(run, "EInOutError: Disk Full", "writing 'level_tex.pnm': Disk Full", dir.path(), before));
  EXPECT_EQ(run.out.rfind("world loaded\r\ntile size: 10x9\r\nAn unhandled exception", 0), 0u) << run.out;
}

// SIGTERM in the middle of the picture used to leave the picture cut where
// the signal met it.
TEST(Regression, SigtermWhileThePictureIsWrittenKeepsThePreviousOutputs) {
  const std::string unavailable = testsupport::ExpectSignalKeepsPreviousOutputs(0, SIGTERM);
  if (!unavailable.empty()) GTEST_SKIP() << unavailable;
}

// The run used to open the picture again after writing it, to read it back;
// with a FIFO of that name the reader had taken every byte by then and the
// run waited for good. Now the run ends, the FIFO stays, its reader receives
// the whole picture, and the other two outputs are written.
TEST(Regression, FifoNamedLikeThePictureDoesNotHoldTheRunUp) {
  TTempDir inputs, reference, dir;
  auto files = testsupport::WriteLevel(inputs.path(), testsupport::DistinctCellsLevel(40, 30, 2),
                                       testsupport::TwoTextures(), {0, 1});
  ASSERT_EQ(RunVomesh(testsupport::ProgramArgs(files), reference.path()).exit_status, 0);
  const std::string fifo = dir / "level_tex.pnm";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string fifo_state = EntryState(fifo);

  std::string received;
  std::thread reader([&] {
    const int fd = open(fifo.c_str(), O_RDONLY);
    if (fd < 0) return;
    char chunk[65536];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) received.append(chunk, static_cast<std::size_t>(n));
    close(fd);
  });
  auto run = testsupport::TProgramRun(VOMESH_BINARY, testsupport::ProgramArgs(files), dir.path())
                 .Wait(std::chrono::seconds(60));
  // A reader still waiting for a writer (the run never opened the FIFO) is
  // let go by a writer that opens and closes at once.
  const int release = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (release >= 0) close(release);
  reader.join();

  EXPECT_FALSE(run.timed_out) << "the run was still going after a minute";
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "world loaded\r\ntile size: 40x30\r\nworld exported\r\n");
  EXPECT_EQ(received.size(), std::filesystem::file_size(reference / "level_tex.pnm"));
  EXPECT_EQ(testsupport::BytesHash(received.data(), received.size()), FileHash(reference / "level_tex.pnm"));
  EXPECT_EQ(EntryState(fifo), fifo_state);
  for (const char* name : {OUTPUT_NAMES[1], OUTPUT_NAMES[2]}) {
    EXPECT_EQ(FileHash(dir / name), FileHash(reference / name)) << name;
  }
  EXPECT_EQ(StagedTemporaries(dir.path()), NO_NAMES);
}

#ifndef VOMESH_SANITIZED_TESTS  // the sanitizers need more address space than any limit leaves
// 418 x 418 cells make a picture of 2.1 GB. It used to be kept whole in
// memory, and under a 512 MiB address space the run ended "Out of memory";
// now it passes through a small buffer, and the run's memory does not grow
// with it. The run writes some 2.6 GB.
TEST(Regression, PictureLargerThanTheAddressSpaceIsWrittenWhole) {
  TTempDir dir;
  auto files =
      testsupport::WriteLevel(dir.path(), testsupport::OneTileLevel(418, 418), testsupport::TwoTextures(), {0});
  TRunOptions limited;
  limited.address_space_limit = 512ull << 20;
  auto run = RunVomesh(testsupport::ProgramArgs(files), dir.path(), limited);
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "world loaded\r\ntile size: 418x418\r\nworld exported\r\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(testsupport::ExportedFilesProblem(dir.path(), 418, 418), "");
  EXPECT_LT(run.peak_rss_kib, 300L * 1024) << "peak resident set in KiB";
}

// A large input that the level reaches only a little of costs only that
// little, in both modes: the 7 x 3 level converts under an address-space
// limit to the outputs it has over the input cut to what it uses.
//
// - A bank of 200 MiB holds 100,054 textures, 1.2 GB expanded. Every texture
//   of the bank used to be expanded into one block, and under a 512 MiB
//   address space the run ended "allocating 1229463552 bytes: Out of
//   memory"; only the two textures its cells show are expanded now.
// - The texture index map was read whole: a sparse map of 1 GB took 1 GB of
//   memory and ended "Out of memory" under a 200,000 KiB address space
//   (ulimit -v 200000). A tile's 16-bit reference reaches only the first
//   65,536 entries, and only those are read.
TEST(Regression, LargeInputsCostOnlyWhatTheLevelReaches) {
  const struct {
    const char* what;
    std::string testsupport::TLevelFiles::*file;
    long long reference_bytes;  // 0: the level's own file
    long long bytes;            // sparse: takes no disk space
    unsigned long long address_space_limit;
  } cases[] = {
      {"bank of 200 MiB", &testsupport::TLevelFiles::bank, 0, 200ll << 20, 512ull << 20},
      // 65,536 reachable entries and the unused last one.
      {"index map of 1 GiB", &testsupport::TLevelFiles::map, (65536 + 1) * 4, 1ll << 30, 200000ull * 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TTempDir inputs, reference, dir;
    auto files = testsupport::WriteSevenByThreeLevel(inputs.path());
    const std::string& enlarged = files.*c.file;
    std::vector<std::string> glb_args = {"--glb", "level.glb"};
    for (const std::string& arg : testsupport::ProgramArgs(files)) glb_args.push_back(arg);
    if (c.reference_bytes != 0) {
      ASSERT_EQ(truncate(enlarged.c_str(), c.reference_bytes), 0);
    }
    ASSERT_EQ(RunVomesh(testsupport::ProgramArgs(files), reference.path()).exit_status, 0);
    ASSERT_EQ(RunVomesh(glb_args, reference.path()).exit_status, 0);
    ASSERT_EQ(truncate(enlarged.c_str(), c.bytes), 0);
    TRunOptions limited;
    limited.address_space_limit = c.address_space_limit;
    for (const auto& args : {testsupport::ProgramArgs(files), glb_args}) {
      SCOPED_TRACE(args.front());
      auto run = RunVomesh(args, dir.path(), limited);
      EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
      EXPECT_EQ(run.err, "");
    }
    for (const char* name : {OUTPUT_NAMES[0], OUTPUT_NAMES[1], OUTPUT_NAMES[2], "level.glb"})
      EXPECT_EQ(FileHash(dir / name), FileHash(reference / name)) << name;
  }
}
#endif

// A bank of 2^31 records or more wrapped its count: a sparse bank of 5 TB
// said "the texture bank has -1672086505 textures". The count is 64-bit; a
// bank of 2^31 records (every texture a map's entry can name) converts, and
// one record more is refused by the bank's name.
TEST(Regression, BankPastWhatAMapCanNameIsRefusedByName) {
  TTempDir inputs, reference, dir;
  auto files = testsupport::WriteSevenByThreeLevel(inputs.path());
  ASSERT_EQ(RunVomesh(testsupport::ProgramArgs(files), reference.path()).exit_status, 0);
  constexpr long long RECORD = 2096;
  ASSERT_EQ(truncate(files.bank.c_str(), (1ll << 31) * RECORD + RECORD - 1), 0);
  auto run = RunVomesh(testsupport::ProgramArgs(files), dir.path());
  EXPECT_EQ(run.exit_status, 0) << run.err;
  for (const char* name : OUTPUT_NAMES) EXPECT_EQ(FileHash(dir / name), FileHash(reference / name)) << name;
  ASSERT_EQ(truncate(files.bank.c_str(), ((1ll << 31) + 1) * RECORD), 0);
  run = RunVomesh(testsupport::ProgramArgs(files), dir.path());
  EXPECT_TRUE(
      EndedFatally(run, "EInOutError: Invalid input",
                   "the texture bank '" + files.bank +
                       "' has 2147483649 textures, more than the 2147483648 that a texture index map can name"));
}

// A user limited to one process (ulimit -u 1) gets no thread: every --glb
// run used to abort with "terminate called after throwing an instance of
// 'std::system_error'" (status 134), no report and a hidden temporary left
// behind. The work now runs on the main thread, to the same bytes. The limit
// holds only for a user other than root: the run is made by a user id of
// its own, which no other process has.
TEST(Regression, NoThreadUnderUlimitUOfOneGivesTheSameGlb) {
  TTempDir inputs, reference, parent;
  const auto files = testsupport::WriteLevel(inputs.path(), testsupport::DistinctCellsLevel(70, 37, 4),
                                             testsupport::Textures(4), testsupport::IdentityMap(4));
  const std::string program = inputs / "vomesh";
  std::filesystem::copy_file(VOMESH_BINARY, program);
  for (const std::string& path : {inputs.path(), parent.path()}) ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  for (const std::string& path : testsupport::ProgramArgs(files)) ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  const std::string dir = parent / "out";
  ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  TRunOptions one_process;
  one_process.user = 200000 + getpid() % 100000;
  one_process.process_limit = 1;
  // LeakSanitizer's check at the end needs a thread of its own.
  one_process.environment = {"ASAN_OPTIONS=detect_leaks=0"};
  for (const std::vector<std::string>& settings :
       {std::vector<std::string>{}, {"--quantize"}, {"--meshopt"}, {"--filter", "linear"}}) {
    std::vector<std::string> args = {"--glb", "level.glb"};
    args.insert(args.end(), settings.begin(), settings.end());
    for (const std::string& arg : testsupport::ProgramArgs(files)) args.push_back(arg);
    SCOPED_TRACE(testing::PrintToString(settings));
    ASSERT_EQ(testsupport::RunProgram(program, args, reference.path()).exit_status, 0);
    auto run = testsupport::RunProgram(program, args, dir, one_process);
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(FileHash(dir + "/level.glb"), FileHash(reference / "level.glb"));
    EXPECT_EQ(StagedTemporaries(dir), NO_NAMES);
  }
}

#ifndef VOMESH_SANITIZED_TESTS  // the sanitizers need more address space than any limit leaves
// A small address space (ulimit -v) leaves no room for a thread's stack:
// --meshopt used to abort (status 134) with no report. Now, from the
// smallest limit up, a run either ends with the report of its failed
// allocation and every output name as it was, or, with a thread or
// without, writes the same file as an unlimited run. The smallest limit
// ends in the report and the largest converts.
TEST(Regression, UnderASmallUlimitVMeshoptEndsWithTheReportOrTheSameGlb) {
  TTempDir inputs, reference, dir;
  const auto files = testsupport::WriteLevel(inputs.path(), testsupport::DistinctCellsLevel(70, 37, 4),
                                             testsupport::Textures(4), testsupport::IdentityMap(4));
  std::vector<std::string> args = {"--glb", "level.glb", "--meshopt"};
  for (const std::string& arg : testsupport::ProgramArgs(files)) args.push_back(arg);
  ASSERT_EQ(RunVomesh(args, reference.path()).exit_status, 0);
  testsupport::WriteText(dir / "level.glb", "earlier");
  const std::uint64_t limits_mib[] = {8, 12, 16, 20, 24, 32, 48, 64};
  for (std::uint64_t limit : limits_mib) {
    SCOPED_TRACE(std::to_string(limit) + " MiB");
    TRunOptions limited;
    limited.address_space_limit = limit << 20;
    const std::uint64_t before = FileHash(dir / "level.glb");
    auto run = RunVomesh(args, dir.path(), limited);
    if (run.exit_status == 0) {
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(FileHash(dir / "level.glb"), FileHash(reference / "level.glb"));
      EXPECT_NE(limit, limits_mib[0]) << "the smallest limit leaves too much room to fail";
    } else {
      EXPECT_TRUE(EndedFatally(run, "EOutOfMemory: Out of memory"));
      EXPECT_EQ(FileHash(dir / "level.glb"), before);
      EXPECT_NE(limit, std::end(limits_mib)[-1]) << "the largest limit converts";
    }
    EXPECT_EQ(StagedTemporaries(dir.path()), NO_NAMES);
  }
}
#endif

// Reading /proc/self/mem from its start fails with EIO, whose number is the
// report's "Access denied": the line on standard error used to say only
// that. It now adds the system's own words; the report stays as it was.
TEST(Regression, InputErrorNamesTheSystemsReason) {
  TTempDir inputs, dir;
  auto files = testsupport::WriteSevenByThreeLevel(inputs.path());
  auto run = RunVomesh({"/proc/self/mem", files.bank, files.map}, dir.path());
  EXPECT_TRUE(
      EndedFatally(run, "EInOutError: Access denied", "reading '/proc/self/mem': Access denied (Input/output error)"));
  EXPECT_EQ(run.out.rfind("An unhandled exception occurred at $", 0), 0u) << run.out;
  for (const char* name : OUTPUT_NAMES) EXPECT_FALSE(FileExists(dir / name)) << name;
}

// A failure used to print the report alone, which never says which file it
// was about; standard error now has the line that does.
TEST(Regression, MissingInputIsNamedOnStandardError) {
  struct TCase {
    std::vector<std::string> args;
    std::string class_and_message;
    std::string detail;
  } cases[] = {
      {{"missing.hmp", "missing.bank", "missing.map"},
       "EInOutError: File not found",
       "cannot open 'missing.hmp' for reading: File not found"},
      {{"", "b", "c"}, "EInOutError: File not found", "cannot open '' for reading: File not found"},
      {{"no-folder/level.hmp", "b", "c"},
       "EInOutError: Invalid filename",
       "cannot open 'no-folder/level.hmp' for reading: Invalid filename (No such file or directory)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    TTempDir dir;
    auto run = RunVomesh(c.args, dir.path());
    EXPECT_TRUE(EndedFatally(run, c.class_and_message, c.detail));
    // No progress line before the report.
    EXPECT_EQ(run.out.rfind("An unhandled exception occurred at $", 0), 0u) << run.out;
    for (const char* name : OUTPUT_NAMES) EXPECT_FALSE(FileExists(dir / name)) << name;
  }
}

// In a sticky folder such as /tmp only the owner of a file (or of the
// folder) may rename over it. A rerun by a user who owned the earlier
// picture but not the earlier OBJ and material files used to replace the
// picture, then fail with "replacing 'heightmap.obj': Access denied", leaving
// a new picture beside the old mesh. Files the run may not rename over are
// written in place; the run completes.
TEST(Regression, OutputsOfAnotherUserInAStickyFolderAreWrittenInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as a second user needs root";
  constexpr int NOBODY = 65534;
  TTempDir inputs, parent, reference;
  auto files = testsupport::WriteLevel(inputs.path(), testsupport::DistinctCellsLevel(3, 2, 2),
                                       testsupport::TwoTextures(), {0, 1});
  // The second user runs its own copy of the program, from a folder it can
  // reach wherever the build lies.
  const std::string program = inputs / "vomesh";
  std::filesystem::copy_file(VOMESH_BINARY, program);
  ASSERT_EQ(chmod(inputs.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(parent.path().c_str(), 0755), 0);
  const std::string dir = parent / "shared";
  ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
  ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
  ExportEarlierLevel(dir);
  for (const char* name : OUTPUT_NAMES) ASSERT_EQ(chmod((dir + "/" + name).c_str(), 0666), 0);
  ASSERT_EQ(chown((dir + "/level_tex.pnm").c_str(), NOBODY, NOBODY), 0);
  ASSERT_EQ(testsupport::RunProgram(program, testsupport::ProgramArgs(files), reference.path()).exit_status, 0);

  TRunOptions as_nobody;
  as_nobody.user = NOBODY;
  auto run = testsupport::RunProgram(program, testsupport::ProgramArgs(files), dir, as_nobody);
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  for (const char* name : OUTPUT_NAMES) {
    EXPECT_EQ(FileHash(dir + "/" + name), FileHash(reference / name)) << name;
  }
  EXPECT_EQ(StagedTemporaries(dir), NO_NAMES);
}

}  // namespace
