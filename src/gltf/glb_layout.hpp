// Where every buffer view of the GLB lies, worked out before the first byte
// is written: the mesh views (as filled, or as compressed) and the pages'
// pictures one after the other in the binary chunk, each at a multiple of
// four bytes; with --meshopt also where the mesh views would lie
// uncompressed, in a fallback buffer that has no data in the file.
#pragma once

#include <cstdint>
#include <vector>

#include "gltf/glb_compressed_views.hpp"
#include "gltf/glb_mesh_data.hpp"
#include "services/png_encoder.hpp"

namespace vomesh {

// `n` rounded up to a multiple of four.
inline std::uint64_t PadTo4(std::uint64_t n) { return (n + 3) & ~std::uint64_t{3}; }

// Views by their numbers (VertexView, IndexView, PictureView).
struct TLayout {
  std::vector<TViewPlace> views;
  std::uint64_t binary_bytes = 0;  // the buffer's data, padded
};

struct TFileLayout {
  TLayout binary;
  TLayout fallback;  // the mesh views only; empty unless compressed
};

// The layout of the file whose mesh views are filled as `quantized` says,
// or, where `compressed` is given, stored as it holds them; the pictures
// follow the mesh views.
TFileLayout PlanFileLayout(const TGlbMesh& plan, bool quantized, const std::vector<TEncodedPng>& pictures,
                           const TCompressedMesh* compressed);

}  // namespace vomesh
