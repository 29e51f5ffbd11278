// The POSIX side of the memory requests: large blocks are mappings of
// their own, advised for transparent huge pages.
#include "services/checked_memory.hpp"

#include <sys/mman.h>

#include <cstdlib>
#include <new>
#include <string>

#include "services/fatal_error.hpp"

namespace vomesh {
namespace {

// From this size on a block gets its own mapping with huge-page advice: the
// first write to each fresh 4 KiB page has a cost of its own (bench/README.md
// has the figures), so even the tile table and the height image of a
// mid-sized level are filled faster in one huge page than in hundreds of
// small ones; smaller blocks would waste too much of their huge page.
constexpr std::uint64_t HUGE_PAGE_SIZE = 2u << 20;
constexpr std::uint64_t MAPPED_BLOCK_MIN = HUGE_PAGE_SIZE / 2;

void ReleaseHeap(void* data, std::uint64_t) { std::free(data); }

// n rounded up to whole huge pages; 0 when that does not fit.
std::uint64_t RoundToHugePages(std::uint64_t n) {
  if (n > UINT64_MAX - 2 * HUGE_PAGE_SIZE) return 0;
  return (n + HUGE_PAGE_SIZE - 1) & ~(HUGE_PAGE_SIZE - 1);
}

void ReleaseMapping(void* data, std::uint64_t size) { ::munmap(data, RoundToHugePages(size)); }

// A private mapping of n > 0 bytes that starts on a huge-page boundary and is
// advised for huge pages, so that all of it can be backed by them. Null when
// the address space has no room for it.
void* TryMapHugePageBlock(std::uint64_t n) {
  std::uint64_t length = RoundToHugePages(n);
  if (length == 0) return nullptr;
  std::uint64_t padded = length + HUGE_PAGE_SIZE;
  void* p = ::mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  auto start = reinterpret_cast<std::uintptr_t>(p);
  auto aligned = (start + HUGE_PAGE_SIZE - 1) & ~(std::uintptr_t{HUGE_PAGE_SIZE} - 1);
  if (aligned > start) ::munmap(p, aligned - start);
  std::uint64_t tail = padded - (aligned - start) - length;
  if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + length), tail);
  ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);  // advice only
  return reinterpret_cast<void*>(aligned);
}

void OutOfMemoryFromNew() { RaiseError(ERR_OUT_OF_MEMORY, "allocating memory"); }

std::string AllocatingText(std::uint64_t n) { return "allocating " + std::to_string(n) + " bytes"; }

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
    void* p = TryMapHugePageBlock(n);
    if (p == nullptr) RaiseError(ERR_OUT_OF_MEMORY, AllocatingText(n));
    return TBlock(p, n, ReleaseMapping);
  }
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) RaiseError(ERR_OUT_OF_MEMORY, AllocatingText(n));
  return TBlock(p, n, ReleaseHeap);
}

void InstallOutOfMemoryHandler() { std::set_new_handler(OutOfMemoryFromNew); }

}  // namespace vomesh
