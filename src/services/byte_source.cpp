/*
 * Implements the size check every source shares and the in-memory source, whose reads copy out of
 * a span over borrowed or owned bytes and raise the same codes a disk file's would.
 */
#include "services/byte_source.hpp"

#include <algorithm>
#include <cstring>

#include "services/fatal_error.hpp"

namespace vomesh {

void TByteSource::RequireAvailable(std::int64_t position, std::int64_t n) {
  const std::int64_t size = Size();
  // Comparing n with size - position cannot overflow as position + n could; for example, size 100,
  // position 90, n 20 fails because 20 > 10, while a size of 0 skips the check.
  if (size > 0 && n > size - position) RaiseError(ERR_READ_PAST_EOF, "reading " + ShownName());
}

TMemorySource::TMemorySource(std::string name, std::span<const std::uint8_t> bytes)
    : shown_name_(Quoted(name)), bytes_(bytes) {}

TMemorySource::TMemorySource(std::string name, TBlock bytes)
    : shown_name_(Quoted(name)), owned_(std::move(bytes)), bytes_(owned_.data(), owned_.size()) {}

void TMemorySource::RequireOpen(const char* operation) const {
  if (!open_) RaiseError(ERR_NOT_OPEN, std::string(operation) + " " + shown_name_);
}

void TMemorySource::Open() {
  open_ = true;
  position_ = 0;
}

void TMemorySource::Read(void* destination, std::int64_t n) {
  RequireOpen("reading");
  // What a file of these bytes gives: whatever lies before its end, then a
  // short read.
  const auto size = static_cast<std::int64_t>(bytes_.size());
  // A position past the end, which Seek allows, gives 0; for example, size 10, position 8, n 5
  // copies 2 bytes and moves to 10 before the report.
  const std::int64_t got = position_ < size ? std::min(n, size - position_) : 0;
  if (got > 0) std::memcpy(destination, bytes_.data() + position_, static_cast<std::size_t>(got));
  position_ += got;
  if (got < n) RaiseError(ERR_READ_PAST_EOF, "reading " + shown_name_);
}

void TMemorySource::Seek(std::int64_t offset) {
  RequireOpen("seeking in");
  if (offset < 0) RaiseError(ERR_SEEK_BEFORE_START, "seeking in " + shown_name_);
  position_ = offset;
}

std::int64_t TMemorySource::Size() {
  RequireOpen("taking the size of");
  return static_cast<std::int64_t>(bytes_.size());
}

void TMemorySource::Close() {
  RequireOpen("closing");
  open_ = false;
}

}  // namespace vomesh
