#include "services/checked_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vomesh {
namespace {

// Linux moves at most this much in one read or write call.
constexpr std::int64_t MAX_CHUNK = 0x7FFFF000;

// open(2), tried again while a signal interrupts it; -1 with errno on failure.
int OpenRetrying(const std::string& name, int flags) {
  int fd;
  do {
    fd = ::open(name.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::uint64_t PageSize() { return static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)); }

// A view begins at the page that holds its first byte.
void ReleaseView(void* data, std::uint64_t size) {
  auto first = reinterpret_cast<std::uintptr_t>(data);
  std::uintptr_t page_start = first & ~(std::uintptr_t{PageSize()} - 1);
  ::munmap(reinterpret_cast<void*>(page_start), size + (first - page_start));
}

}  // namespace

TBlock ViewFile(const std::string& name, std::int64_t offset, std::uint64_t n) {
  if (n == 0 || offset < 0) return {};
  const int fd = OpenRetrying(name, O_RDONLY);
  if (fd < 0) return {};
  struct stat info;
  bool viewable = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                  static_cast<std::uint64_t>(info.st_size) >= static_cast<std::uint64_t>(offset) &&
                  static_cast<std::uint64_t>(info.st_size) - static_cast<std::uint64_t>(offset) >= n;
  void* pages = MAP_FAILED;
  std::uint64_t lead = static_cast<std::uint64_t>(offset) & (PageSize() - 1);
  if (viewable) {
    pages = ::mmap(nullptr, n + lead, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(static_cast<std::uint64_t>(offset) - lead));
  }
  ::close(fd);  // the mapping keeps the file
  if (pages == MAP_FAILED) return {};
  return TBlock(static_cast<std::uint8_t*>(pages) + lead, n, ReleaseView);
}

TErrorCode OpenErrorCode(const std::string& name, int errno_value) {
  // The platform says "no such file" also when a folder on the way is
  // missing; that case has a code of its own.
  if (errno_value == ENOENT) {
    std::string::size_type slash = name.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
      struct stat info;
      if (::stat(name.substr(0, slash).c_str(), &info) != 0) return ERR_PATH_NOT_FOUND;
    }
  }
  return MapPlatformError(errno_value);
}

TErrorCode MapPlatformError(int errno_value) {
  switch (errno_value) {
    case ENOENT: return ERR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG: return ERR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return ERR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY: return ERR_ACCESS_DENIED;
    case EBADF: return ERR_INVALID_HANDLE;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERR_DISK_FULL;
    default: return static_cast<TErrorCode>(errno_value);
  }
}

TBinaryFile::~TBinaryFile() {
  if (fd_ >= 0) ::close(fd_);
}

void TBinaryFile::Assign(std::string name) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  mode_ = TMode::CLOSED;
  name_ = std::move(name);
  assigned_ = true;
}

void TBinaryFile::OpenWith(int flags, TMode mode) {
  if (!assigned_) RaiseError(ERR_NOT_ASSIGNED);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  mode_ = TMode::CLOSED;
  const int fd = OpenRetrying(name_, flags);
  if (fd < 0) RaiseError(OpenErrorCode(name_, errno));
  fd_ = fd;
  mode_ = mode;
}

void TBinaryFile::OpenRead() { OpenWith(O_RDONLY, TMode::READ); }

void TBinaryFile::Create() { OpenWith(O_WRONLY | O_CREAT | O_TRUNC, TMode::WRITE); }

void TBinaryFile::RequireOpen(TMode wanted) const {
  if (fd_ < 0) RaiseError(ERR_NOT_OPEN);
  if (wanted == TMode::READ && mode_ != TMode::READ) RaiseError(ERR_NOT_OPEN_FOR_INPUT);
  if (wanted == TMode::WRITE && mode_ != TMode::WRITE) RaiseError(ERR_NOT_OPEN_FOR_OUTPUT);
}

void TBinaryFile::Read(void* destination, std::int64_t n) {
  RequireOpen(TMode::READ);
  auto* p = static_cast<char*>(destination);
  while (n > 0) {
    ssize_t got = ::read(fd_, p, static_cast<std::size_t>(n < MAX_CHUNK ? n : MAX_CHUNK));
    if (got < 0) {
      if (errno == EINTR) continue;
      RaiseError(MapPlatformError(errno));
    }
    if (got == 0) RaiseError(ERR_READ_PAST_EOF);
    p += got;
    n -= got;
  }
}

bool WriteWhole(int fd, const void* data, std::size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t put = ::write(fd, p, n < static_cast<std::size_t>(MAX_CHUNK) ? n : static_cast<std::size_t>(MAX_CHUNK));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = 0;
      return false;
    }
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

void TBinaryFile::Write(const void* source, std::int64_t n) {
  RequireOpen(TMode::WRITE);
  if (n > 0 && !WriteWhole(fd_, source, static_cast<std::size_t>(n))) {
    RaiseError(errno == 0 ? ERR_DISK_FULL : MapPlatformError(errno));
  }
}

void TBinaryFile::Seek(std::int64_t offset) {
  RequireOpen(TMode::CLOSED);
  if (::lseek(fd_, offset, SEEK_SET) < 0) RaiseError(MapPlatformError(errno));
}

std::int64_t TBinaryFile::Size() {
  RequireOpen(TMode::CLOSED);
  struct stat info;
  if (::fstat(fd_, &info) < 0) RaiseError(MapPlatformError(errno));
  return static_cast<std::int64_t>(info.st_size);
}

void TBinaryFile::Close() {
  RequireOpen(TMode::CLOSED);
  // The descriptor is released whatever close reports, but a failure that it
  // reports (a delayed write error on some file systems) still ends the run.
  int result = ::close(fd_);
  int close_errno = errno;
  fd_ = -1;
  mode_ = TMode::CLOSED;
  if (result < 0 && close_errno != EINTR) RaiseError(MapPlatformError(close_errno));
}

}  // namespace vomesh
