// The Windows side of the path names (see path_names.hpp): both slashes
// separate, and a drive's colon ends its part ("C:level.hmp").
#include "services/path_names.hpp"

namespace vomesh {

std::string_view FinalComponent(std::string_view name) {
  const auto separator = name.find_last_of("/\\:");
  return separator == std::string_view::npos ? name : name.substr(separator + 1);
}

std::string NameInFolder(std::string_view folder, std::string_view file) {
  std::string joined(folder);
  // "C:" names the drive's current folder: a separator would make it the
  // drive's root instead.
  if (!joined.empty() && joined.back() != '/' && joined.back() != '\\' && joined.back() != ':') joined += '\\';
  return joined.append(file);
}

}  // namespace vomesh
