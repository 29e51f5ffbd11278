#include "tovik_world.hpp"

#include "cell_mesh.hpp"
#include "glb_writer.hpp"
#include "level_reader.hpp"
#include "obj_writer.hpp"
#include "picture_writer.hpp"
#include "services/checked_memory.hpp"
#include "services/staged_output.hpp"
#include "terrain_grid.hpp"
#include "texture_atlas.hpp"

namespace vomesh {

TWorld::TWorld() = default;

// Every buffer is a TBlock that releases itself once; an absent one is empty.
TWorld::~TWorld() = default;

void TWorld::LoadFromFiles(const std::string& hmp, const std::string& bank, const std::string& texmap) {
  LoadHeightmap(level, hmp);
  LoadTextures(level, bank, texmap);
}

std::vector<std::string> TWorld::ObjOutputNames(const std::string& objfname) {
  return {std::string(TEXTURE_FNAME), objfname, MaterialFileName(objfname)};
}

void TWorld::ExportToOBJ(const std::string& objfname) {
  // Everything that can be found wrong before writing is checked first: a
  // level that points outside a table, or an output that cannot be produced,
  // changes no output name.
  CheckCellTextures(level);
  PrepareOutputs(ObjOutputNames(objfname));

  WritePicture(level, TEXTURE_FNAME);
  const TBlock height_image = BuildHeightImage(level);
  const TBlock vertex_array = GenerateVertices(level, height_image);
  WriteObjAndMaterial(objfname, level, height_image, vertex_array);
  CommitOutputs();
}

void TWorld::ExportToGLB(const std::string& glb_fname, const TGlbSettings& settings) {
  // The atlas resolves every cell's texture and the height image every
  // cell's tile, both before the output is created.
  const TTextureAtlas atlas(level);
  PrepareOutputs({glb_fname});
  const TBlock height_image = BuildHeightImage(level);

  const std::vector<TEncodedPng> pages = EncodeAtlasPages(atlas);
  TCellMesh mesh(level, height_image, atlas);
  WriteGlbFile(glb_fname, mesh, pages, settings);
  CommitOutputs();
}

}  // namespace vomesh
