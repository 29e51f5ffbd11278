// The pictures of the terrain export (the height grid and its padded copy
// as 16-bit PNG, the cell map, the colour map), encoded on the task pool
// from the moment this is made, while the caller writes the raw files. The
// first accessor finishes the encoding: where no thread could be had, the
// caller encodes them itself, with the same bytes. A failure in a task ends
// the run as one in the caller would.
#pragma once

#include <array>

#include "level/tovik_level.hpp"
#include "services/png_encoder.hpp"
#include "services/task_pool.hpp"
#include "terrain/height_grid.hpp"

namespace vomesh {

class TTerrainPictures {
 public:
  // Starts encoding. `level` and the height image under the grids must
  // outlive this; `unreal` with an out size of 0 is not encoded.
  TTerrainPictures(const TLevel& level, const THeightGrid& grid, const THeightGrid& unreal, int pixels_per_cell);

  const TEncodedPng& Height() { return Get(HEIGHT); }
  const TEncodedPng& Cells() { return Get(CELLS); }
  const TEncodedPng& Colors() { return Get(COLORS); }
  const TEncodedPng& Unreal() { return Get(UNREAL); }

 private:
  enum TPicture { HEIGHT, UNREAL, CELLS, COLORS, PICTURE_COUNT };
  const TEncodedPng& Get(TPicture picture);
  void Encode(TPicture picture);

  const TLevel& level_;
  const THeightGrid grid_, unreal_;
  const int pixels_per_cell_;
  std::array<TEncodedPng, PICTURE_COUNT> pictures_;
  bool finished_ = false;
  // Last, so that its threads end before the members they use go.
  TTaskGroup encoders_;
};

}  // namespace vomesh
