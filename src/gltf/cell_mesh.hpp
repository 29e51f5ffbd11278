// The terrain as the glTF export draws it: the vertex grid cut into cells,
// each cell with its own copies of the grid points on its borders (5 x 5,
// or 4 where the grid ends), so that its texture coordinates reach into its
// own atlas slot; normals from the height grid (chunk_normals), equal on
// every copy of a grid point, so shading stays smooth across cells; two
// triangles per grid square, the same ones as the OBJ file's, wound
// counter-clockwise seen from above. Positions are exactly the OBJ file's floats. Cells are
// grouped into chunks of at most 32 x 32 cells, each drawn by a node of its
// own; a vertex is filled as floats or as small integers (quantized). The
// unit fills records; it writes no file.
#pragma once

#include <cstdint>
#include <vector>

#include "gltf/chunk_normals.hpp"
#include "gltf/texture_atlas.hpp"
#include "level/grid_steps.hpp"
#include "level/terrain_grid.hpp"
#include "level/tovik_level.hpp"
#include "services/checked_memory.hpp"

namespace vomesh {

// One vertex as the GLB stores it, interleaved.
struct TGlbVertex {
  float position[3];
  float normal[3];
  float uv[2];
};
static_assert(sizeof(TGlbVertex) == 32);

// One vertex as small integers, 16 bytes, every attribute at a multiple of 4:
// the position in steps of 0.01 on every axis (x and z from the chunk's
// origin, ten to a grid step; y above height byte 255, one to a height
// step); the normal as signed bytes (127 is 1); texture coordinates as
// fractions of 65,535.
struct TGlbQuantizedVertex {
  std::int16_t position[3];
  std::int16_t position_padding;  // always 0
  std::int8_t normal[3];
  std::int8_t normal_padding;  // always 0
  std::uint16_t uv[2];
};
static_assert(sizeof(TGlbQuantizedVertex) == 16);

// The scale that turns quantized positions back into the OBJ's: a reader
// computes scale * q + translation per axis. One scale for all three axes:
// a node scaled unevenly would make readers turn its normals by the inverse
// scale, and one that keeps normals in the mesh's own axes (Blender) then
// tilts them far from what the bytes held. With a translation of 0 (every
// chunk of a level up to 799 cells a side) the result is within one unit
// in the last place of the OBJ's float, and equal to it for most points.
constexpr float QUANTIZED_STEP = static_cast<float>(HEIGHT_STEP);

// The most vertices and triangle corners one cell has.
constexpr int CELL_VERTICES_MAX = (GRID_POINTS_PER_CELL + 1) * (GRID_POINTS_PER_CELL + 1);
constexpr int CELL_INDICES_MAX = GRID_POINTS_PER_CELL * GRID_POINTS_PER_CELL * 6;

// The most cells a chunk has along each axis. A chunk's page has at most
// 32 x 32 cells of 25 vertices, 25,600, so 16-bit indices always number
// them (65535 itself, a primitive restart, is never used).
constexpr std::int64_t CHUNK_CELLS = 32;

// A chunk: cell columns cx_first .. cx_end - 1 and picture cell rows
// gy_first .. gy_end - 1 (gy counts from the top of the picture, the
// level's last cell row). Chunks are cut from the level's cell (0, 0), so
// all but the last in each direction are 32 cells wide or high.
struct TCellChunk {
  std::int64_t cx_first = 0, cx_end = 0;
  std::int64_t gy_first = 0, gy_end = 0;
};

// What one primitive (the cells of one chunk on one atlas page) holds,
// known before any of it is written: counts, and the grid columns and rows
// and the height bytes that its vertices span.
struct TPrimitiveExtent {
  std::uint32_t page = 0;
  std::uint64_t vertex_count = 0;
  std::uint64_t index_count = 0;
  std::int64_t column_min = 0, column_max = 0;  // grid columns (X)
  std::int64_t row_min = 0, row_max = 0;        // grid rows (Y)
  std::uint8_t byte_min = 0, byte_max = 0;      // height bytes; y falls as the byte grows
};

// Where a chunk's quantized positions count from, in grid steps from the
// middle of the grid: the chunk's first point's steps rounded towards 0 to
// a multiple of 1,600, so that every quantized x and z (ten to a grid step)
// fits in 16 bits whatever the level's size; 0 in levels of up to 799 cells
// a side.
struct TQuantizedOrigin {
  std::int64_t x = 0, z = 0;
};

class TCellMesh {
 public:
  // `height_image` is the level's height image (terrain_grid); the atlas
  // gives each cell its slot. The level and both of them must outlive the
  // mesh.
  TCellMesh(const TLevel& level, const TBlock& height_image, const TTextureAtlas& atlas);

  // The chunks, in the level's order: cell row blocks from the level's
  // first cell row (the bottom of the picture), each left to right.
  std::vector<TCellChunk> Chunks() const;
  // The primitives of a chunk: one per atlas page its cells use, pages in
  // ascending order.
  std::vector<TPrimitiveExtent> MeasureChunk(const TCellChunk& chunk) const;
  TQuantizedOrigin QuantizedOriginOf(const TCellChunk& chunk) const;

