// The mesh data of the GLB: its primitives, one per chunk of at most 32 x 32
// cells and atlas page that the chunk's cells use, and the bytes of each
// primitive's two buffer views (its vertices, its 16-bit triangle corners)
// as the file stores them: floats, or small integers when quantized. The
// bytes are streamed to the file, or, for the compression, filled into a
// caller's buffer: the same vertices, and the same corners as 32-bit
// numbers. It also numbers the file's buffer views and accessors,
// which the JSON, the layout and the compressed views share. The unit knows
// nothing of the JSON's text or of where the views lie in the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gltf/cell_mesh.hpp"
#include "services/buffered_output.hpp"

namespace vomesh {

struct TGlbPrimitive {
  std::size_t chunk = 0;    // its chunk in TGlbMesh::chunks
  TPrimitiveExtent extent;  // its page, counts and bounds
};

struct TGlbMesh {
  std::vector<TCellChunk> chunks;
  std::vector<TGlbPrimitive> primitives;  // chunk by chunk, each chunk's pages in ascending order
};

// The numbers of the file's buffer views: primitive k's vertices, then its
// triangle corners, for every primitive in turn; after all of them the
// picture of each atlas page. MeshViewCount views belong to the mesh.
inline std::size_t VertexView(std::size_t primitive) { return 2 * primitive; }
inline std::size_t IndexView(std::size_t primitive) { return 2 * primitive + 1; }
inline bool IsVertexView(std::size_t view) { return view % 2 == 0; }
inline std::size_t PrimitiveOfView(std::size_t view) { return view / 2; }
inline std::size_t MeshViewCount(const TGlbMesh& plan) { return 2 * plan.primitives.size(); }
inline std::size_t PictureView(const TGlbMesh& plan, std::size_t page) { return MeshViewCount(plan) + page; }
// The numbers of primitive k's accessors: four, in this order.
enum class TAccessorOf { POSITION, NORMAL, TEXCOORD, INDICES };
inline std::size_t Accessor(std::size_t primitive, TAccessorOf which) {
  return 4 * primitive + static_cast<std::size_t>(which);
}

// Where one buffer view lies in a block of bytes: in the file's binary
// chunk, in the fallback buffer, or in the block of compressed views.
struct TViewPlace {
  std::uint64_t offset = 0, bytes = 0;
};

// Measures every chunk of the mesh.
TGlbMesh PlanGlbMesh(const TCellMesh& mesh);

// Bytes per vertex: 32 as floats, 16 quantized.
std::uint64_t VertexStride(bool quantized);
// The lengths of a primitive's views as the vertices and corners fill them.
std::uint64_t VertexViewBytes(const TGlbPrimitive& primitive, bool quantized);
std::uint64_t IndexViewBytes(const TGlbPrimitive& primitive);
// The most vertices and triangle corners any primitive has: buffers of
// these sizes hold the views of every primitive.
constexpr std::uint64_t PRIMITIVE_VERTICES_MAX = CHUNK_CELLS * CHUNK_CELLS * CELL_VERTICES_MAX;
constexpr std::uint64_t PRIMITIVE_CORNERS_MAX = CHUNK_CELLS * CHUNK_CELLS * CELL_INDICES_MAX;

// Fills primitive `primitive` of `plan`'s vertex view (VertexViewBytes
// bytes) at `out`. The vertices take their normals from `normals`
// (TCellMesh::ChunkNormals), prepared for the primitive's chunk unless they
// are already.
void FillVertexView(const TCellMesh& mesh, TChunkNormals& normals, const TGlbMesh& plan, std::size_t primitive,
                    bool quantized, std::uint8_t* out);
// Fills the numbers of the index view of primitive `primitive`
// (extent.index_count of them) at `out` as 32-bit numbers, the form the
// compression reads, in one pass with no 16-bit copy in between; returns
// the largest of them (0 for none), found cell by cell as they are filled.
std::uint32_t FillWideIndexView(const TCellMesh& mesh, const TGlbMesh& plan, std::size_t primitive, std::uint32_t* out);

// Writes the same bytes to `out`, cell by cell.
void StreamVertexView(TBufferedOutput& out, const TCellMesh& mesh, TChunkNormals& normals, const TGlbMesh& plan,
                      std::size_t primitive, bool quantized);
void StreamIndexView(TBufferedOutput& out, const TCellMesh& mesh, const TGlbMesh& plan, std::size_t primitive);

}  // namespace vomesh
