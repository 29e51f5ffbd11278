#include "services/png_encoder.hpp"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <string>

#include "services/fatal_error.hpp"

namespace vomesh {
namespace {

// Where libpng's output goes: a block sized for the worst case, so nothing
// is moved while it grows. Pages of the block that are never written are
// never touched.
struct TSink {
  std::uint8_t* data;
  std::uint64_t capacity;
  std::uint64_t size;
};

// Stored deflate blocks, zlib's and PNG's framing, and libpng's chunks of at
// most 8 KiB bound what any picture can take; this bound is far above them.
std::uint64_t EncodedSizeBound(std::uint64_t raw) { return raw + raw / 64 + 65536; }

void WriteToSink(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<TSink*>(png_get_io_ptr(png));
  if (length > sink->capacity - sink->size) png_error(png, "encoded picture outgrew its bound");
  std::memcpy(sink->data + sink->size, data, length);
  sink->size += length;
}

void FlushSink(png_structp) {}

// libpng reports a failure by calling this, which must not return: it jumps
// back to EncodeRows, which then ends the run outside libpng's frames.
[[noreturn]] void OnPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnPngWarning(png_structp, png_const_charp) {}

// The part of the encoding that runs under libpng's error jump: no object
// with a destructor lives here, so a jump out of libpng skips none. Returns
// false when libpng failed.
bool EncodeRows(png_structp png, png_infop info, TSink* sink, std::uint32_t width, std::uint32_t height,
                TPngPixels pixels, TPngCompression compression, const TPaintRow& paint_row, std::uint8_t* row) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_write_fn(png, sink, WriteToSink, FlushSink);
  const bool gray = pixels == TPngPixels::GRAY16;
  // libpng's own limit (a million columns) guards readers; a writer may go
  // to PNG's.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_IHDR(png, info, width, height, gray ? 16 : 8, gray ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, compression == TPngCompression::STORED ? 0 : 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < height; ++y) {
    paint_row(y, row);
    png_write_row(png, row);
  }
  png_write_end(png, info);
  return true;
}

}  // namespace

bool PngEncodingAvailable() { return true; }

TEncodedPng EncodePng(std::uint32_t width, std::uint32_t height, const TPaintRow& paint_row, TPngPixels pixels,
                      TPngCompression compression) {
  const std::uint64_t row_bytes = std::uint64_t{width} * (pixels == TPngPixels::GRAY16 ? 2 : 3);
  TEncodedPng encoded;
  encoded.bytes = AllocateBlock(EncodedSizeBound((row_bytes + 1) * height));
  TBlock row = AllocateBlock(row_bytes);
  TSink sink{encoded.bytes.data(), encoded.bytes.size(), 0};

  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  const bool done =
      info != nullptr && EncodeRows(png, info, &sink, width, height, pixels, compression, paint_row, row.data());
  png_destroy_write_struct(&png, &info);
  if (!done) {
    RaiseError(ERR_OUT_OF_MEMORY,
               "encoding a " + std::to_string(width) + " x " + std::to_string(height) + " PNG picture");
  }
  encoded.size = sink.size;
  return encoded;
}

}  // namespace vomesh
