/*
 * Resolves a level cell to its tile, then through the texture index map to its texture's bytes,
 * ending the run as invalid input wherever an index leads outside its table; TextureOfCell goes
 * through TileOfCell, so a bad tile is reported before any map or bank problem.
 */
#include "tovik_level.hpp"

#include <string>

#include "services/fatal_error.hpp"

namespace vomesh {
namespace {

std::string CellText(std::int64_t x, std::int64_t y) {
  return "cell (" + std::to_string(x) + ", " + std::to_string(y) + ")";
}

}  // namespace

const TTile& TileOfCell(const TLevel& level, std::int64_t x, std::int64_t y) {
  // Two bytes a cell, the cells row by row: cell (x, y) sits after y full rows of width cells.
  const std::uint16_t tile_idx = LoadWordLE(level.blk.data() + 2 * (y * level.width + x));
  if (tile_idx >= level.tile_count) {
    RaiseInvalidInput(CellText(x, y) + " names tile " + std::to_string(tile_idx) + ", but the tile table has " +
                      std::to_string(level.tile_count) + " tiles");
  }
  return reinterpret_cast<const TTile*>(level.tiles.data())[tile_idx];
}

const std::uint8_t* TextureOfCell(const TLevel& level, std::int64_t x, std::int64_t y) {
  const TTile& tile = TileOfCell(level, x, y);
  std::int64_t map_idx = LoadWordLE(reinterpret_cast<const std::uint8_t*>(&tile.texture_index));
  // Checked before the clamp below, which needs at least entry 0 to exist.
  if (level.texture_index_map_length <= 0) {
    RaiseInvalidInput(CellText(x, y) + " names map entry " + std::to_string(map_idx) +
                      ", but the texture index map has no entries");
  }
  // An entry beyond the last falls back to entry 0: with a map of 3 entries, entry 3 or 65535
  // picks entry 0.
  if (map_idx >= level.texture_index_map_length) map_idx = 0;
  const std::int32_t texture_idx = LoadLongIntLE(level.texture_index_map.data() + 4 * map_idx);
  // Map entries are signed, so a negative one is refused along with one past the bank.
  if (texture_idx < 0 || texture_idx >= level.texture_count) {
    RaiseInvalidInput(CellText(x, y) + " uses map entry " + std::to_string(map_idx) + ", which names texture " +
                      std::to_string(texture_idx) + ", but the texture bank has " +
                      std::to_string(level.texture_count) + " textures");
  }
  return level.textures.data() + std::int64_t{texture_idx} * TEX_BYTES;
}

}  // namespace vomesh
