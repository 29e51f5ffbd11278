/*
 * Holds the grid data that both exports share. TGridCoordinates fills one block with the x of
 * every grid column followed by the z of every grid row, and a 256-entry table with the y of every
 * height byte. BuildHeightImage copies each cell's 4 x 4 sample block into a byte image, cell rows
 * in picture order, then shifts signed samples to unsigned. It reaches tiles through TileOfCell
 * without bounds tests, so CheckLevel must pass first.
 */
#include "level/terrain_grid.hpp"

#include <cstring>

namespace vomesh {
namespace {

// Copies the 4 x 4 block of a tile's samples (sample rows 4 down to 1,
// columns 0 to 3) into the height image at (x, y). No bounds are tested.
void CopyTileToXY(std::uint8_t* image, const std::uint8_t* samples, std::int64_t x, std::int64_t y,
                  std::int64_t stride) {
  // Each block row is one stride further down, so the block's four rows land on four consecutive
  // image rows.
  std::uint8_t* dest = image + y * stride + x;
  const std::uint8_t* source = samples + GRID_POINTS_PER_CELL * TILE_SAMPLES_PER_SIDE;  // sample row 4, column 0
  for (int k = 0; k < GRID_POINTS_PER_CELL; ++k) {
    std::memcpy(dest, source, GRID_POINTS_PER_CELL);
    dest += stride;
    source -= TILE_SAMPLES_PER_SIDE;
  }
}

}  // namespace

TGridCoordinates::TGridCoordinates(const TLevel& level) {
  const std::int64_t columns = std::int64_t{level.width} * GRID_POINTS_PER_CELL;
  const std::int64_t rows = std::int64_t{level.height} * GRID_POINTS_PER_CELL;
  // Both tables share this one allocation; zs begins right after the x values, so width 3 puts 12
  // floats before the first z.
  values_ = AllocateBlock(static_cast<std::uint64_t>(columns + rows) * sizeof(float));
  auto* xs = reinterpret_cast<float*>(values_.data());
  float* zs = xs + columns;
  for (std::int64_t X = 0; X < columns; ++X) xs[X] = GridCoordinate(X, columns);
  for (std::int64_t Y = 0; Y < rows; ++Y) zs[Y] = GridCoordinate(Y, rows);
  // Tabulating all 256 bytes once lets every height lookup be an index.
  for (int b = 0; b < 256; ++b) ys_[b] = HeightOfByte(static_cast<std::uint8_t>(b));
  xs_ = xs;
  zs_ = zs;
}

TBlock BuildHeightImage(const TLevel& level) {
  const std::int64_t width = level.width;
  const std::int64_t height = level.height;
  const std::int64_t stride = width * GRID_POINTS_PER_CELL;
  const std::int64_t image_size = stride * height * GRID_POINTS_PER_CELL;

  TBlock height_image = AllocateBlock(static_cast<std::uint64_t>(image_size));
  std::uint8_t* image = height_image.data();
  for (std::int64_t y = 0; y < height; ++y) {
    // Cell row 0 goes to picture row height - 1; with height 2, its samples start at image row 4.
    const std::int64_t image_y = PictureRowOfCellRow(level, y) * GRID_POINTS_PER_CELL;
    for (std::int64_t x = 0; x < width; ++x)
      CopyTileToXY(image, TileOfCell(level, x, y).samples, x * GRID_POINTS_PER_CELL, image_y, stride);
  }
  // Signed samples become unsigned heights: s + 128 modulo 256.
  for (std::int64_t i = 0; i < image_size; ++i) image[i] = static_cast<std::uint8_t>(image[i] + 128);
  return height_image;
}

}  // namespace vomesh
