// The pictures of the terrain export (the height grid and its padded copy
// as 16-bit PNG, the cell map, the colour map), each encoded in a thread of
// its own from the moment this is made, while the caller writes the raw
// files. Each accessor waits for its picture. A failure in a thread ends the
// run as one in the caller would.
#pragma once

#include <future>

#include "level/tovik_level.hpp"
#include "services/png_encoder.hpp"
#include "terrain/height_grid.hpp"

namespace vomesh {

class TTerrainPictures {
 public:
  // Starts encoding. `level` and the height image under the grids must
  // outlive this; `unreal` with an out size of 0 is not encoded.
  TTerrainPictures(const TLevel& level, const THeightGrid& grid, const THeightGrid& unreal, int pixels_per_cell);
  // Waits for every thread, whatever has happened meanwhile.
  ~TTerrainPictures();
  TTerrainPictures(const TTerrainPictures&) = delete;
  TTerrainPictures& operator=(const TTerrainPictures&) = delete;

  const TEncodedPng& Height() { return Get(height_); }
  const TEncodedPng& Cells() { return Get(cells_); }
  const TEncodedPng& Colors() { return Get(colors_); }
  const TEncodedPng& Unreal() { return Get(unreal_); }

 private:
  // get() hands on a failure that the thread met (in tests, where the
  // fatal end throws).
  static const TEncodedPng& Get(std::shared_future<TEncodedPng>& picture) { return picture.get(); }

  std::shared_future<TEncodedPng> height_, cells_, colors_, unreal_;
};

}  // namespace vomesh
