// Buffered outputs: the files that the writers create (the text files and
// the GLB), and standard output. They take strings, unsigned integers and
// line ends (always CR LF), and lines that writers assemble in the buffer
// themselves; they gather them in a buffer and write it out in large pieces
// through their TBinaryFile, which reports every failed write as "Disk
// Full", with the system's words beside it on standard error where they
// tell another failure. Standard output is also written out at every line
// end. A file's full buffers are written by a thread of its own while the
// writer fills the next one, so that making the bytes and handing them to
// the system overlap; a failed write ends the run from the file's own
// thread, at its next buffer, as a write made there would. Where no thread
// can be started, the buffers are written in turn, with the same bytes.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "services/checked_file.hpp"

namespace vomesh {

class TBufferedOutput {
 public:
  // Bytes gathered before one platform write. A tuning constant only: what is
  // still in the buffer when a run fails is lost, as with any buffer size.
  static constexpr std::size_t BUFFER_SIZE = 256 * 1024;
  // The most that one Claim may ask for. The buffer has this much room
  // beyond BUFFER_SIZE, so that every write of a file but its last is exactly
  // BUFFER_SIZE bytes long: the file goes to the page cache in pieces that
  // start at multiples of BUFFER_SIZE, which it takes faster than pieces
  // that straddle them.
  static constexpr std::size_t CLAIM_MAX = 64 * 1024;

  // An output to the named file; nothing touches the disk before Create.
  explicit TBufferedOutput(std::string name);
  TBufferedOutput(const TBufferedOutput&) = delete;
  TBufferedOutput& operator=(const TBufferedOutput&) = delete;
  ~TBufferedOutput();

  // Opens the file as a staged output (see TBinaryFile::Create).
  void Create();
  // Writes out the buffer, then releases the file; a failed write is 101.
  void Close();

  void WriteStr(std::string_view text);
  void WriteUInt(std::uint64_t value);
  void WriteLn();

  // Direct access for writers that assemble many lines themselves: Claim
  // returns room for at least n bytes (n <= CLAIM_MAX); Commit then takes the
  // first `used` bytes of it and writes the buffer out once it is full.
  char* Claim([[maybe_unused]] std::size_t n) {
    assert(n <= CLAIM_MAX);
    return buffer_.get() + fill_;
  }
  void Commit(std::size_t used) {
    fill_ += used;
    if (fill_ >= BUFFER_SIZE) WriteOutFull();
  }

  // Writes out what the buffer holds, ignoring failures; used by the fatal
  // report so that progress text comes before it.
  void FlushQuietly();

 private:
  friend TBufferedOutput& StdOut();
  class TBackgroundWriter;
  // Standard output, written out at every line end.
  explicit TBufferedOutput(TBinaryFile::TStandardOutput standard_output);
  // Writes out the full buffer's first BUFFER_SIZE bytes: handed to the
  // background writer where there is one.
  void WriteOutFull();
  void WriteOut(std::size_t n);
  void Append(const char* data, std::size_t n);
  // Waits until the background writer, if any, has written what it holds,
  // and ends the run if that failed.
  void AwaitBackgroundWrite();

  TBinaryFile file_;  // where the buffer goes
  bool flush_at_line_end_ = false;
  std::unique_ptr<char[]> buffer_;  // BUFFER_SIZE + CLAIM_MAX bytes
  std::size_t fill_ = 0;            // below BUFFER_SIZE between calls
  // A file's writer thread, started at its first full buffer; none for
  // standard output, or where no thread could be started.
  std::unique_ptr<TBackgroundWriter> background_;
  bool background_tried_ = false;
};

// Standard output as a buffered output; it is never closed.
TBufferedOutput& StdOut();

}  // namespace vomesh
