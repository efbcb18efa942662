// The double renderer against snprintf: every conversion, flag set and
// precision on a table of hard values, then random bit patterns.
#include "ka/render_double.h"

#include <float.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <random>
#include <string>

#include <gtest/gtest.h>

namespace {

using ka::render_double;

const char kConversions[] = "feEgGaA";
const char kConvAll[] = "fFeEgGaA";

std::string printf_format(char conv, int flags, int width, int precision) {
  std::string f = "%";
  if (flags & ka::kRdLeft) f += '-';
  if (flags & ka::kRdPlus) f += '+';
  if (flags & ka::kRdSpace) f += ' ';
  if (flags & ka::kRdAlt) f += '#';
  if (flags & ka::kRdZero) f += '0';
  if (width > 0) f += std::to_string(width);
  if (precision >= 0) f += "." + std::to_string(precision);
  f += conv;
  return f;
}

double from_bits(uint64_t bits) {
  double d;
  memcpy(&d, &bits, sizeof d);
  return d;
}

// Compares one conversion; describes the first difference.
::testing::AssertionResult same_as_snprintf(double v, char conv, int flags, int width,
                                            int precision) {
  std::string f = printf_format(conv, flags, width, precision);
  char want[1024];
  int wn = snprintf(want, sizeof want, f.c_str(), v);
  char got[1024];
  memset(got, 'Z', sizeof got);
  int gn = render_double(got, sizeof got, v, conv, flags, width, precision);
  if (gn == wn && memcmp(got, want, static_cast<size_t>(wn) + 1) == 0) {
    return ::testing::AssertionSuccess();
  }
  uint64_t bits;
  memcpy(&bits, &v, sizeof bits);
  char hex[24];
  snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(bits));
  return ::testing::AssertionFailure() << f << " of 0x" << hex << ": got " << gn << " \""
                                       << std::string(got, gn > 0 ? static_cast<size_t>(gn) : 0)
                                       << "\", snprintf " << wn << " \"" << want << "\"";
}

const double kEdges[] = {
    0.0,
    -0.0,
    1.0,
    -1.0,
    0.5,
    0.05,
    0.005,
    0.125,  // ties at every short precision
    2.5,
    0.1,
    1.0 / 3,
    2.0 / 3,
    9.5,
    99.5,
    999999.5,
    99999.5,
    9.99,
    9999995.0,
    0.0000995,
    9.9999999,
    0.00001,
    0.0001,
    0.00009999995,
    123456.0,
    1234567.0,
    100000.0,
    1e15,
    1e16,
    1e17,
    123456789012345678.0,
    1e21,
    1e22,
    1e100,
    1e300,
    DBL_MAX,
    -DBL_MAX,
    DBL_MIN,
    DBL_MIN / 2,
    DBL_TRUE_MIN,
    -DBL_TRUE_MIN,
    from_bits(0x000fffffffffffffULL),  // largest subnormal
    DBL_EPSILON,
    1.0 + DBL_EPSILON,
    from_bits(0x3ff8000000000000ULL),  // 1.5
    from_bits(0x3ffffffffffffffULL),
    from_bits(0x3fff800000000000ULL),  // 0x1.f8p+0: rounds up into the lead digit
    from_bits(0x3ff0800000000000ULL),  // hex ties
    from_bits(0x3ff1800000000000ULL),
    4503599627370496.5,
    M_PI,
    -M_E,
    HUGE_VAL,
    -HUGE_VAL,
    NAN,
    -NAN,
};

// Every conversion, flag set (the five flags in all 32 combinations) and
// precision (default, 0 to 17) on the hard values, bare and in a width.
TEST(RenderDouble, EdgeValuesEveryForm) {
  const int kWidths[] = {0, 1, 28};
  for (double v : kEdges) {
    for (const char* c = kConvAll; *c; ++c) {
      for (int flags = 0; flags < 32; ++flags) {
        for (int prec = -1; prec <= 17; ++prec) {
          for (int width : kWidths) {
            ASSERT_TRUE(same_as_snprintf(v, *c, flags, width, prec));
          }
        }
      }
    }
  }
}

