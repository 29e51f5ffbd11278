// Buffered outputs: the bytes each piece writes, CR LF line ends, large
// texts across the buffer, and failures when the buffer cannot be written
// out, told apart from the same failures of a binary file.
#include "services/buffered_output.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <string>

#include "services/checked_file.hpp"
#include "services/staged_output.hpp"
#include "support/test_support.hpp"

namespace vomesh {
namespace {

using testsupport::ExpectRaised;
using testsupport::ReadText;
using testsupport::TTempDir;

TEST(BufferedOutput, PiecesWriteExactlyTheirCharacters) {
  TTempDir dir;
  TBufferedOutput out(dir / "t.txt");
  out.Create();
  out.WriteStr("tile size: ");
  out.WriteUInt(65535);
  out.WriteStr("x");
  out.WriteUInt(0);
  out.WriteLn();
  out.WriteStr("");
  out.WriteLn();
  out.WriteUInt(18446744073709551615ull);
  out.WriteLn();
  out.Close();
  CommitOutputs();
  EXPECT_EQ(ReadText(dir / "t.txt"), "tile size: 65535x0\r\n\r\n18446744073709551615\r\n");
}

TEST(BufferedOutput, TextLargerThanTheBufferArrivesWhole) {
  TTempDir dir;
  std::string expected;
  TBufferedOutput out(dir / "big.txt");
  out.Create();
  // Small pieces that straddle buffer boundaries, then one piece larger than
  // the buffer itself.
  for (std::uint64_t i = 0; expected.size() < 2 * TBufferedOutput::BUFFER_SIZE + 17; ++i) {
    out.WriteUInt(i);
    out.WriteLn();
    expected += std::to_string(i) + "\r\n";
  }
  std::string huge(TBufferedOutput::BUFFER_SIZE * 3 + 5, 'q');
  out.WriteStr(huge);
  expected += huge;
  // Claimed pieces of many lengths, so that commits carry the buffer past
  // its size at every offset; what passes the size goes to the next buffer.
  for (std::size_t i = 0; i < 3 * TBufferedOutput::BUFFER_SIZE / 1000; ++i) {
    std::string piece(1 + (i * 7919) % TBufferedOutput::CLAIM_MAX, static_cast<char>('a' + i % 26));
    char* room = out.Claim(piece.size());
    std::memcpy(room, piece.data(), piece.size());
    out.Commit(piece.size());
    expected += piece;
  }
  out.Close();
  CommitOutputs();
  EXPECT_EQ(ReadText(dir / "big.txt"), expected);
}

TEST(BufferedOutput, FailuresToWriteOutTheBufferAreDiskFull) {
  // Small text fails at the close; large text, written by the output's
  // writer thread, fails at the next full buffer or the close.
  for (std::size_t size : {std::size_t{5}, TBufferedOutput::BUFFER_SIZE + 1}) {
    TBufferedOutput out("/dev/full");
    out.Create();
    TRunError error = ExpectRaised([&] {
      out.WriteStr(std::string(size, 'z'));
      out.Close();
    });
    EXPECT_EQ(error.code, ERR_DISK_FULL) << size;
    EXPECT_EQ(error.message, "Disk Full");
  }
}

// Both writers hand their bytes over through TBinaryFile::Write, each with
// its own report: a binary file tells the platform's failure, a buffered
// output calls every failure "Disk Full", with the system's words beside it
// where they tell another failure. The same failure through each.
TEST(BufferedOutput, FailedWritesAreDiskFullWhereABinaryFileTellsThePlatformsFailure) {
  // A closed pipe fails a write with EPIPE, not SIGPIPE, while it is ignored.
  const auto previous_sigpipe = std::signal(SIGPIPE, SIG_IGN);
  enum TTarget { FULL_DEVICE, READERLESS_PIPE };
  using TWriteAll = std::function<void(const std::string& name, const std::function<void()>& reader_goes)>;
  const TWriteAll binary = [](const std::string& name, const std::function<void()>& reader_goes) {
    TBinaryFile file(name);
    file.Create();
    reader_goes();
    file.Write("abc", 3);
    file.Close();
  };
  const TWriteAll buffered = [](const std::string& name, const std::function<void()>& reader_goes) {
    TBufferedOutput out(name);
    out.Create();
    reader_goes();
    out.WriteStr("abc");
    out.Close();
  };
  // Full buffers go to the file from a thread of the output's own; the
  // failure, the platform's words included, is the same.
  const TWriteAll buffered_large = [](const std::string& name, const std::function<void()>& reader_goes) {
    TBufferedOutput out(name);
    out.Create();
    reader_goes();
    out.WriteStr(std::string(3 * TBufferedOutput::BUFFER_SIZE + 1, 'w'));
    out.Close();
  };
  struct TCase {
    const char* what;
    TTarget target;
    const TWriteAll& write_all;
    TErrorCode code;
    std::string failure;
  } cases[] = {
      {"binary file, full device", FULL_DEVICE, binary, ERR_DISK_FULL, "Disk Full"},
      {"buffered output, full device", FULL_DEVICE, buffered, ERR_DISK_FULL, "Disk Full"},
      {"binary file, pipe without reader", READERLESS_PIPE, binary, 32,
       "Unknown Run-Time error : 032 (" + std::string(std::strerror(EPIPE)) + ")"},
      {"buffered output, pipe without reader", READERLESS_PIPE, buffered, ERR_DISK_FULL,
       "Disk Full (" + std::string(std::strerror(EPIPE)) + ")"},
      {"buffered output of several buffers, full device", FULL_DEVICE, buffered_large, ERR_DISK_FULL, "Disk Full"},
      {"buffered output of several buffers, pipe without reader", READERLESS_PIPE, buffered_large, ERR_DISK_FULL,
       "Disk Full (" + std::string(std::strerror(EPIPE)) + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int fds[2] = {-1, -1};
    std::string name = "/dev/full";
    if (c.target == READERLESS_PIPE) {
      ASSERT_EQ(pipe(fds), 0);
      // The output opens the pipe anew while its reader is there; the reader
      // goes before the first write.
      name = "/dev/fd/" + std::to_string(fds[1]);
    }
    TRunError error = ExpectRaised([&] {
      c.write_all(name, [&] {
        if (fds[0] >= 0) close(fds[0]);
        fds[0] = -1;
      });
    });
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.detail, "writing '" + name + "': " + c.failure);
    if (fds[0] >= 0) close(fds[0]);
    if (fds[1] >= 0) close(fds[1]);
  }
  std::signal(SIGPIPE, previous_sigpipe);
}

TEST(BufferedOutput, CreatingOverAFolderIsAccessDenied) {
  TTempDir dir;
  TBufferedOutput out(dir.path());
  TRunError error = ExpectRaised([&] { out.Create(); });
  EXPECT_EQ(error.code, ERR_ACCESS_DENIED);
}

}  // namespace
}  // namespace vomesh
