// PNG encoding of RGB and 16-bit grayscale pictures into memory, row by
// row: the caller paints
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

// The pixels of a picture as the rows hold them: 8-bit RGB (width * 3
// bytes a row), or 16-bit grayscale (width * 2 bytes a row, each sample
// most significant byte first, as PNG stores it).
enum class TPngPixels { RGB8, GRAY16 };

// How hard the encoder compresses: FAST is zlib's level 1, STORED keeps the
// rows as they are (deflate's stored blocks), for pictures that must be
// written at the speed of their bytes.
enum class TPngCompression { FAST, STORED };

// Paints image row `row` (a row of the picture's pixels) at `pixels`.
using TPaintRow = std::function<void(std::uint32_t row, std::uint8_t* pixels)>;

// Whether this build can encode PNG (it was built with libpng).
bool PngEncodingAvailable();

// Encodes a width x height picture (both 1 .. 2^31 - 1) without row
// filters, at compression level 1 unless `compression` says STORED: fast,
// and the pictures it compresses (few colours, long runs) compress well
// even so.
TEncodedPng EncodePng(std::uint32_t width, std::uint32_t height, const TPaintRow& paint_row,
                      TPngPixels pixels = TPngPixels::RGB8, TPngCompression compression = TPngCompression::FAST);

}  // namespace vomesh
