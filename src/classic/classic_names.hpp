// The names of the classic outputs: the picture, the OBJ and the OBJ's one
// material. The material file takes its name from the OBJ's
// (obj_writer.hpp).
#pragma once

namespace vomesh {

constexpr const char* TEXTURE_FNAME = "level_tex.pnm";  // the picture of every cell's texture
constexpr const char* OBJ_FNAME = "heightmap.obj";      // the mesh, in the current folder
constexpr const char* MAT_NAME = "default";             // the one material of the OBJ

}  // namespace vomesh
