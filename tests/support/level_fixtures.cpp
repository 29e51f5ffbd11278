/*
 * Builds small test levels and their encoded bytes: synthetic heightmaps, textures with distinct
 * nibbles and palettes, and identity maps. WriteLevel and LoadLevel both go through EncodeLevel,
 * so the bytes written to a folder and the bytes loaded from memory are the same. ExpectedPixel
 * reads a record with two pixels per index byte, high nibble first, 64 pixels per row. Tests use
 * it to check what the converter made of a DistinctTexture.
 */
#include "support/level_fixtures.hpp"

#include <cstring>

#include "level/level_reader.hpp"

namespace testsupport {

// memcpy copies the float's representation unchanged, so 0.0f and -0.0f give different patterns,
// and a NaN matches a NaN with the same bits.
std::uint32_t Bits(float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

levelfiles::TTextureRecord DistinctTexture(int t) {
  levelfiles::TTextureRecord record;
  for (int k = 0; k < levelfiles::BANK_INDEX_BYTES; ++k) {
    // Two different nibbles per byte, changing along rows and columns.
    int left = (k + t) & 15;
    // k >> 5 is the row, since a row of 64 pixels fills 32 bytes, so the gap between the nibbles
    // shifts from row to row.
    int right = (left + 1 + (k >> 5)) & 15;
    // The nibbles coincide only when 1 + (k >> 5) is a multiple of 16; for example, with k = 480
    // and t = 0, left = 0 and right = (0 + 16) & 15 = 0, which is bumped to 1.
    if (right == left) right = (right + 1) & 15;
    record.indices[k] = static_cast<std::uint8_t>((left << 4) | right);
  }
  for (int e = 0; e < 16; ++e) {
    // The uint8_t casts wrap modulo 256; for t = 0 the red bytes run 0, 16, ..., 240, one per
    // entry.
    record.palette[3 * e] = static_cast<std::uint8_t>(16 * e + t);
    record.palette[3 * e + 1] = static_cast<std::uint8_t>(255 - 3 * e - t);
    record.palette[3 * e + 2] = static_cast<std::uint8_t>(t * 9 + e);
  }
  return record;
}

std::array<std::uint8_t, 3> ExpectedPixel(const levelfiles::TTextureRecord& record, int column, int row) {
  // For example, column 3 of row 1 is pixel 67: its byte is 33 and, being odd, it takes the low
  // nibble.
  int p = row * 64 + column;
  std::uint8_t byte = record.indices[p / 2];
  int entry = (p % 2 == 0) ? (byte >> 4) : (byte & 15);
  return {record.palette[3 * entry], record.palette[3 * entry + 1], record.palette[3 * entry + 2]};
}

TLevelFiles WriteLevel(const std::string& dir, const levelfiles::THeightmapContents& heightmap,
                       const std::vector<levelfiles::TTextureRecord>& textures, const std::vector<std::int32_t>& map) {
  TLevelFiles files{dir + "/level.hmp", dir + "/level.bank", dir + "/level.texmap"};
  const TLevelBytes bytes = EncodeLevel(heightmap, textures, map);
  levelfiles::WriteBytes(files.hmp, bytes.hmp);
  levelfiles::WriteBytes(files.bank, bytes.bank);
  levelfiles::WriteBytes(files.map, bytes.map);
  return files;
}

// textures must be positive, since it is the modulus of each tile's texture_index; cell numbers
// above 65535 wrap when cast to uint16_t.
levelfiles::THeightmapContents DistinctCellsLevel(std::uint16_t width, std::uint16_t height, int textures) {
  levelfiles::THeightmapContents level;
  level.width = width;
  level.height = height;
  int cells = width * height;
  for (int i = 0; i < cells; ++i) {
    level.cells.push_back(static_cast<std::uint16_t>(i));
    levelfiles::TTileRecord tile;
    tile.texture_index = static_cast<std::uint16_t>(i % textures);
    // The sample byte wraps modulo 256; for example, tile 40 gets 280 + s, which stores as 24 + s.
    for (int s = 0; s < 25; ++s) tile.samples[s] = static_cast<std::uint8_t>(i * 7 + s);
    level.tiles.push_back(tile);
  }
  return level;
}

levelfiles::THeightmapContents OneTileLevel(std::uint16_t width, std::uint16_t height) {
  levelfiles::THeightmapContents level;
  level.width = width;
  level.height = height;
  // Every cell names tile 0, so a level of any size needs only the one tile.
  level.cells.assign(std::size_t{width} * height, 0);
  level.tiles.resize(1);
  return level;
}

std::vector<std::string> ProgramArgs(const TLevelFiles& files) { return {files.hmp, files.bank, files.map}; }

std::vector<levelfiles::TTextureRecord> Textures(int n) {
  std::vector<levelfiles::TTextureRecord> records;
  for (int t = 0; t < n; ++t) records.push_back(DistinctTexture(t));
  return records;
}

std::vector<levelfiles::TTextureRecord> TwoTextures() { return Textures(2); }

std::vector<std::int32_t> IdentityMap(int n) {
  std::vector<std::int32_t> map;
  for (int k = 0; k < n; ++k) map.push_back(k);
  return map;
}

TLevelBytes EncodeLevel(const levelfiles::THeightmapContents& heightmap,
                        const std::vector<levelfiles::TTextureRecord>& textures, const std::vector<std::int32_t>& map) {
  return {levelfiles::EncodeHeightmap(heightmap), levelfiles::EncodeBank(textures), levelfiles::EncodeIndexMap(map)};
}

vomesh::TLevel LoadLevel(const TLevelBytes& bytes) {
  // The sources carry the file names the program would see, so names shown in readers' messages
  // match those of a run on disk.
  vomesh::TMemorySource hmp("level.hmp", bytes.hmp), bank("level.bank", bytes.bank), map("level.texmap", bytes.map);
  vomesh::TLevel level;
  vomesh::LoadHeightmap(level, hmp);
  vomesh::LoadTextures(level, bank, map);
  return level;
}

void LoadWorld(vomesh::TWorld& world, const TLevelBytes& bytes) {
  vomesh::TMemorySource hmp("level.hmp", bytes.hmp), bank("level.bank", bytes.bank), map("level.texmap", bytes.map);
  world.Load(hmp, bank, map);
}

TLevelFiles WriteSevenByThreeLevel(const std::string& dir) {
  // With two textures, cell i uses map entry i % 2, so neighbouring cells along a row alternate
  // between textures 0 and 1.
  return WriteLevel(dir, DistinctCellsLevel(7, 3, 2), TwoTextures(), {0, 1});
}

}  // namespace testsupport
