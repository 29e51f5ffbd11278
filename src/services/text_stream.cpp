#include "services/text_stream.hpp"

#include <cstring>

#include "services/descriptor_io.hpp"
#include "services/fatal_error.hpp"
#include "services/number_format.hpp"

namespace vomesh {

TBufferedOutput::TBufferedOutput(std::string name)
    : file_(name), shown_name_(Quoted(name)), buffer_(new char[BUFFER_SIZE + CLAIM_MAX]) {}

TBufferedOutput::TBufferedOutput(int fd, std::string shown_name, bool flush_at_line_end)
    : shown_name_(std::move(shown_name)),
      fd_(fd),
      flush_at_line_end_(flush_at_line_end),
      buffer_(new char[BUFFER_SIZE + CLAIM_MAX]) {}

TBufferedOutput::~TBufferedOutput() = default;

void TBufferedOutput::Create() {
  file_.Create();
  fd_ = file_.Handle();
  fill_ = 0;
}

void TBufferedOutput::Close() {
  WriteOut(fill_);
  fd_ = -1;
  file_.Close();
}

// Writes out the first n bytes of the buffer and moves the rest to the
// front. Any failure to hand them over is "Disk Full", whatever the platform
// called it; the bytes count as gone only when all of them went.
void TBufferedOutput::WriteOut(std::size_t n) {
  if (fd_ < 0) RaiseError(ERR_NOT_OPEN, "writing " + shown_name_);
  if (!WriteWhole(fd_, buffer_.get(), n)) RaiseError(ERR_DISK_FULL, "writing " + shown_name_);
  fill_ -= n;
  std::memmove(buffer_.get(), buffer_.get() + n, fill_);
}

void TBufferedOutput::FlushQuietly() {
  if (fd_ >= 0) WriteWhole(fd_, buffer_.get(), fill_);
  fill_ = 0;
}

void TBufferedOutput::Append(const char* data, std::size_t n) {
  if (fd_ < 0) RaiseError(ERR_NOT_OPEN, "writing " + shown_name_);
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
  static TBufferedOutput stream(StandardOutputHandle(), "standard output", true);
  static const bool registered = (AtFatalEnd(FlushStdOutOnFatalEnd), true);
  (void)registered;
  return stream;
}

}  // namespace vomesh
