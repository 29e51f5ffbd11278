// The sidecar of the terrain export, <stem>.terrain.json: what the files
// themselves do not say. Sizes in samples and cells, the sample spacing,
// the height scale and offset, the axes and row order against the OBJ and
// the GLB, each padded copy's padding (or why it was skipped), the values
// to enter in each engine, and the textures that the cell map numbers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "terrain/terrain_plan.hpp"

namespace vomesh {

// The JSON text, two-space indented, ending with a line feed.
std::string BuildTerrainJson(const TTerrainPlan& plan, const std::vector<std::int32_t>& textures);

// Writes BuildTerrainJson's text to the output `fname`.
void WriteTerrainJson(const std::string& fname, const TTerrainPlan& plan, const std::vector<std::int32_t>& textures);

}  // namespace vomesh
