// Floating-point conversions without the printf machinery.
//
// render_double() writes what snprintf writes for one double conversion
// (%f %F %e %E %g %G %a %A with the flags - + space # 0, a width and a
// precision), byte for byte as glibc does in the "C" numeric locale, from
// the correctly rounded digits of std::to_chars.  Where it cannot promise
// that (a conversion or precision it does not handle, an output larger than
// the room given), it returns -1 and leaves the conversion to snprintf.
#ifndef KA_RENDER_DOUBLE_H
#define KA_RENDER_DOUBLE_H

#include <stddef.h>

namespace ka {

// The printf flags, as bits.
inline constexpr int kRdLeft = 0x01;   // '-'
inline constexpr int kRdPlus = 0x02;   // '+'
inline constexpr int kRdSpace = 0x04;  // ' '
inline constexpr int kRdAlt = 0x08;    // '#'
inline constexpr int kRdZero = 0x10;   // '0'

// The largest precision handled; past it the result is -1.
inline constexpr int kRdMaxPrecision = 120;

// Writes the conversion `conv` of `v` and a terminating NUL into out[cap];
// returns the length (less than cap), or -1 when out is too small or the
// conversion is not one of the above.  `width` 0 or less means none (a
// negative '*' width is the caller's to turn into kRdLeft); `precision` < 0
// means the conversion's default.  REQUIRES: the decimal point of the
// current LC_NUMERIC locale is "." (the caller checks, once); no "'" flag.
int render_double(char* out, size_t cap, double v, char conv, int flags, int width, int precision);

}  // namespace ka

#endif  // KA_RENDER_DOUBLE_H
