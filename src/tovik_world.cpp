#include "tovik_world.hpp"

#include "classic/classic_names.hpp"
#include "classic/grid_vertices.hpp"
#include "classic/obj_writer.hpp"
#include "classic/picture_writer.hpp"
#include "gltf/atlas_pages.hpp"
#include "gltf/cell_mesh.hpp"
#include "gltf/glb_writer.hpp"
#include "gltf/texture_atlas.hpp"
#include "level/level_reader.hpp"
#include "level/terrain_grid.hpp"
#include "services/checked_memory.hpp"
#include "services/fatal_error.hpp"
#include "services/staged_output.hpp"
#include "terrain/cell_map.hpp"
#include "terrain/height_grid.hpp"
#include "terrain/png_file.hpp"
#include "terrain/terrain_json.hpp"
#include "terrain/terrain_pictures.hpp"
#include "terrain/terrain_plan.hpp"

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

std::vector<std::string> TWorld::TerrainOutputNames(const std::string& folder, const std::string& stem) {
  return vomesh::TerrainOutputNames(folder, stem);
}

void TWorld::ExportToTerrain(const std::string& folder, const std::string& stem, const TTerrainSettings& settings) {
  CheckLevel(level);
  // A picture has at least one pixel: a level without cells has no terrain.
  if (level.width == 0 || level.height == 0) RaiseError(ERR_INVALID_INPUT, "a terrain of a level without cells");
  const std::vector<std::int32_t> textures = TexturesOfCells(level);
  const TTerrainPlan plan = PlanTerrain(level.width, level.height, folder, stem, settings);
  PrepareOutputs(plan.Names());

  const TBlock height_image = BuildHeightImage(level);
  const THeightGrid grid{height_image.data(), plan.columns, plan.rows, plan.columns, plan.rows};
  THeightGrid unity = grid, unreal = grid;
  unity.out_columns = unity.out_rows = plan.unity_r16.side;
  unreal.out_columns = unreal.out_rows = plan.unreal_png.side;
  // The pictures are encoded in threads of their own while the raw files
  // are written here; the pictures are written in the files' order once
  // they are ready.
  TTerrainPictures pictures(level, grid, unreal, settings.pixels_per_cell);
  WriteHeightRaw(plan.height_r16, grid);
  if (plan.unity_r16.side != 0) WriteHeightRaw(plan.unity_r16.name, unity);
  WritePngFile(plan.height_png, pictures.Height());
  WritePngFile(plan.cells_png, pictures.Cells());
  WritePngFile(plan.colors_png, pictures.Colors());
  if (plan.unreal_png.side != 0) WritePngFile(plan.unreal_png.name, pictures.Unreal());
  WriteTerrainJson(plan.json, plan, textures);
  CommitOutputs();
}

}  // namespace vomesh
