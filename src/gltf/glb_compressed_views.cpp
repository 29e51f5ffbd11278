#include "gltf/glb_compressed_views.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>

#include "gltf/meshopt_codec.hpp"
#include "services/task_pool.hpp"

namespace vomesh {
namespace {

// Primitives compressed again at once while the file is written, per
// thread: enough to keep every thread busy, few enough to hold little.
constexpr std::uint64_t WINDOW_PER_THREAD = 2;

// The bytes of a vertex of the quantized views, which are the ones
// compressed.
std::uint32_t QuantizedStride() { return static_cast<std::uint32_t>(VertexStride(true)); }

// The most bytes a primitive's two views take compressed, for its vertices
// and triangle corners.
std::uint64_t ViewsBound(std::uint64_t vertex_count, std::uint64_t index_count) {
  return VertexViewBound(vertex_count, QuantizedStride()) + TriangleViewBound(index_count, vertex_count);
}

// The most bytes any primitive's two views take compressed.
std::uint64_t PrimitiveBound() { return ViewsBound(PRIMITIVE_VERTICES_MAX, PRIMITIVE_CORNERS_MAX); }

// One thread's room: a primitive's views as filled (its corners as 32-bit
// numbers, the codec's form), their compressed form, and the normals of the
// chunk it last filled. The three parts share one block, sized for the
// largest primitive, so that it is mapped and first touched as one.
class TScratch {
 public:
  TScratch(const TCellMesh& mesh, const TGlbMesh& plan) : mesh_(mesh), plan_(plan), normals_(mesh.ChunkNormals()) {
    const std::uint64_t vertex_bytes = PRIMITIVE_VERTICES_MAX * QuantizedStride();
    const std::uint64_t corner_bytes = PRIMITIVE_CORNERS_MAX * sizeof(std::uint32_t);
    compressed_capacity_ = PrimitiveBound();
    block_ = AllocateBlock(vertex_bytes + corner_bytes + compressed_capacity_);
    vertices_ = block_.data();
    corners_ = reinterpret_cast<std::uint32_t*>(block_.data() + vertex_bytes);
    compressed_ = block_.data() + vertex_bytes + corner_bytes;
  }

  // Compresses primitive k's vertex view, then its index view, one after
  // the other into Compressed(); returns their lengths.
  std::pair<std::uint64_t, std::uint64_t> Compress(std::size_t k) {
    const TPrimitiveExtent& extent = plan_.primitives[k].extent;
    FillVertexView(mesh_, normals_, plan_, k, true, vertices_);
    const std::uint64_t vertex_bytes =
        EncodeVertexView(vertices_, extent.vertex_count, QuantizedStride(), compressed_, compressed_capacity_);
    const std::uint32_t largest = FillWideIndexView(mesh_, plan_, k, corners_);
    const std::uint64_t index_bytes =
        EncodeTriangleView(corners_, extent.index_count, largest, extent.vertex_count, compressed_ + vertex_bytes,
                           compressed_capacity_ - vertex_bytes);
    return {vertex_bytes, index_bytes};
  }
  const std::uint8_t* Compressed() const { return compressed_; }

 private:
  const TCellMesh& mesh_;
  const TGlbMesh& plan_;
  TChunkNormals normals_;
  TBlock block_;
  std::uint8_t* vertices_ = nullptr;
  std::uint32_t* corners_ = nullptr;
  std::uint8_t* compressed_ = nullptr;
  std::uint64_t compressed_capacity_ = 0;
};

// Scratch rooms by worker number, each made when its worker first needs it.
class TScratchRooms {
 public:
  TScratchRooms(const TCellMesh& mesh, const TGlbMesh& plan, unsigned threads)
      : mesh_(mesh), plan_(plan), rooms_(threads) {}
  TScratch& For(unsigned worker) {
    std::optional<TScratch>& room = rooms_[worker];
    if (!room) room.emplace(mesh_, plan_);
    return *room;
  }

