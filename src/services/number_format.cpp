// Numbers as text without printf or the locale: decimal integers from a
// digit-pair table, and the fixed-point text of a float. The fixed-point
// digits come from a fixed recipe of double operations (rounding increment,
// then digit by digit) whose every step is rounded on its own; the OBJ bytes
// depend on it, so it must not be "improved" into correct rounding, and the
// build keeps -ffp-contract=off so no step is fused.
#include "services/number_format.hpp"

#include <cmath>
#include <cstring>

namespace vomesh {

namespace {

constexpr char DIGIT_PAIRS[] =
    "00010203040506070809"
    "10111213141516171819"
    "20212223242526272829"
    "30313233343536373839"
    "40414243444546474849"
    "50515253545556575859"
    "60616263646566676869"
    "70717273747576777879"
    "80818283848586878889"
    "90919293949596979899";

// Widest field honoured and the range of decimals; anything outside is
// clamped so that the text always fits in FIXED_TEXT_MAX.
constexpr int FIXED_WIDTH_MAX = 60;
constexpr int FIXED_DECIMALS_MIN = 1;
constexpr int FIXED_DECIMALS_MAX = 10;
// Significant digits computed before the remaining decimals become '0'.
constexpr int DIGIT_BUDGET = 10;

// Exact powers of ten for the rounding increment 0.5 / 10^p.
constexpr double POW10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10};

// 2^64 as a double: integer parts below it take the 64-bit digit path.
constexpr double TWO_POW_64 = 18446744073709551616.0;

int CountDigits(std::uint64_t value) {
  int count = 1;
  for (std::uint64_t limit = 10; count < 20 && value >= limit; limit *= 10) ++count;
  return count;
}

// The significant digits collected so far ('0' to '9') and the power of ten
// of the first one. Room: 39 integer digits of the largest float, one digit
// of carry and at most DIGIT_BUDGET computed decimals.
struct TDigits {
  char digit[FIXED_TEXT_MAX];
  int count = 0;
  int exponent = 0;

  void Append(char c) { digit[count++] = c; }

  // Adds one to the last digit; a carry out of the first digit (or into no
  // digits at all) puts a new leading '1' and raises the exponent.
  void Increment() {
    const int before = count;
    count = IncrementDigits(digit, count);
    exponent += count - before;
  }
};

// Integer parts of 2^64 and above (only floats of 1.8e19 and more): every
// such value is a whole number below 2^128, so its digits are exact.
void AppendWideDigits(TDigits& g, double whole) {
  unsigned __int128 n = static_cast<unsigned __int128>(whole);
  char reversed[40];
  int len = 0;
  while (n != 0) {
    reversed[len++] = static_cast<char>('0' + static_cast<int>(n % 10));
    n /= 10;
  }
  while (len > 0) g.Append(reversed[--len]);
}

// Text of a finite float without padding; returns its length. Values of
// 10^10 and more get the exact digits of their integer part and '0' decimals.
std::size_t RenderFinite(float value, int decimals, char* text) {
  const bool negative = std::signbit(value);
  const double m = std::fabs(static_cast<double>(value));
  const double whole = std::trunc(m);
  double r = m - whole;

  TDigits g;
  int p = decimals;
  if (whole > 0) {
    if (whole < TWO_POW_64) {
      g.count = static_cast<int>(AppendUnsigned(g.digit, static_cast<std::uint64_t>(whole)) - g.digit);
    } else {
      AppendWideDigits(g, whole);
    }
    g.exponent = g.count - 1;
    if (DIGIT_BUDGET - g.count < p) p = DIGIT_BUDGET - g.count;
  } else if (r != 0) {
    // Scale the fraction up to [0.1, 1); every digit skipped is a leading
    // zero and costs one of the decimals to compute. Once no decimal is left
    // to compute the text is all zeros, so tiny values stop scaling there.
    while (r < 0.1 && p >= 0) {
      r = r * 10;
      --g.exponent;
      --p;
    }
    --g.exponent;
  }

  if (p >= 0) {
    const double half = 0.5 / POW10[p];
    if (r >= half) {
      r = r + half;
      if (r >= 1) {
        g.Increment();
        r = r - 1;
      }
    }
    for (int i = 0; i < p; ++i) {
      // Only the fraction is carried on. An r of exactly 1 (a product that
      // rounded to 1) would give a digit of ten, carried into the digits
      // before it; no float below 10^10 reaches it with 1 to 10 decimals,
      // but the branch keeps the recipe whole.
      r = r <= 1 ? r * 10 : (r - std::trunc(r)) * 10;
      const double t = std::trunc(r);
      if (t <= 9) {
        g.Append(static_cast<char>('0' + static_cast<int>(t)));
      } else {
        g.Increment();
        g.Append('0');
      }
    }
  }

  // Placement: the integer part, the point, then the decimals cut or
  // completed with '0' to the count asked for.
  char* out = text;
  if (negative) *out++ = '-';
  int next = 0;     // first digit of G not yet placed
  int leading = 0;  // zeros between the point and the first digit of G
  if (g.exponent >= 0) {
    for (int i = 0; i <= g.exponent; ++i) *out++ = next < g.count ? g.digit[next++] : '0';
  } else {
    *out++ = '0';
    leading = -g.exponent - 1;
  }
  *out++ = '.';
  for (int i = 0; i < decimals; ++i) *out++ = i < leading || next == g.count ? '0' : g.digit[next++];
  return static_cast<std::size_t>(out - text);
}

}  // namespace

std::size_t RenderFixed(float value, int width, int decimals, char* out) {
  if (width > FIXED_WIDTH_MAX) width = FIXED_WIDTH_MAX;
  if (decimals < FIXED_DECIMALS_MIN) decimals = FIXED_DECIMALS_MIN;
  if (decimals > FIXED_DECIMALS_MAX) decimals = FIXED_DECIMALS_MAX;

  char text[FIXED_TEXT_MAX];
  std::size_t len;
  if (std::isnan(value)) {
    std::memcpy(text, "Nan", len = 3);
  } else if (std::isinf(value)) {
    std::memcpy(text, value > 0 ? "+Inf" : "-Inf", len = 4);
  } else {
    len = RenderFinite(value, decimals, text);
  }

  const std::size_t field = width > 0 ? static_cast<std::size_t>(width) : 0;
  const std::size_t pad = field > len ? field - len : 0;
  std::memset(out, ' ', pad);
  std::memcpy(out + pad, text, len);
  return pad + len;
}

char* AppendUnsigned(char* out, std::uint64_t value) {
  char* const end = out + CountDigits(value);
  char* p = end;
  while (value >= 100) {
    p -= 2;
    std::memcpy(p, DIGIT_PAIRS + (value % 100) * 2, 2);
    value /= 100;
  }
  if (value >= 10) {
    std::memcpy(p - 2, DIGIT_PAIRS + value * 2, 2);
  } else {
    p[-1] = static_cast<char>('0' + value);
  }
  return end;
}

}  // namespace vomesh
