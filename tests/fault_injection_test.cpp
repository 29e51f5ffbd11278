// Faults of the surroundings rather than of the level: an output name that
// leads to a full device or to a folder, a file-size limit, a full file
// system, standard output that cannot be written, and input files whose
// buffers do not fit the address space. Each ends in the fatal error report
// with exit status 217, never by a signal, with one line on standard error
// that names what failed, and leaves every output name holding what it held
// before the run and no staged temporary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "level_files.hpp"
#include "support/exported_files.hpp"
#include "support/level_fixtures.hpp"
#include "support/output_state.hpp"
#include "support/test_support.hpp"

namespace {

using testsupport::EndedFatally;
using testsupport::ExportEarlierLevel;
using testsupport::FailedRunChangedNothing;
using testsupport::FileExists;
using testsupport::NO_NAMES;
using testsupport::OUTPUT_NAMES;
using testsupport::OutputState;
using testsupport::RunVomesh;
using testsupport::StagedTemporaries;
using testsupport::TBrokenStdout;
using testsupport::TLevelFiles;
using testsupport::TRunOptions;
using testsupport::TTempDir;

const std::string PROGRESS_7_BY_3 = "world loaded\r\ntile size: 7x3\r\n";

std::string InTheWay(const std::string& name) {
  return "cannot create '" + name + "', a directory of that name is in the way: Access denied";
}

// Each output name in turn leads to a full device or to a folder (itself or
// through a link). A folder is found before the first output is opened; a
// full device when that output is written, after the earlier outputs were
// complete. Either way no output name changes.
TEST(FaultInjection, BlockedOutputEndsTheRunAndKeepsEveryPreviousOutput) {
  enum TBlocker { FULL_DEVICE, FOLDER, LINK_TO_FOLDER };
  const char* const BLOCKER_NAMES[] = {"link to /dev/full", "folder", "link to a folder"};
  for (int blocked = 0; blocked < 3; ++blocked) {
    for (TBlocker blocker : {FULL_DEVICE, FOLDER, LINK_TO_FOLDER}) {
      const std::string name = OUTPUT_NAMES[blocked];
      SCOPED_TRACE(name + " is a " + BLOCKER_NAMES[blocker]);
      TTempDir inputs, dir, elsewhere;
      auto files = testsupport::WriteSevenByThreeLevel(inputs.path());
      ExportEarlierLevel(dir.path());
      const std::string path = dir / name;
      ASSERT_EQ(unlink(path.c_str()), 0);
      const int made = blocker == FULL_DEVICE ? symlink("/dev/full", path.c_str())
                       : blocker == FOLDER    ? mkdir(path.c_str(), 0755)
                                              : symlink(elsewhere.path().c_str(), path.c_str());
      ASSERT_EQ(made, 0);
      const std::vector<std::string> before = OutputState(dir.path());

      auto run = RunVomesh(testsupport::ProgramArgs(files), dir.path());
      if (blocker == FULL_DEVICE) {
        EXPECT_TRUE(FailedRunChangedNothing(run, "EInOutError: Disk Full", "writing '" + name + "': Disk Full",
                                            dir.path(), before));
      } else {
        EXPECT_TRUE(FailedRunChangedNothing(run, "EInOutError: Access denied", InTheWay(name), dir.path(), before));
      }
      EXPECT_EQ(run.out.rfind(PROGRESS_7_BY_3 + "An unhandled exception", 0), 0u) << run.out;
      EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path())) << "the folder behind the link was written into";
    }
  }
}

