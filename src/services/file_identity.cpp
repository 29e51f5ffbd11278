// What both platforms share of the file identities: where writing a name
// puts its bytes, from the platform's identities and link chains.
#include "services/file_identity.hpp"

#include "services/path_names.hpp"

namespace vomesh {

std::optional<TOutputPlace> PlaceOf(const std::string& name) {
  const std::string final_name = FinalName(name);
  if (std::optional<TFileIdentity> file = IdentityOf(final_name)) return TOutputPlace{*file, std::string()};
  const std::optional<TFileIdentity> folder_identity = IdentityOf(FolderName(final_name));
  if (!folder_identity) return std::nullopt;
  return TOutputPlace{*folder_identity, std::string(FinalComponent(final_name))};
}

}  // namespace vomesh
