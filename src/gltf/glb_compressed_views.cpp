#include "gltf/glb_compressed_views.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>

#include "services/meshopt_codec.hpp"
#include "services/task_pool.hpp"

namespace vomesh {
namespace {

// The compressed bytes kept from the first pass, at most; a mesh whose
// views all fit (up to about 300 x 300 cells) is compressed only once.
constexpr std::uint64_t KEPT_BYTES_MAX = std::uint64_t{16} << 20;
// Primitives compressed again at once while the file is written, per
// thread: enough to keep every thread busy, few enough to hold little.
constexpr std::uint64_t WINDOW_PER_THREAD = 2;

// One thread's room: a primitive's views as filled, their compressed form,
// and the normals of the chunk it last filled.
class TScratch {
 public:
  TScratch(const TCellMesh& mesh, const TGlbMesh& plan) : mesh_(mesh), plan_(plan), normals_(mesh.ChunkNormals()) {
    const std::uint32_t stride = Stride();
    vertices_ = AllocateBlock(PRIMITIVE_VERTICES_MAX * stride);
    indices_ = AllocateBlock(INDEX_VIEW_BYTES_MAX);
  }

  // Compresses primitive k's vertex view, then its index view, one after
  // the other into Compressed(); returns their lengths.
  std::pair<std::uint64_t, std::uint64_t> Compress(std::size_t k) {
    const TPrimitiveExtent& extent = plan_.primitives[k].extent;
    const std::uint32_t stride = Stride();
    const std::uint64_t bound =
        VertexViewBound(extent.vertex_count, stride) + TriangleViewBound(extent.index_count, extent.vertex_count);
    if (compressed_.size() < bound) compressed_ = AllocateBlock(bound);
    FillVertexView(mesh_, normals_, plan_, k, true, vertices_.data());
    const std::uint64_t vertex_bytes =
        EncodeVertexView(vertices_.data(), extent.vertex_count, stride, compressed_.data(), bound);
    FillIndexView(mesh_, plan_, k, indices_.data());
    const std::uint64_t index_bytes =
        EncodeTriangleView(reinterpret_cast<const std::uint16_t*>(indices_.data()), extent.index_count,
                           extent.vertex_count, compressed_.data() + vertex_bytes, bound - vertex_bytes);
    return {vertex_bytes, index_bytes};
  }
  const std::uint8_t* Compressed() const { return compressed_.data(); }

 private:
  static std::uint32_t Stride() { return static_cast<std::uint32_t>(VertexStride(true)); }

  const TCellMesh& mesh_;
  const TGlbMesh& plan_;
  TChunkNormals normals_;
  TBlock vertices_, indices_, compressed_;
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

// A copy of `length` bytes at `bytes`.
TBlock CopyOf(const std::uint8_t* bytes, std::uint64_t length) {
  TBlock copy = AllocateBlock(length);
  if (length > 0) std::memcpy(copy.data(), bytes, length);
  return copy;
}

}  // namespace

TCompressedMesh::TCompressedMesh(const TCellMesh& mesh, const TGlbMesh& plan)
    : mesh_(mesh), plan_(plan), lengths_(MeshViewCount(plan)), kept_(plan.primitives.size()) {
  const unsigned threads = ProcessorCount();
  TScratchRooms rooms(mesh, plan, threads);
  std::atomic<std::uint64_t> kept_bytes{0};
  RunTasks(plan.primitives.size(), threads, [&](std::uint64_t task, unsigned worker) {
    const auto k = static_cast<std::size_t>(task);
    TScratch& scratch = rooms.For(worker);
    const auto [vertex_bytes, index_bytes] = scratch.Compress(k);
    lengths_[VertexView(k)] = vertex_bytes;
    lengths_[IndexView(k)] = index_bytes;
    const std::uint64_t both = vertex_bytes + index_bytes;
    // Which primitives are kept depends on the threads' timing; the bytes
    // written do not.
    if (kept_bytes.fetch_add(both) + both <= KEPT_BYTES_MAX) kept_[k] = CopyOf(scratch.Compressed(), both);
  });
}

void TCompressedMesh::Stream(const TSink& sink) const {
  const unsigned threads = ProcessorCount();
  TScratchRooms rooms(mesh_, plan_, threads);
  const std::uint64_t count = plan_.primitives.size();
  const std::uint64_t window = WINDOW_PER_THREAD * threads;
  std::vector<TBlock> again(static_cast<std::size_t>(std::min(window, count)));
  for (std::uint64_t first = 0; first < count; first += window) {
    const std::uint64_t end = std::min(first + window, count);
    RunTasks(end - first, threads, [&](std::uint64_t task, unsigned worker) {
      const auto k = static_cast<std::size_t>(first + task);
      if (!kept_[k].empty()) return;
      TScratch& scratch = rooms.For(worker);
      const auto [vertex_bytes, index_bytes] = scratch.Compress(k);
      again[task] = CopyOf(scratch.Compressed(), vertex_bytes + index_bytes);
    });
    for (std::uint64_t k = first; k < end; ++k) {
      const TBlock& views = kept_[k].empty() ? again[k - first] : kept_[k];
      const std::uint64_t vertex_bytes = lengths_[VertexView(k)];
      sink(views.data(), vertex_bytes);
      sink(views.data() + vertex_bytes, lengths_[IndexView(k)]);
    }
  }
}

}  // namespace vomesh
