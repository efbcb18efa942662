// Double conversions from std::to_chars: the digits are correctly rounded
// there as in glibc, so only the printf dressing (sign, "0x", '#', padding,
// the style of %#g) is done here.  %a is rendered from the bits, since
// glibc keeps subnormals unnormalised ("0x0.8p-1022") where to_chars does not.
// The short %f and %g forms (up to nine decimals, values below 2^52 once
// scaled) round the scaled value themselves where that provably gives the
// correctly rounded digits, and write them straight into the output.
#include "ka/render_double.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <charconv>

#include "ka/digits.h"

namespace ka {
namespace {

// Room for %f of the largest double at the largest precision.
constexpr size_t kBodyRoom = 320 + kRdMaxPrecision;

// The exponent of a to_chars scientific rendering [s, e).
int exponent_of(const char* s, const char* e) {
  const char* p = static_cast<const char*>(memchr(s, 'e', static_cast<size_t>(e - s)));
  if (!p) return 0;
  int sign = p[1] == '-' ? -1 : 1;
  int x = 0;
  for (p += 2; p < e; ++p) x = x * 10 + (*p - '0');
  return sign * x;
}

// Inserts '.' after the first digit of [s, *e) unless there is one.
void ensure_point(char* s, char** e, bool after_first) {
  if (memchr(s, '.', static_cast<size_t>(*e - s))) return;
  char* at = after_first ? s + 1 : *e;
  memmove(at + 1, at, static_cast<size_t>(*e - at));
  *at = '.';
  ++*e;
}

// n / 10^p for p <= 9, by a constant divisor each.
uint64_t quotient_by_power_of_10(uint64_t n, int p) {
  switch (p) {
    case 0: return n;
    case 1: return n / 10;
    case 2: return n / 100;
    case 3: return n / 1000;
    case 4: return n / 10000;
    case 5: return n / 100000;
    case 6: return n / 1000000;
    case 7: return n / 10000000;
    case 8: return n / 100000000;
    default: return n / 1000000000;
  }
}

// %f of a finite, non-negative value at a precision of up to 9 digits,
// when the value scaled by 10^prec is below 2^52 and not within its
// rounding error of a half: then the scaled value rounded to an integer is
// the correctly rounded one, and its digits are written, the point put
// between them (the 34 bytes from b on may be written over).  The end of
// the body, or null when the value is left to to_chars (halves among them:
// exact ties round to even there, as glibc does).
char* render_fixed_small(char* b, double a, int prec) {
  static constexpr double kScale[10] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  if (prec > 9) return nullptr;
  double s = a * kScale[prec];  // 10^prec is exact; the product is off by half an ulp at most
  if (!(s < 0x1p52)) return nullptr;
  uint64_t whole = static_cast<uint64_t>(s);  // s >= 0: its floor
  double frac = s - static_cast<double>(whole);  // exact
  if (fabs(frac - 0.5) <= s * 0x1p-52) return nullptr;
  uint64_t n = whole + (frac > 0.5 ? 1 : 0);
  uint64_t ip = quotient_by_power_of_10(n, prec);
  uint64_t fp = n - ip * kPowersOf10[prec];
  int nd = ip ? digit_count(ip) : 1;
  put_digits(b + nd, ip);
  if (prec == 0) return b + nd;
  char* p = b + nd;
  *p++ = '.';
  // The fraction's leading zeros, then its digits over them.
  constexpr uint64_t kZeros = 0x3030303030303030ULL;
  memcpy(p, &kZeros, 8);
  memcpy(p + 8, &kZeros, 8);
  if (fp) put_digits(p + prec, fp);
  return p + prec;
}

// %g of a finite, non-negative value of P significant digits whose
// exponent, rounded, is that of its integer part (1 <= value < 10^P, or
// zero): %f at P - 1 - exponent digits, its trailing zeros dropped.  The
// end of the body, or null when it is left to to_chars (values below one,
// a rounding that carries into a new digit, precisions past %f's reach).
char* render_general_small(char* b, double a, int p) {
  if (!(a < 0x1p52) || (a != 0 && a < 1)) return nullptr;
  int x = a >= 1 ? digit_count(static_cast<uint64_t>(a)) - 1 : 0;
  int d = p - 1 - x;
  if (d < 0) return nullptr;
  char* e = render_fixed_small(b, a, d);
  if (!e) return nullptr;
  const char* point = d ? e - d - 1 : e;
  if (point - b != x + 1) return nullptr;  // rounded up to 10^(x+1)
  if (d) {
    while (e[-1] == '0') --e;
    if (e[-1] == '.') --e;
  }
  return e;
}

// %f %e %g of a finite, non-negative value; the end of the body or null.
char* render_decimal(char* b, char* end, double a, char lower, int prec, bool alt) {
  std::to_chars_result r{};
  if (lower == 'f') {
    if (!alt) {
      if (char* e = render_fixed_small(b, a, prec < 0 ? 6 : prec)) return e;
    }
    r = std::to_chars(b, end, a, std::chars_format::fixed, prec < 0 ? 6 : prec);
    if (r.ec != std::errc()) return nullptr;
    if (alt) ensure_point(b, &r.ptr, false);
    return r.ptr;
  }
  if (lower == 'e') {
    r = std::to_chars(b, end, a, std::chars_format::scientific, prec < 0 ? 6 : prec);
    if (r.ec != std::errc()) return nullptr;
    if (alt) ensure_point(b, &r.ptr, true);
    return r.ptr;
  }
  int p = prec < 0 ? 6 : prec == 0 ? 1 : prec;
  if (!alt) {  // to_chars decides as printf does and drops the zeros itself
    if (char* e = render_general_small(b, a, p)) return e;
    r = std::to_chars(b, end, a, std::chars_format::general, p);
    return r.ec == std::errc() ? r.ptr : nullptr;
  }
  // '#': the zeros stay, so the style is chosen here, from the exponent of
  // the value rounded to P digits.
  r = std::to_chars(b, end, a, std::chars_format::scientific, p - 1);
  if (r.ec != std::errc()) return nullptr;
  int x = exponent_of(b, r.ptr);
  bool fixed = x < p && x >= -4;
  if (fixed) {
    r = std::to_chars(b, end, a, std::chars_format::fixed, p - 1 - x);
    if (r.ec != std::errc()) return nullptr;
  } else if (x == p) {
    // glibc decides the style before rounding: a value just under 10^P that
    // rounds up to it is written as "1.e+P", without the zeros '#' keeps.
    char shortest[32];
    auto s = std::to_chars(shortest, shortest + sizeof shortest, a, std::chars_format::scientific);
    if (exponent_of(shortest, s.ptr) == p - 1) {
      r = std::to_chars(b, end, a, std::chars_format::scientific, 0);
    }
  }
  char* e = r.ptr;
  ensure_point(b, &e, !fixed);
  return e;
}

// %a of a finite, non-negative value, after the "0x".
char* render_hex(char* b, double a, int prec, bool alt) {
  uint64_t bits;
  memcpy(&bits, &a, sizeof bits);
  int biased = static_cast<int>(bits >> 52);
  uint64_t mant = bits & ((uint64_t{1} << 52) - 1);
  unsigned lead = biased == 0 ? 0 : 1;
  int exp = biased == 0 ? (mant == 0 ? 0 : -1022) : biased - 1023;
  int digits = 13;
  if (prec < 0) {
    while (digits > 0 && (mant & 0xf) == 0) {
      mant >>= 4;
      --digits;
    }
  } else if (prec < 13) {
    int shift = 4 * (13 - prec);
    uint64_t rem = mant & ((uint64_t{1} << shift) - 1);
    uint64_t half = uint64_t{1} << (shift - 1);
    mant >>= shift;
    uint64_t last = prec == 0 ? lead : mant;
    if (rem > half || (rem == half && (last & 1))) {
      ++mant;
      if (mant >> (4 * prec)) {
        mant = 0;
        ++lead;
      }
    }
    digits = prec;
  }
  static const char kHex[] = "0123456789abcdef";
  char* p = b;
  *p++ = static_cast<char>('0' + lead);
  int zeros = prec > 13 ? prec - 13 : 0;
  if (digits > 0 || zeros > 0 || alt) *p++ = '.';
  for (int i = digits - 1; i >= 0; --i) *p++ = kHex[(mant >> (4 * i)) & 0xf];
  memset(p, '0', static_cast<size_t>(zeros));
  p += zeros;
  *p++ = 'p';
  *p++ = exp < 0 ? '-' : '+';
  unsigned ux = static_cast<unsigned>(exp < 0 ? -exp : exp);
  char tmp[8];
  int n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + ux % 10);
    ux /= 10;
  } while (ux);
  while (n) *p++ = tmp[--n];
  return p;
}

}  // namespace

