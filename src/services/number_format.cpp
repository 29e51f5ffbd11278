// Placeholder until the fixed-point rendering lands.
#include "services/number_format.hpp"

#include <cstdio>
#include <cstring>

namespace vomesh {

std::size_t RenderFixed(float value, int width, int decimals, char* out) {
  int n = std::snprintf(out, FIXED_TEXT_MAX, "%*.*f", width, decimals, static_cast<double>(value));
  return static_cast<std::size_t>(n);
}

char* AppendUnsigned(char* out, std::uint64_t value) {
  char digits[UINT_TEXT_MAX];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

char* AppendSigned(char* out, std::int64_t value) {
  if (value < 0) {
    *out++ = '-';
    return AppendUnsigned(out, 0 - static_cast<std::uint64_t>(value));
  }
  return AppendUnsigned(out, static_cast<std::uint64_t>(value));
}

std::string Format(std::string_view pattern, std::initializer_list<std::int32_t> values) {
  std::string out;
  auto next = values.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 'd' && next != values.end()) {
      char digits[UINT_TEXT_MAX];
      out.append(digits, AppendSigned(digits, *next++));
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace vomesh
