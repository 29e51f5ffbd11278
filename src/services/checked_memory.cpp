/*
 * Implements the block handle and its allocator: large requests take a platform mapping and
 * smaller ones take malloc, and each block carries the releaser that matches where it came from.
 */
#include "services/checked_memory.hpp"

#include <cstdlib>
#include <new>
#include <string>

#include "services/checked_memory_platform.hpp"
#include "services/fatal_error.hpp"

namespace vomesh {
namespace {

void ReleaseHeap(void* data, std::uint64_t) { std::free(data); }

// Allocates nothing on its way to the end: every allocation may be failing.
__attribute__((noinline)) void OutOfMemoryFromNew() { EndOutOfMemory(__builtin_return_address(0)); }

std::string AllocatingText(std::uint64_t n) { return "allocating " + std::to_string(n) + " bytes"; }

}  // namespace

TBlock& TBlock::operator=(TBlock&& other) noexcept {
  if (this != &other) {
    // The self check keeps Reset from releasing the block being assigned; otherwise the block held
    // before is released first.
    Reset();
    data_ = other.data_;
    size_ = other.size_;
    releaser_ = other.releaser_;
    other.data_ = nullptr;
    other.size_ = 0;
    other.releaser_ = nullptr;
  }
  return *this;
}

void TBlock::Reset() {
  // A block with no releaser is only forgotten.
  if (data_ != nullptr && releaser_ != nullptr) releaser_(data_, size_);
  data_ = nullptr;
  size_ = 0;
  releaser_ = nullptr;
}

TBlock AllocateBlock(std::uint64_t n) {
  if (n >= MAPPED_BLOCK_MIN) {
    void* p = TryMapBlock(n);
    if (p == nullptr) RaiseError(ERR_OUT_OF_MEMORY, AllocatingText(n));
    return TBlock(p, n, ReleaseMappedBlock);
  }
  // Asking for 1 byte when n is 0 gives a non-null pointer, so a zero-size block is not empty().
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) RaiseError(ERR_OUT_OF_MEMORY, AllocatingText(n));
  return TBlock(p, n, ReleaseHeap);
}

void InstallOutOfMemoryHandler() { std::set_new_handler(OutOfMemoryFromNew); }

}  // namespace vomesh
