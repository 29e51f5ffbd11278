// The JSON chunk of the GLB: one function per glTF section (asset and
// extensions, scene, nodes, meshes, materials, textures, images, samplers,
// buffers, buffer views, accessors), written through TJsonWriter, and the
// names it gives chunks and atlas pages. Every number it states comes from
// the mesh plan and the layout; it writes no file.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "gltf/cell_mesh.hpp"
#include "gltf/glb_layout.hpp"
#include "gltf/glb_mesh_data.hpp"
#include "gltf/glb_settings.hpp"
#include "services/png_encoder.hpp"

namespace vomesh {

// "atlas page <n> <digest of its picture>" for page `page` (from 0).
std::string PageName(std::size_t page, const TEncodedPng& picture);

// The JSON text, padded with spaces to a multiple of four bytes.
std::string BuildGlbJson(const TCellMesh& mesh, const TGlbMesh& plan, const TFileLayout& layout,
                         const std::vector<std::string>& page_names, const TGlbSettings& settings);

}  // namespace vomesh
