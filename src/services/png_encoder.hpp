// PNG encoding of RGB pictures into memory, row by row: the caller paints
// each row when the encoder asks for it, so no picture is held whole. The
// compressed bytes are kept in one block whose length is known when encoding
// ends. Builds without libpng have no encoder; PngEncodingAvailable says
// which build this is. Failures end the run through the fatal error layer.
#pragma once

#include <cstdint>
#include <functional>

#include "services/checked_memory.hpp"

namespace vomesh {

// The encoded file: its first `size` bytes of `bytes` are the PNG.
struct TEncodedPng {
  TBlock bytes;
  std::uint64_t size = 0;
};

// Paints image row `row` (width * 3 bytes of RGB) at `rgb`.
using TPaintRow = std::function<void(std::uint32_t row, std::uint8_t* rgb)>;

// Whether this build can encode PNG (it was built with libpng).
bool PngEncodingAvailable();

// Encodes a width x height RGB picture (both 1 .. 65535) at compression level
// 1 without row filters: fast, and the pictures it is used for (few colours,
// long runs) compress well even so.
TEncodedPng EncodePng(std::uint32_t width, std::uint32_t height, const TPaintRow& paint_row);

}  // namespace vomesh
