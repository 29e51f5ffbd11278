// The composite texture: every cell of the level painted with its 64 x 64
// texture, the last cell row at the top, written as a binary PPM (P6). The
// picture is painted piece by piece into one small buffer on its way to the
// file and never kept, so memory does not grow with the picture.
#pragma once

#include <string>

#include "tovik_level.hpp"

namespace vomesh {

// Resolves every cell to its texture, ending the run as invalid input at the
// first index that points outside its table. Opens no file.
void CheckCellTextures(const TLevel& level);

// Writes the composite texture of `level` to the output `fname`.
void WritePicture(const TLevel& level, const std::string& fname);

}  // namespace vomesh
