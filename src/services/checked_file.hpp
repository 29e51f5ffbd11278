// Checked access to binary files: every operation moves exactly what it was
// asked to or ends the run with the matching error code. The layer never
// prints; failures go to RaiseError. It knows nothing of levels or meshes.
#pragma once

#include <cstdint>
#include <string>

#include "services/checked_memory.hpp"
#include "services/fatal_error.hpp"

namespace vomesh {

// The code for a failure that the platform reported as `errno_value`.
TErrorCode MapPlatformError(int errno_value);
// The same for a failed open or create of `name`: a missing folder on the
// way is told apart from a missing file.
TErrorCode OpenErrorCode(const std::string& name, int errno_value);

// A read-only view of n bytes of the named file from byte `offset` on, made
// of the file's own cached pages: nothing is read or copied, and the view
// costs no memory of the process until it is read. Empty when the file
// cannot be viewed (not a regular file, shorter than offset + n, a file
// system without mappings, no address space left); this never ends the run.
// The bytes stay readable while the file keeps them: a file truncated behind
// the view makes reads of the lost part fault.
TBlock ViewFile(const std::string& name, std::int64_t offset, std::uint64_t n);

// Hands all n bytes to the platform handle `fd`, going on after interrupted
// and partial writes. False on a failure (errno tells which) or a write that
// takes nothing (errno 0).
bool WriteWhole(int fd, const void* data, std::size_t n);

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
  // Creates the file, or empties an existing one, for writing at position 0.
  void Create();
  // Reads exactly n bytes at the position; a short file is 100.
  void Read(void* destination, std::int64_t n);
  // Writes exactly n bytes at the position; no progress is 101.
  void Write(const void* source, std::int64_t n);
  // Sets the position, in bytes from the start; beyond the end is allowed.
  void Seek(std::int64_t offset);
  // The file's length in bytes; the position stays where it was.
  std::int64_t Size();
  void Close();

  bool IsOpen() const { return fd_ >= 0; }
  // The platform handle while open, for callers that map the file.
  int Handle() const { return fd_; }
  const std::string& Name() const { return name_; }

 protected:
  enum class TMode { CLOSED, READ, WRITE };
  void RequireOpen(TMode wanted) const;
  void OpenWith(int flags, TMode mode);

  std::string name_;
  bool assigned_ = false;
  int fd_ = -1;
  TMode mode_ = TMode::CLOSED;
};

}  // namespace vomesh
