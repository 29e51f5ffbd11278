// Memory blocks: requests that cannot be met end in "Out of memory", and a
// block made ready in advance is whole and writable, or empty where it could
// not be made, without ending the run.
#include "services/checked_memory.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <fstream>

#include "support/test_support.hpp"

namespace vomesh {
namespace {

using testsupport::ExpectRaised;

// Writes a pattern over the whole block and reads it back.
void ExpectWholeBlockUsable(const TBlock& block) {
  std::uint8_t* data = block.data();
  for (std::uint64_t i = 0; i < block.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
  for (std::uint64_t i = 0; i < block.size(); ++i) {
    ASSERT_EQ(data[i], static_cast<std::uint8_t>(i * 131 + 7)) << "byte " << i;
  }
}

TEST(CheckedMemory, BlocksOfEverySizeHoldTheirBytes) {
  // Heap blocks, the smallest and the largest mapped ones of whole and
  // partial huge pages.
  for (std::uint64_t n : {std::uint64_t{0}, std::uint64_t{4095}, std::uint64_t{1} << 20,
                          (std::uint64_t{3} << 20) + 5, std::uint64_t{8} << 20}) {
    SCOPED_TRACE(n);
    TBlock block = AllocateBlock(n);
    ASSERT_FALSE(block.empty());
    EXPECT_EQ(block.size(), n);
    ExpectWholeBlockUsable(block);
  }
}

TEST(CheckedMemory, RequestsBeyondTheAddressSpaceAreOutOfMemory) {
  for (std::uint64_t n : {std::uint64_t{1} << 62, UINT64_MAX - 4096}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(ExpectRaised([n] { AllocateBlock(n); }).code, ERR_OUT_OF_MEMORY);
  }
}

TEST(CheckedMemory, BlockInAdvanceIsWholeOrEmptyAndNeverRaises) {
  struct TCase {
    const char* what;
    std::uint64_t n;
    bool made;
  } cases[] = {
      {"huge pages and a partial one", (std::uint64_t{5} << 20) + 12345, true},
      {"the smallest size made in advance", std::uint64_t{1} << 20, true},
      {"too small to be worth a thread", (std::uint64_t{1} << 20) - 1, false},
      {"nothing", 0, false},
      {"more than the address space", std::uint64_t{1} << 62, false},
      {"a size that does not round up", UINT64_MAX - 4096, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TBlockInAdvance ready(c.n);
    TBlock block = ready.Take();
    EXPECT_EQ(!block.empty(), c.made);
    if (!block.empty()) {
      EXPECT_EQ(block.size(), c.n);
      ExpectWholeBlockUsable(block);
    }
    // A second Take has nothing left to give.
    EXPECT_TRUE(ready.Take().empty());
  }
}

std::int64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::int64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

TEST(CheckedMemory, BlockInAdvanceIsResidentWhenTakenAndReleasedWithItsOwner) {
  constexpr std::int64_t SIZE = std::int64_t{64} << 20;
  const std::int64_t before = ResidentBytes();
  {
    TBlockInAdvance ready(SIZE);
    TBlock block = ready.Take();
    ASSERT_FALSE(block.empty());
    // Made ready means written to: the memory is there before anyone uses it.
    EXPECT_GE(ResidentBytes() - before, SIZE - (std::int64_t{4} << 20));
  }
  EXPECT_LT(ResidentBytes() - before, std::int64_t{16} << 20);
  {
    TBlockInAdvance never_taken(SIZE);
  }
  EXPECT_LT(ResidentBytes() - before, std::int64_t{16} << 20);
}

}  // namespace
}  // namespace vomesh
