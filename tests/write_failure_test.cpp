// Failed writes in a whole run, made by a library preloaded into it that
// fails chosen writes as a broken pipe, an I/O error or a full device would
// (support/write_fault_shim.cpp), and by a reader that goes early: the exit
// status, the line on standard error, and what every output name holds
// afterwards. Before the outputs are in place a failure is 217 and changes
// no output name; after, standard output that cannot take the last line is
// 3, and every output is the new one.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "services/exit_status.hpp"
#include "support/exported_files.hpp"
#include "support/level_fixtures.hpp"
#include "support/output_state.hpp"
#include "support/test_support.hpp"

namespace {

using testsupport::FailedRunChangedNothing;
using testsupport::FileHash;
using testsupport::NO_NAMES;
using testsupport::OUTPUT_NAMES;
using testsupport::RunProgram;
using testsupport::RunVomesh;
using testsupport::StagedTemporaries;
using testsupport::TLevelFiles;
using testsupport::TRunOptions;
using testsupport::TTempDir;

const std::string PROGRESS_7_BY_3 = "world loaded\r\ntile size: 7x3\r\n";
const std::string GLB_NAME = "level.glb";

// A run in which the writes to `target` ("stdout", or a piece of a file's
// name) fail with `errno_value` after the first `skip` of them.
TRunOptions FailingWrites(const std::string& target, int skip, int errno_value) {
  // The sanitizers' runtime wants to come first among the loaded libraries;
  // the preloaded one comes before it.
  const char* asan_options = std::getenv("ASAN_OPTIONS");
  TRunOptions options;
  options.environment = {
      "LD_PRELOAD=" WRITE_FAULT_SHIM,
      "VOMESH_FAULT_TARGET=" + target,
      "VOMESH_FAULT_SKIP=" + std::to_string(skip),
      "VOMESH_FAULT_ERRNO=" + std::to_string(errno_value),
      "ASAN_OPTIONS=" + std::string(asan_options != nullptr ? asan_options : "") + ":verify_asan_link_order=0",
  };
  return options;
}

// The names a run writes, classic or with --glb.
std::vector<std::string> Outputs(bool glb) {
  return glb ? std::vector<std::string>{GLB_NAME} : std::vector<std::string>(OUTPUT_NAMES, OUTPUT_NAMES + 3);
}

std::vector<std::uint64_t> Hashes(const std::string& dir, bool glb) {
  std::vector<std::uint64_t> hashes;
  for (const std::string& name : Outputs(glb)) hashes.push_back(FileHash(dir + "/" + name));
  return hashes;
}

std::vector<std::string> Args(const TLevelFiles& files, bool glb) {
  std::vector<std::string> args = testsupport::ProgramArgs(files);
  if (glb) args.insert(args.begin(), {"--glb", GLB_NAME});
  return args;
}

// Standard output fails on the last progress line, after the commit: the
// outputs are the new ones, so the run must not say 217, which promises
// that every output name is as it was.
TEST(WriteFailure, StandardOutputFailingAfterTheOutputsAreWrittenEndsWith3) {
  TTempDir inputs;
  const TLevelFiles files = testsupport::WriteSevenByThreeLevel(inputs.path());
  const std::vector<std::uint64_t> inputs_before = {FileHash(files.hmp), FileHash(files.bank), FileHash(files.map)};
  for (bool glb : {false, true}) {
    TTempDir reference;
    ASSERT_EQ(RunVomesh(Args(files, glb), reference.path()).exit_status, 0);
    for (int errno_value : {EPIPE, ENOSPC, EIO}) {
      SCOPED_TRACE(std::string(glb ? "--glb, " : "classic, ") + std::strerror(errno_value));
      TTempDir dir;
      testsupport::ExportEarlierLevel(dir.path());
      if (glb) testsupport::WriteText(dir / GLB_NAME, "OLD");
      const auto run = RunVomesh(Args(files, glb), dir.path(), FailingWrites("stdout", 2, errno_value));
      EXPECT_EQ(run.signal, 0);
      EXPECT_EQ(run.exit_status, vomesh::EXIT_OUTPUTS_WRITTEN);
      EXPECT_EQ(run.out, PROGRESS_7_BY_3);
      EXPECT_EQ(run.err, "vomesh: writing standard output: " + std::string(std::strerror(errno_value)) +
                             "; the outputs were written\n");
      EXPECT_EQ(Hashes(dir.path(), glb), Hashes(reference.path(), glb));
      EXPECT_EQ(StagedTemporaries(dir.path()), NO_NAMES);
    }
  }
  EXPECT_EQ(std::vector<std::uint64_t>({FileHash(files.hmp), FileHash(files.bank), FileHash(files.map)}),
            inputs_before);
}

// The same with a real reader that takes two lines and goes, as `| head -n2`
// does. Whether it has gone before the last line is written is a race; the
// larger level makes it likely. Either way the run never says 217, and the
// outputs are the new ones.
TEST(WriteFailure, ReaderThatClosesEarlyNeverGets217) {
  TTempDir inputs;
  ASSERT_EQ(RunProgram(MAKE_LEVEL_BINARY, {"64", "64", "2", inputs.path()}, inputs.path()).exit_status, 0);
  const TLevelFiles files = {inputs / "level.hmp", inputs / "level.bank", inputs / "level.texmap"};
  for (bool glb : {false, true}) {
    SCOPED_TRACE(glb ? "--glb" : "classic");
    TTempDir reference, dir;
    ASSERT_EQ(RunVomesh(Args(files, glb), reference.path()).exit_status, 0);
    std::vector<std::string> args = {"-c", "\"$0\" \"$@\" | head -n2 > /dev/null; exit \"${PIPESTATUS[0]}\"",
                                     VOMESH_BINARY};
    for (const std::string& arg : Args(files, glb)) args.push_back(arg);
    const auto run = RunProgram("/bin/bash", args, dir.path());
    EXPECT_TRUE(run.exit_status == vomesh::EXIT_OK || run.exit_status == vomesh::EXIT_OUTPUTS_WRITTEN)
        << run.exit_status << ": " << run.err;
    if (run.exit_status == vomesh::EXIT_OUTPUTS_WRITTEN) {
      EXPECT_EQ(run.err, "vomesh: writing standard output: Broken pipe; the outputs were written\n");
    }
    EXPECT_EQ(Hashes(dir.path(), glb), Hashes(reference.path(), glb));
    EXPECT_EQ(StagedTemporaries(dir.path()), NO_NAMES);
  }
}

// A failed write of any output, or of standard output before the outputs
// are in place, ends with the report and 217 and changes no output name.
// The report keeps its code (every failed write of a text output is "Disk
// Full"); the line on standard error adds the system's words.
TEST(WriteFailure, FailedWritesTellTheSystemsReason) {
  struct TCase {
    const char* target;
    int errno_value;
    std::string class_and_message;  // "" where the report cannot be written
    std::string detail;
  } cases[] = {
      {"heightmap.obj.vomesh", EPIPE, "EInOutError: Disk Full", "writing 'heightmap.obj': Disk Full (Broken pipe)"},
      {"heightmap.obj.vomesh", EIO, "EInOutError: Disk Full",
       "writing 'heightmap.obj': Disk Full (Input/output error)"},
      {"heightmap.obj.mtl.vomesh", EPIPE, "EInOutError: Disk Full",
       "writing 'heightmap.obj.mtl': Disk Full (Broken pipe)"},
      {"heightmap.obj.mtl.vomesh", EIO, "EInOutError: Disk Full",
       "writing 'heightmap.obj.mtl': Disk Full (Input/output error)"},
      {"heightmap.obj.vomesh", ENOSPC, "EInOutError: Disk Full", "writing 'heightmap.obj': Disk Full"},
      // The picture is a binary file: its report has the platform's code.
      {"level_tex.pnm.vomesh", EIO, "EInOutError: Access denied",
       "writing 'level_tex.pnm': Access denied (Input/output error)"},
      {"stdout", EPIPE, "", "writing standard output: Disk Full (Broken pipe)"},
      {"stdout", EIO, "", "writing standard output: Disk Full (Input/output error)"},
  };
  TTempDir inputs;
  const TLevelFiles files = testsupport::WriteSevenByThreeLevel(inputs.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + ", " + std::strerror(c.errno_value));
    TTempDir dir;
    const std::vector<std::string> before = testsupport::ExportEarlierLevel(dir.path());
    const auto run = RunVomesh(testsupport::ProgramArgs(files), dir.path(), FailingWrites(c.target, 0, c.errno_value));
    if (c.class_and_message.empty()) {
      EXPECT_EQ(run.signal, 0);
      EXPECT_EQ(run.exit_status, vomesh::EXIT_FATAL);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "vomesh: " + c.detail + "\n");
      EXPECT_TRUE(testsupport::ChangedNothing(dir.path(), before));
    } else {
      EXPECT_TRUE(FailedRunChangedNothing(run, c.class_and_message, c.detail, dir.path(), before));
      EXPECT_EQ(run.out.rfind(PROGRESS_7_BY_3, 0), 0u) << run.out;
    }
  }
}

}  // namespace
