#include "gltf/glb_compressed_views.hpp"

#include "services/meshopt_codec.hpp"

namespace vomesh {

TCompressedMesh CompressMeshViews(const TCellMesh& mesh, const TGlbMesh& plan) {
  TCompressedMesh compressed;
  const std::uint32_t stride = static_cast<std::uint32_t>(VertexStride(true));
  std::uint64_t bound = 0;
  for (const TGlbPrimitive& primitive : plan.primitives) {
    bound += VertexViewBound(primitive.extent.vertex_count, stride) +
             TriangleViewBound(primitive.extent.index_count, primitive.extent.vertex_count);
  }
  compressed.store = AllocateBlock(bound);
  // One primitive's views at a time, as the quantized file has them.
  TBlock vertices = AllocateBlock(PRIMITIVE_VERTICES_MAX * stride);
  TBlock indices = AllocateBlock(INDEX_VIEW_BYTES_MAX);
  TChunkNormals normals = mesh.ChunkNormals();
  std::uint64_t at = 0;
  compressed.views.resize(MeshViewCount(plan));
  for (std::size_t k = 0; k < plan.primitives.size(); ++k) {
    const TPrimitiveExtent& extent = plan.primitives[k].extent;
    FillVertexView(mesh, normals, plan, k, true, vertices.data());
    const std::uint64_t vertex_bytes =
        EncodeVertexView(vertices.data(), extent.vertex_count, stride, compressed.store.data() + at, bound - at);
    compressed.views[VertexView(k)] = {at, vertex_bytes};
    at += vertex_bytes;
    FillIndexView(mesh, plan, k, indices.data());
    const std::uint64_t index_bytes =
        EncodeTriangleView(reinterpret_cast<const std::uint16_t*>(indices.data()), extent.index_count,
                           extent.vertex_count, compressed.store.data() + at, bound - at);
    compressed.views[IndexView(k)] = {at, index_bytes};
    at += index_bytes;
  }
  return compressed;
}

}  // namespace vomesh
