// Numbers as text, independent of any locale: the fixed-point rendering of a
// float used for every coordinate of the OBJ file, and decimal integers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vomesh {

// Room that RenderFixed may need: sign, 39 integer digits of the largest
// float, point, up to 10 decimals, and padding up to a width of at most 60.
constexpr std::size_t FIXED_TEXT_MAX = 64;
// Room for any 64-bit unsigned integer in decimal.
constexpr std::size_t UINT_TEXT_MAX = 24;

// Writes the fixed-point text of `value` with `decimals` decimals (1 to 10),
// right-aligned in a field of `width` characters (at most 60; a longer text
// is written whole), into `out`, which holds FIXED_TEXT_MAX bytes. Returns
// the number of characters written; no terminating zero.
std::size_t RenderFixed(float value, int width, int decimals, char* out);

// Decimal digits of `value` at `out`, no sign, no padding; returns the end.
char* AppendUnsigned(char* out, std::uint64_t value);

// Adds one to the decimal number in digits[0 .. length - 1] ('0' to '9', no
// sign; length 0 stands for zero) and returns its new length: a carry out of
// the first digit moves the digits one place on and puts a '1' in front, so
// `digits` needs room for length + 1 characters. Inline: the OBJ writer
// counts with it for every tenth vertex reference.
inline int IncrementDigits(char* digits, int length) {
  int i = length - 1;
  while (i >= 0 && digits[i] == '9') digits[i--] = '0';
  if (i >= 0) {
    ++digits[i];
    return length;
  }
  std::memmove(digits + 1, digits, static_cast<std::size_t>(length));
  digits[0] = '1';
  return length + 1;
}

}  // namespace vomesh
