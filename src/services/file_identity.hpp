// Which file a name stands for: the device and file number that the name
// reaches after following links, so that two names, links and hard links
// included, can be told to be one file, and whether a name is a folder.
// Each platform has its own implementation (file_identity_posix.cpp,
// file_identity_win32.cpp). Nothing here raises or prints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vomesh {

struct TFileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  bool operator==(const TFileIdentity&) const = default;
};

// The identity of the file `name` reaches, links followed; nothing when no
// file can be reached through it (a missing name, a dangling link, a
// folder on the way that cannot be searched).
std::optional<TFileIdentity> IdentityOf(const std::string& name);

// Whether `name`, links followed, is an existing folder.
bool IsFolder(const std::string& name);

}  // namespace vomesh
