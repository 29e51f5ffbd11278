#include "classic/grid_vertices.hpp"

#include "level/terrain_grid.hpp"

namespace vomesh {

TBlock GenerateVertices(const TLevel& level, const TBlock& height_image) {
  const std::int64_t columns = std::int64_t{level.width} * GRID_POINTS_PER_CELL;
  const std::int64_t rows = std::int64_t{level.height} * GRID_POINTS_PER_CELL;

  const std::int64_t vertex_count = columns * rows;
  TBlock vertex_array = AllocateBlock(static_cast<std::uint64_t>(vertex_count) * sizeof(TGridVertex));
  auto* vertices = reinterpret_cast<PGridVertex>(vertex_array.data());
  if (vertex_count == 0) return vertex_array;

  // Each coordinate depends on one thing only (x and u on the column, z and v
  // on the row, y on the height byte): every distinct value is computed
  // once, in double precision rounded once to float, then the vertices are
  // assembled from the tables.
  const TGridCoordinates coordinates(level);
  TBlock column_values = AllocateBlock(static_cast<std::uint64_t>(columns) * sizeof(float));
  auto* us = reinterpret_cast<float*>(column_values.data());
  for (std::int64_t X = 0; X < columns; ++X)
    us[X] = static_cast<float>(static_cast<double>(X) / static_cast<double>(columns));
  const float* xs = coordinates.Xs();
  const float* ys = coordinates.Ys();

  const std::uint8_t* heights = height_image.data();
  for (std::int64_t Y = 0; Y < rows; ++Y) {
    const float z = coordinates.Z(Y);
    const float v = static_cast<float>(static_cast<double>(Y) / static_cast<double>(rows));
    TGridVertex* row = vertices + Y * columns;
    const std::uint8_t* row_heights = heights + Y * columns;
    for (std::int64_t X = 0; X < columns; ++X) row[X] = TGridVertex{xs[X], ys[row_heights[X]], z, us[X], v};
  }
  return vertex_array;
}

}  // namespace vomesh
