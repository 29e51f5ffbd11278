// Memory requests that succeed or end the run with "Out of memory" (203), and
// the owning handle of one large block. Blocks are never zero-filled: every
// caller overwrites what it allocates.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vomesh {

// A block of bytes owned by exactly one holder and released exactly once,
// whether it came from the heap or from a mapping.
class TBlock {
 public:
  using TReleaser = void (*)(void* data, std::uint64_t size);

  TBlock() = default;
  TBlock(void* data, std::uint64_t size, TReleaser releaser)
      : data_(static_cast<std::uint8_t*>(data)), size_(size), releaser_(releaser) {}
  TBlock(TBlock&& other) noexcept { *this = static_cast<TBlock&&>(other); }
  TBlock& operator=(TBlock&& other) noexcept;
  TBlock(const TBlock&) = delete;
  TBlock& operator=(const TBlock&) = delete;
  ~TBlock() { Reset(); }

  std::uint8_t* data() const { return data_; }
  std::uint64_t size() const { return size_; }
  bool empty() const { return data_ == nullptr; }
  void Reset();

 private:
  std::uint8_t* data_ = nullptr;
  std::uint64_t size_ = 0;
  TReleaser releaser_ = nullptr;
};

// n bytes (n = 0 included) with unspecified contents, or the run ends with
// EOutOfMemory. On Linux, large blocks are advised for transparent huge
// pages, whose first touch is cheaper than that of many small pages
// (bench/README.md).
TBlock AllocateBlock(std::uint64_t n);

// Routes failed operator new requests to the same "Out of memory" end.
void InstallOutOfMemoryHandler();

}  // namespace vomesh
