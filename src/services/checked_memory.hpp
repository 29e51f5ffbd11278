// Memory requests that succeed or end the run with "Out of memory" (203), the
// owning handle of one large block, and large blocks made ready in advance on
// another thread. Blocks are never zero-filled: every caller overwrites what
// it allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <thread>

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
// EOutOfMemory. Large blocks are advised for transparent huge pages, which
// makes their first touch several times faster.
TBlock AllocateBlock(std::uint64_t n);

// A large block made ready in advance: a background thread maps n bytes and
// writes to each of their pages while the caller goes on, so that the memory
// is backed by the time it is used (first writes to fresh memory are slow on
// virtual machines whose host takes freed memory back). Never ends the run:
// where no thread can be started, the block is small or the memory cannot
// be mapped, Take gives an empty block and the caller allocates as usual,
// failing there and then if it must.
class TBlockInAdvance {
 public:
  explicit TBlockInAdvance(std::uint64_t n);
  TBlockInAdvance(const TBlockInAdvance&) = delete;
  TBlockInAdvance& operator=(const TBlockInAdvance&) = delete;
  // Waits for the thread; a block not taken is released.
  ~TBlockInAdvance();

  // Waits for the thread and hands over the block of n bytes, or an empty one.
  TBlock Take();

 private:
  std::uint64_t size_;
  void* data_ = nullptr;  // written by the thread, read after joining it
  std::thread thread_;
};

// Routes failed operator new requests to the same "Out of memory" end.
void InstallOutOfMemoryHandler();

}  // namespace vomesh
