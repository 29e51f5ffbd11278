/*
 * Implements the checked file on platform handles: every operation checks that the file is open,
 * and in the right mode where that matters, then calls a primitive and turns its failure into a
 * report that names the file. Create, Write and Close, in that order, make an output; OpenRead,
 * then Read, Seek and Size, read one.
 */
#include "services/checked_file.hpp"

#include <algorithm>
#include <cassert>

#include "services/descriptor_io.hpp"
#include "services/file_error.hpp"
#include "services/staged_output.hpp"

namespace vomesh {

// shown_name_ is built from name_, which is declared earlier; name itself has been moved from by
// then.
TBinaryFile::TBinaryFile(std::string name) : name_(std::move(name)), shown_name_(Quoted(name_)) {}

TBinaryFile::TBinaryFile(TStandardOutput)
    : shown_name_("standard output"), fd_(StandardOutputHandle()), mode_(TMode::WRITE), releases_handle_(false) {}

TBinaryFile::~TBinaryFile() { ReleaseHandle(); }

void TBinaryFile::ReleaseHandle() {
  // Standard output's handle is only forgotten, never closed.
  if (fd_ >= 0 && releases_handle_) CloseQuietly(fd_);
  fd_ = -1;
  mode_ = TMode::CLOSED;
}

std::string TBinaryFile::Doing(const char* operation) const { return std::string(operation) + " " + shown_name_; }

void TBinaryFile::OpenRead() {
  // Any handle from an earlier open is released first, so reopening does not leak it.
  ReleaseHandle();
  const int fd = OpenForReading(name_);
  if (fd < 0) {
    // The platform code is read at once, before building the message could change it.
    const int open_errno = LastPlatformError();
    RaisePlatformError(OpenErrorCode(name_, open_errno), open_errno, "cannot open " + Quoted(name_) + " for reading");
  }
  fd_ = fd;
  mode_ = TMode::READ;
}

void TBinaryFile::Create() {
  ReleaseHandle();
  fd_ = OpenOutput(name_);
  mode_ = TMode::WRITE;
}

void TBinaryFile::RequireOpen(const char* operation) const {
  if (!Open()) RaiseError(ERR_NOT_OPEN, Doing(operation));
}

void TBinaryFile::RequireOpen(TMode wanted, const char* operation) const {
  assert(wanted != TMode::CLOSED);
  // The open check comes first, so a closed file reports "File not open" rather than a wrong mode.
  RequireOpen(operation);
  if (mode_ != wanted)
    RaiseError(wanted == TMode::READ ? ERR_NOT_OPEN_FOR_INPUT : ERR_NOT_OPEN_FOR_OUTPUT, Doing(operation));
}

void TBinaryFile::Read(void* destination, std::int64_t n) {
  if (ReadUpTo(destination, n) < n) RaiseError(ERR_READ_PAST_EOF, Doing("reading"));
}

void TBinaryFile::Write(const void* source, std::int64_t n, TWriteFailure failure) {
  RequireOpen(TMode::WRITE, "writing");
  int write_errno = 0;
  // A count of 0 or below still needs a file open for writing, but writes nothing.
  if (n > 0 && !TryWrite(source, static_cast<std::size_t>(n), write_errno)) RaiseWriteFailure(write_errno, failure);
}

bool TBinaryFile::TryWrite(const void* source, std::size_t n, int& platform_error) const noexcept {
  // platform_error is left untouched on success.
  if (n == 0 || WriteWhole(fd_, source, n)) return true;
  platform_error = LastPlatformError();
  return false;
}

void TBinaryFile::RaiseWriteFailure(int platform_error, TWriteFailure failure) const {
  // A write that takes nothing leaves no platform code: the device is full.
  const bool coded = failure == TWriteFailure::PLATFORM_CODE && platform_error != 0;
  // A write that made no progress leaves code 0, so it is "Disk Full" even under PLATFORM_CODE.
  RaisePlatformError(coded ? MapPlatformError(platform_error) : ERR_DISK_FULL, platform_error, Doing("writing"));
}

void TBinaryFile::WriteQuietly(const void* source, std::size_t n) noexcept {
  if (fd_ >= 0 && n > 0) WriteWhole(fd_, source, n);
}

void TBinaryFile::RequireWritable() const { RequireOpen(TMode::WRITE, "writing"); }

void TBinaryFile::Seek(std::int64_t offset) {
  RequireOpen("seeking in");
  // Found here rather than by the platform, so that both platforms report
  // it alike, with no system message beside the code.
  if (offset < 0) RaiseError(ERR_SEEK_BEFORE_START, Doing("seeking in"));
  if (!SeekTo(fd_, offset)) {
    const int seek_errno = LastPlatformError();
    RaisePlatformError(MapPlatformError(seek_errno), seek_errno, Doing("seeking in"));
  }
}

bool TBinaryFile::IsStream() const {
  RequireOpen("taking the size of");
  return IsStreamHandle(fd_);
}

std::int64_t TBinaryFile::ReadUpTo(void* destination, std::int64_t n) {
  RequireOpen(TMode::READ, "reading");
  auto* p = static_cast<std::uint8_t*>(destination);
  std::int64_t total = 0;
  while (total < n) {
    // Each call moves at most MAX_TRANSFER bytes; for example, a 3 GiB read asks for 0x7FFFF000
    // bytes first and then the remainder.
    const std::int64_t got =
        ReadSome(fd_, p + total, static_cast<std::size_t>(std::min<std::int64_t>(n - total, MAX_TRANSFER)));
    if (got < 0) {
      const int read_errno = LastPlatformError();
      RaisePlatformError(MapPlatformError(read_errno), read_errno, Doing("reading"));
    }
    // A return of 0 is the end of the file, so the loop stops short and Read reports it.
    if (got == 0) break;
    total += got;
  }
  return total;
}

std::int64_t TBinaryFile::Size() {
  RequireOpen("taking the size of");
  const std::int64_t size = SizeOf(fd_);
  if (size < 0) {
    const int stat_errno = LastPlatformError();
    RaisePlatformError(MapPlatformError(stat_errno), stat_errno, Doing("taking the size of"));
  }
  return size;
}

void TBinaryFile::Close() {
  RequireOpen("closing");
  // The descriptor is released whatever close reports, but a failure that it
  // reports (a delayed write error on some file systems) still ends the run.
  const bool closed = !releases_handle_ || CloseReporting(fd_);
  // The code is taken before anything else can change it, even when the close succeeded.
  const int close_errno = LastPlatformError();
  // The handle is forgotten before the failure is raised, so the destructor does not close it a
  // second time.
  fd_ = -1;
  mode_ = TMode::CLOSED;
  if (!closed) RaisePlatformError(MapPlatformError(close_errno), close_errno, Doing("closing"));
}

void WriteWholeOutput(const std::string& name, const void* bytes, std::int64_t n) {
  TBinaryFile file(name);
  file.Create();
  file.Write(bytes, n);
  file.Close();
}

}  // namespace vomesh
