// Checked binary file access at its edges: short reads, seeks, sizes,
// creation, platform failures and their codes.
#include "services/checked_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "services/staged_output.hpp"
#include "support/raised.hpp"
#include "support/test_support.hpp"

namespace vomesh {
namespace {

using testsupport::ExpectRaised;
using testsupport::ReadText;
using testsupport::TTempDir;
using testsupport::WriteText;

// Runs fn, which must raise, and checks both its code and that it is an EInOutError. The message
// is streamed on a mismatch so the failing text shows in the log.
void ExpectCode(TErrorCode code, const std::function<void()>& fn) {
  TRunError error = ExpectRaised(fn);
  EXPECT_EQ(error.code, code) << error.message;
  EXPECT_STREQ(error.class_name, "EInOutError");
}

class CheckedFileTest : public ::testing::Test {
 protected:
  // Each test gets its own temporary folder. Make writes a file there and returns its full path,
  // which `dir / name` yields as a std::string.
  TTempDir dir;
  std::string Make(const std::string& name, const std::string& content) {
    WriteText(dir / name, content);
    return dir / name;
  }
};

TEST_F(CheckedFileTest, ReadsOfZeroBytesAlwaysSucceed) {
  TBinaryFile empty(Make("empty", ""));
  empty.OpenRead();
  // A null buffer with a zero count must pass, because no byte is asked for.
  empty.Read(nullptr, 0);
  EXPECT_EQ(empty.Size(), 0);
  empty.Close();

  TBinaryFile full(Make("four", "abcd"));
  full.OpenRead();
  char b[4];
  full.Read(b, 4);
  // The position now sits at the end of the file, yet a zero-byte read still must not raise.
  full.Read(b, 0);  // at the end of the file
  full.Close();
}

TEST_F(CheckedFileTest, ShortReadIsReadPastEndEvenAfterPartialDelivery) {
  std::string path = Make("five", "12345");
  struct TCase {
    std::int64_t first, second;
  } cases[] = {{0, 6}, {3, 3}, {5, 1}, {4, 100000}};
  for (const auto& c : cases) {
    TBinaryFile file(path);
    file.OpenRead();
    char b[8];
    file.Read(b, c.first);
    // The buffer is sized to `second`, so there is room for every byte asked for and only the
    // count can make the read fail.
    std::vector<char> rest(static_cast<std::size_t>(c.second));
    TRunError error = ExpectRaised([&] { file.Read(rest.data(), c.second); });
    EXPECT_EQ(error.code, ERR_READ_PAST_EOF);
    EXPECT_EQ(error.detail, "reading '" + path + "': Read past end of file");
  }
}

TEST_F(CheckedFileTest, SeekSetsThePositionAndMayPassTheEnd) {
  TBinaryFile file(Make("digits", "0123456789"));
  file.OpenRead();
  char b[3] = {};
  file.Seek(7);
  file.Read(b, 3);
  EXPECT_EQ(std::string(b, 3), "789");
  file.Seek(2);  // backwards
  file.Read(b, 2);
  EXPECT_EQ(std::string(b, 2), "23");
  file.Seek(50);  // beyond the end: allowed, reads deliver nothing
  file.Read(b, 0);
  // After the seek past the end, any read of one or more bytes is a short read.
  ExpectCode(ERR_READ_PAST_EOF, [&] { file.Read(b, 1); });
}

TEST_F(CheckedFileTest, NegativeSeekFailsWithThePlatformCode) {
  TBinaryFile file(Make("x", "abc"));
  file.OpenRead();
  // The code is EINVAL itself, which is outside the message table, so the message is that number
  // zero-padded to three digits, 022.
  TRunError error = ExpectRaised([&] { file.Seek(-1); });
  EXPECT_STREQ(error.class_name, "EInOutError");
  EXPECT_EQ(error.code, EINVAL);
  EXPECT_EQ(error.message, "Unknown Run-Time error : 022");
}

TEST_F(CheckedFileTest, SizeLeavesThePositionAlone) {
  TBinaryFile file(Make("x", "abcdef"));
  file.OpenRead();
  char b[2];
  file.Read(b, 2);
  // Size is asked between two reads. The second read still yields "cd", which shows that asking
  // the size does not move the position.
  EXPECT_EQ(file.Size(), 6);
  file.Read(b, 2);
  EXPECT_EQ(std::string(b, 2), "cd");
}

// Write refuses a file that is open for reading, and names it.
TEST_F(CheckedFileTest, WriteRefusesAFileOpenForReading) {
  std::string path = Make("digits", "0123456789");
  TBinaryFile file(path);
  file.OpenRead();
  TRunError error = ExpectRaised([&] { file.Write("x", 1); });
  EXPECT_EQ(error.code, ERR_NOT_OPEN_FOR_OUTPUT);
  EXPECT_EQ(error.detail, "writing '" + path + "': File not open for output");
}

// A created file takes the place of the old one only when it is committed.
TEST_F(CheckedFileTest, CreateReplacesAnExistingFileWhenCommitted) {
  std::string path = Make("old", "old contents that must go");
  TBinaryFile file(path);
  file.Create();
  file.Write("new", 3);
  file.Close();
  // Closing alone leaves the old contents in place. The new bytes appear under the name only after
  // CommitOutputs.
  EXPECT_EQ(ReadText(path), "old contents that must go");
  CommitOutputs();
  EXPECT_EQ(ReadText(path), "new");
}

// Each failure has its code and message, and a diagnostic that names the
// file and what was being done with it.
TEST_F(CheckedFileTest, PlatformFailuresMapToTheirCodes) {
  // This directory is the one in the way of the "a folder in the way of a new file" case.
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
  const std::string plain = Make("plain", "x");
  struct TCase {
    const char* what;
    std::string name;
    bool create;
    TErrorCode code;
    const char* message;
    std::string detail;
  } cases[] = {
      {"missing file", dir / "nothing-here", false, 2, "File not found",
       "cannot open '" + dir / "nothing-here" + "' for reading: File not found"},
      {"empty name", "", false, 2, "File not found", "cannot open '' for reading: File not found"},
      {"missing folder on the way", dir / "no-folder/file", false, 3, "Invalid filename",
       "cannot open '" + dir / "no-folder/file" + "' for reading: Invalid filename (No such file or directory)"},
      {"missing folder when creating", dir / "no-folder/file", true, 3, "Invalid filename",
       "cannot create '" + dir / "no-folder/file" + "': Invalid filename (No such file or directory)"},
      {"a file used as a folder", plain + "/file", false, 3, "Invalid filename",
       "cannot open '" + plain + "/file' for reading: Invalid filename"},
      {"a folder in the way of a new file", dir / "folder", true, 5, "Access denied",
       "cannot create '" + dir / "folder" + "', a directory of that name is in the way: Access denied"},
      // The file exists and may be written; its folder takes no new name.
      {"an output whose folder takes no temporary", "/proc/self/comm", true, 2, "File not found",
       "cannot create a temporary file in '/proc/self' for '/proc/self/comm': File not found (No such file or "
       "directory)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TBinaryFile file(c.name);
    // Cases with `create` set go through Create and the others through OpenRead. Either way, the
    // call must raise.
    TRunError error = ExpectRaised([&] { c.create ? file.Create() : file.OpenRead(); });
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(error.detail, c.detail);
  }
}

TEST_F(CheckedFileTest, WritingToAFullDiskIsDiskFull) {
  // On /dev/full, Create must succeed; only the write raises, and it raises Disk Full.
  TBinaryFile file("/dev/full");
  file.Create();
  TRunError error = ExpectRaised([&] { file.Write("abc", 3); });
  EXPECT_EQ(error.code, ERR_DISK_FULL);
  EXPECT_EQ(error.message, "Disk Full");
  EXPECT_EQ(error.detail, "writing '/dev/full': Disk Full");
}

TEST_F(CheckedFileTest, OperationsInTheWrongStateHaveTheirOwnCodes) {
  std::string path = Make("x", "abc");
  char b[1];
  // A temporary file that was never opened gives File not open for both Read and Close. The
  // wrong-direction cases below have their own codes.
  ExpectCode(ERR_NOT_OPEN, [&] { TBinaryFile(path).Read(b, 1); });
  ExpectCode(ERR_NOT_OPEN, [&] { TBinaryFile(path).Close(); });
  ExpectCode(ERR_NOT_OPEN_FOR_OUTPUT, [&] {
    TBinaryFile file(path);
    file.OpenRead();
    file.Write("x", 1);
  });
  ExpectCode(ERR_NOT_OPEN_FOR_INPUT, [&] {
    TBinaryFile file(dir / "new");
    file.Create();
    file.Read(b, 1);
  });
}

// A name longer than 255 characters names that very file, not a cut one.
TEST_F(CheckedFileTest, LongNamesAreUsedWhole) {
  // Each path component stays within 255 characters while the whole path exceeds that length: 200
  // + 1 + 120 characters plus the temporary folder.
  std::string folder = dir / std::string(200, 'd');
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  std::string long_name = folder + "/" + std::string(120, 'f');
  ASSERT_GT(long_name.size(), 255u);
  TBinaryFile out(long_name);
  out.Create();
  out.Write("whole", 5);
  out.Close();
  CommitOutputs();
  EXPECT_EQ(ReadText(long_name), "whole");
}

// Pipes deliver data in pieces; a read must gather all it asked for.
TEST_F(CheckedFileTest, ReadGathersDataThatArrivesInPieces) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The writer sends five 1000-byte chunks of 'a' to 'e' with 2 ms pauses, so single reads from
  // the pipe are likely to return less than asked for.
  std::thread writer([fd = fds[1]] {
    for (int i = 0; i < 5; ++i) {
      char chunk[1000];
      std::memset(chunk, 'a' + i, sizeof chunk);
      ASSERT_EQ(write(fd, chunk, sizeof chunk), 1000);
      usleep(2000);
    }
    close(fd);
  });
  // The read end is opened by name through /dev/fd, so TBinaryFile reads the pipe like any file.
  TBinaryFile file("/dev/fd/" + std::to_string(fds[0]));
  file.OpenRead();
  std::string data(4500, '\0');
  // 4500 bytes cover four whole chunks and half of the fifth. Bytes 0 to 999 must be 'a' and bytes
  // 4000 to 4499 must be 'e'.
  file.Read(data.data(), 4500);
  EXPECT_EQ(data.substr(0, 1000), std::string(1000, 'a'));
  EXPECT_EQ(data.substr(4000, 500), std::string(500, 'e'));
  // The writer closes after 5,000 bytes: asking for 501 more is a short read.
  std::string rest(501, '\0');
  ExpectCode(ERR_READ_PAST_EOF, [&] { file.Read(rest.data(), 501); });
  // End of file is seen only once the writer has closed its end, so the join returns at once. The
  // read end is closed last.
  writer.join();
  close(fds[0]);
}

}  // namespace
}  // namespace vomesh
