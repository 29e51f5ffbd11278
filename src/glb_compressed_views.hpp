// The mesh views of the compressed GLB (--meshopt): every primitive's
// vertex view and index view, filled as the quantized file stores them and
// compressed (EXT_meshopt_compression) into one block, whose lengths the
// JSON needs before the first byte of the file is written. One view is
// filled at a time; the block is sized for the worst case, and the pages of
// it that the compressed bytes never reach are never touched.
#pragma once

#include <cstdint>
#include <vector>

#include "glb_mesh_data.hpp"
#include "services/checked_memory.hpp"

namespace vomesh {

// Where one compressed view lies in TCompressedMesh::store.
struct TCompressedView {
  std::uint64_t offset = 0, bytes = 0;
};

struct TCompressedMesh {
  TBlock store;
  // Per primitive k, its vertices (2k) and its corners (2k + 1).
  std::vector<TCompressedView> views;
};

// Compresses the quantized views of every primitive of `plan`.
TCompressedMesh CompressMeshViews(TCellMesh& mesh, const TGlbMesh& plan);

}  // namespace vomesh
