// Where the mesh's points lie, counted in steps: the grid step between
// neighbouring grid points (x and z), the height step between neighbouring
// height bytes (y), and each point's whole number of steps from the place
// where the mesh counts from. Every export, the float and the quantized
// ones alike, and the benchmark place points through these, so that all of
// them agree on every point.
#pragma once

#include <cstdint>

namespace vomesh {

constexpr double GRID_STEP = 0.1;     // between neighbouring grid columns, and rows
constexpr double HEIGHT_STEP = 0.01;  // between neighbouring height bytes

// Grid column `index` of `count` columns lies this many grid steps from the
// middle of the grid, x growing with the column; rows likewise in z.
constexpr std::int64_t StepsFromMiddle(std::int64_t index, std::int64_t count) { return index - count / 2; }
// Height byte b lies this many height steps above byte 255: y falls as the
// byte grows.
constexpr std::int64_t HeightSteps(std::uint8_t b) { return 255 - b; }

// The float of a grid column's x (or row's z) and of a height byte's y: the
// steps times the step, computed in double precision and rounded once.
inline float GridCoordinate(std::int64_t index, std::int64_t count) {
  return static_cast<float>(static_cast<double>(StepsFromMiddle(index, count)) * GRID_STEP);
}
inline float HeightOfByte(std::uint8_t b) {
  return static_cast<float>(static_cast<double>(HeightSteps(b)) * HEIGHT_STEP);
}

// The quantized mesh counts in height steps on every axis: a grid step is
// this many of them.
constexpr std::int64_t QUANTIZED_STEPS_PER_GRID_STEP = 10;
static_assert(QUANTIZED_STEPS_PER_GRID_STEP * HEIGHT_STEP == GRID_STEP);
// The quantized x of a grid column (z of a row) whose steps from the middle
// are `steps`, in a chunk that counts from `origin_steps`; the quantized y
// of a height byte.
constexpr std::int64_t QuantizedOfSteps(std::int64_t steps, std::int64_t origin_steps) {
  return (steps - origin_steps) * QUANTIZED_STEPS_PER_GRID_STEP;
}
constexpr std::int64_t QuantizedY(std::uint8_t b) { return HeightSteps(b); }

}  // namespace vomesh
