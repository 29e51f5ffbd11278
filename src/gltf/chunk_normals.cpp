#include "gltf/chunk_normals.hpp"

#include <algorithm>
#include <cmath>

#include "level/grid_steps.hpp"

namespace vomesh {
namespace {

// The normal of the surface y = h(x, z) is (-dh/dx, 1, -dh/dz), normalised,
// so it always points up. A slope is the difference of the neighbours'
// heights over their distance: heights step by a height step per byte (y
// falling as the byte grows) and neighbours lie two grid steps apart, so
// -dh/dx is the byte difference right minus left times the height step
// over two grid steps, or over one at the grid's edge, where the point
// itself stands in for the missing neighbour. Computed in floats, with no
// operation whose rounding a platform may choose.
constexpr float NEIGHBOURS_FACTOR = static_cast<float>(HEIGHT_STEP / (2 * GRID_STEP));
constexpr float EDGE_FACTOR = static_cast<float>(HEIGHT_STEP / GRID_STEP);

// The normal from -dh/dx = gx and -dh/dz = gz, component by component.
inline void PutNormal(float gx, float gz, float& nx, float& ny, float& nz) {
  const float scale = 1.0f / std::sqrt(gx * gx + 1.0f + gz * gz);
  nx = gx * scale;
  ny = scale;
  nz = gz * scale;
}

// The normals of grid columns first .. end - 1 of one grid row of `columns`
// (at least 2) points, whose heights are `row`, between the rows `above`
// and `below` (the row itself where the grid ends); `z_factor` is the slope
// factor along z. Normal X goes to nx[X - first]. The columns that have
// both neighbours go through one branch-free loop that the compiler turns
// into vector code; the grid's first and last columns are taken apart.
void NormalsOfRow(const std::uint8_t* __restrict row, const std::uint8_t* __restrict above,
                  const std::uint8_t* __restrict below, std::int64_t columns, std::int64_t first, std::int64_t end,
                  float z_factor, float* __restrict nx, float* __restrict ny, float* __restrict nz) {
  auto gz = [&](std::int64_t X) { return static_cast<float>(below[X] - above[X]) * z_factor; };
  std::int64_t X = first;
  if (X == 0) {
    PutNormal(static_cast<float>(row[1] - row[0]) * EDGE_FACTOR, gz(0), nx[0], ny[0], nz[0]);
    ++X;
  }
  const std::int64_t middle_end = std::min(end, columns - 1);
  for (; X < middle_end; ++X) {
    const std::int64_t i = X - first;
    PutNormal(static_cast<float>(row[X + 1] - row[X - 1]) * NEIGHBOURS_FACTOR, gz(X), nx[i], ny[i], nz[i]);
  }
  if (end == columns) {
    const std::int64_t last = columns - 1, i = last - first;
    PutNormal(static_cast<float>(row[last] - row[last - 1]) * EDGE_FACTOR, gz(last), nx[i], ny[i], nz[i]);
  }
}

// The normals of `count` grid points as signed bytes, four to a point (x,
// y, z, 0): the unit normal times 127, to the nearest whole number. y stays
// at least 1, so the normal still points up where a cliff leaves it almost
// level. The arithmetic goes through one loop that the compiler turns into
// vector code; -127 .. 127 are rounded to the nearest whole number by
// truncating a positive number, the same on every platform.
void QuantizeNormals(const float* __restrict nx, const float* __restrict ny, const float* __restrict nz,
                     std::int64_t count, std::int8_t* __restrict bytes) {
  constexpr std::int64_t BATCH = 64;
  float shifted[3][BATCH];
  for (std::int64_t first = 0; first < count; first += BATCH) {
    const std::int64_t n = std::min(BATCH, count - first);
    for (std::int64_t i = 0; i < n; ++i) {
      const float a = nx[first + i], b = ny[first + i], c = nz[first + i];
      const float scale = 127.0f / std::sqrt(a * a + b * b + c * c);
      shifted[0][i] = a * scale + 128.5f;
      shifted[1][i] = b * scale + 128.5f;
      shifted[2][i] = c * scale + 128.5f;
    }
    for (std::int64_t i = 0; i < n; ++i, bytes += 4) {
      bytes[0] = static_cast<std::int8_t>(static_cast<int>(shifted[0][i]) - 128);
      bytes[1] = static_cast<std::int8_t>(std::max(1, static_cast<int>(shifted[1][i]) - 128));
      bytes[2] = static_cast<std::int8_t>(static_cast<int>(shifted[2][i]) - 128);
      bytes[3] = 0;
    }
  }
}

}  // namespace

TChunkNormals::TChunkNormals(const TLevel& level, const TBlock& height_image, std::int64_t points_max)
    : heights_(height_image.data()),
      columns_(std::int64_t{level.width} * GRID_POINTS_PER_CELL),
      rows_(std::int64_t{level.height} * GRID_POINTS_PER_CELL),
      points_max_(points_max),
      floats_(AllocateBlock(static_cast<std::uint64_t>(points_max * points_max * 3) * sizeof(float))),
      bytes_(AllocateBlock(static_cast<std::uint64_t>(points_max * points_max * 4))) {}

void TChunkNormals::Prepare(std::int64_t first_row, std::int64_t last_row, std::int64_t first_column,
                            std::int64_t column_end, bool quantized) {
  if (first_row == first_row_ && first_column == first_column_ && bytes_ready_ == quantized) return;
  first_row_ = first_row;
  first_column_ = first_column;
  bytes_ready_ = quantized;
  for (std::int64_t Y = first_row; Y <= last_row; ++Y) {
    const std::int64_t above = std::max<std::int64_t>(Y - 1, 0);
    const std::int64_t below = std::min(Y + 1, rows_ - 1);
    NormalsOfRow(heights_ + Y * columns_, heights_ + above * columns_, heights_ + below * columns_, columns_,
                 first_column, column_end, below - above == 2 ? NEIGHBOURS_FACTOR : EDGE_FACTOR, RowToFill(Y, 0),
                 RowToFill(Y, 1), RowToFill(Y, 2));
    if (quantized) {
      QuantizeNormals(RowToFill(Y, 0), RowToFill(Y, 1), RowToFill(Y, 2), column_end - first_column,
                      reinterpret_cast<std::int8_t*>(bytes_.data()) + (Y - first_row) * points_max_ * 4);
    }
  }
}

}  // namespace vomesh
