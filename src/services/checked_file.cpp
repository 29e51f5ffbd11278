#include "services/checked_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "services/descriptor_io.hpp"
#include "services/staged_output.hpp"

namespace vomesh {

TBinaryFile::~TBinaryFile() { ReleaseHandle(); }

void TBinaryFile::ReleaseHandle() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  mode_ = TMode::CLOSED;
}

std::string TBinaryFile::Doing(const char* operation) const { return std::string(operation) + " " + Quoted(name_); }

void TBinaryFile::Assign(std::string name) {
  ReleaseHandle();
  name_ = std::move(name);
  assigned_ = true;
}

void TBinaryFile::OpenRead() {
  if (!assigned_) RaiseError(ERR_NOT_ASSIGNED, "cannot open a file for reading");
  ReleaseHandle();
  const int fd = OpenRetrying(name_, O_RDONLY);
  if (fd < 0) {
    const int open_errno = errno;
    RaiseError(OpenErrorCode(name_, open_errno), "cannot open " + Quoted(name_) + " for reading");
  }
  fd_ = fd;
  mode_ = TMode::READ;
}

void TBinaryFile::Create() {
  if (!assigned_) RaiseError(ERR_NOT_ASSIGNED, "cannot create a file");
  ReleaseHandle();
  fd_ = OpenOutput(name_);
  mode_ = TMode::WRITE;
}

void TBinaryFile::RequireOpen(TMode wanted, const char* operation) const {
  if (fd_ < 0) RaiseError(ERR_NOT_OPEN, Doing(operation));
  if (wanted == TMode::READ && mode_ != TMode::READ) RaiseError(ERR_NOT_OPEN_FOR_INPUT, Doing(operation));
  if (wanted == TMode::WRITE && mode_ != TMode::WRITE) RaiseError(ERR_NOT_OPEN_FOR_OUTPUT, Doing(operation));
}

void TBinaryFile::Read(void* destination, std::int64_t n) {
  RequireOpen(TMode::READ, "reading");
  auto* p = static_cast<char*>(destination);
  while (n > 0) {
    const std::size_t want = static_cast<std::uint64_t>(n) < MAX_TRANSFER ? static_cast<std::size_t>(n) : MAX_TRANSFER;
    ssize_t got = ::read(fd_, p, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int read_errno = errno;
      RaiseError(MapPlatformError(read_errno), Doing("reading"));
    }
    if (got == 0) RaiseError(ERR_READ_PAST_EOF, Doing("reading"));
    p += got;
    n -= got;
  }
}

void TBinaryFile::RequireAvailable(std::int64_t position, std::int64_t n) {
  const std::int64_t size = Size();
  if (size > 0 && n > size - position) RaiseError(ERR_READ_PAST_EOF, Doing("reading"));
}

void TBinaryFile::Write(const void* source, std::int64_t n) {
  RequireOpen(TMode::WRITE, "writing");
  if (n > 0 && !WriteWhole(fd_, source, static_cast<std::size_t>(n))) {
    const int write_errno = errno;
    RaiseError(write_errno == 0 ? ERR_DISK_FULL : MapPlatformError(write_errno), Doing("writing"));
  }
}

void TBinaryFile::Seek(std::int64_t offset) {
  RequireOpen(TMode::CLOSED, "seeking in");
  if (::lseek(fd_, offset, SEEK_SET) < 0) {
    const int seek_errno = errno;
    RaiseError(MapPlatformError(seek_errno), Doing("seeking in"));
  }
}

std::int64_t TBinaryFile::Size() {
  RequireOpen(TMode::CLOSED, "taking the size of");
  struct stat info;
  if (::fstat(fd_, &info) < 0) {
    const int stat_errno = errno;
    RaiseError(MapPlatformError(stat_errno), Doing("taking the size of"));
  }
  return static_cast<std::int64_t>(info.st_size);
}

void TBinaryFile::Close() {
  RequireOpen(TMode::CLOSED, "closing");
  // The descriptor is released whatever close reports, but a failure that it
  // reports (a delayed write error on some file systems) still ends the run.
  int result = ::close(fd_);
  int close_errno = errno;
  fd_ = -1;
  mode_ = TMode::CLOSED;
  if (result < 0 && close_errno != EINTR) RaiseError(MapPlatformError(close_errno), Doing("closing"));
}

}  // namespace vomesh
