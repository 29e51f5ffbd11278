/*
 * Plans the terrain export before anything is written: the grid's size in samples, every output's
 * name, and whether the Unity and Unreal padded copies are made and at what side. PlanTerrain
 * takes the seven names from TerrainOutputNames by position, and a padded copy with a side of 0 is
 * not made. Names lists only the files the plan will produce, with the JSON last.
 */
#include "terrain/terrain_plan.hpp"

#include <algorithm>

#include "services/path_names.hpp"

namespace vomesh {
namespace {

// A padded copy is needed unless the grid is already a square of the size.
TPaddedCopy PaddedCopy(std::string name, std::int64_t side, std::int64_t columns, std::int64_t rows) {
  // A side of 0 then means no copy, just as it does where no size fits; Names and the JSON test
  // for it.
  if (side == columns && side == rows) side = 0;
  return {std::move(name), side};
}

}  // namespace

std::int64_t UnitySide(std::int64_t columns, std::int64_t rows) {
  const std::int64_t needed = std::max(columns, rows);
  // Each side is twice the last less one, so 513 is followed by 1025; a grid larger than every
  // side up to UNITY_SIDE_MAX gets 0.
  for (std::int64_t side = UNITY_SIDE_MIN; side <= UNITY_SIDE_MAX; side = 2 * side - 1) {
    if (side >= needed) return side;
  }
  return 0;
}

std::int64_t UnrealSide(std::int64_t columns, std::int64_t rows) {
  for (const std::int64_t side : UNREAL_SIDES) {
    if (side >= columns && side >= rows) return side;
  }
  return 0;
}

std::vector<std::string> TTerrainPlan::Names() const {
  std::vector<std::string> names = {height_r16, height_png, cells_png, colors_png};
  if (unity_r16.side != 0) names.push_back(unity_r16.name);
  if (unreal_png.side != 0) names.push_back(unreal_png.name);
  names.push_back(json);
  return names;
}

TTerrainPlan PlanTerrain(std::int64_t width, std::int64_t height, const std::string& folder, const std::string& stem,
                         const TTerrainSettings& settings) {
  TTerrainPlan plan;
  plan.stem = stem;
  plan.width_in_cells = width;
  plan.height_in_cells = height;
  plan.columns = width * GRID_POINTS_PER_CELL;
  plan.rows = height * GRID_POINTS_PER_CELL;
  plan.pixels_per_cell = settings.pixels_per_cell;
  // The names are indexed by position, so the order of the suffixes below decides which name is
  // which.
  const std::vector<std::string> names = TerrainOutputNames(folder, stem);
  plan.height_r16 = names[0];
  plan.height_png = names[1];
  plan.cells_png = names[2];
  plan.colors_png = names[3];
  plan.unity_r16 = PaddedCopy(names[4], UnitySide(plan.columns, plan.rows), plan.columns, plan.rows);
  plan.unreal_png = PaddedCopy(names[5], UnrealSide(plan.columns, plan.rows), plan.columns, plan.rows);
  plan.json = names[6];
  return plan;
}

std::vector<std::string> TerrainOutputNames(const std::string& folder, const std::string& stem) {
  std::vector<std::string> names;
  for (const char* suffix :
       {".r16", ".height.png", ".cells.png", ".colors.png", ".unity.r16", ".unreal.png", ".terrain.json"})
    names.push_back(NameInFolder(folder, stem + suffix));
  return names;
}

}  // namespace vomesh
