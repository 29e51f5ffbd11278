// What the memory requests need of the platform: a block of its own for
// large requests. checked_memory_posix.cpp and checked_memory_win32.cpp
// implement it; checked_memory.cpp holds the rest.
#pragma once

#include <cstdint>

namespace vomesh {

// From this size on a request gets a block of its own from the platform
// (TryMapBlock); smaller ones come from the heap.
extern const std::uint64_t MAPPED_BLOCK_MIN;

// A block of n > 0 bytes of its own, or null when the platform has no room
// for it.
void* TryMapBlock(std::uint64_t n);
// Releases a block of `size` bytes that TryMapBlock gave.
void ReleaseMappedBlock(void* data, std::uint64_t size);

}  // namespace vomesh
