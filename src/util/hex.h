// Hexadecimal digits, the one reading of them the library uses.
#ifndef ZEL_UTIL_HEX_H
#define ZEL_UTIL_HEX_H

namespace zel::util {

// The value of the hexadecimal digit C (either case), or -1.
constexpr int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace zel::util

#endif  // ZEL_UTIL_HEX_H
