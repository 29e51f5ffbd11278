// A PNG output of the terrain export: a picture encoded in memory
// (services/png_encoder.hpp), written to its staged output in one piece.
// The pictures are encoded in threads of their own while the raw files are
// written; only the writing happens on the caller's thread.
#pragma once

#include <string>

#include "services/png_encoder.hpp"

namespace vomesh {

void WritePngFile(const std::string& fname, const TEncodedPng& png);

}  // namespace vomesh
