// The plan of the terrain export: the names of its files in the output
// folder, the sizes of its grids, the mapping of the height image's bytes
// to 16-bit height values (level/grid_steps.hpp), and the padded sizes that the engines take
// without resampling. Every terrain writer and the sidecar take their
// sizes from here; nothing here writes a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "level/grid_steps.hpp"
#include "level/tovik_level.hpp"
#include "terrain/terrain_settings.hpp"

namespace vomesh {

// The square heightmaps of one engine's terrain: 2^n + 1 samples a side,
// from 33 to 4097.
constexpr std::int64_t UNITY_SIDE_MIN = 33;
constexpr std::int64_t UNITY_SIDE_MAX = 4097;
// The other engine's recommended landscape sizes, samples a side, from its
// table of sizes that it imports without resampling.
constexpr std::int64_t UNREAL_SIDES[] = {127, 253, 505, 1009, 2017, 4033, 8129};

// The side of the square copy that holds a grid of `columns` x `rows`
// samples: the smallest of the engine's sizes that is at least both; 0
// when the grid is larger than every size.
std::int64_t UnitySide(std::int64_t columns, std::int64_t rows);
std::int64_t UnrealSide(std::int64_t columns, std::int64_t rows);

// A padded copy: its file name, and its side in samples (0 when it is
// skipped: the grid fits as it is, or exceeds the engine's sizes).
struct TPaddedCopy {
  std::string name;
  std::int64_t side = 0;
};

struct TTerrainPlan {
  std::string stem;  // the level's name: its heightmap's without folder and extension
  std::int64_t width_in_cells = 0;
  std::int64_t height_in_cells = 0;
  std::int64_t columns = 0;  // height samples a row: 4 a cell
  std::int64_t rows = 0;
  int pixels_per_cell = 4;  // of the colour map
  std::string height_r16;   // the grid as raw 16-bit values
  std::string height_png;   // the grid as a 16-bit grayscale PNG
  std::string cells_png;    // the texture number of each cell
  std::string colors_png;   // the picture, box-filtered
  TPaddedCopy unity_r16;    // square, 2^n + 1, raw
  TPaddedCopy unreal_png;   // square, a recommended size, PNG
  std::string json;         // the sidecar

  // The files the export writes, in the order it prepares them.
  std::vector<std::string> Names() const;
};

// The plan for a level of `width` x `height` cells written into `folder`.
TTerrainPlan PlanTerrain(std::int64_t width, std::int64_t height, const std::string& folder, const std::string& stem,
                         const TTerrainSettings& settings);

// Every name the export may write into `folder` for the level `stem`,
// whatever the level's size: for the checks made before it is read.
std::vector<std::string> TerrainOutputNames(const std::string& folder, const std::string& stem);

}  // namespace vomesh
