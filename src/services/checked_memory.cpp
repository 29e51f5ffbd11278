#include "services/checked_memory.hpp"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

#include "services/fatal_error.hpp"

namespace vomesh {
namespace {

// From this size on a block gets its own mapping with huge-page advice.
constexpr std::uint64_t HUGE_PAGE_SIZE = 2u << 20;
constexpr std::uint64_t MAPPED_BLOCK_MIN = 4 * HUGE_PAGE_SIZE;

void ReleaseHeap(void* data, std::uint64_t) { std::free(data); }

void ReleaseMapping(void* data, std::uint64_t size) {
  ::munmap(data, (size + HUGE_PAGE_SIZE - 1) & ~(HUGE_PAGE_SIZE - 1));
}

void OutOfMemoryFromNew() { RaiseError(ERR_OUT_OF_MEMORY); }

}  // namespace

TBlock& TBlock::operator=(TBlock&& other) noexcept {
  if (this != &other) {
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
  if (data_ != nullptr && releaser_ != nullptr) releaser_(data_, size_);
  data_ = nullptr;
  size_ = 0;
  releaser_ = nullptr;
}

TBlock AllocateBlock(std::uint64_t n) {
  if (n >= MAPPED_BLOCK_MIN) {
    if (n > UINT64_MAX - HUGE_PAGE_SIZE) RaiseError(ERR_OUT_OF_MEMORY);
    std::uint64_t mapped = (n + HUGE_PAGE_SIZE - 1) & ~(HUGE_PAGE_SIZE - 1);
    void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) RaiseError(ERR_OUT_OF_MEMORY);
    ::madvise(p, mapped, MADV_HUGEPAGE);  // advice only: failure changes nothing
    return TBlock(p, n, ReleaseMapping);
  }
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) RaiseError(ERR_OUT_OF_MEMORY);
  return TBlock(p, n, ReleaseHeap);
}

void InstallOutOfMemoryHandler() { std::set_new_handler(OutOfMemoryFromNew); }

}  // namespace vomesh
