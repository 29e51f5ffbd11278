// The world unit: one loaded level, and the sequence of the steps that load
// and export it. The steps live in their own units (level_reader,
// picture_writer, terrain_grid, obj_writer, and texture_atlas, cell_mesh and
// glb_writer for the glTF export), each a function of a TLevel that needs no
// world. The world owns the level; an export owns the buffers it derives
// from it (the height image, the vertex array) while it runs. It never
// prints and never catches.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gltf/glb_settings.hpp"
#include "level/tovik_level.hpp"
#include "services/byte_source.hpp"

namespace vomesh {

class TWorld {
 public:
  // Reads the heightmap file, then the texture bank and the index map.
  void LoadFromFiles(const std::string& hmp, const std::string& bank, const std::string& texmap);
  // The same from three byte sources, closed, on disk or in memory.
  void Load(TByteSource& hmp, TByteSource& bank, TByteSource& texmap);
  // Checks every index of the level and every output name, writes
  // level_tex.pnm, then `objfname` and its material file, and only then
  // puts all three in place of what their names held.
  void ExportToOBJ(const std::string& objfname);
  // The names ExportToOBJ(objfname) writes, in the order it prepares them.
  static std::vector<std::string> ObjOutputNames(const std::string& objfname);
  // Checks every index of the level and the output name, then writes the
  // binary glTF file `glb_fname` (and no other file), as `settings` choose,
  // and puts it in place of what its name held.
  void ExportToGLB(const std::string& glb_fname, const TGlbSettings& settings = {});

  std::uint16_t WidthInCells() const { return level.width; }
  std::uint16_t HeightInCells() const { return level.height; }

 private:
  TLevel level;
};

}  // namespace vomesh
