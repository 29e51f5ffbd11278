// The Wavefront OBJ file of the mesh (a "v" and a "vt" line per vertex, two
// triangles per grid square) and its material file. Every number is rendered
// by number_format, never by a locale-dependent printf; every line ends in
// CR LF.
#pragma once

#include <cstdint>
#include <string>

#include "classic/grid_vertices.hpp"
#include "level/tovik_level.hpp"

namespace vomesh {

// Writes the output `objfname`: the vertices of a grid of `columns` x `rows`
// (row by row), whose y coordinates come from the height bytes `heights`
// (one per vertex), their texture coordinates, and the faces.
void WriteObjFile(const std::string& objfname, const TGridVertex* vertices, const std::uint8_t* heights,
                  std::int64_t columns, std::int64_t rows);

// The name of the material file that belongs to the OBJ file `obj_fname`.
inline std::string MaterialFileName(const std::string& obj_fname) { return obj_fname + ".mtl"; }

// Writes the material file MaterialFileName(obj_fname): one material
// `mtl_name` whose diffuse map is `texture_fname`.
void WriteMaterialFile(const std::string& obj_fname, const std::string& mtl_name, const std::string& texture_fname);

// The OBJ export's last step: writes `objfname` for the grid of `level`
// (its vertex array and height image, terrain_grid.hpp) and its material
// file, whose diffuse map is the picture file TEXTURE_FNAME.
void WriteObjAndMaterial(const std::string& objfname, const TLevel& level, const TBlock& height_image,
                         const TBlock& vertex_array);

}  // namespace vomesh
