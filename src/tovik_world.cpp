#include "tovik_world.hpp"

namespace vomesh {

TWorld::TWorld() = default;
TWorld::~TWorld() = default;

void TWorld::LoadFromFiles(const std::string& hmp, const std::string& tex, const std::string& texmap) {
  LoadHeightmap(hmp);
  LoadTextures(tex, texmap);
}

void TWorld::ExportToOBJ(const std::string& objfname) {
  GenerateCompositeTexture();
  HeightmapToTexture();
  GenerateVertices();
  WriteToOBJ(objfname);
}

void TWorld::LoadHeightmap(const std::string&) {}
void TWorld::LoadTextures(const std::string&, const std::string&) {}
void TWorld::GenerateCompositeTexture() {}
void TWorld::HeightmapToTexture() {}
void TWorld::GenerateVertices() {}
void TWorld::WriteToOBJ(const std::string&) {}

}  // namespace vomesh
