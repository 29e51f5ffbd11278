// Small levels for the unit and program tests: textures whose every pixel
// tells which texture, row and column it came from, a helper that writes
// the three input files of a level into a folder for the program, one that
// loads a level's bytes from memory with the readers, and the small values
// that many tests compare with.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "level/tovik_level.hpp"
#include "level_files.hpp"
#include "tovik_world.hpp"

namespace testsupport {

// The bit pattern of a float, to compare floats exactly.
std::uint32_t Bits(float f);

// Texture `t` of a test bank: its index bytes and palette differ from those
// of every other texture, and no two neighbouring pixels share a colour.
levelfiles::TTextureRecord DistinctTexture(int t);

// The RGB bytes that pixel (column, row) of a bank record must expand to.
std::array<std::uint8_t, 3> ExpectedPixel(const levelfiles::TTextureRecord& record, int column, int row);

struct TLevelFiles {
  std::string hmp, bank, map;
};

// Writes level.hmp, level.bank and level.texmap into `dir`.
TLevelFiles WriteLevel(const std::string& dir, const levelfiles::THeightmapContents& heightmap,
                       const std::vector<levelfiles::TTextureRecord>& textures, const std::vector<std::int32_t>& map);

// The program's arguments for a level's files: heightmap, bank, map.
std::vector<std::string> ProgramArgs(const TLevelFiles& files);

// Textures 0 to n - 1 of the test bank.
std::vector<levelfiles::TTextureRecord> Textures(int n);

// Textures 0 and 1 of the test bank.
std::vector<levelfiles::TTextureRecord> TwoTextures();

// The map of n entries {0, 1, ..., n - 1}: entry k names texture k.
std::vector<std::int32_t> IdentityMap(int n);

// The bytes of a level's three input files, held in memory.
struct TLevelBytes {
  std::vector<std::uint8_t> hmp, bank, map;
};

// The three files of a level, encoded in memory.
TLevelBytes EncodeLevel(const levelfiles::THeightmapContents& heightmap,
                        const std::vector<levelfiles::TTextureRecord>& textures, const std::vector<std::int32_t>& map);

// The level that the readers make of `bytes` (LoadHeightmap, then
// LoadTextures), as the program loads the same bytes from files named
// level.hmp, level.bank and level.texmap; nothing is written to disk.
vomesh::TLevel LoadLevel(const TLevelBytes& bytes);

// Loads `bytes` into `world` as LoadLevel loads them.
void LoadWorld(vomesh::TWorld& world, const TLevelBytes& bytes);

// Writes a DistinctCellsLevel of 7 x 3 cells on TwoTextures, map {0, 1},
// into `dir`: the level most end-to-end tests convert.
TLevelFiles WriteSevenByThreeLevel(const std::string& dir);

// A level of `width` x `height` cells where cell i uses tile i, tile i uses
// map entry i % textures, map entry k names texture k, and the samples of
// tile i are (i * 7 + sample) mod 256: every cell differs from its
// neighbours.
levelfiles::THeightmapContents DistinctCellsLevel(std::uint16_t width, std::uint16_t height, int textures);

// A level of `width` x `height` cells that all use tile 0, the only tile,
// whose samples are 0 and which names map entry 0: flat and one texture.
levelfiles::THeightmapContents OneTileLevel(std::uint16_t width, std::uint16_t height);

}  // namespace testsupport
