// Checked access to binary files: every operation moves exactly what it was
// asked to or ends the run with the matching error code and a diagnostic
// that names the file. Every write of the program's outputs, standard output
// included, goes through Write. The layer never prints; failures go to
// RaiseError and RaisePlatformError. It knows nothing of levels or meshes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "services/fatal_error.hpp"

namespace vomesh {

// How Write tells a failed write in the report. Either way the diagnostic
// adds the system's words where the report's do not tell the failure.
enum class TWriteFailure {
  // By the report's code for the platform's failure (MapPlatformError), as
  // every other operation of the layer does: the binary files.
  PLATFORM_CODE,
  // As "Disk Full", whatever the platform called it: the buffered outputs
  // (services/buffered_output.hpp), standard output among them.
  DISK_FULL,
};

class TBinaryFile {
 public:
  // The file `name`, used whole; closed until OpenRead or Create.
  explicit TBinaryFile(std::string name);
  // Standard output, open for writing from the start. The file never
  // releases the handle; the diagnostics call it "standard output".
  struct TStandardOutput {};
  explicit TBinaryFile(TStandardOutput);
  TBinaryFile(const TBinaryFile&) = delete;
  TBinaryFile& operator=(const TBinaryFile&) = delete;
  // Releases a handle that a failed run left open; never fails.
  ~TBinaryFile();

  // Opens the existing file for reading at position 0.
  void OpenRead();
  // Opens the output file for writing at position 0, as a staged output
  // (services/staged_output.hpp): its name changes only when CommitOutputs
  // renames the finished file over it.
  void Create();
  // Reads exactly n bytes at the position; a short file is 100.
  void Read(void* destination, std::int64_t n);
  // Writes exactly n bytes at the position; a failure is told as `failure`
  // says, and a write that makes no progress is 101 either way.
  void Write(const void* source, std::int64_t n, TWriteFailure failure = TWriteFailure::PLATFORM_CODE);
  // Write in two halves, for a write made on another thread whose failure
  // the file's own thread reports: TryWrite writes exactly n bytes at the
  // position of an open file, raising nothing, and returns false with the
  // platform's error (0 for a write that made no progress) when it cannot;
  // RaiseWriteFailure then ends the run as Write would have.
  bool TryWrite(const void* source, std::size_t n, int& platform_error) const noexcept;
  [[noreturn]] void RaiseWriteFailure(int platform_error, TWriteFailure failure) const;
  // Hands n bytes to the file if it is open, ignoring every failure: for the
  // work of the fatal end, which must not raise.
  void WriteQuietly(const void* source, std::size_t n) noexcept;
  // Ends the run as Write would unless the file is open for writing: for
  // callers that gather bytes before they write them.
  void RequireWritable() const;
  // Sets the position, in bytes from the start; beyond the end is allowed.
  void Seek(std::int64_t offset);
  // The file's length in bytes; the position stays where it was.
  std::int64_t Size();
  // True when the open file is not a regular file (a pipe, a FIFO, a
  // device): it has no size and cannot seek, and is read as a stream.
  bool IsStream() const;
  // Reads up to n bytes at the position, fewer only where the file ends:
  // the count read.
  std::int64_t ReadUpTo(void* destination, std::int64_t n);
  void Close();

  // The file's name as the diagnostics show it (between quotes).
  const std::string& ShownName() const { return shown_name_; }

 private:
  enum class TMode { CLOSED, READ, WRITE };
  // Ends the run with "File not open" unless the file is open, in any mode;
  // `operation` is what the caller was doing, for the diagnostic.
  void RequireOpen(const char* operation) const;
  // The same, and with "File not open for input" or "... for output" unless
  // it is open in the mode `wanted` (READ or WRITE).
  void RequireOpen(TMode wanted, const char* operation) const;
  // "<operation> <shown name>", the diagnostic's first part.
  std::string Doing(const char* operation) const;
  void ReleaseHandle();

  bool Open() const { return fd_ >= 0; }

  std::string name_;        // what OpenRead and Create open
  std::string shown_name_;  // how the diagnostics name the file
  int fd_ = -1;
  TMode mode_ = TMode::CLOSED;
  bool releases_handle_ = true;  // false for standard output
};

// Creates the output `name` (a staged output, as TBinaryFile::Create) and
// writes the n bytes at `bytes` to it, whole: for a file made in memory.
void WriteWholeOutput(const std::string& name, const void* bytes, std::int64_t n);

}  // namespace vomesh
