// How platform failures become the report's codes and the diagnostic line:
// where the system's words are added, what a failure after the outputs were
// written says, and the missing folder told apart from a missing file.
#include "services/file_error.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/test_support.hpp"

namespace vomesh {
namespace {

using testsupport::ExpectRaised;
using testsupport::TTempDir;

std::string Words(int errno_value) { return std::strerror(errno_value); }

// Where the errno is the failure its code stands for, the line is the code's
// words alone; where it only shares the code's number (EIO is 5, "Access
// denied") or its code (a folder read as a file is "Access denied"), or has
// no words in the report, the C library's message follows in parentheses.
// The buffered outputs tell every failed write as "Disk Full": the same rule
// adds the real failure there. The report keeps the code's words either way.
TEST(PlatformErrorLine, AddsTheSystemsMessageWhereTheCodeDoesNotTellTheFailure) {
  struct TCase {
    int errno_value;
    TErrorCode code;  // 0: the platform failure's own code
    std::string line;
  } cases[] = {
      // The C library's words, as glibc has them, for the record.
      {EIO, 0, "vomesh: reading 'level.hmp': Access denied (Input/output error)"},
      {ENXIO, 0, "vomesh: reading 'level.hmp': Invalid file handle (" + Words(ENXIO) + ")"},
      {EPIPE, 0, "vomesh: reading 'level.hmp': Unknown Run-Time error : 032 (" + Words(EPIPE) + ")"},
      {EBUSY, 0, "vomesh: reading 'level.hmp': Unknown Run-Time error : 016 (" + Words(EBUSY) + ")"},
      {EINVAL, 0, "vomesh: reading 'level.hmp': Unknown Run-Time error : 022 (" + Words(EINVAL) + ")"},
      // Coded failures that the code's words do not name.
      {EISDIR, 0, "vomesh: reading 'level.hmp': Access denied (Is a directory)"},
      {EROFS, 0, "vomesh: reading 'level.hmp': Access denied (" + Words(EROFS) + ")"},
      // The failures the codes stand for.
      {ENOENT, 0, "vomesh: reading 'level.hmp': File not found"},
      // "Invalid filename" does not say that a folder on the way is missing,
      // nor that a name is too long.
      {ENOENT, ERR_PATH_NOT_FOUND, "vomesh: reading 'level.hmp': Invalid filename (No such file or directory)"},
      {ENAMETOOLONG, ERR_PATH_NOT_FOUND, "vomesh: reading 'level.hmp': Invalid filename (File name too long)"},
      {ENOTDIR, 0, "vomesh: reading 'level.hmp': Invalid filename"},
      {EMFILE, 0, "vomesh: reading 'level.hmp': Too many open files"},
      {EACCES, 0, "vomesh: reading 'level.hmp': Access denied"},
      {EBADF, 0, "vomesh: reading 'level.hmp': Invalid file handle"},
      {ENOSPC, 0, "vomesh: reading 'level.hmp': Disk Full"},
      {EDQUOT, 0, "vomesh: reading 'level.hmp': Disk Full"},
      {EFBIG, 0, "vomesh: reading 'level.hmp': Disk Full"},
      // Every failed write of a buffered output is "Disk Full".
      {EPIPE, ERR_DISK_FULL, "vomesh: reading 'level.hmp': Disk Full (Broken pipe)"},
      {EIO, ERR_DISK_FULL, "vomesh: reading 'level.hmp': Disk Full (Input/output error)"},
      {EBADF, ERR_DISK_FULL, "vomesh: reading 'level.hmp': Disk Full (Bad file descriptor)"},
      {ENOSPC, ERR_DISK_FULL, "vomesh: reading 'level.hmp': Disk Full"},
      {0, ERR_DISK_FULL, "vomesh: reading 'level.hmp': Disk Full"},
  };
  EXPECT_STREQ(std::strerror(EIO), "Input/output error");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.errno_value) + " as " + std::to_string(c.code));
    const TErrorCode code = c.code != 0 ? c.code : MapPlatformError(c.errno_value);
    TRunError error = ExpectRaised([&] { RaisePlatformError(code, c.errno_value, "reading 'level.hmp'"); });
    EXPECT_EQ(DiagnosticLine(error), c.line + "\n");
    EXPECT_EQ(error.code, code);
    EXPECT_EQ(error.message, ErrorForCode(code).message);
  }
}

// A failure after every output was written is told in the system's words
// alone, where the platform gave some, with what became of the outputs.
TEST(PlatformErrorLine, AfterTheOutputsWereWrittenTellsTheSystemsWords) {
  struct TCase {
    int errno_value;
    std::string line;
  } cases[] = {
      {EPIPE, "vomesh: writing standard output: Broken pipe; the outputs were written\n"},
      {ENOSPC, "vomesh: writing standard output: " + Words(ENOSPC) + "; the outputs were written\n"},
      {EIO, "vomesh: writing standard output: Input/output error; the outputs were written\n"},
      // A write that took nothing left no platform code.
      {0, "vomesh: writing standard output: Disk Full; the outputs were written\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errno_value);
    TRunError error =
        ExpectRaised([&] { RaisePlatformError(ERR_DISK_FULL, c.errno_value, "writing standard output"); });
    EXPECT_EQ(OutputsWrittenLine(error), c.line);
  }
}

// A missing file is "File not found"; a missing folder on its way is
// "Invalid filename", wherever the name begins.
TEST(OpenErrorCode, TellsAMissingFolderFromAMissingFile) {
  TTempDir dir;
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
  struct TCase {
    std::string name;
    int errno_value;
    TErrorCode code;
  } cases[] = {
      {"", ENOENT, ERR_FILE_NOT_FOUND},
      {"missing-here", ENOENT, ERR_FILE_NOT_FOUND},
      {"/missing-at-the-root", ENOENT, ERR_FILE_NOT_FOUND},
      {dir / "folder/missing", ENOENT, ERR_FILE_NOT_FOUND},
      {dir / "folder//missing", ENOENT, ERR_FILE_NOT_FOUND},
      {dir / "no-folder/missing", ENOENT, ERR_PATH_NOT_FOUND},
      {"no-folder-here/missing", ENOENT, ERR_PATH_NOT_FOUND},
      {dir / "no-folder/missing", EACCES, ERR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OpenErrorCode(c.name, c.errno_value), c.code);
  }
}

}  // namespace
}  // namespace vomesh
