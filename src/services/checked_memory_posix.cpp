// The POSIX side of the memory requests: large blocks are mappings of
// their own, advised for transparent huge pages.
#include <sys/mman.h>

#include "services/checked_memory_platform.hpp"

namespace vomesh {
namespace {

// From this size on a block gets its own mapping with huge-page advice: the
// first write to each fresh 4 KiB page has a cost of its own (bench/README.md
// has the figures), so even the tile table and the height image of a
// mid-sized level are filled faster in one huge page than in hundreds of
// small ones; smaller blocks would waste too much of their huge page.
constexpr std::uint64_t HUGE_PAGE_SIZE = 2u << 20;
constexpr std::uint64_t MAPPED_MIN = HUGE_PAGE_SIZE / 2;

// n rounded up to whole huge pages; 0 when that does not fit.
std::uint64_t RoundToHugePages(std::uint64_t n) {
  if (n > UINT64_MAX - 2 * HUGE_PAGE_SIZE) return 0;
  return (n + HUGE_PAGE_SIZE - 1) & ~(HUGE_PAGE_SIZE - 1);
}

}  // namespace

const std::uint64_t MAPPED_BLOCK_MIN = MAPPED_MIN;

// A private mapping that starts on a huge-page boundary and is advised for
// huge pages, so that all of it can be backed by them.
void* TryMapBlock(std::uint64_t n) {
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

void ReleaseMappedBlock(void* data, std::uint64_t size) { ::munmap(data, RoundToHugePages(size)); }

}  // namespace vomesh
