// Where the mesh's points lie, counted in steps: the grid step between
// neighbouring grid points (x and z), the height step between neighbouring
// height bytes (y), and each point's whole number of steps from the place
// where the mesh counts from, and the 16-bit value of each height byte.
// Every export, the float and the quantized ones alike, and the benchmark
// place points through these, so that all of them agree on every point.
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

// The 16-bit height values of the terrain files, whose scale the GLB's
// extras state too. A height step is this many values: the 256 height
// bytes span the whole 16-bit range, 0 at the lowest y and 65535 at the
// highest, for every level alike.
constexpr std::uint16_t VALUES_PER_HEIGHT_STEP = 257;
// The 16-bit value of a height byte: y = HEIGHT_VALUE_SCALE * value.
constexpr std::uint16_t HeightValueOfByte(std::uint8_t b) {
  return static_cast<std::uint16_t>(VALUES_PER_HEIGHT_STEP * HeightSteps(b));
}
// A height step is a hundredth of a unit, so a value is 1 / 25700 of one.
constexpr std::int64_t VALUES_PER_UNIT = 100 * VALUES_PER_HEIGHT_STEP;
constexpr double HEIGHT_VALUE_SCALE = 1.0 / VALUES_PER_UNIT;
static_assert(HEIGHT_STEP == 0.01);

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
