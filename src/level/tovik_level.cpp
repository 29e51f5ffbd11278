/*
 * Follows each cell's chain from its tile number through a texture index map entry to a bank
 * texture. ResolveCellTexture walks the chain and records where it leaves its tables without
 * ending the run. TextureOfCell turns each fault into an invalid-input report, and otherwise
 * returns the expanded texture through slot_of_entry. CheckLevel runs TextureOfCell over every
 * cell, so that TextureOfCheckedCell, which ignores the fault, can be used afterwards.
 */
#include "level/tovik_level.hpp"

#include <string>

#include "services/fatal_error.hpp"

namespace vomesh {
namespace {

std::string CellText(std::int64_t x, std::int64_t y) {
  return "cell (" + std::to_string(x) + ", " + std::to_string(y) + ")";
}

[[noreturn]] void RaiseNoTile(const TLevel& level, std::int64_t x, std::int64_t y, std::uint16_t tile_idx) {
  RaiseInvalidInput(CellText(x, y) + " names tile " + std::to_string(tile_idx) + ", but the tile table has " +
                    std::to_string(level.tile_count) + " tiles");
}

// The texture that a resolved chain without a fault leads to: the loader
// expanded the texture of every entry that a cell reaches.
const std::uint8_t* TextureOfEntry(const TLevel& level, std::int64_t map_idx) {
  // With slot 2, the texture starts at byte 2 * 12,288 = 24,576 of the block.
  return level.textures.data() + std::int64_t{level.slot_of_entry[static_cast<std::size_t>(map_idx)]} * TEX_BYTES;
}

}  // namespace

void CheckLevel(const TLevel& level) {
  for (std::int64_t y = 0; y < level.height; ++y) {
    for (std::int64_t x = 0; x < level.width; ++x) TextureOfCell(level, x, y);
  }
}

TCellTexture ResolveCellTexture(const TLevel& level, std::int64_t x, std::int64_t y) {
  TCellTexture cell;
  cell.tile_idx = TileNumberOfCell(level, x, y);
  if (cell.tile_idx >= level.tile_count) {
    cell.fault = TCellTexture::NO_TILE;
    return cell;
  }
  const TTile& tile = TilesOf(level)[cell.tile_idx];
  // The packed field is read byte by byte as little-endian, so the file's byte order holds on any
  // machine.
  cell.map_idx = LoadU16LE(reinterpret_cast<const std::uint8_t*>(&tile.texture_index));
  // An empty map is its own fault, because the fallback to entry 0 below needs at least one entry.
  if (level.texture_index_map_length <= 0) {
    cell.fault = TCellTexture::EMPTY_MAP;
    return cell;
  }
  // A reference one beyond the last entry, or further, picks entry 0.
  if (cell.map_idx >= level.texture_index_map_length) cell.map_idx = 0;
  cell.texture_idx = LoadI32LE(level.texture_index_map.data() + MAP_ENTRY_BYTES * cell.map_idx);
  // The entry is signed, so a negative texture number is as much a fault as one at or past
  // texture_count.
  if (cell.texture_idx < 0 || cell.texture_idx >= level.texture_count) cell.fault = TCellTexture::NO_TEXTURE;
  return cell;
}

const std::uint8_t* TextureOfCell(const TLevel& level, std::int64_t x, std::int64_t y) {
  const TCellTexture cell = ResolveCellTexture(level, x, y);
  switch (cell.fault) {
    case TCellTexture::NONE:
      break;
    case TCellTexture::NO_TILE:
      // RaiseNoTile never returns, so this case does not fall into the next.
      RaiseNoTile(level, x, y, cell.tile_idx);
    case TCellTexture::EMPTY_MAP:
      RaiseInvalidInput(CellText(x, y) + " names map entry " + std::to_string(cell.map_idx) +
                        ", but the texture index map has no entries");
    case TCellTexture::NO_TEXTURE:
      RaiseInvalidInput(CellText(x, y) + " uses map entry " + std::to_string(cell.map_idx) + ", which names texture " +
                        std::to_string(cell.texture_idx) + ", but the texture bank has " +
                        std::to_string(level.texture_count) + " textures");
  }
  return TextureOfEntry(level, cell.map_idx);
}

const std::uint8_t* TextureOfCheckedCell(const TLevel& level, std::int64_t x, std::int64_t y) {
  // The fault is not looked at: after CheckLevel, every cell's map_idx leads to an expanded
  // texture.
  return TextureOfEntry(level, ResolveCellTexture(level, x, y).map_idx);
}

}  // namespace vomesh
