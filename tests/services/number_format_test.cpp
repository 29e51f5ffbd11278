// Tests of the number formatting unit: the fixed-point text of a float (fixed
// examples, edges, widths, and large sweeps checked against the C library's
// correctly rounded printf), decimal integers, and independence from the
// process locale.
#include "services/number_format.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_support.hpp"

namespace {

using vomesh::AppendUnsigned;
using vomesh::FIXED_TEXT_MAX;
using vomesh::IncrementDigits;
using vomesh::RenderFixed;
using vomesh::UINT_TEXT_MAX;

// Filler that RenderFixed and the Append functions must never overwrite past
// the text they report.
constexpr char GUARD = '#';

// The field that the OBJ writer uses for every coordinate.
constexpr int OBJ_WIDTH = 10;
constexpr int OBJ_DECIMALS = 6;

float FromBits(std::uint32_t bits) { return std::bit_cast<float>(bits); }

// RenderFixed's text, after checking that the rest of the buffer is untouched.
std::string Fixed(float value, int width = OBJ_WIDTH, int decimals = OBJ_DECIMALS) {
  char out[FIXED_TEXT_MAX + 1];
  std::memset(out, GUARD, sizeof out);
  std::size_t n = RenderFixed(value, width, decimals, out);
  EXPECT_LE(n, FIXED_TEXT_MAX);
  if (n > FIXED_TEXT_MAX) return {};
  for (std::size_t i = n; i < sizeof out; ++i) {
    EXPECT_EQ(out[i], GUARD) << "byte " << i << " written beyond the text of length " << n;
  }
  return std::string(out, n);
}

// The C library's correctly rounded text, padded as the OBJ field is; kept
// in place so that a sweep allocates nothing per value.
struct TPrinted {
  char bytes[80];
  std::size_t size;
  std::string_view view() const { return {bytes, size}; }
};

TPrinted Printed(double value, int decimals = OBJ_DECIMALS) {
  TPrinted printed;
  int n = std::snprintf(printed.bytes, sizeof printed.bytes, "%*.*f", OBJ_WIDTH, decimals, value);
  printed.size = static_cast<std::size_t>(n);
  return printed;
}

// Odd multiples of 2^-7 lie exactly halfway between two 6-decimal texts.
bool IsHalfwayAtSixDecimals(float value) {
  double scaled = std::ldexp(std::fabs(static_cast<double>(value)), 7);
  return scaled == std::trunc(scaled) && std::fmod(scaled, 2) == 1;
}

std::string DescribeValue(float value) {
  char out[64];
  std::snprintf(out, sizeof out, "%08X (%.9g)", std::bit_cast<std::uint32_t>(value), static_cast<double>(value));
  return out;
}

// Compares many values with their expected texts in the OBJ field and keeps
// the count and the first few differences, so that a sweep makes one
// assertion, not millions. An overrun of the buffer shows under the sanitizer.
class TSweep {
 public:
  void Check(float value, std::string_view expected) { CheckEither(value, expected, expected); }

  // For a value exactly halfway: either neighbouring text will do.
  void CheckEither(float value, std::string_view down, std::string_view up) {
    ++compared_;
    char got[FIXED_TEXT_MAX];
    std::string_view text(got, RenderFixed(value, OBJ_WIDTH, OBJ_DECIMALS, got));
    if (text == down || text == up) return;
    if (failures_ < MAX_REPORTED) {
      report_ += "\n  " + DescribeValue(value) + ": [" + std::string(text) + "] expected [";
      report_ += std::string(down) + "]";
      if (up != down) report_ += " or [" + std::string(up) + "]";
    }
    ++failures_;
  }

  // One assertion for the whole sweep, and the figure for the log.
  void Finish(const char* what) {
    EXPECT_EQ(failures_, 0u) << failures_ << " of " << compared_ << " differ" << report_;
    ::testing::Test::RecordProperty(what, std::to_string(compared_));
    std::cout << "[ sweep    ] " << what << ": " << compared_ << " values compared\n";
  }

