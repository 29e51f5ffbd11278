#include "level_reader.hpp"

#include <cstring>

#include "services/checked_file.hpp"
#include "services/fatal_error.hpp"

namespace vomesh {
namespace {

constexpr std::int64_t HEADER_SIZE = 40;
constexpr std::int64_t BANK_INDEX_SIZE = 2048;  // tex_size: 64 x 64 pixels, 4 bits each
constexpr std::int64_t BANK_PALETTE_SIZE = 48;  // palette_size: 16 RGB entries

std::uint16_t ReadWord(TBinaryFile& file) {
  std::uint8_t b[2];
  file.Read(b, 2);
  return LoadWordLE(b);
}

std::int32_t ReadLongInt(TBinaryFile& file) {
  std::uint8_t b[4];
  file.Read(b, 4);
  return LoadLongIntLE(b);
}

// Expands (w * h) / 2 bytes of packed 4-bit colour numbers (high nibble =
// left pixel) into w * h RGB pixels, 3 bytes each, through `pal`.
void Expand4bitToRGB(const std::uint8_t* indices, std::uint16_t w, std::uint16_t h, std::uint8_t* image,
                     const TPalette_4bit& pal) {
  std::int64_t pairs = std::int64_t{w} * h / 2;
  for (std::int64_t i = 0; i < pairs; ++i) {
    std::uint8_t index = indices[i];
    std::memcpy(image + 6 * i, &pal[index >> 4], 3);
    std::memcpy(image + 6 * i + 3, &pal[index & 15], 3);
  }
}

}  // namespace

void LoadHeightmap(TLevel& level, const std::string& fname) {
  TBinaryFile file(fname);
  file.OpenRead();

  // The header in its nine reads; only four fields are interpreted.
  std::uint8_t buffer[16];
  file.Read(buffer, 16);
  file.Read(buffer, 4);
  file.Read(buffer, 4);
  std::uint16_t tile_count = ReadWord(file);
  file.Read(buffer, 2);
  std::int32_t tile_offset = ReadLongInt(file);
  file.Read(buffer, 4);
  level.width = ReadWord(file);
  level.height = ReadWord(file);

  // The grid right behind the header, in one read. 64-bit: a grid of 2^30
  // cells or more must not wrap to a negative or too small size.
  std::int64_t blk_size = std::int64_t{level.width} * level.height * 2;
  file.RequireAvailable(HEADER_SIZE, blk_size);
  level.blk = AllocateBlock(static_cast<std::uint64_t>(blk_size));
  file.Read(level.blk.data(), blk_size);

  // The tile table, found by its offset alone, in one read: a table that
  // the file does not hold whole is a short read either way.
  file.Seek(tile_offset);
  level.tile_count = tile_count;
  level.tiles = AllocateBlock(std::uint64_t{tile_count} * sizeof(TTile));
  file.Read(level.tiles.data(), std::int64_t{tile_count} * static_cast<std::int64_t>(sizeof(TTile)));

  file.Close();
}

void LoadTextures(TLevel& level, const std::string& bank_fname, const std::string& texmap_fname) {
  TBinaryFile bank(bank_fname);
  bank.OpenRead();
  std::int64_t texture_count = bank.Size() / (BANK_INDEX_SIZE + BANK_PALETTE_SIZE);
  // All expanded textures live in one block, texture i at i * TEX_BYTES; the
  // bank's own size backs the request.
  level.textures = AllocateBlock(static_cast<std::uint64_t>(texture_count) * TEX_BYTES);
  level.texture_count = static_cast<std::int32_t>(texture_count);
  {
    TBlock buf = AllocateBlock(BANK_INDEX_SIZE);
    TRGB palette[16];
    for (std::int64_t i = 0; i < texture_count; ++i) {
      std::uint8_t* image = level.textures.data() + i * TEX_BYTES;
      bank.Read(buf.data(), BANK_INDEX_SIZE);
      bank.Read(palette, BANK_PALETTE_SIZE);
      Expand4bitToRGB(buf.data(), TEX_WIDTH, TEX_HEIGHT, image, palette);
    }
  }  // the scratch buffer is released here, before the bank is closed
  bank.Close();

  TBinaryFile map_file(texmap_fname);
  map_file.OpenRead();
  // The last whole entry of the file is not part of the map.
  std::int64_t n = map_file.Size() / 4 - 1;
  if (n < 0) RaiseError(ERR_RANGE, "reading " + Quoted(texmap_fname) + ", which holds no whole entry");
  level.texture_index_map = AllocateBlock(static_cast<std::uint64_t>(n) * 4);
  level.texture_index_map_length = n;
  map_file.Read(level.texture_index_map.data(), n * 4);
  map_file.Close();
}

}  // namespace vomesh
