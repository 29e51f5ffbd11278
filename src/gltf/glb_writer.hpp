// The binary glTF 2.0 file (.glb) of the level: a node and a mesh per chunk
// of at most 32 x 32 cells (glb_mesh_data), under one node "terrain", with
// a primitive per atlas page the chunk uses; a material per page, the pages
// as PNG pictures inside the file. Every length, offset and bound is worked
// out before the first byte is written (glb_layout, glb_json), and the file
// is streamed: only the encoded pages are held whole.
#pragma once

#include <string>
#include <vector>

#include "gltf/atlas_pages.hpp"
#include "gltf/cell_mesh.hpp"
#include "gltf/glb_settings.hpp"

namespace vomesh {

// Writes the output `fname`: the mesh's cells, page by page, and the encoded
// pages, which it waits for once the mesh is planned (and compressed). Ends
// the run with a range check error, before creating the file, where the
// file would exceed the 4 GiB that a GLB's lengths can state.
void WriteGlbFile(const std::string& fname, const TCellMesh& mesh, TAtlasPageEncoding& pages,
                  const TGlbSettings& settings);

}  // namespace vomesh