 private:
  static constexpr std::size_t MAX_REPORTED = 10;
  std::size_t compared_ = 0;
  std::size_t failures_ = 0;
  std::string report_;
};

// The floats of a sweep: random bit patterns and runs of consecutive values.
class TSingles {
 public:
  // `count` values of either sign whose bit patterns are uniform between the
  // magnitudes `low` and `limit`: from 0, most of them are tiny, as in the
  // bit space; from a power of two, every binade above it is equally likely.
  void AddRandomBits(std::uint32_t seed, std::size_t count, float low, float limit) {
    // Plain modulo instead of a distribution: the same values with any
    // standard library.
    std::mt19937 random(seed);
    const std::uint32_t first = std::bit_cast<std::uint32_t>(low);
    const std::uint32_t span = std::bit_cast<std::uint32_t>(limit) - first;
    for (std::size_t i = 0; i < count; ++i) {
      std::uint32_t sign = random() & 0x80000000u;
      values_.push_back(FromBits(sign | (first + random() % span)));
    }
  }

  // `each_side` consecutive floats on either side of `center`, and the same
  // mirrored to the negative side.
  void AddRun(float center, std::uint32_t each_side) {
    std::uint32_t mid = std::bit_cast<std::uint32_t>(std::fabs(center));
    std::uint32_t first = mid > each_side ? mid - each_side : 0;
    for (std::uint32_t bits = first; bits <= mid + each_side; ++bits) {
      values_.push_back(FromBits(bits));
      values_.push_back(FromBits(bits | 0x80000000u));
    }
  }

  const std::vector<float>& values() const { return values_; }

 private:
  std::vector<float> values_;
};

// ---------------------------------------------------------------------------
// Fixed-point text: fixed cases.

struct TBitsCase {
  std::uint32_t bits;
  const char* text;
};

struct TValueCase {
  float value;
  int width;
  int decimals;
  const char* text;
};

void ExpectBitsCases(const TBitsCase* cases, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_EQ(Fixed(FromBits(cases[i].bits)), cases[i].text) << DescribeValue(FromBits(cases[i].bits));
  }
}

void ExpectValueCases(const TValueCase* cases, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const TValueCase& c = cases[i];
    EXPECT_EQ(Fixed(c.value, c.width, c.decimals), c.text)
        << DescribeValue(c.value) << " width " << c.width << " decimals " << c.decimals;
  }
}

// The reference examples of the OBJ coordinate field, as bit patterns.
constexpr TBitsCase REFERENCE_EXAMPLES[] = {
    {0x00000000, "  0.000000"},
    {0x80000000, " -0.000000"},
    {0x3E800000, "  0.250000"},
    {0xBDCCCCCD, " -0.100000"},
    {0xBE4CCCCD, " -0.200000"},
    {0x3FA28F5C, "  1.270000"},
    {0x40233333, "  2.550000"},
    {0x3DAAAAAB, "  0.083333"},
    {0x3EAAAAAB, "  0.333333"},
    {0x414CCCCD, " 12.800000"},
    {0xC14CCCCD, "-12.800000"},
    {0x424CCCCD, " 51.200001"},
    // Longer than the field: written whole.
    {0x449A4CCD, "1234.400024"},
    {0xC64CCC00, "-13107.000000"},
    // Ten significant digits computed, the last decimal is '0'.
    {0x4640E666, "12345.599610"},
    // Exactly halfway: the text goes down, down, up.
    {0x3C000000, "  0.007812"},
    {0x3CC00000, "  0.023437"},
    {0x3DD00000, "  0.101563"},
    {0x7FC00000, "       Nan"},
    {0x7F800000, "      +Inf"},
    {0xFF800000, "      -Inf"},
};

TEST(NumberFormatFixed, ReferenceExamples) { ExpectBitsCases(REFERENCE_EXAMPLES, std::size(REFERENCE_EXAMPLES)); }