// A file-size limit (ulimit -f) is a full disk for the output that reaches
// it; the platform's default for that case, a signal that ends the process,
// must not end the run. A level without columns has outputs of 13, 61 and
// 142 bytes, so a limit between two of them stops the OBJ file or the
// material file after the smaller outputs were complete. The picture's row
// is Regression.FileSizeLimitOnThePictureKeepsThePreviousOutputs.
TEST(FaultInjection, FileSizeLimitEndsTheRunAndKeepsEveryPreviousOutput) {
  struct TCase {
    int blocked;
    std::uint64_t limit;
  } cases[] = {{1, 32}, {2, 100}};
  for (const auto& c : cases) {
    const std::string name = OUTPUT_NAMES[c.blocked];
    SCOPED_TRACE(name);
    TTempDir inputs, dir;
    levelfiles::THeightmapContents no_columns;
    no_columns.height = 3;
    auto files = testsupport::WriteLevel(inputs.path(), no_columns, {}, {});
    const std::vector<std::string> before = ExportEarlierLevel(dir.path());
    TRunOptions limited;
    limited.file_size_limit = c.limit;

    auto run = RunVomesh(testsupport::ProgramArgs(files), dir.path(), limited);
    EXPECT_TRUE(FailedRunChangedNothing(run, "EInOutError: Disk Full", "writing '" + name + "': Disk Full", dir.path(),
                                        before));
    EXPECT_EQ(run.out.rfind("world loaded\r\ntile size: 0x3\r\nAn unhandled exception", 0), 0u) << run.out;
  }
}

