/*
 * Writes an encoded PNG's first png.size bytes to its output in one call.
 */
#include "terrain/png_file.hpp"

#include "services/checked_file.hpp"

namespace vomesh {

void WritePngFile(const std::string& fname, const TEncodedPng& png) {
  WriteWholeOutput(fname, png.bytes.data(), static_cast<std::int64_t>(png.size));
}

}  // namespace vomesh
