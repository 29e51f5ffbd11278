// The portable part of the staged outputs (see staged_output.hpp): the checks
// that look at the output names together, before any of them is prepared.
#include "services/staged_output.hpp"

#include <cstddef>
#include <optional>

#include "services/fatal_error.hpp"
#include "services/file_identity.hpp"
#include "services/staged_output_platform.hpp"

namespace vomesh {

void CheckOutputName(const std::string& name) {
  if (IsFolder(name)) {
    RaiseError(ERR_ACCESS_DENIED, "cannot create " + Quoted(name) + ", a directory of that name is in the way");
  }
}

void PrepareOutputs(const std::vector<std::string>& names) {
  for (const std::string& name : names) CheckOutputName(name);
  // Two names that reach one file (a link, a hard link) would have the later
  // output overwrite or replace the earlier one. A device takes any number.
  std::vector<std::optional<TFileIdentity>> identities;
  for (const std::string& name : names) {
    identities.push_back(ReachesDevice(name) ? std::nullopt : IdentityOf(name));
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (identities[i] && identities[i] == identities[j]) {
        RaiseError(ERR_ACCESS_DENIED,
                   "cannot create " + Quoted(names[i]) + ", the same file as " + Quoted(names[j]));
      }
    }
  }
  for (const std::string& name : names) PrepareOutput(name);
}

}  // namespace vomesh
