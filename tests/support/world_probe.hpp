// Access to a world's private fields and steps, for the unit tests and the
// micro-benchmarks only.
#pragma once

#include <string>

#include "services/staged_output.hpp"
#include "tovik_world.hpp"

namespace vomesh {

struct TWorldProbe {
  static const TLevel& Level(const TWorld& world) { return world.level; }
  static const TBlock& HeightTexture(const TWorld& world) { return world.height_image; }
  static const TGridVertex* Vertices(const TWorld& world) {
    return reinterpret_cast<const TGridVertex*>(world.vertex_array.data());
  }
  static std::int64_t VertexCount(const TWorld& world) { return world.vertex_count; }
  static void LoadHeightmap(TWorld& world, const std::string& name) { world.LoadHeightmap(name); }
  static void LoadTextures(TWorld& world, const std::string& bank, const std::string& map) {
    world.LoadTextures(bank, map);
  }
  // The export steps after the composite texture, one at a time. The OBJ
  // and material files are put in place at once.
  static void BuildHeightImage(TWorld& world) { world.BuildHeightImage(); }
  static void GenerateVertices(TWorld& world) { world.GenerateVertices(); }
  static void WriteToOBJ(TWorld& world, const std::string& objfname) {
    world.WriteToOBJ(objfname);
    CommitOutputs();
  }
};

}  // namespace vomesh
