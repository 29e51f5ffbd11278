// Checked access to binary files: every operation moves exactly what it was
// asked to or ends the run with the matching error code and a diagnostic
// that names the file. The layer never prints; failures go to RaiseError.
// It knows nothing of levels or meshes.
#pragma once

#include <cstdint>
#include <string>

#include "services/fatal_error.hpp"

namespace vomesh {

class TBinaryFile {
 public:
  TBinaryFile() = default;
  explicit TBinaryFile(std::string name) { Assign(std::move(name)); }
  TBinaryFile(const TBinaryFile&) = delete;
  TBinaryFile& operator=(const TBinaryFile&) = delete;
  // Releases a handle that a failed run left open; never fails.
  ~TBinaryFile();

  // Binds the name, used whole; the file is closed afterwards.
  void Assign(std::string name);
  // Opens the existing file for reading at position 0.
  void OpenRead();
  // Opens the output file for writing at position 0, as a staged output
  // (services/staged_output.hpp): its name changes only when CommitOutputs
  // renames the finished file over it.
  void Create();
  // Reads exactly n bytes at the position; a short file is 100.
  void Read(void* destination, std::int64_t n);
  // Writes exactly n bytes at the position; no progress is 101.
  void Write(const void* source, std::int64_t n);
  // Sets the position, in bytes from the start; beyond the end is allowed.
  void Seek(std::int64_t offset);
  // The file's length in bytes; the position stays where it was.
  std::int64_t Size();
  // Ends the run with "Read past end of file" unless a file with a size
  // holds n bytes from `position` on. A header may claim far more data than
  // its file holds: checking before allocating the buffer a read will fill
  // ends such a file there instead of first asking for gigabytes. Pipes and
  // devices have no size to compare with; their short read gives the same
  // report.
  void RequireAvailable(std::int64_t position, std::int64_t n);
  void Close();

  // The platform handle while open: the text stream writes its buffer to it
  // directly, with a failure report of its own.
  int Handle() const { return fd_; }

 private:
  enum class TMode { CLOSED, READ, WRITE };
  // `operation` is what the caller was doing, for the diagnostic.
  void RequireOpen(TMode wanted, const char* operation) const;
  // "<operation> '<name>'", the diagnostic's first part.
  std::string Doing(const char* operation) const;
  void ReleaseHandle();

  std::string name_;
  bool assigned_ = false;
  int fd_ = -1;
  TMode mode_ = TMode::CLOSED;
};

}  // namespace vomesh
