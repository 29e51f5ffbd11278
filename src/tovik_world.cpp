#include "tovik_world.hpp"

#include "classic/obj_writer.hpp"
#include "classic/picture_writer.hpp"
#include "gltf/atlas_pages.hpp"
#include "gltf/cell_mesh.hpp"
#include "gltf/glb_writer.hpp"
#include "gltf/texture_atlas.hpp"
#include "level/level_reader.hpp"
#include "level/terrain_grid.hpp"
#include "services/checked_memory.hpp"
#include "services/staged_output.hpp"

namespace vomesh {

void TWorld::LoadFromFiles(const std::string& hmp, const std::string& bank, const std::string& texmap) {
  LoadHeightmap(level, hmp);
  LoadTextures(level, bank, texmap);
}

void TWorld::Load(TByteSource& hmp, TByteSource& bank, TByteSource& texmap) {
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
  CheckLevel(level);
  PrepareOutputs(ObjOutputNames(objfname));

  WritePicture(level, TEXTURE_FNAME);
  const TBlock height_image = BuildHeightImage(level);
  const TBlock vertex_array = GenerateVertices(level, height_image);
  WriteObjAndMaterial(objfname, level, height_image, vertex_array);
  CommitOutputs();
}

void TWorld::ExportToGLB(const std::string& glb_fname, const TGlbSettings& settings) {
  // The same check as the classic run's, in the same order, so both name
  // the same first bad cell; the atlas and the height image trust it.
  CheckLevel(level);
  const TTextureAtlas atlas(level);
  PrepareOutputs({glb_fname});
  // The pages are encoded in threads of their own while the mesh is built
  // and planned here.
  TAtlasPageEncoding pages(atlas);
  const TBlock height_image = BuildHeightImage(level);
  const TCellMesh mesh(level, height_image, atlas);
  WriteGlbFile(glb_fname, mesh, pages, settings);
  CommitOutputs();
}

}  // namespace vomesh
