// The TOVIK level format's own facts and the level as loaded: its records
// (tiles, vertices, colours), the constants of the conversion, the buffers
// of the loaded level, the one check of the relations between its tables,
// and the lookups from a cell to its tile, its texture and its row in the
// pictures. Loading tests no relation between the tables; CheckLevel tests
// them all, once, before either export prepares an output, and the
// lookups that the exports use trust it.
// The tovik_ prefix marks the units that know the TOVIK level format
// itself, as opposed to the generic writers and services: this one holds
// the format's own facts, tovik_world the level and the sequence of steps
// that load and export it.
#pragma once

#include <cstdint>
#include <vector>

#include "services/checked_memory.hpp"

namespace vomesh {

constexpr int TEX_WIDTH = 64;
constexpr int TEX_HEIGHT = 64;
constexpr int TEX_ROW_BYTES = TEX_WIDTH * 3;           // 192: one row of RGB pixels
constexpr int TEX_BYTES = TEX_ROW_BYTES * TEX_HEIGHT;  // 12,288
constexpr int GRID_POINTS_PER_CELL = 4;                // height samples, and so vertices, per cell and axis
// A tile record's height samples along each axis: 5 x 5, of which a cell
// shows a GRID_POINTS_PER_CELL x GRID_POINTS_PER_CELL block.
constexpr int TILE_SAMPLES_PER_SIDE = 5;
// One texture index map entry: a little-endian signed 32-bit texture number.
// A tile's texture reference r picks the entry at byte MAP_ENTRY_BYTES * r.
constexpr int MAP_ENTRY_BYTES = 4;
// A tile's texture reference is 16 bits wide: map entries from 65,536 on are never
// reached.
constexpr std::int64_t MAP_ENTRIES_REACHED = 65536;
// The most textures a bank may hold: a texture index map's signed 32-bit
// entries name no texture past the first 2^31.
constexpr std::int64_t BANK_TEXTURES_MAX = std::int64_t{1} << 31;

// One tile exactly as stored in the heightmap file: 30 bytes, no padding.
// samples[TILE_SAMPLES_PER_SIDE * r + c] is the signed height sample of sample row r, column c.
#pragma pack(push, 1)
struct TTile {
  std::uint16_t texture_index;
  std::uint8_t unknown_attrib;
  std::uint8_t unknown_lo;
  std::uint8_t unknown_hi;
  std::uint8_t samples[TILE_SAMPLES_PER_SIDE * TILE_SAMPLES_PER_SIDE];
};
#pragma pack(pop)
static_assert(sizeof(TTile) == 30);

// The whole level as loaded: the cell grid and tile table of the heightmap
// file, the expanded textures of the bank that cells show and the texture
// index map. Buffers are owned blocks; their element counts are kept beside
// them.
struct TLevel {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  TBlock cell_tiles;  // width * height little-endian 16-bit numbers, row-major; each indexes `tiles`
  std::int32_t tile_count = 0;
  TBlock tiles;  // tile_count TTile records
  // The bank's textures: its whole records, at most BANK_TEXTURES_MAX.
  std::int64_t texture_count = 0;
  // The expanded 64 x 64 RGB images of the bank textures that some cell
  // shows, one slot each, back to back in order of texture number.
  TBlock textures;
  // The slot of the texture that each map entry a cell reaches names (at
  // most MAP_ENTRIES_REACHED); NO_TEXTURE_SLOT for the other entries.
  std::vector<std::uint32_t> slot_of_entry;
  std::int64_t texture_index_map_length = 0;  // the map's entries, as its file's size gives them
  // The map's first min(texture_index_map_length, MAP_ENTRIES_REACHED)
  // little-endian 32-bit signed entries: no tile reaches the others.
  TBlock texture_index_map;
};

constexpr std::uint32_t NO_TEXTURE_SLOT = UINT32_MAX;

// Little-endian fields, whatever the byte order of the machine.
inline std::uint16_t LoadU16LE(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::int32_t LoadI32LE(const std::uint8_t* p) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                                   (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24));
}

// The tile number that the cell in column x and row y names, unchecked: it
// indexes the tile table only where it is below tile_count.
inline std::uint16_t TileNumberOfCell(const TLevel& level, std::int64_t x, std::int64_t y) {
  return LoadU16LE(level.cell_tiles.data() + 2 * (y * level.width + x));
}

// The picture, the height image and the meshes draw the level's last cell
// row on top: cell row y of the level is cell row height - 1 - y of the
// picture, counted from its top. The flip is its own inverse.
inline std::int64_t PictureRowOfCellRow(const TLevel& level, std::int64_t y) { return level.height - 1 - y; }
inline std::int64_t CellRowOfPictureRow(const TLevel& level, std::int64_t picture_row) {
  return PictureRowOfCellRow(level, picture_row);
}

// The tile table as records.
inline const TTile* TilesOf(const TLevel& level) { return reinterpret_cast<const TTile*>(level.tiles.data()); }

// Checks every cell's chain, level row by level row from row 0, left to
// right in each: its tile, the map entry its tile picks and the bank
// texture that entry names. Ends the run as invalid input at the first cell
// whose chain leaves its tables, with TextureOfCell's report. Opens no file.
void CheckLevel(const TLevel& level);

// The tile of the cell in column x and row y of a level that CheckLevel has
// passed; nothing is tested.
inline const TTile& TileOfCell(const TLevel& level, std::int64_t x, std::int64_t y) {
  return TilesOf(level)[TileNumberOfCell(level, x, y)];
}

// How a cell reaches its texture: its tile number, the map entry its tile
// picks and the texture number that entry holds, as far as each is valid;
// `fault` tells where the chain leaves its tables. Never ends the run: the
// loader walks every cell with it to learn which textures to expand, and
// TextureOfCell reports the fault.
struct TCellTexture {
  enum TFault { NONE, NO_TILE, EMPTY_MAP, NO_TEXTURE };
  TFault fault = NONE;
  std::uint16_t tile_idx = 0;
  std::int64_t map_idx = 0;
  std::int32_t texture_idx = 0;
};
TCellTexture ResolveCellTexture(const TLevel& level, std::int64_t x, std::int64_t y);

// The expanded texture (TEX_BYTES of RGB) that the cell in column x and row y
// shows: its tile's texture reference picks a map entry (a reference past
// the last entry picks entry 0), and the entry picks a texture of the bank.
// Ends the run as invalid input where the chain leaves its tables.
const std::uint8_t* TextureOfCell(const TLevel& level, std::int64_t x, std::int64_t y);
// The same texture of a cell of a level that CheckLevel has passed;
// nothing is tested.
const std::uint8_t* TextureOfCheckedCell(const TLevel& level, std::int64_t x, std::int64_t y);

}  // namespace vomesh
