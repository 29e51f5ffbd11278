// Memory blocks: every size holds its bytes, and requests that cannot be met
// end in "Out of memory".
#include "services/checked_memory.hpp"

#include <gtest/gtest.h>

#include <cstdint>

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
  for (std::uint64_t n : {std::uint64_t{0}, std::uint64_t{4095}, std::uint64_t{1} << 20, (std::uint64_t{3} << 20) + 5,
                          std::uint64_t{8} << 20}) {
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

}  // namespace
}  // namespace vomesh
