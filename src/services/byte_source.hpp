// Where a reader takes its bytes from: a small interface (open, read, seek,
// size, close, the name the diagnostics show) with a file on disk and a
// block in memory behind it. Both end the run with the same report for the
// same fault, so a reader neither knows nor cares which one it was given.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "services/checked_file.hpp"
#include "services/checked_memory.hpp"

namespace vomesh {

class TByteSource {
 public:
  virtual ~TByteSource() = default;

  // Opens the bytes for reading at position 0.
  virtual void Open() = 0;
  // Reads exactly n bytes at the position; fewer left is 100.
  virtual void Read(void* destination, std::int64_t n) = 0;
  // Sets the position, in bytes from the start; beyond the end is allowed.
  virtual void Seek(std::int64_t offset) = 0;
  // The length in bytes; the position stays where it was.
  virtual std::int64_t Size() = 0;
  virtual void Close() = 0;
  // The name as the diagnostics show it (between quotes).
  virtual const std::string& ShownName() const = 0;

  // Ends the run with "Read past end of file" unless a source with a size
  // holds n bytes from `position` on. A header may claim far more data than
  // its file holds: checking before allocating the buffer a read will fill
  // ends such a file there instead of first asking for gigabytes. Pipes and
  // devices have no size to compare with; their short read gives the same
  // report.
  void RequireAvailable(std::int64_t position, std::int64_t n);
};

// A file on disk, read through the checked file layer.
class TDiskSource final : public TByteSource {
 public:
  explicit TDiskSource(std::string name) : file_(std::move(name)) {}

  void Open() override { file_.OpenRead(); }
  void Read(void* destination, std::int64_t n) override { file_.Read(destination, n); }
  void Seek(std::int64_t offset) override { file_.Seek(offset); }
  std::int64_t Size() override { return file_.Size(); }
  void Close() override { file_.Close(); }
  const std::string& ShownName() const override { return file_.ShownName(); }

 private:
  TBinaryFile file_;
};

// Bytes in memory, named `name` in the diagnostics: each operation acts as
// it would on a file on disk that holds those bytes, and fails with the same
// report. The bytes are either borrowed (they must outlive the source) or
// owned, as a block read from a stream is.
class TMemorySource final : public TByteSource {
 public:
  TMemorySource(std::string name, std::span<const std::uint8_t> bytes);
  TMemorySource(std::string name, TBlock bytes);
  // Not moved: the view may point into the owned block.
  TMemorySource(const TMemorySource&) = delete;
  TMemorySource& operator=(const TMemorySource&) = delete;

  void Open() override;
  void Read(void* destination, std::int64_t n) override;
  void Seek(std::int64_t offset) override;
  std::int64_t Size() override;
  void Close() override;
  const std::string& ShownName() const override { return shown_name_; }

 private:
  // Ends the run with "File not open" unless the source is open;
  // `operation` is what the caller was doing, for the diagnostic.
  void RequireOpen(const char* operation) const;

  std::string shown_name_;
  TBlock owned_;  // empty when the bytes are borrowed
  std::span<const std::uint8_t> bytes_;
  bool open_ = false;
  std::int64_t position_ = 0;
};

}  // namespace vomesh