// Zeros and signs, rounding to the last decimal, carries that move the point.
constexpr TBitsCase EDGE_CASES[] = {
    // A negative NaN has no sign in its text; a NaN payload changes nothing.
    {0xFFC00000, "       Nan"},
    {0x7F800001, "       Nan"},
    // The sign of a value whose text shows only zeros is kept.
    {0xB3D6BF95, " -0.000000"},  // -0.0000001
    {0x80000001, " -0.000000"},  // smallest negative subnormal
    {0x00000001, "  0.000000"},  // smallest subnormal
    {0x007FFFFF, "  0.000000"},  // largest subnormal
    // Rounding at the sixth decimal.
    {0x35210FB0, "  0.000001"},  // 0.0000006
    {0x34D6BF95, "  0.000000"},  // 0.0000004
    {0x350637BD, "  0.000000"},  // 0.00000049999999874, just below one half
    {0x350637BE, "  0.000001"},  // 0.00000050000005558, just above one half
    // A carry through every digit and into the integer part.
    {0x3F7FFFFF, "  1.000000"},  // 0.99999994
    {0xBFFFFFFF, " -2.000000"},  // -1.9999999
    {0x40FFFFFF, "  8.000000"},  // 7.9999995
    {0x3DCCCCCC, "  0.100000"},  // 0.099999994: the first digit moves up a place
    // No carry where the value stays below the half.
    {0x411FFFFF, "  9.999999"},   // 9.9999990, largest float below 10
    {0x461C3FFF, "9999.999023"},  // largest float below 10000
    // Integer parts of every length below the budget.
    {0x3F800000, "  1.000000"},
    {0x41200000, " 10.000000"},
    {0x42C80000, "100.000000"},
    {0x447A0000, "1000.000000"},
    {0x461C4000, "10000.000000"},
};

TEST(NumberFormatFixed, ZerosSignsRoundingAndCarries) { ExpectBitsCases(EDGE_CASES, std::size(EDGE_CASES)); }

// Beyond 10,000 fewer decimals are computed, ten significant digits in all;
// from 10^10 on the text is the exact integer part with '0' decimals, and it
// must stay within FIXED_TEXT_MAX up to the largest float.
constexpr TBitsCase DIGIT_BUDGET_CASES[] = {
    {0x47C35000, "100000.000000"},
    {0x47F1207D, "123456.976600"},  // 123456.9765625: four decimals computed
    {0x4B3C614E, "12345678.000000"},
    {0x4E6E6B28, "1000000000.000000"},
    {0x501502F9, "10000000000.000000"},           // 10^10, exact
    {0x5F7FFFFF, "18446742974197923840.000000"},  // largest float below 2^64
    {0x5F800000, "18446744073709551616.000000"},  // 2^64
    {0x7F7FFFFF, "340282346638528859811704183484516925440.000000"},
    {0xFF7FFFFF, "-340282346638528859811704183484516925440.000000"},
};

TEST(NumberFormatFixed, DigitBudgetAndHugeValues) {
  ExpectBitsCases(DIGIT_BUDGET_CASES, std::size(DIGIT_BUDGET_CASES));
}

// Padding only ever adds spaces in front; nothing is ever cut; the decimals
// are computed, cut or completed with '0' to the count asked for.
const TValueCase WIDTH_AND_DECIMAL_CASES[] = {
    {1.5f, 0, 6, "1.500000"},
    {1.5f, 8, 6, "1.500000"},
    {1.5f, 9, 6, " 1.500000"},
    {1.5f, 12, 6, "    1.500000"},
    {-1.5f, 1, 6, "-1.500000"},
    {-1.5f, -5, 6, "-1.500000"},
    {1234.40002f, 10, 6, "1234.400024"},
    {1234.40002f, 11, 6, "1234.400024"},
    {1234.40002f, 12, 6, " 1234.400024"},
    {std::numeric_limits<float>::quiet_NaN(), 2, 6, "Nan"},
    {-std::numeric_limits<float>::infinity(), 0, 6, "-Inf"},
    {std::numeric_limits<float>::infinity(), 5, 1, " +Inf"},
    {0.25f, 1, 1, "0.3"},  // exactly halfway at one decimal: the steps go up
    {0.35f, 1, 1, "0.3"},  // 0.3499999940
    {0.05f, 1, 1, "0.1"},  // 0.0500000007: the first digit appears by the carry
    {2.55f, 1, 3, "2.550"},
    {2.55f, 1, 8, "2.54999995"},
    {2.55f, 1, 10, "2.5499999520"},
    {0.1f, 1, 10, "0.1000000015"},
    {1e-10f, 1, 10, "0.0000000001"},
    {-3e-38f, 1, 10, "-0.0000000000"},
    {12345.599609375f, 1, 10, "12345.5996100000"},
    {FLT_MAX, 60, 10, "          340282346638528859811704183484516925440.0000000000"},
    {-FLT_MAX, 1, 10, "-340282346638528859811704183484516925440.0000000000"},
    {-FLT_MAX, 60, 10, "         -340282346638528859811704183484516925440.0000000000"},
    // Outside the documented range: the field stops at 60 and the decimals
    // stay between 1 and 10, so the text always fits the buffer.
    {1.5f, 1000, 6, "                                                    1.500000"},
    {2.5f, 1, 0, "2.5"},
    {2.5f, 1, -3, "2.5"},
    {2.5f, 1, 11, "2.5000000000"},
};

