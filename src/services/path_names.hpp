// The parts of a file name as the platform reads it: the last component,
// the folder part, and a name inside a folder. POSIX separates components with '/'; Windows
// also with '\' and after a drive's colon (path_names_posix.cpp,
// path_names_win32.cpp). Names are UTF-8 text; nothing here touches a file.
#pragma once

#include <string>
#include <string_view>

namespace vomesh {

// The last component of `name`: all of it when it has no separator.
std::string_view FinalComponent(std::string_view name);

// The folder part of `name` with its separator, "" for the current folder:
// what precedes the last component.
inline std::string_view FolderPart(std::string_view name) {
  return name.substr(0, name.size() - FinalComponent(name).size());
}

// The folder of `name` as a name that can be opened: its folder part, or
// "." for the current folder.
inline std::string FolderName(std::string_view name) {
  const std::string_view folder = FolderPart(name);
  return folder.empty() ? std::string(".") : std::string(folder);
}

// The name of `file` inside the folder `folder`, with one separator between
// them unless the folder's name already ends with one.
std::string NameInFolder(std::string_view folder, std::string_view file);

}  // namespace vomesh
