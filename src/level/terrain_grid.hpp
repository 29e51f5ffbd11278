// The height image and the coordinates of the grid, which both exports
// share. The height image holds one unsigned byte per vertex, a 4 x 4 block
// of samples per cell, the last cell row first; the coordinate tables give
// every export the same float for a grid column, row or height byte.
// Nothing here writes a file.
#pragma once

#include <cstdint>

#include "level/grid_steps.hpp"
#include "level/tovik_level.hpp"
#include "services/checked_memory.hpp"

namespace vomesh {

// Every distinct coordinate of the grid of `level`, each computed once: x
// of every grid column, z of every grid row, y of every height byte. The
// exports assemble their vertices from these tables.
class TGridCoordinates {
 public:
  explicit TGridCoordinates(const TLevel& level);

  float X(std::int64_t column) const { return xs_[column]; }
  float Z(std::int64_t row) const { return zs_[row]; }
  float Y(std::uint8_t height_byte) const { return ys_[height_byte]; }
  // The x of every column and the y of every height byte as arrays, for
  // loops over a row of grid points.
  const float* Xs() const { return xs_; }
  const float* Ys() const { return ys_; }

 private:
  TBlock values_;  // x of every grid column, then z of every grid row
  const float* xs_ = nullptr;
  const float* zs_ = nullptr;
  float ys_[256];
};

// (width * 4) x (height * 4) bytes: sample s of a cell becomes s + 128
// modulo 256. The level must have passed CheckLevel.
TBlock BuildHeightImage(const TLevel& level);

}  // namespace vomesh
