#include "gltf/glb_mesh_data.hpp"

#include <algorithm>
#include <cstring>

namespace vomesh {
namespace {

// Hands the vertex bytes of a primitive, cell by cell, to `sink`:
// sink.Room(n) gives room for n bytes (no alignment promised), where the
// cell's records are filled, and sink.Used(n) takes the n bytes filled.
// Quantized records are filled in place; float records go through a cell
// buffer of their own, since they are stored as aligned records.
template <typename TSink>
void ProduceVertices(const TCellMesh& mesh, TChunkNormals& normals, const TGlbMesh& plan, std::size_t primitive,
                     bool quantized, TSink& sink) {
  const TGlbPrimitive& p = plan.primitives[primitive];
  const TCellChunk& chunk = plan.chunks[p.chunk];
  mesh.PrepareNormals(chunk, quantized, normals);
  if (quantized) {
    const TQuantizedOrigin origin = mesh.QuantizedOriginOf(chunk);
    constexpr std::size_t ROOM = CELL_VERTICES_MAX * sizeof(TGlbQuantizedVertex);
    mesh.ForEachCellOfChunkPage(chunk, p.extent.page, [&](std::int64_t cx, std::int64_t gy, std::uint32_t slot) {
      const int n = mesh.CellQuantizedVertices(cx, gy, slot, normals, origin, sink.Room(ROOM));
      sink.Used(static_cast<std::size_t>(n) * sizeof(TGlbQuantizedVertex));
    });
  } else {
    TGlbVertex cell[CELL_VERTICES_MAX];
    mesh.ForEachCellOfChunkPage(chunk, p.extent.page, [&](std::int64_t cx, std::int64_t gy, std::uint32_t slot) {
      const auto length = static_cast<std::size_t>(mesh.CellVertices(cx, gy, slot, normals, cell)) * sizeof cell[0];
      std::memcpy(sink.Room(length), cell, length);
      sink.Used(length);
    });
  }
}

// A sink that fills a caller's buffer front to back.
struct TBufferSink {
  std::uint8_t* at;
  std::uint8_t* Room(std::size_t) { return at; }
  void Used(std::size_t n) { at += n; }
};

// A sink that claims room in the output's buffer.
struct TOutputSink {
  TBufferedOutput& out;
  std::uint8_t* Room(std::size_t n) { return reinterpret_cast<std::uint8_t*>(out.Claim(n)); }
  void Used(std::size_t n) { out.Commit(n); }
};

// Hands put(bytes, length) the triangle corners of a primitive, cell by
// cell, in the order of its vertices.
template <typename TPut>
void ProduceIndices(const TCellMesh& mesh, const TGlbMesh& plan, std::size_t primitive, TPut put) {
  const TGlbPrimitive& p = plan.primitives[primitive];
  std::uint16_t corners[CELL_INDICES_MAX];
  std::uint64_t first_vertex = 0;
  mesh.ForEachCellOfChunkPage(
      plan.chunks[p.chunk], p.extent.page, [&](std::int64_t cx, std::int64_t gy, std::uint32_t) {
        put(corners, static_cast<std::size_t>(mesh.CellIndices(cx, gy, first_vertex, corners)) * sizeof corners[0]);
        first_vertex += static_cast<std::uint64_t>(mesh.CellVertexCount(cx, gy));
      });
}

}  // namespace

TGlbMesh PlanGlbMesh(const TCellMesh& mesh) {
  TGlbMesh plan;
  plan.chunks = mesh.Chunks();
  for (std::size_t c = 0; c < plan.chunks.size(); ++c) {
    for (const TPrimitiveExtent& extent : mesh.MeasureChunk(plan.chunks[c])) plan.primitives.push_back({c, extent});
  }
  return plan;
}

std::uint64_t VertexStride(bool quantized) { return quantized ? sizeof(TGlbQuantizedVertex) : sizeof(TGlbVertex); }

std::uint64_t VertexViewBytes(const TGlbPrimitive& primitive, bool quantized) {
  return primitive.extent.vertex_count * VertexStride(quantized);
}

std::uint64_t IndexViewBytes(const TGlbPrimitive& primitive) {
  return primitive.extent.index_count * sizeof(std::uint16_t);
}

void FillVertexView(const TCellMesh& mesh, TChunkNormals& normals, const TGlbMesh& plan, std::size_t primitive,
                    bool quantized, std::uint8_t* out) {
  TBufferSink sink{out};
  ProduceVertices(mesh, normals, plan, primitive, quantized, sink);
}

std::uint32_t FillWideIndexView(const TCellMesh& mesh, const TGlbMesh& plan, std::size_t primitive,
                                std::uint32_t* out) {
  std::uint16_t largest = 0;
  ProduceIndices(mesh, plan, primitive, [&](const std::uint16_t* corners, std::size_t length) {
    const std::size_t count = length / sizeof corners[0];
    for (std::size_t i = 0; i < count; ++i) {
      out[i] = corners[i];
      largest = std::max(largest, corners[i]);
    }
    out += count;
  });
  return largest;
}

// A cell's vertices (at most 800 bytes) and corners (192) fit one Claim.
static_assert(CELL_VERTICES_MAX * sizeof(TGlbVertex) <= TBufferedOutput::CLAIM_MAX);

void StreamVertexView(TBufferedOutput& out, const TCellMesh& mesh, TChunkNormals& normals, const TGlbMesh& plan,
                      std::size_t primitive, bool quantized) {
  TOutputSink sink{out};
  ProduceVertices(mesh, normals, plan, primitive, quantized, sink);
}

void StreamIndexView(TBufferedOutput& out, const TCellMesh& mesh, const TGlbMesh& plan, std::size_t primitive) {
  ProduceIndices(mesh, plan, primitive, [&out](const void* bytes, std::size_t length) {
    std::memcpy(out.Claim(length), bytes, length);
    out.Commit(length);
  });
}

}  // namespace vomesh
