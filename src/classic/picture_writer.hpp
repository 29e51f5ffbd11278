// The composite texture: every cell of the level painted with its 64 x 64
// texture, the last cell row at the top, written as a binary PPM (P6). The
// picture is painted piece by piece into one small buffer on its way to the
// file and never kept, so memory does not grow with the picture.
#pragma once

#include <string>

#include "level/tovik_level.hpp"

namespace vomesh {

// Writes the composite texture of `level`, which CheckLevel has passed, to
// the output `fname`.
void WritePicture(const TLevel& level, const std::string& fname);

}  // namespace vomesh
