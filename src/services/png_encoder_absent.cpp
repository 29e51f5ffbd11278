// The PNG encoder of a build without libpng: there is none, and the driver
// refuses the exports that need one before any work starts.
#include "services/fatal_error.hpp"
#include "services/png_encoder.hpp"

namespace vomesh {

bool PngEncodingAvailable() { return false; }

TEncodedPng EncodePng(std::uint32_t, std::uint32_t, const TPaintRow&, TPngPixels, TPngCompression) {
  RaiseError(ERR_INVALID_INPUT, "encoding a PNG picture in a build without libpng");
}

}  // namespace vomesh
