// The mesh views of the compressed GLB (--meshopt): every primitive's
// vertex view and index view, filled as the quantized file stores them and
// compressed (EXT_meshopt_compression). The JSON needs every compressed
// length before the first byte of the file is written, so the views are
// compressed once on the task pool (services/task_pool.hpp) to learn their
// lengths. The bytes of the first views are kept, up to a bound; the others
// are compressed again, a few primitives at a time and on the pool, as the
// file is written. The codec is deterministic, so the bytes are the same
// either way, and the run holds at most the bound plus a few primitives'
// views, not the whole compressed mesh.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "gltf/glb_mesh_data.hpp"
#include "services/checked_memory.hpp"

namespace vomesh {

// The compressed bytes kept from the first pass, at most; a mesh whose
// views all fit (up to about 430 x 430 cells) is compressed only once.
constexpr std::uint64_t KEPT_BYTES_MAX = std::uint64_t{32} << 20;

class TCompressedMesh {
 public:
  // Compresses the quantized views of every primitive of `plan`, keeping
  // up to `kept_bytes_max` bytes of them; `mesh` and `plan` must outlive
  // this.
  TCompressedMesh(const TCellMesh& mesh, const TGlbMesh& plan, std::uint64_t kept_bytes_max = KEPT_BYTES_MAX);

  // The compressed length of each mesh view, by its number (VertexView,
  // IndexView).
  const std::vector<std::uint64_t>& Lengths() const { return lengths_; }

  // Hands the compressed bytes of every mesh view to `sink`, in view order.
  using TSink = std::function<void(const std::uint8_t* bytes, std::uint64_t length)>;
  void Stream(const TSink& sink) const;

 private:
  const TCellMesh& mesh_;
  const TGlbMesh& plan_;
  std::vector<std::uint64_t> lengths_;
  // The kept views, in one block: a block of its own for each primitive
  // would be mapped, and first touched, page by page.
  TBlock kept_;
  // Where each primitive's two views, one after the other, start in kept_;
  // NOT_KEPT for the primitives that Stream compresses again.
  static constexpr std::uint64_t NOT_KEPT = UINT64_MAX;
  std::vector<std::uint64_t> kept_at_;
};

}  // namespace vomesh
