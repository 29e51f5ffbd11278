#include "services/buffered_output.hpp"

#include <cstring>

#include "services/fatal_error.hpp"
#include "services/number_format.hpp"

namespace vomesh {

TBufferedOutput::TBufferedOutput(std::string name)
    : file_(std::move(name)), buffer_(new char[BUFFER_SIZE + CLAIM_MAX]) {}

TBufferedOutput::TBufferedOutput(TBinaryFile::TStandardOutput standard_output)
    : file_(standard_output), flush_at_line_end_(true), buffer_(new char[BUFFER_SIZE + CLAIM_MAX]) {}

TBufferedOutput::~TBufferedOutput() = default;

void TBufferedOutput::Create() {
  file_.Create();
  fill_ = 0;
}

void TBufferedOutput::Close() {
  WriteOut(fill_);
  file_.Close();
}

// Writes out the first n bytes of the buffer and moves the rest to the
// front; the bytes count as gone only when all of them went.
void TBufferedOutput::WriteOut(std::size_t n) {
  file_.Write(buffer_.get(), static_cast<std::int64_t>(n), TWriteFailure::DISK_FULL);
  fill_ -= n;
  std::memmove(buffer_.get(), buffer_.get() + n, fill_);
}

void TBufferedOutput::FlushQuietly() {
  file_.WriteQuietly(buffer_.get(), fill_);
  fill_ = 0;
}

void TBufferedOutput::Append(const char* data, std::size_t n) {
  file_.RequireWritable();
  while (n > 0) {
    std::size_t room = BUFFER_SIZE - fill_;
    std::size_t take = n < room ? n : room;
    std::memcpy(buffer_.get() + fill_, data, take);
    fill_ += take;
    data += take;
    n -= take;
    if (fill_ == BUFFER_SIZE) WriteOut(BUFFER_SIZE);
  }
}

void TBufferedOutput::WriteStr(std::string_view text) { Append(text.data(), text.size()); }

void TBufferedOutput::WriteUInt(std::uint64_t value) {
  char digits[UINT_TEXT_MAX];
  char* end = AppendUnsigned(digits, value);
  Append(digits, static_cast<std::size_t>(end - digits));
}

void TBufferedOutput::WriteLn() {
  Append("\r\n", 2);
  if (flush_at_line_end_) WriteOut(fill_);
}

namespace {

// Progress text still in the buffer goes out before a fatal report.
void FlushStdOutOnFatalEnd() { StdOut().FlushQuietly(); }

}  // namespace

TBufferedOutput& StdOut() {
  static TBufferedOutput stream(TBinaryFile::TStandardOutput{});
  static const bool registered = (AtFatalEnd(FlushStdOutOnFatalEnd), true);
  (void)registered;
  return stream;
}

}  // namespace vomesh
