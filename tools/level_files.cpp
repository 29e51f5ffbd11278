// Byte encoders of the three input formats and the one file writer the tools
// share. Every multi-byte value is written little-endian by hand, so the bytes
// do not depend on the host.
#include "level_files.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace levelfiles {
namespace {

constexpr std::size_t TILE_COUNT_AT = 24;
constexpr std::size_t TILE_OFFSET_AT = 28;
constexpr std::size_t WIDTH_AT = 36;
constexpr std::size_t HEIGHT_AT = 38;

void PutWord(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value & 0xFF);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void PutLongInt(std::vector<std::uint8_t>& bytes, std::size_t at, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

void PutTile(std::vector<std::uint8_t>& bytes, std::size_t at, const TTileRecord& tile) {
  PutWord(bytes, at, tile.texture_index);
  bytes[at + 2] = tile.unknown_attrib;
  bytes[at + 3] = tile.unknown_lo;
  bytes[at + 4] = tile.unknown_hi;
  for (std::size_t i = 0; i < tile.samples.size(); ++i) bytes[at + 5 + i] = tile.samples[i];
}

}  // namespace

std::vector<std::uint8_t> EncodeHeightmap(const THeightmapContents& level) {
  const std::size_t grid_end = HEADER_BYTES + 2 * level.cells.size();
  const auto tile_count = level.tile_count.value_or(static_cast<std::uint16_t>(level.tiles.size()));
  const std::int32_t tile_offset = level.tile_offset.value_or(static_cast<std::int32_t>(grid_end));
  // A negative offset cannot hold the records; they go after the grid so the
  // file still has them, and the header keeps the negative value.
  const std::size_t tiles_at = tile_offset < 0 ? grid_end : static_cast<std::size_t>(tile_offset);
  const std::size_t tiles_end = tiles_at + TILE_RECORD_BYTES * level.tiles.size();

  std::vector<std::uint8_t> bytes(std::max(grid_end, tiles_end), level.filler);
  for (std::size_t i = 0; i < level.cells.size(); ++i) PutWord(bytes, HEADER_BYTES + 2 * i, level.cells[i]);
  for (std::size_t i = 0; i < level.tiles.size(); ++i) PutTile(bytes, tiles_at + TILE_RECORD_BYTES * i, level.tiles[i]);
  // The interpreted header fields go in last: records placed over the header
  // never change what the header says.
  PutWord(bytes, TILE_COUNT_AT, tile_count);
  PutLongInt(bytes, TILE_OFFSET_AT, tile_offset);
  PutWord(bytes, WIDTH_AT, level.width);
  PutWord(bytes, HEIGHT_AT, level.height);
  return bytes;
}

void SetPixel(TTextureRecord& record, int column, int row, std::uint8_t colour) {
  const int pixel = TEX_SIDE * row + column;
  std::uint8_t& pair = record.indices[static_cast<std::size_t>(pixel / 2)];
  if (pixel % 2 == 0) {
    pair = static_cast<std::uint8_t>((pair & 0x0F) | (colour << 4));
  } else {
    pair = static_cast<std::uint8_t>((pair & 0xF0) | (colour & 0x0F));
  }
}

void SetPaletteEntry(TTextureRecord& record, int entry, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const auto at = static_cast<std::size_t>(3 * entry);
  record.palette[at] = r;
  record.palette[at + 1] = g;
  record.palette[at + 2] = b;
}

std::vector<std::uint8_t> EncodeBank(const std::vector<TTextureRecord>& records, std::size_t trailing) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(records.size() * BANK_RECORD_BYTES + trailing);
  for (const auto& record : records) {
    bytes.insert(bytes.end(), record.indices.begin(), record.indices.end());
    bytes.insert(bytes.end(), record.palette.begin(), record.palette.end());
  }
  bytes.resize(bytes.size() + trailing, 0);
  return bytes;
}

std::vector<std::uint8_t> EncodeIndexMap(const std::vector<std::int32_t>& entries, std::int32_t unused_last) {
  std::vector<std::uint8_t> bytes(4 * (entries.size() + 1));
  for (std::size_t i = 0; i < entries.size(); ++i) PutLongInt(bytes, 4 * i, entries[i]);
  PutLongInt(bytes, 4 * entries.size(), unused_last);
  return bytes;
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot create " + path);
  const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Close even after a failed write, and count a failed close (a full disk
  // may only show there) as a failed write.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) throw std::runtime_error("cannot write " + path);
}

}  // namespace levelfiles
