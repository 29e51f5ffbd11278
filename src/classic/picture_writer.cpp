#include "classic/picture_writer.hpp"

#include <algorithm>
#include <cstring>

#include "services/checked_file.hpp"

namespace vomesh {
namespace {

// Bytes of pixel data handed to the file per write. The picture's header goes
// in a write of its own, then every write but the last is this long,
// wherever rows begin: the page cache takes the file fastest in such pieces
// (bench/README.md has the measurements).
constexpr std::int64_t CHUNK_BYTES = 1 << 20;

// Paints any range of the picture's pixel bytes. Image row py shows texture
// row py mod 64 of the cells of picture cell row py div 64. The textures of
// one cell row are resolved once, when the first of its image rows is
// painted.
class TPicturePainter {
 public:
  explicit TPicturePainter(const TLevel& level)
      : level_(level),
        width_(level.width),
        stride_(width_ * TEX_ROW_BYTES),
        row_textures_(AllocateBlock(static_cast<std::uint64_t>(width_) * sizeof(const std::uint8_t*))),
        textures_(reinterpret_cast<const std::uint8_t**>(row_textures_.data())) {}

  std::int64_t Stride() const { return stride_; }

  // Paints bytes first .. first + count - 1 of the pixel data at `dest`.
  void Paint(std::int64_t first, std::int64_t count, std::uint8_t* dest) {
    while (count > 0) {
      const std::int64_t py = first / stride_;
      const std::int64_t from = first - py * stride_;
      const std::int64_t n = std::min(stride_ - from, count);
      PaintRow(py, from, n, dest);
      first += n;
      dest += n;
      count -= n;
    }
  }

 private:
  // Paints `count` bytes of image row py, from byte `from` of the row on, at
  // `dest`: a texture row of each whole cell, part of one for a cell cut by
  // either end of the range.
  void PaintRow(std::int64_t py, std::int64_t from, std::int64_t count, std::uint8_t* dest) {
    const std::int64_t y = CellRowOfPictureRow(level_, py / TEX_HEIGHT);
    if (y != resolved_cell_row_) {
      for (std::int64_t x = 0; x < width_; ++x) textures_[x] = TextureOfCheckedCell(level_, x, y);
      resolved_cell_row_ = y;
    }
    const std::int64_t row_offset = (py % TEX_HEIGHT) * TEX_ROW_BYTES;
    std::int64_t x = from / TEX_ROW_BYTES;
    const std::int64_t skip = from % TEX_ROW_BYTES;
    if (skip != 0) {
      const std::int64_t n = std::min(TEX_ROW_BYTES - skip, count);
      std::memcpy(dest, textures_[x] + row_offset + skip, static_cast<std::size_t>(n));
      dest += n;
      count -= n;
      ++x;
    }
    for (; count >= TEX_ROW_BYTES; count -= TEX_ROW_BYTES, dest += TEX_ROW_BYTES, ++x)
      std::memcpy(dest, textures_[x] + row_offset, TEX_ROW_BYTES);
    if (count > 0) std::memcpy(dest, textures_[x] + row_offset, static_cast<std::size_t>(count));
  }

  const TLevel& level_;
  const std::int64_t width_;
  const std::int64_t stride_;
  TBlock row_textures_;  // the textures of the cells of one cell row
  const std::uint8_t** textures_;
  std::int64_t resolved_cell_row_ = -1;
};

}  // namespace

void WritePicture(const TLevel& level, const std::string& fname) {
  TPicturePainter painter(level);
  const std::int64_t image_rows = std::int64_t{level.height} * TEX_HEIGHT;
  const std::int64_t image_size = painter.Stride() * image_rows;
  const std::string header =
      "P6\n" + std::to_string(std::int64_t{level.width} * TEX_WIDTH) + " " + std::to_string(image_rows) + "\n255\n";

  // One small buffer, filled again for every write: the pixels pass through
  // the cache once on their way to the file's pages.
  const std::int64_t chunk_bytes = std::min(CHUNK_BYTES, image_size);
  TBlock chunk = AllocateBlock(static_cast<std::uint64_t>(chunk_bytes));
  TBinaryFile file(fname);
  file.Create();
  file.Write(header.data(), static_cast<std::int64_t>(header.size()));
  for (std::int64_t first = 0; first < image_size; first += chunk_bytes) {
    const std::int64_t n = std::min(chunk_bytes, image_size - first);
    painter.Paint(first, n, chunk.data());
    file.Write(chunk.data(), n);
  }
  file.Close();
}

}  // namespace vomesh
