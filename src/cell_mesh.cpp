#include "cell_mesh.hpp"

#include <algorithm>
#include <cmath>

#include "terrain_grid.hpp"

namespace vomesh {
namespace {

// The normal of the surface y = h(x, z) is (-dh/dx, 1, -dh/dz), normalised,
// so it always points up. A slope is the difference of the neighbours'
// heights over their distance: heights step by 0.01 per byte (y falling as
// the byte grows) and grid points are 0.1 apart, so -dh/dx is the byte
// difference right minus left times 0.01 / 0.2, or times 0.01 / 0.1 at the
// grid's edge, where the point itself stands in for the missing neighbour.
// Computed in Singles, with no operation whose rounding a platform may
// choose.
constexpr float NEIGHBOURS_FACTOR = 0.05f;
constexpr float EDGE_FACTOR = 0.1f;

// The normal from -dh/dx = gx and -dh/dz = gz, component by component.
inline void PutNormal(float gx, float gz, float& nx, float& ny, float& nz) {
  const float scale = 1.0f / std::sqrt(gx * gx + 1.0f + gz * gz);
  nx = gx * scale;
  ny = scale;
  nz = gz * scale;
}

// The normals of one grid row of `columns` (at least 2) points, whose
// heights are `row`, between the rows `above` and `below` (the row itself
// where the grid ends); `z_factor` is the slope factor along z. The middle
// columns, which have both neighbours, go through one branch-free loop that
// the compiler turns into vector code.
void NormalsOfRow(const std::uint8_t* __restrict row, const std::uint8_t* __restrict above,
                  const std::uint8_t* __restrict below, std::int64_t columns, float z_factor, float* __restrict nx,
                  float* __restrict ny, float* __restrict nz) {
  auto gz = [&](std::int64_t X) { return static_cast<float>(below[X] - above[X]) * z_factor; };
  PutNormal(static_cast<float>(row[1] - row[0]) * EDGE_FACTOR, gz(0), nx[0], ny[0], nz[0]);
  for (std::int64_t X = 1; X + 1 < columns; ++X)
    PutNormal(static_cast<float>(row[X + 1] - row[X - 1]) * NEIGHBOURS_FACTOR, gz(X), nx[X], ny[X], nz[X]);
  const std::int64_t end = columns - 1;
  PutNormal(static_cast<float>(row[end] - row[end - 1]) * EDGE_FACTOR, gz(end), nx[end], ny[end], nz[end]);
}

}  // namespace

TCellMesh::TCellMesh(const TLevel& level, const TBlock& height_image, const TTextureAtlas& atlas)
    : width_(level.width),
      height_(level.height),
      columns_(width_ * TILE_WIDTH),
      rows_(height_ * TILE_WIDTH),
      heights_(height_image.data()),
      atlas_(atlas),
      coordinates_(AllocateBlock(static_cast<std::uint64_t>(columns_ + rows_) * sizeof(float))),
      normals_(AllocateBlock(static_cast<std::uint64_t>(columns_) * (TILE_WIDTH + 1) * 3 * sizeof(float))) {
  auto* xs = reinterpret_cast<float*>(coordinates_.data());
  float* zs = xs + columns_;
  for (std::int64_t X = 0; X < columns_; ++X) xs[X] = GridCoordinate(X, columns_);
  for (std::int64_t Y = 0; Y < rows_; ++Y) zs[Y] = GridCoordinate(Y, rows_);
  for (int b = 0; b < 256; ++b) ys_[b] = HeightOfByte(static_cast<std::uint8_t>(b));
  xs_ = xs;
  zs_ = zs;

  // Corners a (i, j), b (i + 1, j), c (i, j + 1), d (i + 1, j + 1) of each
  // grid square: the OBJ file's triangles a b c and b d c, turned over to
  // a c b and b c d so that they face up.
  for (int short_across = 0; short_across < 2; ++short_across) {
    for (int short_down = 0; short_down < 2; ++short_down) {
      const int across = TILE_WIDTH + 1 - short_across;
      const int down = TILE_WIDTH + 1 - short_down;
      TCornerPattern& pattern = patterns_[short_across][short_down];
      std::uint8_t* p = pattern.corners;
      for (int j = 0; j + 1 < down; ++j) {
        for (int i = 0; i + 1 < across; ++i) {
          const auto a = static_cast<std::uint8_t>(j * across + i);
          const auto b = static_cast<std::uint8_t>(a + 1);
          const auto c = static_cast<std::uint8_t>(a + across);
          const auto d = static_cast<std::uint8_t>(c + 1);
          for (std::uint8_t corner : {a, c, b, b, c, d}) *p++ = corner;
        }
      }
      pattern.count = static_cast<int>(p - pattern.corners);
    }
  }
}

std::vector<TPageGeometry> TCellMesh::MeasurePages() const {
  std::vector<TPageGeometry> pages(atlas_.PageCount());
  // Least and greatest height byte and grid row and column per page; the
  // Singles follow from them at the end. y falls as the byte grows.
  struct TExtent {
    std::uint8_t byte_min = 255, byte_max = 0;
    std::int64_t x_min = INT64_MAX, x_max = -1, y_min = INT64_MAX, y_max = -1;
  };
  std::vector<TExtent> extents(pages.size());
  for (std::int64_t gy = 0; gy < height_; ++gy) {
    const int down = PointsDown(gy);
    for (std::int64_t cx = 0; cx < width_; ++cx) {
      const int across = PointsAcross(cx);
      const std::uint32_t page = TTextureAtlas::PageOfSlot(atlas_.SlotOfCell(cx, gy));
      TPageGeometry& geometry = pages[page];
      TExtent& extent = extents[page];
      geometry.vertex_count += static_cast<std::uint64_t>(across * down);
      geometry.index_count += static_cast<std::uint64_t>((across - 1) * (down - 1) * 6);
      const std::int64_t X = cx * TILE_WIDTH;
      const std::int64_t Y = gy * TILE_WIDTH;
      extent.x_min = std::min(extent.x_min, X);
      extent.x_max = std::max(extent.x_max, X + across - 1);
      extent.y_min = std::min(extent.y_min, Y);
      extent.y_max = std::max(extent.y_max, Y + down - 1);
      if (pages.size() == 1) continue;  // its heights are all of the grid's, taken below
      for (int j = 0; j < down; ++j) {
        const std::uint8_t* row = heights_ + (Y + j) * columns_ + X;
        const auto [low, high] = std::minmax_element(row, row + across);
        extent.byte_min = std::min(extent.byte_min, *low);
        extent.byte_max = std::max(extent.byte_max, *high);
      }
    }
  }
  if (pages.size() == 1) {
    std::uint8_t low = 255, high = 0;
    for (std::int64_t i = 0; i < columns_ * rows_; ++i) {
      low = std::min(low, heights_[i]);
      high = std::max(high, heights_[i]);
    }
    extents[0].byte_min = low;
    extents[0].byte_max = high;
  }
  for (std::size_t p = 0; p < pages.size(); ++p) {
    const TExtent& extent = extents[p];
    if (pages[p].vertex_count == 0) continue;
    pages[p].min[0] = xs_[extent.x_min];
    pages[p].max[0] = xs_[extent.x_max];
    pages[p].min[1] = ys_[extent.byte_max];
    pages[p].max[1] = ys_[extent.byte_min];
    pages[p].min[2] = zs_[extent.y_min];
    pages[p].max[2] = zs_[extent.y_max];
  }
  return pages;
}

void TCellMesh::PrepareNormals(std::int64_t gy) {
  const std::int64_t first = gy * TILE_WIDTH;
  normals_row_ = first;
  const std::int64_t last = std::min(rows_ - 1, first + TILE_WIDTH);
  for (std::int64_t Y = first; Y <= last; ++Y) {
    const std::int64_t above = std::max<std::int64_t>(Y - 1, 0);
    const std::int64_t below = std::min(Y + 1, rows_ - 1);
    NormalsOfRow(heights_ + Y * columns_, heights_ + above * columns_, heights_ + below * columns_, columns_,
                 below - above == 2 ? NEIGHBOURS_FACTOR : EDGE_FACTOR, NormalRow(Y, 0), NormalRow(Y, 1),
                 NormalRow(Y, 2));
  }
}

int TCellMesh::CellVertices(std::int64_t cx, std::int64_t gy, std::uint32_t slot, TGlbVertex* out) const {
  const int across = PointsAcross(cx);
  const int down = PointsDown(gy);
  const TTextureAtlas::TSlotPlace& place = atlas_.SlotPlace(slot);
  const std::int64_t X = cx * TILE_WIDTH;
  const std::int64_t Y = gy * TILE_WIDTH;
  float us[TILE_WIDTH + 1];
  for (int i = 0; i < across; ++i) us[i] = place.u0 + place.u_step * static_cast<float>(i);
  // No source aliases the records being filled; told so, the compiler need
  // not read the sources again after each store.
  const float* __restrict xs = xs_ + X;
  const float* __restrict ys = ys_;
  TGlbVertex* __restrict v = out;
  for (int j = 0; j < down; ++j) {
    const std::uint8_t* __restrict row = heights_ + (Y + j) * columns_ + X;
    const float* __restrict nx = NormalRow(Y + j, 0) + X;
    const float* __restrict ny = NormalRow(Y + j, 1) + X;
    const float* __restrict nz = NormalRow(Y + j, 2) + X;
    const float z = zs_[Y + j];
    const float tv = place.v0 + place.v_step * static_cast<float>(j);
    for (int i = 0; i < across; ++i, ++v) *v = TGlbVertex{{xs[i], ys[row[i]], z}, {nx[i], ny[i], nz[i]}, {us[i], tv}};
  }
  return static_cast<int>(v - out);
}

template <typename TIndex>
int TCellMesh::CellIndices(std::int64_t cx, std::int64_t gy, std::uint64_t first_vertex, TIndex* out) const {
  const TCornerPattern& pattern = patterns_[PointsAcross(cx) == TILE_WIDTH][PointsDown(gy) == TILE_WIDTH];
  const auto base = static_cast<TIndex>(first_vertex);
  // The pattern's bytes could alias `out` as far as the compiler knows.
  const std::uint8_t* __restrict corners = pattern.corners;
  TIndex* __restrict dest = out;
  const int count = pattern.count;
  for (int k = 0; k < count; ++k) dest[k] = static_cast<TIndex>(base + corners[k]);
  return count;
}

template int TCellMesh::CellIndices<std::uint16_t>(std::int64_t, std::int64_t, std::uint64_t, std::uint16_t*) const;
template int TCellMesh::CellIndices<std::uint32_t>(std::int64_t, std::int64_t, std::uint64_t, std::uint32_t*) const;

}  // namespace vomesh
