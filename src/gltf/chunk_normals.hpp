// The normals of the grid points of one chunk of the mesh at a time, from
// the height image: -dh/dx and -dh/dz from the neighbours' heights, so the
// normal of a grid point is the same in every cell that holds a copy of it
// and shading stays smooth across cells. Kept as floats, one array per
// component and grid row, and as signed bytes for the quantized vertices.
// The mesh reads them; the one who fills the mesh's records owns them and
// prepares them chunk by chunk.
#pragma once

#include <cstdint>

#include "level/tovik_level.hpp"
#include "services/checked_memory.hpp"

namespace vomesh {

class TChunkNormals {
 public:
  // Room for the normals of `points_max` x `points_max` grid points of the
  // height image of `level`, which must outlive this.
  TChunkNormals(const TLevel& level, const TBlock& height_image, std::int64_t points_max);

  // Prepares the normals of grid rows first_row .. last_row and grid
  // columns first_column .. column_end - 1, as floats and, if `quantized`,
  // as bytes too; does nothing when they are ready.
  void Prepare(std::int64_t first_row, std::int64_t last_row, std::int64_t first_column, std::int64_t column_end,
               bool quantized);

  // Component `component` (x, y, z) of the normals of grid row Y, from grid
  // column X on.
  const float* Row(std::int64_t Y, int component, std::int64_t X) const {
    return reinterpret_cast<const float*>(floats_.data()) + ((Y - first_row_) * 3 + component) * points_max_ +
           (X - first_column_);
  }
  // The normal of grid point (X, Y) as bytes: x, y, z and 0.
  const std::int8_t* Bytes(std::int64_t Y, std::int64_t X) const {
    return reinterpret_cast<const std::int8_t*>(bytes_.data()) +
           ((Y - first_row_) * points_max_ + (X - first_column_)) * 4;
  }

 private:
  float* RowToFill(std::int64_t Y, int component) {
    return reinterpret_cast<float*>(floats_.data()) + ((Y - first_row_) * 3 + component) * points_max_;
  }

  const std::uint8_t* heights_;  // the height image, one byte per grid point
  std::int64_t columns_, rows_;  // of the grid
  std::int64_t points_max_;
  TBlock floats_;
  TBlock bytes_;
  std::int64_t first_row_ = -1, first_column_ = -1;
  bool bytes_ready_ = false;
};

}  // namespace vomesh
