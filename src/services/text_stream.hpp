// Text streams: files created for text output, and standard output. They take
// strings, characters, unsigned integers, fixed-point numbers and line ends
// (always CR LF), gather them in a buffer and hand it to the platform in large
// writes. Standard output is also written out at every line end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "services/checked_file.hpp"

namespace vomesh {

class TTextStream {
 public:
  // Bytes gathered before one platform write. A tuning constant only: what is
  // still in the buffer when a run fails is lost, as with any buffer size.
  static constexpr std::size_t BUFFER_SIZE = 256 * 1024;

  // A stream on the named file; nothing touches the disk before Create.
  explicit TTextStream(std::string name);
  TTextStream(const TTextStream&) = delete;
  TTextStream& operator=(const TTextStream&) = delete;
  ~TTextStream();

  // Creates the file, or empties an existing one.
  void Create();
  // Writes out the buffer, then releases the file; a failed write is 101.
  void Close();

  void WriteStr(std::string_view text);
  void WriteChar(char c);
  void WriteUInt(std::uint64_t value);
  // The fixed-point rendering of `value` in a field of `width` characters.
  void WriteFixed(float value, int width, int decimals);
  void WriteLn();

  // Direct access for writers that assemble many lines themselves: Claim
  // returns room for at least n bytes (n <= BUFFER_SIZE), writing the buffer
  // out first when needed; Commit then takes the first `used` bytes of it.
  char* Claim(std::size_t n) {
    if (BUFFER_SIZE - fill_ < n) WriteOutBuffer();
    return buffer_.get() + fill_;
  }
  void Commit(std::size_t used) { fill_ += used; }

  // Writes out what the buffer holds, ignoring failures; used by the fatal
  // report so that progress text comes before it.
  void FlushQuietly();

 private:
  friend TTextStream& StdOut();
  TTextStream(int fd, bool flush_at_line_end);
  void WriteOutBuffer();
  void Append(const char* data, std::size_t n);

  TBinaryFile file_;  // the file being written; unused for standard output
  int fd_ = -1;       // where the buffer goes
  bool flush_at_line_end_ = false;
  std::unique_ptr<char[]> buffer_;
  std::size_t fill_ = 0;
};

// Standard output as a text stream; it is never closed.
TTextStream& StdOut();

}  // namespace vomesh
