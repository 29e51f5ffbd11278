// Text streams: the bytes each piece writes, CR LF line ends, large texts
// across the buffer, and failures when the buffer cannot be written out.
#include "services/text_stream.hpp"
#include "services/staged_output.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/test_support.hpp"

namespace vomesh {
namespace {

using testsupport::ExpectRaised;
using testsupport::ReadText;
using testsupport::TTempDir;

TEST(TextStream, PiecesWriteExactlyTheirCharacters) {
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

TEST(TextStream, TextLargerThanTheBufferArrivesWhole) {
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

TEST(TextStream, FailuresToWriteOutTheBufferAreDiskFull) {
  // Small text fails at the close; large text fails at the piece that fills
  // the buffer.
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

TEST(TextStream, CreatingOverAFolderIsAccessDenied) {
  TTempDir dir;
  TBufferedOutput out(dir.path());
  TRunError error = ExpectRaised([&] { out.Create(); });
  EXPECT_EQ(error.code, ERR_ACCESS_DENIED);
}

}  // namespace
}  // namespace vomesh
