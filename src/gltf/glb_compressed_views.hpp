// The mesh views of the compressed GLB (--meshopt): every primitive's
// vertex view and index view, filled as the quantized file stores them and
// compressed (EXT_meshopt_compression) into one block, whose lengths the
// JSON needs before the first byte of the file is written. One view is
// filled at a time; the block is sized for the worst case, and the pages of
// it that the compressed bytes never reach are never touched.
#pragma once

#include <cstdint>
#include <vector>

#include "gltf/glb_mesh_data.hpp"
#include "services/checked_memory.hpp"

namespace vomesh {

struct TCompressedMesh {
  TBlock store;
  // Where each mesh view lies in `store`, by its number (VertexView,
  // IndexView).
  std::vector<TViewPlace> views;
};

// Compresses the quantized views of every primitive of `plan`.
TCompressedMesh CompressMeshViews(const TCellMesh& mesh, const TGlbMesh& plan);

}  // namespace vomesh