TEST(NumberFormatFixed, WidthsAndDecimals) {
  ExpectValueCases(WIDTH_AND_DECIMAL_CASES, std::size(WIDTH_AND_DECIMAL_CASES));
}

// ---------------------------------------------------------------------------
// Fixed-point text: sweeps against the C library.

// Below 10,000 every float not exactly halfway between two texts gets the
// correctly rounded text; the halfway ones get one of their two neighbours.
TEST(NumberFormatFixedSweep, BelowTenThousandIsCorrectlyRounded) {
  const float limit = 10000.0f;
  TSingles singles;
  singles.AddRandomBits(20240611, 1'000'000, 0.0f, limit);
  singles.AddRandomBits(20240612, 1'500'000, 0x1p-21f, limit);
  singles.AddRun(0.0f, 10'000);
  for (float center : {0.0000005f, 0.1f, 0.5f, 1.0f, 2.55f, 9.9999990f, 100.0f, 9999.0f}) {
    singles.AddRun(center, 50'000);
  }

  TSweep exact;
  TSweep halfway;
  for (float value : singles.values()) {
    // The run around 9999 reaches past 10,000; that part is checked below.
    if (!(std::fabs(value) < limit)) continue;
    if (IsHalfwayAtSixDecimals(value)) {
      // Moving the value by 2^-30 (exact in a double) picks either neighbour.
      halfway.CheckEither(value, Printed(static_cast<double>(value) - 0x1p-30).view(),
                          Printed(static_cast<double>(value) + 0x1p-30).view());
    } else {
      exact.Check(value, Printed(value).view());
    }
  }
  exact.Finish("correctly_rounded_compared");
  halfway.Finish("halfway_compared");
}

// Every odd multiple of 2^-7 below 10,000, the sign alternating: each renders
// as one of its two neighbouring texts, never anything else.
TEST(NumberFormatFixedSweep, HalfwayValuesTakeANeighbour) {
  TSweep sweep;
  for (std::uint32_t k = 1; k < 10000u * 128u; k += 2) {
    const float magnitude = std::ldexp(static_cast<float>(k), -7);
    const float value = k % 4 == 1 ? magnitude : -magnitude;
    sweep.CheckEither(value, Printed(static_cast<double>(value) - 0x1p-30).view(),
                      Printed(static_cast<double>(value) + 0x1p-30).view());
  }
  sweep.Finish("halfway_multiples_compared");
}

// From 10,000 to 10^10, the text is the value correctly rounded to ten
// significant digits, then completed with '0', except where it is exactly
// halfway at the last computed decimal.
TEST(NumberFormatFixedSweep, AboveTenThousandKeepsTenSignificantDigits) {
  TSingles singles;
  singles.AddRandomBits(20240613, 300'000, 0x1p13f, 1e10f);
  for (float center : {10000.0f, 12345.6f, 99999.99f, 1e6f, 16777216.0f}) singles.AddRun(center, 10'000);

  TSweep sweep;
  for (float value : singles.values()) {
    const double magnitude = std::fabs(static_cast<double>(value));
    if (magnitude < 10000 || magnitude >= 1e10) continue;
    int integer_digits = 5;
    for (double power = 1e5; magnitude >= power; power *= 10) ++integer_digits;
    const int computed = 10 - integer_digits;
    const double scaled = std::ldexp(magnitude, computed + 1);
    if (scaled == std::trunc(scaled) && std::fmod(scaled, 2) == 1) continue;
    TPrinted expected = Printed(value, computed);
    if (computed == 0) expected.bytes[expected.size++] = '.';
    for (int i = computed; i < OBJ_DECIMALS; ++i) expected.bytes[expected.size++] = '0';
    sweep.Check(value, expected.view());
  }
  sweep.Finish("ten_digit_compared");
}

// ---------------------------------------------------------------------------
// Decimal integers.

// The text written, after checking that the returned end is where writing
// stopped.
std::string Decimal(std::uint64_t value) {
  char out[UINT_TEXT_MAX + 1];
  std::memset(out, GUARD, sizeof out);
  char* end = AppendUnsigned(out, value);
  EXPECT_LE(end - out, static_cast<std::ptrdiff_t>(UINT_TEXT_MAX));
  if (end - out > static_cast<std::ptrdiff_t>(UINT_TEXT_MAX)) return {};
  for (char* p = end; p < out + sizeof out; ++p) EXPECT_EQ(*p, GUARD) << "written beyond the returned end";
  return std::string(out, end);
}

struct TUnsignedCase {
  std::uint64_t value;
  const char* text;
};

TEST(NumberFormatInteger, Limits) {
  const TUnsignedCase unsigned_cases[] = {
      {0, "0"},
      {7, "7"},
      {42, "42"},
      {100, "100"},
      {4294967295u, "4294967295"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
  };
  for (const TUnsignedCase& c : unsigned_cases) EXPECT_EQ(Decimal(c.value), c.text);
}

// Every length of digits: each power of ten and its neighbours, the prefixes
// of a number holding every digit, and random values of random lengths,
// compared with the standard library.
TEST(NumberFormatInteger, EveryDigitCount) {
  std::vector<std::uint64_t> values;
  for (std::uint64_t power = 1;; power *= 10) {
    values.insert(values.end(), {power - 1, power, power + 1, power * 2 + 3});
    if (power > std::numeric_limits<std::uint64_t>::max() / 10) break;
  }
  for (std::uint64_t v = 1234567890123456789u; v != 0; v /= 10) values.push_back(v);
  std::mt19937_64 random(20240614);
  for (int i = 0; i < 1000; ++i) values.push_back(random() >> (random() % 64));

  for (std::uint64_t v : values) EXPECT_EQ(Decimal(v), std::to_string(v));
}

TEST(NumberFormatInteger, CountingUpInPlaceCarriesIntoANewDigit) {
  const struct {
    const char* before;
    const char* after;
  } cases[] = {{"", "1"},    {"0", "1"},     {"8", "9"},      {"9", "10"},
               {"41", "42"}, {"199", "200"}, {"999", "1000"}, {"9999999999", "10000000000"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    char digits[UINT_TEXT_MAX];
    std::memset(digits, GUARD, sizeof digits);
    const int length = static_cast<int>(std::strlen(c.before));
    std::memcpy(digits, c.before, static_cast<std::size_t>(length));
    const int new_length = IncrementDigits(digits, length);
    EXPECT_EQ(std::string(digits, static_cast<std::size_t>(new_length)), c.after);
    EXPECT_EQ(digits[new_length], GUARD);
  }
}

// ---------------------------------------------------------------------------
// Locale independence.

// Switches the process to a locale with a decimal comma, one installed or
// else one built for the test, and back to "C" at the end, whatever happens
// in between.
class TDecimalCommaLocale {
 public:
  TDecimalCommaLocale() {
    if (TryInstalled()) return;
    if (testsupport::BuildDecimalCommaLocale(built_.path())) {
      ::setenv("LOCPATH", built_.path().c_str(), 1);
      if (TryInstalled()) return;
    }
    std::setlocale(LC_ALL, "C");
  }
  ~TDecimalCommaLocale() {
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
  }
  TDecimalCommaLocale(const TDecimalCommaLocale&) = delete;
  TDecimalCommaLocale& operator=(const TDecimalCommaLocale&) = delete;

  const char* name() const { return name_; }

 private:
  bool TryInstalled() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8",
                             "ru_RU.UTF-8", "it_IT.UTF-8", "es_ES.UTF-8"}) {
      if (std::setlocale(LC_ALL, name) != nullptr && std::strcmp(std::localeconv()->decimal_point, ",") == 0) {
        name_ = name;
        return true;
      }
    }
    return false;
  }

  testsupport::TTempDir built_;
  const char* name_ = nullptr;
};

TEST(NumberFormatLocale, DecimalCommaChangesNothing) {
  TDecimalCommaLocale locale;
  if (locale.name() == nullptr) GTEST_SKIP() << "no locale with a decimal comma is installed";
  // The locale really is active: the C library now writes a comma.
  ASSERT_EQ(Printed(0.5).view(), "  0,500000");

  ExpectBitsCases(REFERENCE_EXAMPLES, std::size(REFERENCE_EXAMPLES));
  ExpectValueCases(WIDTH_AND_DECIMAL_CASES, std::size(WIDTH_AND_DECIMAL_CASES));
  EXPECT_EQ(Decimal(1234567), "1234567");
}

}  // namespace
