// Decimal digits of integers, written straight into a buffer: the digit
// count, the pairs table, the argument of an integer conversion as
// vsnprintf reads it, and the bare decimal ("%d", "%llu", no width or
// precision) that the common element and member write in their one
// reservation.
#ifndef KA_DIGITS_H
#define KA_DIGITS_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/types.h>

#include "ka/compile.h"
#include "ka/format_parts.h"

namespace ka {

inline constexpr uint64_t kPowersOf10[20] = {1ULL,
                                             10ULL,
                                             100ULL,
                                             1000ULL,
                                             10000ULL,
                                             100000ULL,
                                             1000000ULL,
                                             10000000ULL,
                                             100000000ULL,
                                             1000000000ULL,
                                             10000000000ULL,
                                             100000000000ULL,
                                             1000000000000ULL,
                                             10000000000000ULL,
                                             100000000000000ULL,
                                             1000000000000000ULL,
                                             10000000000000000ULL,
                                             100000000000000000ULL,
                                             1000000000000000000ULL,
                                             10000000000000000000ULL};

inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

static_assert(sizeof(uintmax_t) == sizeof(uint64_t));

// Decimal digits of v > 0: from its bit length (log10(2) ~ 1233/4096),
// corrected by one comparison.
inline int digit_count(uint64_t v) {
  int bits = 64 - __builtin_clzll(v);
  int n = (bits * 1233) >> 12;
  return n + (v >= kPowersOf10[n] ? 1 : 0);
}

// Writes the digits of v backwards, ending at end, two at a time.
inline void put_digits(char* end, uintmax_t v) {
  char* d = end;
  // Eight digits at a time in 32-bit arithmetic.
  while (v >= 100000000) {
    uint32_t low = static_cast<uint32_t>(v % 100000000);
    v /= 100000000;
    // Two independent halves of four digits.
    uint32_t hi4 = low / 10000, lo4 = low % 10000;
    d -= 8;
    memcpy(d, kDigitPairs + (hi4 / 100) * 2, 2);
    memcpy(d + 2, kDigitPairs + (hi4 % 100) * 2, 2);
    memcpy(d + 4, kDigitPairs + (lo4 / 100) * 2, 2);
    memcpy(d + 6, kDigitPairs + (lo4 % 100) * 2, 2);
  }
  uint32_t top = static_cast<uint32_t>(v);
  while (top >= 100) {
    unsigned pair = (top % 100) * 2;
    top /= 100;
    d -= 2;
    memcpy(d, kDigitPairs + pair, 2);
  }
  if (top >= 10) {
    d -= 2;
    memcpy(d, kDigitPairs + top * 2, 2);
  } else {
    *--d = static_cast<char>('0' + top);
  }
}

// The argument of an integer conversion, as vsnprintf reads it: its
// magnitude, and whether it is negative.
inline uintmax_t take_integer(va_list& ap, IntSize size, bool is_signed, bool* negative) {
  intmax_t sv = 0;
  uintmax_t uv = 0;
  switch (size) {
    case IntSize::kInt:
      if (is_signed)
        sv = va_arg(ap, int);
      else
        uv = va_arg(ap, unsigned);
      break;
    case IntSize::kChar:
      if (is_signed)
        sv = static_cast<signed char>(va_arg(ap, int));
      else
        uv = static_cast<unsigned char>(va_arg(ap, unsigned));
      break;
    case IntSize::kShort:
      if (is_signed)
        sv = static_cast<short>(va_arg(ap, int));
      else
        uv = static_cast<unsigned short>(va_arg(ap, unsigned));
      break;
    case IntSize::kLong:
      if (is_signed)
        sv = va_arg(ap, long);
      else
        uv = va_arg(ap, unsigned long);
      break;
    case IntSize::kLongLong:
      if (is_signed)
        sv = va_arg(ap, long long);
      else
        uv = va_arg(ap, unsigned long long);
      break;
    case IntSize::kIntmax:
      if (is_signed)
        sv = va_arg(ap, intmax_t);
      else
        uv = va_arg(ap, uintmax_t);
      break;
    case IntSize::kSize:
      if (is_signed)
        sv = static_cast<ssize_t>(va_arg(ap, size_t));
      else
        uv = va_arg(ap, size_t);
      break;
    case IntSize::kPtrdiff:
      if (is_signed)
        sv = va_arg(ap, ptrdiff_t);
      else
        uv = static_cast<size_t>(va_arg(ap, ptrdiff_t));
      break;
  }
  *negative = is_signed && sv < 0;
  if (!is_signed) return uv;
  return *negative ? 0 - static_cast<uintmax_t>(sv) : static_cast<uintmax_t>(sv);
}

// The most a bare decimal writes: a sign and twenty digits.
inline constexpr size_t kBareDecimalRoom = 21;

// A common conversion that is a decimal without a width or a precision:
// its sign and digits are all it writes (nothing to pad, trim or escape).
inline bool bare_decimal(const Conversion& c) {
  return c.simple && c.kind == ConvKind::kDecimal && c.width < 0 && c.precision < 0;
}

// Reads the argument of the bare decimal c from ap and writes it at o,
// which has kBareDecimalRoom bytes; the end of what was written.
inline char* put_bare_decimal(char* o, va_list& ap, const Conversion& c) {
  bool negative;
  uintmax_t v = take_integer(ap, static_cast<IntSize>(c.size), c.type != 'u' && c.type != 'U',
                             &negative);
  int nd = v ? digit_count(v) : 1;
  if (negative) *o++ = '-';
  put_digits(o + nd, v);
  return o + nd;
}

}  // namespace ka

#endif  // KA_DIGITS_H