// Random bit patterns cover every exponent, subnormals and NaN payloads;
// random short decimals cover the rounding of values people print.
TEST(RenderDouble, RandomValues) {
  std::mt19937_64 rng(20261225);
  for (int i = 0; i < 60000; ++i) {
    double v;
    switch (i % 3) {
      case 0:
        v = from_bits(rng());
        break;
      case 1:  // subnormal or tiny
        v = from_bits(rng() & 0x801fffffffffffffULL);
        break;
      default:  // a few decimals, as counters and rates are
        v = static_cast<double>(static_cast<int64_t>(rng() % 2000000001) - 1000000000) /
            static_cast<double>(1u << (rng() % 12));
        break;
    }
    char conv = kConversions[rng() % (sizeof kConversions - 1)];
    int flags = static_cast<int>(rng() % 32);
    int prec = static_cast<int>(rng() % 19) - 1;
    int width = rng() % 4 == 0 ? static_cast<int>(rng() % 40) : 0;
    ASSERT_TRUE(same_as_snprintf(v, conv, flags, width, prec));
    // The forms every writer uses, on the same value.
    ASSERT_TRUE(same_as_snprintf(v, 'g', 0, 0, -1));
    ASSERT_TRUE(same_as_snprintf(v, 'f', 0, 0, 2));
    ASSERT_TRUE(same_as_snprintf(v, 'e', 0, 0, 17));
  }
}

// %f and %g at the short precisions, on values at and next to the halves
// of their last digit (ties, and values one ulp either side of them, which
// a scaled rounding could put on the wrong side), small and close to 2^52
// once scaled, and on the carries into a new digit.
TEST(RenderDouble, FixedAndGeneralNextToHalves) {
  for (double v : {9.5, 99.95, 999999.5, 9999995.0, 9.9999999, 0.99999995, 1e9 - 0.5}) {
    for (int p = 0; p <= 10; ++p) {
      ASSERT_TRUE(same_as_snprintf(v, 'f', 0, 0, p));
      ASSERT_TRUE(same_as_snprintf(v, 'g', 0, 0, p));
    }
  }
  std::mt19937_64 rng(1225);
  for (int prec = 0; prec <= 10; ++prec) {
    double scale = pow(10.0, prec);
    for (int i = 0; i < 3000; ++i) {
      uint64_t k = rng() >> (rng() % 64);
      if (i % 3 == 0) k %= 1000;
      double tie = (static_cast<double>(k) + 0.5) / scale;
      for (double v : {tie, nextafter(tie, 0.0), nextafter(tie, HUGE_VAL), -tie,
                       static_cast<double>(k) / scale}) {
        ASSERT_TRUE(same_as_snprintf(v, 'f', 0, 0, prec));
        ASSERT_TRUE(same_as_snprintf(v, 'F', ka::kRdPlus, 12, prec));
        for (int p : {prec, prec + 1, 6}) {
          ASSERT_TRUE(same_as_snprintf(v, 'g', 0, 0, p));
          ASSERT_TRUE(same_as_snprintf(v * 1000, 'G', ka::kRdLeft, 14, p));
        }
      }
    }
  }
}

// Larger precisions are exact too, up to the limit.
TEST(RenderDouble, LongPrecisions) {
  const double values[] = {0.1, 1e-300, DBL_TRUE_MIN, DBL_MAX, 2.0 / 3, 1e22};
  for (double v : values) {
    for (const char* c = kConvAll; *c; ++c) {
      for (int prec : {18, 25, 40, 64, ka::kRdMaxPrecision}) {
        ASSERT_TRUE(same_as_snprintf(v, *c, 0, 0, prec));
        ASSERT_TRUE(same_as_snprintf(v, *c, ka::kRdAlt | ka::kRdZero, 200, prec));
      }
    }
  }
}

// What it refuses is refused with -1, and then nothing is promised about
// the buffer but that the caller can still use snprintf.
TEST(RenderDouble, Refusals) {
  char out[64];
  struct Case {
    const char* what;
    size_t cap;
    char conv;
    int width;
    int precision;
  };
  const Case cases[] = {
      {"not a double conversion", sizeof out, 'd', 0, -1},
      {"long double conversion letter", sizeof out, 'L', 0, -1},
      {"precision past the limit", sizeof out, 'f', 0, ka::kRdMaxPrecision + 1},
      {"no room for the NUL", 8, 'f', 0, -1},  // "1.500000" is 8 bytes
      {"no room for the width", sizeof out, 'g', 64, -1},
      {"no room at all", 0, 'g', 0, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render_double(out, c.cap, 1.5, c.conv, 0, c.width, c.precision), -1) << c.what;
  }
  // One byte more than the text fits it exactly.
  ASSERT_EQ(render_double(out, 9, 1.5, 'f', 0, 0, -1), 8);
  EXPECT_STREQ(out, "1.500000");
  ASSERT_EQ(render_double(out, 64, 1.5, 'g', 0, 63, -1), 63);
  EXPECT_EQ(strlen(out), 63u);
  // A width below zero is none; the caller has turned a negative '*' into '-'.
  ASSERT_EQ(render_double(out, sizeof out, 1.5, 'f', 0, -12, -1), 8);
  EXPECT_STREQ(out, "1.500000");
}

}  // namespace