 private:
  const TCellMesh& mesh_;
  const TGlbMesh& plan_;
  std::vector<std::optional<TScratch>> rooms_;
};

// The bytes the kept views can take: at most `most`, less where the bounds
// of all views together are less.
std::uint64_t KeptCapacity(const TGlbMesh& plan, std::uint64_t most) {
  std::uint64_t bounds = 0;
  for (const TGlbPrimitive& primitive : plan.primitives) {
    bounds += ViewsBound(primitive.extent.vertex_count, primitive.extent.index_count);
    if (bounds >= most) return most;
  }
  return bounds;
}

}  // namespace

TCompressedMesh::TCompressedMesh(const TCellMesh& mesh, const TGlbMesh& plan, std::uint64_t kept_bytes_max)
    : mesh_(mesh),
      plan_(plan),
      lengths_(MeshViewCount(plan)),
      kept_(AllocateBlock(KeptCapacity(plan, kept_bytes_max))),
      kept_at_(plan.primitives.size(), NOT_KEPT) {
  const unsigned threads = ProcessorCount();
  TScratchRooms rooms(mesh, plan, threads);
  std::atomic<std::uint64_t> kept_end{0};
  RunTasks(plan.primitives.size(), threads, [&](std::uint64_t task, unsigned worker) {
    const auto k = static_cast<std::size_t>(task);
    TScratch& scratch = rooms.For(worker);
    const auto [vertex_bytes, index_bytes] = scratch.Compress(k);
    lengths_[VertexView(k)] = vertex_bytes;
    lengths_[IndexView(k)] = index_bytes;
    const std::uint64_t both = vertex_bytes + index_bytes;
    // Which primitives are kept, and where, depends on the threads'
    // timing; the bytes written do not.
    const std::uint64_t at = kept_end.fetch_add(both);
    if (at + both <= kept_.size()) {
      if (both > 0) std::memcpy(kept_.data() + at, scratch.Compressed(), both);
      kept_at_[k] = at;
    }
  });
}

void TCompressedMesh::Stream(const TSink& sink) const {
  const unsigned threads = ProcessorCount();
  TScratchRooms rooms(mesh_, plan_, threads);
  const std::uint64_t count = plan_.primitives.size();
  const std::uint64_t window = WINDOW_PER_THREAD * threads;
  // The views compressed again in one window, each in a slot of its own;
  // the block serves every window.
  const std::uint64_t slot_bytes = PrimitiveBound();
  TBlock again;
  for (std::uint64_t first = 0; first < count; first += window) {
    const std::uint64_t end = std::min(first + window, count);
    // Threads are started only for a window with views to compress again.
    bool all_kept = true;
    for (std::uint64_t k = first; k < end; ++k) all_kept = all_kept && kept_at_[k] != NOT_KEPT;
    if (!all_kept) {
      if (again.empty()) again = AllocateBlock(std::min(window, count) * slot_bytes);
      RunTasks(end - first, threads, [&](std::uint64_t task, unsigned worker) {
        const auto k = static_cast<std::size_t>(first + task);
        if (kept_at_[k] != NOT_KEPT) return;
        TScratch& scratch = rooms.For(worker);
        const auto [vertex_bytes, index_bytes] = scratch.Compress(k);
        std::memcpy(again.data() + task * slot_bytes, scratch.Compressed(), vertex_bytes + index_bytes);
      });
    }
    for (std::uint64_t k = first; k < end; ++k) {
      const std::uint8_t* views =
          kept_at_[k] != NOT_KEPT ? kept_.data() + kept_at_[k] : again.data() + (k - first) * slot_bytes;
      const std::uint64_t vertex_bytes = lengths_[VertexView(k)];
      sink(views, vertex_bytes);
      sink(views + vertex_bytes, lengths_[IndexView(k)]);
    }
  }
}

}  // namespace vomesh
