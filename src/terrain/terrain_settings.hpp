// What the command line chooses about the terrain files: how many colour
// pixels a cell gets in the colour map. Only the settings; the export
// itself is terrain_plan and the terrain writers.
#pragma once

namespace vomesh {

struct TTerrainSettings {
  // Colour pixels a cell gets along each axis: 1, 2, 4, ... 64 (64 keeps
  // every pixel of its texture). 4 gives one pixel a height sample.
  int pixels_per_cell = 4;
};

}  // namespace vomesh
