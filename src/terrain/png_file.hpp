// A PNG output of the terrain export: the picture encoded in memory
// (services/png_encoder.hpp), then written to its staged output in one
// piece.
#pragma once

#include <cstdint>
#include <string>

#include "services/png_encoder.hpp"

namespace vomesh {

void WritePngFile(const std::string& fname, std::int64_t width, std::int64_t height, TPngPixels pixels,
                  const TPaintRow& paint_row);

}  // namespace vomesh
