// The byte sources the readers take: bytes in memory read as the same bytes
// in a file on disk do, failures included.
#include "services/byte_source.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/raised.hpp"
#include "support/test_support.hpp"

namespace vomesh {
namespace {

// Bytes in memory, borrowed or owned, read as a file on disk with the same
// bytes does: each step's data, size or failure (code and diagnostic) is the
// same.
TEST(ByteSource, MemoryReadsAsTheSameFileOnDisk) {
  enum TOperation { READ, SEEK, SIZE, CLOSE, AVAILABLE };
  struct TStep {
    TOperation operation;
    std::int64_t n;
  };
  const std::vector<std::vector<TStep>> scripts = {
      {{READ, 4}, {READ, 6}, {READ, 0}, {SIZE, 0}, {CLOSE, 0}},
      {{READ, 11}},
      {{READ, 3}, {READ, 8}},
      {{SEEK, 7}, {READ, 3}, {SEEK, 2}, {READ, 2}, {SIZE, 0}, {READ, 1}},
      {{SEEK, 50}, {READ, 0}, {READ, 1}},
      {{SEEK, -1}},
      {{AVAILABLE, 10}, {AVAILABLE, 11}},
      {{CLOSE, 0}, {READ, 1}},
      {{CLOSE, 0}, {SIZE, 0}},
      {{CLOSE, 0}, {CLOSE, 0}},
  };
  testsupport::TTempDir dir;
  const std::string path = dir / "digits";
  const std::string text = "0123456789";
  testsupport::WriteText(path, text);
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  // What the steps give, one line each, up to the first failure.
  auto transcript = [](TByteSource& source, const std::vector<TStep>& steps) {
    testsupport::TCatchFatal catching;
    std::string lines;
    source.Open();
    for (const TStep& step : steps) {
      try {
        std::vector<char> data(static_cast<std::size_t>(std::max<std::int64_t>(step.n, 1)));
        switch (step.operation) {
          case READ:
            source.Read(data.data(), step.n);
            lines += "read " + std::string(data.data(), static_cast<std::size_t>(step.n)) + "\n";
            break;
          case SEEK:
            source.Seek(step.n);
            lines += "seek\n";
            break;
          case SIZE:
            lines += "size " + std::to_string(source.Size()) + "\n";
            break;
          case CLOSE:
            source.Close();
            lines += "closed\n";
            break;
          case AVAILABLE:
            source.RequireAvailable(0, step.n);
            lines += "available\n";
            break;
        }
      } catch (const testsupport::TRaised& raised) {
        return lines + std::to_string(raised.error.code) + " " + raised.error.detail + "\n";
      }
    }
    return lines;
  };
  for (const std::vector<TStep>& steps : scripts) {
    TDiskSource on_disk(path);
    TMemorySource borrowed(path, bytes);
    TBlock block = AllocateBlock(bytes.size());
    std::memcpy(block.data(), bytes.data(), bytes.size());
    TMemorySource owned(path, std::move(block));
    const std::string expected = transcript(on_disk, steps);
    SCOPED_TRACE(expected);
    EXPECT_EQ(transcript(borrowed, steps), expected);
    EXPECT_EQ(transcript(owned, steps), expected);
  }
}

}  // namespace
}  // namespace vomesh
