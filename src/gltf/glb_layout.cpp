#include "gltf/glb_layout.hpp"

namespace vomesh {
namespace {

// Places views of the given lengths one after the other, each at a multiple
// of four bytes.
TLayout PlanLayout(const std::vector<std::uint64_t>& view_lengths) {
  TLayout layout;
  std::uint64_t at = 0;
  for (std::uint64_t bytes : view_lengths) {
    layout.views.push_back({at, bytes});
    at = PadTo4(at + bytes);
  }
  layout.binary_bytes = at;
  return layout;
}

// The lengths of the mesh views as they are filled, by view number.
std::vector<std::uint64_t> FilledMeshViewLengths(const TGlbMesh& plan, bool quantized) {
  std::vector<std::uint64_t> lengths(MeshViewCount(plan));
  for (std::size_t k = 0; k < plan.primitives.size(); ++k) {
    lengths[VertexView(k)] = VertexViewBytes(plan.primitives[k], quantized);
    lengths[IndexView(k)] = IndexViewBytes(plan.primitives[k]);
  }
  return lengths;
}

}  // namespace

TFileLayout PlanFileLayout(const TGlbMesh& plan, bool quantized, const std::vector<TEncodedPng>& pictures,
                           const TCompressedMesh* compressed) {
  TFileLayout layout;
  std::vector<std::uint64_t> lengths = FilledMeshViewLengths(plan, quantized);
  if (compressed != nullptr) {
    layout.fallback = PlanLayout(lengths);
    for (std::size_t v = 0; v < lengths.size(); ++v) lengths[v] = compressed->Lengths()[v];
  }
  for (const TEncodedPng& picture : pictures) lengths.push_back(picture.size);
  layout.binary = PlanLayout(lengths);
  return layout;
}

}  // namespace vomesh