int render_double(char* out, size_t cap, double v, char conv, int flags, int width, int precision) {
  char lower = static_cast<char>(conv | 0x20);
  if ((lower == 'f' || lower == 'g') && !(flags & kRdAlt) && precision <= 9 && cap >= 64 &&
      isfinite(v)) {
    // The short forms, straight into out.
    char sign = signbit(v) ? '-' : (flags & kRdPlus) ? '+' : (flags & kRdSpace) ? ' ' : 0;
    char* body = out + (sign ? 1 : 0);
    double a = fabs(v);
    char* e = lower == 'f'
                  ? render_fixed_small(body, a, precision < 0 ? 6 : precision)
                  : render_general_small(body, a, precision < 0 ? 6 : precision == 0 ? 1 : precision);
    if (e) {
      if (sign) out[0] = sign;
      size_t len = static_cast<size_t>(e - out);
      size_t w = width > 0 ? static_cast<size_t>(width) : 0;
      if (w <= len) {
        *e = '\0';
        return static_cast<int>(len);
      }
      if (w >= cap) return -1;
      size_t pad = w - len;
      if (flags & kRdLeft) {
        memset(e, ' ', pad);
      } else if (flags & kRdZero) {
        memmove(body + pad, body, static_cast<size_t>(e - body));
        memset(body, '0', pad);
      } else {
        memmove(out + pad, out, len);
        memset(out, ' ', pad);
      }
      out[w] = '\0';
      return static_cast<int>(w);
    }
  }
  bool upper = conv != lower;
  if ((lower != 'f' && lower != 'e' && lower != 'g' && lower != 'a') || precision > kRdMaxPrecision)
    return -1;
  bool alt = flags & kRdAlt;
  char sign = signbit(v) ? '-' : (flags & kRdPlus) ? '+' : (flags & kRdSpace) ? ' ' : 0;
  double a = fabs(v);
  bool finite = isfinite(a);
  const char* prefix = finite && lower == 'a' ? (upper ? "0X" : "0x") : "";
  size_t prefix_len = strlen(prefix);

  char body[kBodyRoom];
  char* end;
  if (!finite) {
    memcpy(body, isnan(a) ? "nan" : "inf", 3);
    end = body + 3;
  } else if (lower == 'a') {
    end = render_hex(body, a, precision, alt);
  } else {
    end = render_decimal(body, body + sizeof body - 1, a, lower, precision, alt);  // room for '#'
    if (!end) return -1;
  }
  size_t body_len = static_cast<size_t>(end - body);
  if (upper) {
    for (char* p = body; p < end; ++p) {
      if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 0x20);
    }
  }

  size_t len = (sign ? 1 : 0) + prefix_len + body_len;
  size_t w = width > 0 ? static_cast<size_t>(width) : 0;
  size_t total = w > len ? w : len;
  if (total >= cap) return -1;
  size_t pad = total - len;
  char* p = out;
  bool zero_pad = (flags & kRdZero) && !(flags & kRdLeft) && finite;
  if (pad && !(flags & kRdLeft) && !zero_pad) {
    memset(p, ' ', pad);
    p += pad;
  }
  if (sign) *p++ = sign;
  memcpy(p, prefix, prefix_len);
  p += prefix_len;
  if (pad && zero_pad) {
    memset(p, '0', pad);
    p += pad;
  }
  memcpy(p, body, body_len);
  p += body_len;
  if (pad && (flags & kRdLeft)) {
    memset(p, ' ', pad);
    p += pad;
  }
  *p = '\0';
  return static_cast<int>(total);
}

}  // namespace ka
