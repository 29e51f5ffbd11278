#include "gltf/cell_mesh.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

namespace vomesh {
namespace {

// A texture coordinate as a fraction of 65,535, to the nearest (the
// product is exact in a double). Slot edges are multiples of 1/4096, so the
// stored value lies within 1/32 of a page pixel of the float.
std::uint16_t QuantizeUnit(float u) { return static_cast<std::uint16_t>(static_cast<double>(u) * 65535.0 + 0.5); }

// The multiple of 1,600 grid steps nearest 0 on the side of `steps`
// towards 0: a chunk's 129 points from there lie within 1,729 grid steps,
// 17,290 quantized steps, well within 16 bits.
std::int64_t QuantizedOriginOfSteps(std::int64_t steps) { return steps / 1600 * 1600; }

}  // namespace

TCellMesh::TCellMesh(const TLevel& level, const TBlock& height_image, const TTextureAtlas& atlas)
    : level_(level),
      height_image_(height_image),
      width_(level.width),
      height_(level.height),
      columns_(width_ * GRID_POINTS_PER_CELL),
      rows_(height_ * GRID_POINTS_PER_CELL),
      heights_(height_image.data()),
      atlas_(atlas),
      coordinates_(level) {
  // Corners a (i, j), b (i + 1, j), c (i, j + 1), d (i + 1, j + 1) of each
  // grid square: the OBJ file's triangles a b c and b d c, turned over to
  // a c b and b c d so that they face up.
  for (int short_across = 0; short_across < 2; ++short_across) {
    for (int short_down = 0; short_down < 2; ++short_down) {
      const int across = GRID_POINTS_PER_CELL + 1 - short_across;
      const int down = GRID_POINTS_PER_CELL + 1 - short_down;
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

std::vector<TCellChunk> TCellMesh::Chunks() const {
  std::vector<TCellChunk> chunks;
  // Level cell rows y .. y + 31 are picture cell rows
  // PictureRowOfCellRow(y + 31) .. PictureRowOfCellRow(y), cut at the top of
  // the picture.
  for (std::int64_t y = 0; y < height_; y += CHUNK_CELLS) {
    for (std::int64_t x = 0; x < width_; x += CHUNK_CELLS) {
      TCellChunk& chunk = chunks.emplace_back();
      chunk.cx_first = x;
      chunk.cx_end = std::min(width_, x + CHUNK_CELLS);
      chunk.gy_end = PictureRowOfCellRow(level_, y) + 1;
      chunk.gy_first = std::max<std::int64_t>(0, chunk.gy_end - CHUNK_CELLS);
    }
  }
  return chunks;
}

std::vector<TPrimitiveExtent> TCellMesh::MeasureChunk(const TCellChunk& chunk) const {
  std::vector<TPrimitiveExtent> pages = CountChunkPages(chunk);
  // A chunk of one page (most of them) spans whole grid rows; a chunk of
  // several pages goes cell by cell.
  if (pages.size() == 1) {
    MeasureHeightsByRow(pages[0]);
  } else {
    MeasureHeightsByCell(chunk, pages);
  }
  return pages;
}

std::vector<TPrimitiveExtent> TCellMesh::CountChunkPages(const TCellChunk& chunk) const {
  std::vector<TPrimitiveExtent> pages(atlas_.PageCount());
  for (std::uint32_t p = 0; p < pages.size(); ++p) {
    pages[p].page = p;
    pages[p].column_min = pages[p].row_min = INT64_MAX;
    pages[p].column_max = pages[p].row_max = -1;
    pages[p].byte_min = 255;
  }
  for (std::int64_t gy = chunk.gy_first; gy < chunk.gy_end; ++gy) {
    const int down = PointsDown(gy);
    for (std::int64_t cx = chunk.cx_first; cx < chunk.cx_end; ++cx) {
      const int across = PointsAcross(cx);
      TPrimitiveExtent& extent = pages[TTextureAtlas::PageOfSlot(atlas_.SlotOfCell(cx, gy))];
      extent.vertex_count += static_cast<std::uint64_t>(across * down);
      extent.index_count += static_cast<std::uint64_t>((across - 1) * (down - 1) * 6);
      const std::int64_t X = cx * GRID_POINTS_PER_CELL;
      const std::int64_t Y = gy * GRID_POINTS_PER_CELL;
      extent.column_min = std::min(extent.column_min, X);
      extent.column_max = std::max(extent.column_max, X + across - 1);
      extent.row_min = std::min(extent.row_min, Y);
      extent.row_max = std::max(extent.row_max, Y + down - 1);
    }
  }
  std::erase_if(pages, [](const TPrimitiveExtent& extent) { return extent.vertex_count == 0; });
  return pages;
}

void TCellMesh::MeasureHeightsByRow(TPrimitiveExtent& extent) const {
  // One loop over each grid row, which the compiler turns into vector code.
  std::uint8_t low = 255, high = 0;
  for (std::int64_t Y = extent.row_min; Y <= extent.row_max; ++Y) {
    const std::uint8_t* row = heights_ + Y * columns_;
    for (std::int64_t X = extent.column_min; X <= extent.column_max; ++X) {
      low = std::min(low, row[X]);
      high = std::max(high, row[X]);
    }
  }
  extent.byte_min = low;
  extent.byte_max = high;
}

void TCellMesh::MeasureHeightsByCell(const TCellChunk& chunk, std::vector<TPrimitiveExtent>& pages) const {
  for (std::int64_t gy = chunk.gy_first; gy < chunk.gy_end; ++gy) {
    for (std::int64_t cx = chunk.cx_first; cx < chunk.cx_end; ++cx) {
      const std::uint32_t page = TTextureAtlas::PageOfSlot(atlas_.SlotOfCell(cx, gy));
      TPrimitiveExtent& extent =
          *std::find_if(pages.begin(), pages.end(), [page](const TPrimitiveExtent& e) { return e.page == page; });
      const int across = PointsAcross(cx);
      for (int j = 0; j < PointsDown(gy); ++j) {
        const std::uint8_t* row = heights_ + (gy * GRID_POINTS_PER_CELL + j) * columns_ + cx * GRID_POINTS_PER_CELL;
        const auto [low, high] = std::minmax_element(row, row + across);
        extent.byte_min = std::min(extent.byte_min, *low);
        extent.byte_max = std::max(extent.byte_max, *high);
      }
    }
  }
}

TQuantizedOrigin TCellMesh::QuantizedOriginOf(const TCellChunk& chunk) const {
  return {QuantizedOriginOfSteps(StepsX(chunk.cx_first * GRID_POINTS_PER_CELL)),
          QuantizedOriginOfSteps(StepsZ(chunk.gy_first * GRID_POINTS_PER_CELL))};
}

void TCellMesh::PrepareNormals(const TCellChunk& chunk, bool quantized, TChunkNormals& normals) const {
  normals.Prepare(chunk.gy_first * GRID_POINTS_PER_CELL, std::min(rows_ - 1, chunk.gy_end * GRID_POINTS_PER_CELL),
                  chunk.cx_first * GRID_POINTS_PER_CELL, std::min(columns_, chunk.cx_end * GRID_POINTS_PER_CELL + 1),
                  quantized);
}

int TCellMesh::CellVertices(std::int64_t cx, std::int64_t gy, std::uint32_t slot, const TChunkNormals& normals,
                            TGlbVertex* out) const {
  const int across = PointsAcross(cx);
  const int down = PointsDown(gy);
  const TTextureAtlas::TSlotPlace& place = atlas_.SlotPlace(slot);
  const std::int64_t X = cx * GRID_POINTS_PER_CELL;
  const std::int64_t Y = gy * GRID_POINTS_PER_CELL;
  float us[GRID_POINTS_PER_CELL + 1];
  for (int i = 0; i < across; ++i) us[i] = place.u0 + place.u_step * static_cast<float>(i);
  // No source aliases the records being filled; told so, the compiler need
  // not read the sources again after each store.
  const float* __restrict xs = coordinates_.Xs() + X;
  const float* __restrict ys = coordinates_.Ys();
  TGlbVertex* __restrict v = out;
  for (int j = 0; j < down; ++j) {
    const std::uint8_t* __restrict row = heights_ + (Y + j) * columns_ + X;
    const float* __restrict nx = normals.Row(Y + j, 0, X);
    const float* __restrict ny = normals.Row(Y + j, 1, X);
    const float* __restrict nz = normals.Row(Y + j, 2, X);
    const float z = coordinates_.Z(Y + j);
    const float tv = place.v0 + place.v_step * static_cast<float>(j);
    for (int i = 0; i < across; ++i, ++v) *v = TGlbVertex{{xs[i], ys[row[i]], z}, {nx[i], ny[i], nz[i]}, {us[i], tv}};
  }
  return static_cast<int>(v - out);
}

int TCellMesh::CellQuantizedVertices(std::int64_t cx, std::int64_t gy, std::uint32_t slot, const TChunkNormals& normals,
                                     const TQuantizedOrigin& origin, std::uint8_t* out) const {
  // Each record is filled by two 8-byte stores: the first holds x, y, z and
  // the padding, the second the normal's four bytes (x, y, z and 0) and u
  // and v. The parts that depend only on the column or only on the row are
  // shifted into place once.
  static_assert(std::endian::native == std::endian::little);
  static_assert(offsetof(TGlbQuantizedVertex, normal) == 8 && offsetof(TGlbQuantizedVertex, uv) == 12);
  const int across = PointsAcross(cx);
  const int down = PointsDown(gy);
  const TTextureAtlas::TSlotPlace& place = atlas_.SlotPlace(slot);
  const std::int64_t X = cx * GRID_POINTS_PER_CELL;
  const std::int64_t Y = gy * GRID_POINTS_PER_CELL;
  std::uint64_t column_position[GRID_POINTS_PER_CELL + 1];  // x
  std::uint64_t column_uv[GRID_POINTS_PER_CELL + 1];        // u
  for (int i = 0; i < across; ++i) {
    column_position[i] = static_cast<std::uint16_t>(QuantizedX(X + i, origin));
    column_uv[i] = std::uint64_t{QuantizeUnit(place.u0 + place.u_step * static_cast<float>(i))} << 32;
  }
  std::uint8_t* words = out;
  for (int j = 0; j < down; ++j) {
    const std::uint8_t* row = heights_ + (Y + j) * columns_ + X;
    const std::int8_t* point_normals = normals.Bytes(Y + j, X);
    const std::uint64_t row_position = std::uint64_t{static_cast<std::uint16_t>(QuantizedZ(Y + j, origin))} << 32;
    const std::uint64_t row_uv = std::uint64_t{QuantizeUnit(place.v0 + place.v_step * static_cast<float>(j))} << 48;
    for (int i = 0; i < across; ++i, words += sizeof(TGlbQuantizedVertex)) {
      std::uint32_t normal;
      std::memcpy(&normal, point_normals + 4 * i, 4);
      const std::uint64_t position =
          column_position[i] | (std::uint64_t{static_cast<std::uint16_t>(QuantizedY(row[i]))} << 16) | row_position;
      const std::uint64_t rest = normal | column_uv[i] | row_uv;
      std::memcpy(words, &position, 8);
      std::memcpy(words + 8, &rest, 8);
    }
  }
  return across * down;
}

int TCellMesh::CellIndices(std::int64_t cx, std::int64_t gy, std::uint64_t first_vertex, std::uint16_t* out) const {
  const TCornerPattern& pattern =
      patterns_[PointsAcross(cx) == GRID_POINTS_PER_CELL][PointsDown(gy) == GRID_POINTS_PER_CELL];
  const auto base = static_cast<std::uint16_t>(first_vertex);
  // The pattern's bytes could alias `out` as far as the compiler knows.
  const std::uint8_t* __restrict corners = pattern.corners;
  std::uint16_t* __restrict dest = out;
  const int count = pattern.count;
  for (int k = 0; k < count; ++k) dest[k] = static_cast<std::uint16_t>(base + corners[k]);
  return count;
}

}  // namespace vomesh
