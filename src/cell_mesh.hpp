// The terrain as the glTF export draws it: the vertex grid cut into cells,
// each cell with its own copies of the grid points on its borders (5 x 5,
// or 4 where the grid ends), so that its texture coordinates reach into its
// own atlas slot; normals from the height grid, equal on every copy of a
// grid point, so shading stays smooth across cells; two triangles per grid
// square, the same ones as the OBJ file's, wound counter-clockwise seen
// from above. Positions are exactly the OBJ file's Singles. The unit fills
// records; it writes no file.
#pragma once

#include <cstdint>
#include <vector>

#include "services/checked_memory.hpp"
#include "texture_atlas.hpp"
#include "tovik_level.hpp"

namespace vomesh {

// One vertex as the GLB stores it, interleaved.
struct TGlbVertex {
  float position[3];
  float normal[3];
  float uv[2];
};
static_assert(sizeof(TGlbVertex) == 32);

// The most vertices and triangle corners one cell has.
constexpr int CELL_VERTICES_MAX = (TILE_WIDTH + 1) * (TILE_WIDTH + 1);
constexpr int CELL_INDICES_MAX = TILE_WIDTH * TILE_WIDTH * 6;

// What one atlas page's primitive holds, known before any of it is written.
struct TPageGeometry {
  std::uint64_t vertex_count = 0;
  std::uint64_t index_count = 0;
  float min[3] = {0, 0, 0};
  float max[3] = {0, 0, 0};
};

class TCellMesh {
 public:
  // `height_image` is the level's height image (terrain_grid); the atlas
  // gives each cell its slot. Both must outlive the mesh.
  TCellMesh(const TLevel& level, const TBlock& height_image, const TTextureAtlas& atlas);

  // Counts and bounds of every page's primitive.
  std::vector<TPageGeometry> MeasurePages() const;

  // Calls visit(cx, gy, slot) for every cell drawn on atlas page `page`, in
  // the order its primitive holds them: picture row by picture row (gy from
  // the top of the picture), left to right.
  template <typename TVisit>
  void ForEachCellOfPage(std::uint32_t page, TVisit visit) const {
    for (std::int64_t gy = 0; gy < height_; ++gy) {
      for (std::int64_t cx = 0; cx < width_; ++cx) {
        const std::uint32_t slot = atlas_.SlotOfCell(cx, gy);
        if (TTextureAtlas::PageOfSlot(slot) == page) visit(cx, gy, slot);
      }
    }
  }

  // Prepares the normals of the grid rows of cell row gy, which the
  // vertices of its cells need; does nothing when they are ready.
  void BeginCellRow(std::int64_t gy) {
    if (normals_row_ != gy * TILE_WIDTH) PrepareNormals(gy);
  }
  // Writes the vertices of cell (cx, gy), whose texture has atlas slot
  // `slot`, at `out` and returns how many.
  int CellVertices(std::int64_t cx, std::int64_t gy, std::uint32_t slot, TGlbVertex* out) const;
  // Writes the triangle corners of cell (cx, gy) at `out`, numbered from
  // `first_vertex`, the number of the cell's first vertex in its primitive,
  // and returns how many.
  template <typename TIndex>
  int CellIndices(std::int64_t cx, std::int64_t gy, std::uint64_t first_vertex, TIndex* out) const;

  // The number of vertices of cell (cx, gy).
  int CellVertexCount(std::int64_t cx, std::int64_t gy) const { return PointsAcross(cx) * PointsDown(gy); }

  std::int64_t Width() const { return width_; }
  std::int64_t Height() const { return height_; }

 private:
  // Grid points of cell (cx, gy) along each axis: 5, or 4 in the last
  // column or row of cells, whose outer edge the grid does not reach.
  int PointsAcross(std::int64_t cx) const { return cx + 1 < width_ ? TILE_WIDTH + 1 : TILE_WIDTH; }
  int PointsDown(std::int64_t gy) const { return gy + 1 < height_ ? TILE_WIDTH + 1 : TILE_WIDTH; }
  void PrepareNormals(std::int64_t gy);

  std::int64_t width_, height_;      // in cells
  std::int64_t columns_, rows_;      // of the grid
  const std::uint8_t* heights_;      // the height image, one byte per grid point
  const TTextureAtlas& atlas_;
  // The triangle corners of a cell, numbered within the cell, for each
  // shape: [4 points across?][4 points down?].
  struct TCornerPattern {
    std::uint8_t corners[CELL_INDICES_MAX];
    int count;
  };
  TCornerPattern patterns_[2][2];
  TBlock coordinates_;               // x of every grid column, then z of every grid row
  const float* xs_ = nullptr;
  const float* zs_ = nullptr;
  float ys_[256];                    // y of every height byte
  // The normals of TILE_WIDTH + 1 grid rows from normals_row_ on, each
  // component of a row in an array of its own.
  float* NormalRow(std::int64_t Y, int component) const {
    return reinterpret_cast<float*>(normals_.data()) + ((Y - normals_row_) * 3 + component) * columns_;
  }
  TBlock normals_;
  std::int64_t normals_row_ = -1;
};

}  // namespace vomesh
