// The height image and the vertex grid of the mesh. The height image holds
// one unsigned byte per vertex, a 4 x 4 block of samples per cell, the last
// cell row first; the vertex grid turns each byte into a position and
// texture coordinates. Neither writes a file.
#pragma once

#include <cstdint>

#include "services/checked_memory.hpp"
#include "tovik_level.hpp"

namespace vomesh {

// The coordinates of the mesh, shared by every export so that all of them
// place a grid point on the same float. Grid column X of `count` columns
// lies at x = (X - count / 2) * 0.1 (rows likewise in z), and height byte b
// at y = (255 - b) * 0.01: each computed in double precision and rounded
// once.
inline float GridCoordinate(std::int64_t index, std::int64_t count) {
  return static_cast<float>(static_cast<double>(index - count / 2) * 0.1);
}
inline float HeightOfByte(std::uint8_t b) { return static_cast<float>(static_cast<double>(255 - b) * 0.01); }

// (width * 4) x (height * 4) bytes: sample s of a cell becomes s + 128
// modulo 256. Ends the run as invalid input where a cell names no tile.
TBlock BuildHeightImage(const TLevel& level);

// One vertex per height-image byte, row by row, in a block of
// (width * 4) * (height * 4) TGridVertex records.
TBlock GenerateVertices(const TLevel& level, const TBlock& height_image);

}  // namespace vomesh
