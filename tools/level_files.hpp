// Writers of the converter's three input formats (heightmap file, texture
// bank, texture index map) from values given in code. Tests use them to state
// each case in a few lines; the level generator uses them to write its levels.
// They write exactly what they are given and check nothing about the level.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace levelfiles {

constexpr int TEX_SIDE = 64;
constexpr int BANK_INDEX_BYTES = 2048;
constexpr int BANK_RECORD_BYTES = 2096;
constexpr int HEADER_BYTES = 40;
constexpr int TILE_RECORD_BYTES = 30;

// One 30-byte tile record. samples[5 * r + c] is sample row r, column c.
struct TTileRecord {
  std::uint16_t texture_index = 0;
  std::uint8_t unknown_attrib = 0;
  std::uint8_t unknown_lo = 0;
  std::uint8_t unknown_hi = 0;
  std::array<std::uint8_t, 25> samples{};
};

struct THeightmapContents {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::vector<std::uint16_t> cells;  // row-major, width * height values
  std::vector<TTileRecord> tiles;
  // Header fields that default to what the tables above imply.
  std::optional<std::uint16_t> tile_count;  // default: tiles.size()
  std::optional<std::int32_t> tile_offset;  // default: right after the grid
  std::uint8_t filler = 0;                  // value of the uninterpreted header bytes
};

// The file's bytes: header, grid, then the tile records at tile_offset (bytes
// between the grid and tile_offset are filler; an offset inside the header or
// grid places the records there, overwriting those bytes, unless it is
// negative, in which case the records are appended after the grid). The four
// header fields the converter reads (tile count, tile offset, width, height)
// are written last, so they hold the values above even where a record
// overlaps them. The grid holds `cells` as given, whatever its length.
std::vector<std::uint8_t> EncodeHeightmap(const THeightmapContents& level);

// One bank record: 4-bit colour indices (high nibble = left pixel) and the
// record's own 16-colour palette, entry k at bytes 3k .. 3k+2 (R, G, B).
struct TTextureRecord {
  std::array<std::uint8_t, BANK_INDEX_BYTES> indices{};
  std::array<std::uint8_t, 48> palette{};
};

// Sets pixel (column, row), each 0 .. 63, to palette entry `colour` (0 .. 15):
// pixel 64 * row + column is in index byte (64 * row + column) / 2, the left
// pixel of each pair in the high nibble.
void SetPixel(TTextureRecord& record, int column, int row, std::uint8_t colour);

// Sets palette entry `entry` (0 .. 15) to the colour (r, g, b).
void SetPaletteEntry(TTextureRecord& record, int entry, std::uint8_t r, std::uint8_t g, std::uint8_t b);

// Records back to back, followed by `trailing` extra bytes (a partial record).
std::vector<std::uint8_t> EncodeBank(const std::vector<TTextureRecord>& records, std::size_t trailing = 0);

// The given entries as little-endian 32-bit values, then one more entry
// (`unused_last`): the converter does not load the last whole entry of a map.
std::vector<std::uint8_t> EncodeIndexMap(const std::vector<std::int32_t>& entries, std::int32_t unused_last = 0);

// Writes bytes to a file, replacing it; throws std::runtime_error on failure.
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace levelfiles