  // Calls visit(cx, gy, slot) for every cell of `chunk` drawn on atlas page
  // `page`, in the order its primitive holds them: picture row by picture
  // row (gy from the top of the picture), left to right.
  template <typename TVisit>
  void ForEachCellOfChunkPage(const TCellChunk& chunk, std::uint32_t page, TVisit visit) const {
    for (std::int64_t gy = chunk.gy_first; gy < chunk.gy_end; ++gy) {
      for (std::int64_t cx = chunk.cx_first; cx < chunk.cx_end; ++cx) {
        const std::uint32_t slot = atlas_.SlotOfCell(cx, gy);
        if (TTextureAtlas::PageOfSlot(slot) == page) visit(cx, gy, slot);
      }
    }
  }

  // Room for the normals of any chunk.
  TChunkNormals ChunkNormals() const { return TChunkNormals(level_, height_image_, CHUNK_POINTS); }
  // Prepares in `normals` those of the grid points of `chunk`, which the
  // vertices of its cells need, as floats and, if `quantized`, as bytes
  // too.
  void PrepareNormals(const TCellChunk& chunk, bool quantized, TChunkNormals& normals) const;
  // Writes the vertices of cell (cx, gy) of the chunk whose normals
  // `normals` holds, whose texture has atlas slot `slot`, at `out` and
  // returns how many.
  int CellVertices(std::int64_t cx, std::int64_t gy, std::uint32_t slot, const TChunkNormals& normals,
                   TGlbVertex* out) const;
  // The same vertices as small integers, positions counted from `origin`,
  // as TGlbQuantizedVertex records at `out`, which needs no alignment.
  int CellQuantizedVertices(std::int64_t cx, std::int64_t gy, std::uint32_t slot, const TChunkNormals& normals,
                            const TQuantizedOrigin& origin, std::uint8_t* out) const;
  // Writes the triangle corners of cell (cx, gy) at `out`, numbered from
  // `first_vertex`, the number of the cell's first vertex in its primitive,
  // and returns how many.
  int CellIndices(std::int64_t cx, std::int64_t gy, std::uint64_t first_vertex, std::uint16_t* out) const;

  // The number of vertices of cell (cx, gy).
  int CellVertexCount(std::int64_t cx, std::int64_t gy) const { return PointsAcross(cx) * PointsDown(gy); }

  const TLevel& Level() const { return level_; }
  std::int64_t Width() const { return width_; }
  std::int64_t Height() const { return height_; }
  // The OBJ's x of a grid column, z of a grid row and y of a height byte.
  float X(std::int64_t column) const { return coordinates_.X(column); }
  float Z(std::int64_t row) const { return coordinates_.Z(row); }
  float Y(std::uint8_t height_byte) const { return coordinates_.Y(height_byte); }
  // A grid column's or row's quantized x or z before the origin is taken
  // off: its distance in grid steps from the middle of the grid.
  std::int64_t StepsX(std::int64_t column) const { return StepsFromMiddle(column, columns_); }
  std::int64_t StepsZ(std::int64_t row) const { return StepsFromMiddle(row, rows_); }
  // A grid column's or row's quantized x or z in a chunk counting from
  // `origin`; a height byte's quantized y is QuantizedY.
  std::int64_t QuantizedX(std::int64_t column, const TQuantizedOrigin& origin) const {
    return QuantizedOfSteps(StepsX(column), origin.x);
  }
  std::int64_t QuantizedZ(std::int64_t row, const TQuantizedOrigin& origin) const {
    return QuantizedOfSteps(StepsZ(row), origin.z);
  }

 private:
  // Grid points of cell (cx, gy) along each axis: 5, or 4 in the last
  // column or row of cells, whose outer edge the grid does not reach.
  int PointsAcross(std::int64_t cx) const { return cx + 1 < width_ ? GRID_POINTS_PER_CELL + 1 : GRID_POINTS_PER_CELL; }
  int PointsDown(std::int64_t gy) const { return gy + 1 < height_ ? GRID_POINTS_PER_CELL + 1 : GRID_POINTS_PER_CELL; }
  // MeasureChunk's steps: the primitives of a chunk with their counts and
  // grid spans, then their height bytes, by whole grid rows where the chunk
  // has one primitive or cell by cell where it has several.
  std::vector<TPrimitiveExtent> CountChunkPages(const TCellChunk& chunk) const;
  void MeasureHeightsByRow(TPrimitiveExtent& extent) const;
  void MeasureHeightsByCell(const TCellChunk& chunk, std::vector<TPrimitiveExtent>& pages) const;

  const TLevel& level_;
  const TBlock& height_image_;
  std::int64_t width_, height_;  // in cells
  std::int64_t columns_, rows_;  // of the grid
  const std::uint8_t* heights_;  // the height image, one byte per grid point
  const TTextureAtlas& atlas_;
  // The triangle corners of a cell, numbered within the cell, for each
  // shape: [4 points across?][4 points down?].
  struct TCornerPattern {
    std::uint8_t corners[CELL_INDICES_MAX];
    int count;
  };
  TCornerPattern patterns_[2][2];
  const TGridCoordinates coordinates_;
  // The most grid points a chunk spans along each axis.
  static constexpr std::int64_t CHUNK_POINTS = CHUNK_CELLS * GRID_POINTS_PER_CELL + 1;
};

}  // namespace vomesh
