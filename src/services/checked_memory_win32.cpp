// The Windows side of the memory requests: the heap for small blocks,
// VirtualAlloc for large ones.
#include "services/checked_memory.hpp"

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "services/fatal_error.hpp"

namespace vomesh {
namespace {

// From this size on a block is reserved and committed by VirtualAlloc, so
// that releasing it hands the memory straight back to the system instead of
// leaving a large hole in the heap.
constexpr std::uint64_t MAPPED_BLOCK_MIN = 1u << 20;

void ReleaseHeap(void* data, std::uint64_t) { std::free(data); }

void ReleaseMapping(void* data, std::uint64_t) { ::VirtualFree(data, 0, MEM_RELEASE); }

// Null when the address space or the commit limit has no room for n bytes.
void* TryMapBlock(std::uint64_t n) {
  if (n > SIZE_MAX) return nullptr;
  return ::VirtualAlloc(nullptr, static_cast<SIZE_T>(n), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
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
    void* p = TryMapBlock(n);
    if (p == nullptr) RaiseError(ERR_OUT_OF_MEMORY, AllocatingText(n));
    return TBlock(p, n, ReleaseMapping);
  }
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) RaiseError(ERR_OUT_OF_MEMORY, AllocatingText(n));
  return TBlock(p, n, ReleaseHeap);
}

void InstallOutOfMemoryHandler() { std::set_new_handler(OutOfMemoryFromNew); }

}  // namespace vomesh
