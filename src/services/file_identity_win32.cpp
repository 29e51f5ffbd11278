// The Windows side of the file identities (see file_identity.hpp): the
// volume serial number and file index of an open handle.
#include <windows.h>

#include "services/file_identity.hpp"
#include "services/win32_text.hpp"

namespace vomesh {

std::optional<TFileIdentity> IdentityOf(const std::string& name) {
  // Attributes only, any sharing: a file open elsewhere still answers.
  // Backup semantics let a folder open too; links are followed.
  HANDLE handle =
      ::CreateFileW(Widen(name).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = ::GetFileType(handle) == FILE_TYPE_DISK && ::GetFileInformationByHandle(handle, &info) != 0;
  ::CloseHandle(handle);
  if (!known) return std::nullopt;
  return TFileIdentity{info.dwVolumeSerialNumber,
                       (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::string FinalName(const std::string& name) {
  // Links are followed by the system when the name is opened.
  return name;
}

std::optional<TFileIdentity> StandardOutputIdentity() {
  // Only a file on disk has an identity to compare; a console or a pipe
  // cannot be an output name's file there.
  const HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
  BY_HANDLE_FILE_INFORMATION info;
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr || ::GetFileType(handle) != FILE_TYPE_DISK ||
      ::GetFileInformationByHandle(handle, &info) == 0) {
    return std::nullopt;
  }
  return TFileIdentity{info.dwVolumeSerialNumber,
                       (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

bool IsFolder(const std::string& name) {
  const DWORD attributes = ::GetFileAttributesW(Widen(name).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace vomesh
