// The world unit: one loaded level (cell grid, tile table, expanded textures,
// texture index map) and everything the export derives from it (composite
// texture, height image, vertex array). The world owns every buffer and
// releases each exactly once; its steps never print and never catch.
#pragma once

#include <cstdint>
#include <string>

#include "services/checked_memory.hpp"

namespace vomesh {

constexpr int TEX_WIDTH = 64;
constexpr int TEX_HEIGHT = 64;
constexpr int TEX_BYTES = TEX_WIDTH * TEX_HEIGHT * 3;  // 12,288
constexpr int TILE_WIDTH = 4;  // height samples, and so vertices, per cell and axis
constexpr const char* TEXTURE_FNAME = "level_tex.pnm";
constexpr const char* MAT_NAME = "default";

struct TRGB {
  std::uint8_t r, g, b;
};
static_assert(sizeof(TRGB) == 3);

using TPalette_4bit = TRGB[16];

// One tile exactly as stored in the heightmap file: 30 bytes, no padding.
// unknown[5 * r + c] is the height sample of sample row r, column c.
#pragma pack(push, 1)
struct TTile {
  std::uint16_t texture_index;
  std::uint8_t unknown_attrib;
  std::uint8_t unknown_lo;
  std::uint8_t unknown_hi;
  std::uint8_t unknown[25];
};
#pragma pack(pop)
static_assert(sizeof(TTile) == 30);
using PTile = TTile*;

struct TVertex3f {
  float x, y, z, u, v;
};
static_assert(sizeof(TVertex3f) == 20);
using PVertex3f = TVertex3f*;

// The level as loaded. Buffers are owned blocks; their element counts are
// kept beside them.
struct THeightmap {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  TBlock blk;  // width * height Words, row-major; each indexes `tiles`
  std::int32_t tile_count = 0;
  TBlock tiles;  // tile_count TTile records
  std::int32_t texture_count = 0;
  TBlock textures;  // texture_count expanded 64 x 64 RGB images, back to back
  std::int64_t texture_index_map_length = 0;
  TBlock texture_index_map;  // texture_index_map_length LongInt entries
};

class TWorld {
 public:
  TWorld();  // an empty world: no file opened, no buffer allocated
  virtual ~TWorld();
  TWorld(const TWorld&) = delete;
  TWorld& operator=(const TWorld&) = delete;

  // Reads the heightmap file, then the texture bank and the index map.
  void LoadFromFiles(const std::string& hmp, const std::string& tex, const std::string& texmap);
  // Writes level_tex.pnm, then `objfname` and its material file, in order.
  void ExportToOBJ(const std::string& objfname);

  std::uint16_t TileWidth() const { return heightmap.width; }
  std::uint16_t TileHeight() const { return heightmap.height; }

 private:
  friend struct TWorldProbe;  // read access for the unit tests

  void LoadHeightmap(const std::string& fname);
  void LoadTextures(const std::string& tex_fname, const std::string& texidx_fname);
  void GenerateCompositeTexture();
  void HeightmapToTexture();
  void GenerateVertices();
  void WriteToOBJ(const std::string& objfname);

  THeightmap heightmap;
  // (width * 64) x (height * 64) RGB pixels. Normally a read-only view of
  // level_tex.pnm's pixel data (see GenerateCompositeTexture): replacing that
  // file while the world lives makes the image unreadable.
  TBlock world_texture;
  TBlock height_texture;  // (width * 4) x (height * 4) bytes
  TBlock vertex_array;    // vertex_count TVertex3f records
  std::int64_t vertex_count = 0;
};

// Expands (w * h) / 2 bytes of packed 4-bit indices (high nibble = left pixel)
// into w * h RGB pixels through `pal`.
void Convert_4bit_to_32bit(const std::uint8_t* indices, std::uint16_t w, std::uint16_t h,
                           std::uint8_t* image, const TPalette_4bit& pal);

// Copies texture rows first_row .. first_row + rows - 1 of a 64 x 64 RGB
// texture into `image`, the first of them to pixel (x, y); `stride` is the
// destination's bytes per row. By default the whole texture, its row 0 at y.
// No bounds are tested.
void CopyTexToXY(std::uint8_t* image, const std::uint8_t* texture, std::int64_t x,
                 std::int64_t y, std::int64_t stride, int first_row = 0, int rows = TEX_HEIGHT);

// Copies the 4 x 4 block of a tile's samples (sample rows 4 down to 1,
// columns 0 to 3) into the height image at (x, y). No bounds are tested.
void CopyTileToXY(std::uint8_t* image, const std::uint8_t* tile, std::int64_t x,
                  std::int64_t y, std::int64_t stride);

// Writes the material file `obj_fname` + ".mtl".
void SaveMaterialFile(const std::string& obj_fname, const std::string& mtl_name,
                      const std::string& texture_fname);

}  // namespace vomesh
