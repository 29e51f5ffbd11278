// The POSIX side of the path names (see path_names.hpp): '/' alone
// separates.
#include "services/path_names.hpp"

namespace vomesh {

std::string_view FinalComponent(std::string_view name) {
  const auto slash = name.find_last_of('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

std::string NameInFolder(std::string_view folder, std::string_view file) {
  std::string joined(folder);
  if (!joined.empty() && joined.back() != '/') joined += '/';
  return joined.append(file);
}

}  // namespace vomesh
