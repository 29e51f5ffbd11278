// Faults of the surroundings rather than of the level: a folder in the way of
// each output name, a file-size limit, standard output that cannot be
// written, and input files whose buffers do not fit the address space. Each
// ends in the fatal error report with exit status 217, never by a signal, and
// leaves the outputs written before the fault complete and none after it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "level_files.hpp"
#include "support/exported_files.hpp"
#include "support/level_fixtures.hpp"
#include "support/test_support.hpp"

namespace {

using testsupport::FileExists;
using testsupport::OUTPUT_NAMES;
using testsupport::ReadText;
using testsupport::RunVomesh;
using testsupport::TBrokenStdout;
using testsupport::TLevelFiles;
using testsupport::TRunOptions;
using testsupport::TTempDir;

TLevelFiles SevenByThreeLevel(const std::string& dir) {
  return testsupport::WriteLevel(dir, testsupport::DistinctCellsLevel(7, 3, 2),
                                 {testsupport::DistinctTexture(0), testsupport::DistinctTexture(1)}, {0, 1});
}

std::vector<std::string> Args(const TLevelFiles& files) { return {files.hmp, files.bank, files.map}; }

TEST(FaultInjection, FolderInTheWayOfEachOutputIsAccessDenied) {
  for (int blocked = 0; blocked < 3; ++blocked) {
    SCOPED_TRACE(OUTPUT_NAMES[blocked]);
    TTempDir inputs, dir, reference;
    auto files = SevenByThreeLevel(inputs.path());
    ASSERT_EQ(RunVomesh(Args(files), reference.path()).exit_status, 0);
    ASSERT_EQ(mkdir((dir / OUTPUT_NAMES[blocked]).c_str(), 0755), 0);

    auto run = RunVomesh(Args(files), dir.path());
    EXPECT_EQ(run.exit_status, 217);
    EXPECT_EQ(run.out.rfind("world loaded\r\ntile size: 7x3\r\nAn unhandled exception", 0), 0u) << run.out;
    EXPECT_EQ(testsupport::FatalReportLine(run.out), "EInOutError: Access denied") << run.out;
    for (int i = 0; i < blocked; ++i) EXPECT_EQ(ReadText(dir / OUTPUT_NAMES[i]), ReadText(reference / OUTPUT_NAMES[i]));
    EXPECT_TRUE(std::filesystem::is_empty(dir / OUTPUT_NAMES[blocked])) << "the folder was written into";
    for (int i = blocked + 1; i < 3; ++i) EXPECT_FALSE(FileExists(dir / OUTPUT_NAMES[i])) << OUTPUT_NAMES[i];
  }
}

// A file-size limit (ulimit -f) is a full disk for the file that reaches it;
// the platform's default for that case, a signal that ends the process, must
// not end the run. Only the picture can reach it: it is the largest output.
TEST(FaultInjection, FileSizeLimitIsDiskFullNotASignal) {
  TTempDir inputs, dir;
  auto files = SevenByThreeLevel(inputs.path());
  TRunOptions limited;
  limited.file_size_limit = 100000;  // the picture has 258,063 bytes
  auto run = RunVomesh(Args(files), dir.path(), limited);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_status, 217);
  EXPECT_EQ(testsupport::FatalReportLine(run.out), "EInOutError: Disk Full") << run.out;
  EXPECT_EQ(testsupport::ReadBytes(dir / "level_tex.pnm").size(), 100000u);
  EXPECT_FALSE(FileExists(dir / "heightmap.obj"));
  EXPECT_FALSE(FileExists(dir / "heightmap.obj.mtl"));
}

// The first line written fails, in the usage stop as in a run; the report
// cannot be written either, so the exit status is all that tells.
TEST(FaultInjection, StandardOutputThatCannotBeWrittenEndsWith217AndNoOutput) {
  struct TCase {
    const char* what;
    TBrokenStdout broken;
  } cases[] = {
      {"pipe whose reader has gone", TBrokenStdout::PIPE_WITHOUT_READER},
      {"closed descriptor", TBrokenStdout::CLOSED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TTempDir inputs, dir;
    auto files = SevenByThreeLevel(inputs.path());
    std::uint64_t before[3] = {testsupport::FileHash(files.hmp), testsupport::FileHash(files.bank),
                               testsupport::FileHash(files.map)};
    TRunOptions options;
    options.broken_stdout = c.broken;
    for (const auto& args : {std::vector<std::string>{}, Args(files)}) {
      auto run = RunVomesh(args, dir.path(), options);
      EXPECT_EQ(run.signal, 0);
      EXPECT_EQ(run.exit_status, 217) << args.size() << " arguments";
      EXPECT_EQ(run.err, "");
    }
    // With no standard output, the input files took its descriptor while
    // they were read: they must still be as they were.
    EXPECT_EQ(testsupport::FileHash(files.hmp), before[0]);
    EXPECT_EQ(testsupport::FileHash(files.bank), before[1]);
    EXPECT_EQ(testsupport::FileHash(files.map), before[2]);
    for (const char* name : OUTPUT_NAMES) EXPECT_FALSE(FileExists(dir / name)) << name;
  }
}

#ifndef VOMESH_SANITIZED_TESTS  // the sanitizers need more address space than any limit leaves
// Sparse input files make each loading buffer larger than a 512 MiB address
// space without taking disk space: the request fails before anything is read.
TEST(FaultInjection, LoadingBuffersBeyondTheAddressSpaceAreOutOfMemory) {
  struct TCase {
    const char* what;
    std::function<void(TLevelFiles&)> enlarge;
  } cases[] = {
      {"cell grid of 20000 x 20000 cells (800 MB)",
       [](TLevelFiles& f) {
         levelfiles::THeightmapSpec huge;
         huge.width = 20000;
         huge.height = 20000;
         levelfiles::WriteBytes(f.hmp, levelfiles::EncodeHeightmap(huge));
         ASSERT_EQ(truncate(f.hmp.c_str(), 40 + 2ll * 20000 * 20000), 0);
       }},
      {"bank of 200 MB (1.2 GB of textures)",
       [](TLevelFiles& f) { ASSERT_EQ(truncate(f.bank.c_str(), 200ll << 20), 0); }},
      {"index map of 600 MB", [](TLevelFiles& f) { ASSERT_EQ(truncate(f.map.c_str(), 600ll << 20), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TTempDir inputs, dir;
    auto files = SevenByThreeLevel(inputs.path());
    c.enlarge(files);
    TRunOptions limited;
    limited.address_space_limit = 512ull << 20;
    auto run = RunVomesh(Args(files), dir.path(), limited);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_status, 217);
    EXPECT_EQ(run.out.rfind("An unhandled exception", 0), 0u) << "a progress line came first: " << run.out;
    EXPECT_EQ(testsupport::FatalReportLine(run.out), "EOutOfMemory: Out of memory") << run.out;
    for (const char* name : OUTPUT_NAMES) EXPECT_FALSE(FileExists(dir / name)) << name;
  }
}
#endif

}  // namespace
