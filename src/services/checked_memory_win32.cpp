// The Windows side of the memory requests: VirtualAlloc for large blocks.
#include <windows.h>

#include <cstdint>

#include "services/checked_memory_platform.hpp"

namespace vomesh {
namespace {

// From this size on a block is reserved and committed by VirtualAlloc, so
// that releasing it hands the memory straight back to the system instead of
// leaving a large hole in the heap.
constexpr std::uint64_t MAPPED_MIN = 1u << 20;

}  // namespace

const std::uint64_t MAPPED_BLOCK_MIN = MAPPED_MIN;

// Null when the address space or the commit limit has no room for n bytes.
void* TryMapBlock(std::uint64_t n) {
  if (n > SIZE_MAX) return nullptr;
  return ::VirtualAlloc(nullptr, static_cast<SIZE_T>(n), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void ReleaseMappedBlock(void* data, std::uint64_t) { ::VirtualFree(data, 0, MEM_RELEASE); }

}  // namespace vomesh