// A tmpfs of its own, unmounted at the end.
class TSmallFileSystem {
 public:
  TSmallFileSystem() {
    if (mount("tmpfs", point_.path().c_str(), "tmpfs", 0, "size=64m") == 0) {
      mounted_ = true;
    } else {
      error_ = std::strerror(errno);
    }
  }
  ~TSmallFileSystem() {
    if (mounted_) umount2(point_.path().c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }
  const std::string& Error() const { return error_; }
  const std::string& path() const { return point_.path(); }
  std::uint64_t FreeBlocks() const {
    struct statvfs info;
    return statvfs(path().c_str(), &info) == 0 ? info.f_bavail : 0;
  }
  std::uint64_t BlockSize() const {
    struct statvfs info;
    return statvfs(path().c_str(), &info) == 0 ? info.f_bsize : 0;
  }

 private:
  TTempDir point_;
  bool mounted_ = false;
  std::string error_;
};

// A full file system for each output in turn: the free room is set to what
// the outputs before it take and half of it (none of it for the material
// file, which needs one block). Where no tmpfs can be mounted, the blocked
// outputs and the file-size limits above are the cases of a full disk.
TEST(FaultInjection, FullFileSystemEndsTheRunAndKeepsEveryPreviousOutput) {
  TTempDir inputs, reference;
  auto files = testsupport::WriteSevenByThreeLevel(inputs.path());
  ASSERT_EQ(RunVomesh(testsupport::ProgramArgs(files), reference.path()).exit_status, 0);
  for (int blocked = 0; blocked < 3; ++blocked) {
    const std::string name = OUTPUT_NAMES[blocked];
    SCOPED_TRACE(name);
    TSmallFileSystem disk;
    if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.Error();
    const std::vector<std::string> before = ExportEarlierLevel(disk.path());

    const std::uint64_t block = disk.BlockSize();
    ASSERT_GT(block, 0u);
    std::uint64_t wanted_free = 0;
    for (int i = 0; i <= blocked; ++i) {
      const std::uint64_t blocks = (std::filesystem::file_size(reference / OUTPUT_NAMES[i]) + block - 1) / block;
      wanted_free += i < blocked ? blocks : blocks / 2;
    }
    const std::uint64_t filler_blocks = disk.FreeBlocks() - wanted_free;
    const int filler = open((disk.path() + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(filler, 0);
    ASSERT_EQ(posix_fallocate(filler, 0, static_cast<off_t>(filler_blocks * block)), 0);
    close(filler);
    ASSERT_EQ(disk.FreeBlocks(), wanted_free);

    auto run = RunVomesh(testsupport::ProgramArgs(files), disk.path());
    EXPECT_TRUE(FailedRunChangedNothing(run, "EInOutError: Disk Full", "writing '" + name + "': Disk Full", disk.path(),
                                        before));
    EXPECT_EQ(run.out.rfind(PROGRESS_7_BY_3 + "An unhandled exception", 0), 0u) << run.out;
    EXPECT_EQ(disk.FreeBlocks(), wanted_free) << "the failed run's data still takes room";
  }
}

// The first line written fails, in the usage stop as in a run, classic or
// with --glb; the report cannot be written either, so the exit status and
// the line on standard error, with the system's words, are all that tell.
TEST(FaultInjection, StandardOutputThatCannotBeWrittenEndsWith217AndNoOutput) {
  struct TCase {
    const char* what;
    TBrokenStdout broken;
    const char* path;
    std::string line;
    std::string usage_line;  // for the usage lines, which convert nothing
  } cases[] = {
      {"pipe whose reader has gone", TBrokenStdout::PIPE_WITHOUT_READER, "",
       "vomesh: writing standard output: Disk Full (" + std::string(std::strerror(EPIPE)) + ")\n",
       "vomesh: writing standard output: " + std::string(std::strerror(EPIPE)) + "\n"},
      {"full device", TBrokenStdout::NONE, "/dev/full", "vomesh: writing standard output: Disk Full\n",
       "vomesh: writing standard output: " + std::string(std::strerror(ENOSPC)) + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TRunOptions options;
    options.broken_stdout = c.broken;
    options.stdout_path = c.path;
    TTempDir inputs, dir;
    auto files = testsupport::WriteSevenByThreeLevel(inputs.path());
    std::vector<std::string> glb_args = testsupport::ProgramArgs(files);
    glb_args.insert(glb_args.begin(), {"--glb", "level.glb"});
    // The help, the version and the usage lines end with status 1, never
    // with 217, the status of a failed conversion.
    for (const auto& args :
         {std::vector<std::string>{}, std::vector<std::string>{"--help"}, std::vector<std::string>{"--version"}}) {
      SCOPED_TRACE(std::to_string(args.size()) + " arguments");
      auto run = RunVomesh(args, dir.path(), options);
      EXPECT_EQ(run.signal, 0);
      EXPECT_EQ(run.exit_status, 1);
      EXPECT_EQ(run.err, c.usage_line);
    }
    for (const auto& args : {testsupport::ProgramArgs(files), glb_args}) {
      SCOPED_TRACE(args.front());
      auto run = RunVomesh(args, dir.path(), options);
      EXPECT_EQ(run.signal, 0);
      EXPECT_EQ(run.exit_status, 217);
      EXPECT_EQ(run.err, c.line);
    }
    for (const char* name : OUTPUT_NAMES) EXPECT_FALSE(FileExists(dir / name)) << name;
    EXPECT_FALSE(FileExists(dir / "level.glb"));
    EXPECT_EQ(StagedTemporaries(dir.path()), NO_NAMES);
  }
}

// A standard output or standard error closed at the start is opened on the
// null device: an output or an input no longer takes its descriptor and gets
// the progress lines, a note or the diagnostic written into it. The OBJ is
// a link into a folder that takes no temporary, so that the run writes a
// note on standard error after the picture's temporary was opened, and is
// written in place: opened ahead, it would take the first free descriptor
// and, with the picture linked to a full device, get the diagnostic of the
// picture's failed write while it still holds its old bytes.
TEST(FaultInjection, ClosedStandardOutputOrErrorIsTheNullDevice) {
  struct TCase {
    const char* what;
    bool closed_stdout;
    bool closed_stderr;
    bool obj_linked;       // the OBJ is a link into a folder that takes no temporary
    bool picture_to_full;  // the picture is a link to /dev/full: the run fails
  } cases[] = {
      {"standard output", true, false, false, false},
      {"standard error, and a note on it", false, true, true, false},
      {"standard error, and a failure while the OBJ is open in place", false, true, true, true},
  };
  TTempDir inputs, reference;
  auto files = testsupport::WriteSevenByThreeLevel(inputs.path());
  ASSERT_EQ(RunVomesh(testsupport::ProgramArgs(files), reference.path()).exit_status, 0);
  const std::uint64_t before[3] = {testsupport::FileHash(files.hmp), testsupport::FileHash(files.bank),
                                   testsupport::FileHash(files.map)};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TTempDir dir, assets;
    ExportEarlierLevel(dir.path());
    std::unique_ptr<testsupport::TInodeFlag> immutable;
    if (c.obj_linked) {
      std::filesystem::rename(dir / OUTPUT_NAMES[1], assets / OUTPUT_NAMES[1]);
      std::filesystem::create_symlink(assets / OUTPUT_NAMES[1], dir / OUTPUT_NAMES[1]);
      immutable = std::make_unique<testsupport::TInodeFlag>(assets.path(), FS_IMMUTABLE_FL);
      if (!immutable->Set()) GTEST_SKIP() << "this file system has no immutable folders";
    }
    if (c.picture_to_full) {
      ASSERT_EQ(unlink((dir / OUTPUT_NAMES[0]).c_str()), 0);
      std::filesystem::create_symlink("/dev/full", dir / OUTPUT_NAMES[0]);
    }
    const std::uint64_t obj_before = testsupport::FileHash(dir / OUTPUT_NAMES[1]);
    const std::uint64_t material_before = testsupport::FileHash(dir / OUTPUT_NAMES[2]);
    TRunOptions options;
    if (c.closed_stdout) options.broken_stdout = TBrokenStdout::CLOSED;
    options.closed_stderr = c.closed_stderr;

    auto run = RunVomesh(testsupport::ProgramArgs(files), dir.path(), options);
    EXPECT_EQ(run.signal, 0);
    if (c.picture_to_full) {
      EXPECT_EQ(run.exit_status, 217);
      EXPECT_NE(run.out.find("EInOutError: Disk Full\r\n"), std::string::npos) << run.out;
      EXPECT_EQ(testsupport::FileHash(dir / OUTPUT_NAMES[1]), obj_before);
      EXPECT_EQ(testsupport::FileHash(dir / OUTPUT_NAMES[2]), material_before);
    } else {
      EXPECT_EQ(run.exit_status, 0) << run.err;
      for (const char* name : OUTPUT_NAMES) {
        EXPECT_EQ(testsupport::FileHash(dir / name), testsupport::FileHash(reference / name)) << name;
      }
    }
    if (c.closed_stderr) {
      EXPECT_EQ(run.err, "");
    }
    // No file of either folder holds a line meant for standard error.
    for (const std::string& folder : {dir.path(), assets.path()}) {
      EXPECT_EQ(StagedTemporaries(folder), NO_NAMES) << folder;
      for (const std::string& name : testsupport::NamesIn(folder)) {
        const std::string path = folder + "/" + name;
        if (std::filesystem::is_regular_file(path)) {
          EXPECT_EQ(testsupport::ReadText(path).find("vomesh:"), std::string::npos) << path;
        }
      }
    }
  }
  EXPECT_EQ(testsupport::FileHash(files.hmp), before[0]);
  EXPECT_EQ(testsupport::FileHash(files.bank), before[1]);
  EXPECT_EQ(testsupport::FileHash(files.map), before[2]);
}

#ifndef VOMESH_SANITIZED_TESTS  // the shim's malloc stands in for the sanitizers' own
// Allocations fail right after the commit's last rename (a preloaded shim):
// once, or every one from then on. The outputs are all in place, so the run
// ends as converted, or with EXIT_OUTPUTS_WRITTEN and its line; never with
// 217, which says that no output changed, nor by a crash of the end itself.
TEST(FaultInjection, AllocationsFailingAfterTheLastRenameEndWithOutputsWritten_PreloadedShim) {
  TTempDir inputs, reference;
  const auto files = testsupport::WriteSevenByThreeLevel(inputs.path());
  ASSERT_EQ(RunVomesh(testsupport::ProgramArgs(files), reference.path()).exit_status, 0);
  for (const char* how : {"once", "all"}) {
    SCOPED_TRACE(how);
    TTempDir dir;
    ExportEarlierLevel(dir.path());
    TRunOptions options;
    options.environment = {std::string("LD_PRELOAD=") + ALLOC_FAULT_SHIM, "VOMESH_ALLOC_FAULT_AFTER_RENAMES=3",
                           std::string("VOMESH_ALLOC_FAULT=") + how};
    const auto run = RunVomesh(testsupport::ProgramArgs(files), dir.path(), options);
    // The clean-up after the commit may meet the failure and take it for a
    // folder it cannot list; the run then ends as converted.
    EXPECT_EQ(run.signal, 0);
    if (run.exit_status == 0) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_EQ(run.exit_status, 3);
      EXPECT_EQ(run.err, "vomesh: allocating memory: Out of memory; the outputs were written\n");
    }
    for (const char* name : OUTPUT_NAMES) {
      EXPECT_EQ(testsupport::FileHash(dir / name), testsupport::FileHash(reference / name)) << name;
    }
    EXPECT_EQ(StagedTemporaries(dir.path()), NO_NAMES);
  }
}
#endif

#ifndef VOMESH_SANITIZED_TESTS  // the sanitizers need more address space than any limit leaves
// Under a 512 MiB address space: a header that claims more than its file
// holds is a short file, not a request for memory; sparse input files make
// each loading buffer larger than the whole address space without taking
// disk space, and the request fails before anything is read. (A large bank
// asks for no such buffer: only the textures that cells show are expanded;
// Regression.BankOfManyTexturesExpandsOnlyTheShownOnes.)
TEST(FaultInjection, AddressSpaceLimitsEndLoadingBeforeAnyProgressLine) {
  struct TCase {
    const char* what;
    std::function<void(TLevelFiles&)> enlarge;
    std::string class_and_message;
    std::function<std::string(const TLevelFiles&)> detail;
  } cases[] = {
      {"header that claims 65535 x 65535 cells (8 GB) in 40 bytes",
       [](TLevelFiles& f) {
         levelfiles::THeightmapContents claim;
         claim.width = 65535;
         claim.height = 65535;
         std::vector<std::uint8_t> header = levelfiles::EncodeHeightmap(claim);
         header.resize(40);
         levelfiles::WriteBytes(f.hmp, header);
       },
       "EInOutError: Read past end of file",
       [](const TLevelFiles& f) { return "reading '" + f.hmp + "': Read past end of file"; }},
      {"cell grid of 20000 x 20000 cells (800 MB)",
       [](TLevelFiles& f) {
         levelfiles::THeightmapContents huge;
         huge.width = 20000;
         huge.height = 20000;
         levelfiles::WriteBytes(f.hmp, levelfiles::EncodeHeightmap(huge));
         ASSERT_EQ(truncate(f.hmp.c_str(), 40 + 2ll * 20000 * 20000), 0);
       },
       "EOutOfMemory: Out of memory", [](const TLevelFiles&) { return "allocating 800000000 bytes: Out of memory"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TTempDir inputs, dir;
    auto files = testsupport::WriteSevenByThreeLevel(inputs.path());
    c.enlarge(files);
    TRunOptions limited;
    limited.address_space_limit = 512ull << 20;
    auto run = RunVomesh(testsupport::ProgramArgs(files), dir.path(), limited);
    EXPECT_TRUE(EndedFatally(run, c.class_and_message, c.detail(files)));
    EXPECT_EQ(run.out.rfind("An unhandled exception", 0), 0u) << "a progress line came first: " << run.out;
    for (const char* name : OUTPUT_NAMES) EXPECT_FALSE(FileExists(dir / name)) << name;
  }
}
#endif

}  // namespace
