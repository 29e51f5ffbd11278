// Which file a name stands for: the device and file number that the name
// reaches after following links, so that two names, links and hard links
// included, can be told to be one file; where writing a name puts its bytes,
// for a name that reaches no file yet; and whether a name is a folder.
// Each platform has its own identities and link chains
// (file_identity_posix.cpp, file_identity_win32.cpp); the place of a name
// is built from them in file_identity.cpp. Nothing here raises or prints.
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

// The name that a chain of links starting at `name` ends at: `name` itself
// when it is no link. A link's relative target is read from the link's
// folder. A chain that loops, or whose link cannot be read, ends at the last
// name reached.
std::string FinalName(const std::string& name);

// Where writing `name` puts its bytes: the file it reaches, links followed to
// the end, or, where it reaches none (an absent name, a dangling link), the
// entry that writing would create, told by its folder's identity and its
// name in that folder.
struct TOutputPlace {
  TFileIdentity file;
  std::string entry;  // empty when `file` is the existing file itself
  bool operator==(const TOutputPlace&) const = default;
};

// The place of `name`; nothing when the folder that would receive the file
// cannot be reached.
std::optional<TOutputPlace> PlaceOf(const std::string& name);

// The identity of the file that standard output is, where progress lines
// written to it would mix with an output's bytes: a regular file, a pipe or
// a FIFO, a socket. Nothing for a device (the null device, a terminal), for
// a closed standard output, and where it cannot be told.
std::optional<TFileIdentity> StandardOutputIdentity();

// Whether `name`, links followed, is an existing folder.
bool IsFolder(const std::string& name);

}  // namespace vomesh
