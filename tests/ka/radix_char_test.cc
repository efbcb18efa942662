// Hexadecimal, octal and character conversions, which the emitter writes
// without vsnprintf, against snprintf itself: every flag the fast form
// takes, widths, precisions and sizes, over values at the edges of each
// size.  Text style shows a value exactly as its conversion prints it.
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "ka_fixture.h"

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat"

// The template hands v to snprintf with its own type, so the argument matches the size letters of
// the conversion under test.
template <typename T>
std::string Printed(const std::string& conv, T v) {
  char out[1024];
  // n can serve as the length because nothing here comes near 1024 bytes: the longest text is
  // ~0ULL in octal, 22 digits and a leading 0 for '#'.
  int n = snprintf(out, sizeof out, conv.c_str(), v);
  return std::string(out, static_cast<size_t>(n)).c_str();  // up to a NUL
}

template <typename T>
std::string Emitted(katest::Capture& c, const std::string& conv, T v) {
  // A conversion such as "%-5x" becomes the format "{:v/%-5x}". Take must leave the capture empty,
  // since one Capture serves every case.
  ka_emit_h(c.h(), ("{:v/" + conv + "}").c_str(), v);
  return c.Take();
}

#pragma GCC diagnostic pop

TEST(RadixAndChar, SameBytesAsSnprintf) {
  katest::Capture c(KA_STYLE_TEXT, 0);
  const char* kFlags[] = {"", "-", "0", "#", "-#", "#0", "-0"};
  const char* kWidths[] = {"", "1", "5", "12"};
  const char* kPrecisions[] = {"", ".", ".0", ".1", ".3", ".8"};
  const unsigned long long kValues[] = {0,          1,           7,           8,
                                        15,         16,          255,         256,
                                        0x7fff,     0xffff,      0x10000,     0x7fffffffULL,
                                        0xffffffff, 1ULL << 32,  ~0ULL,       0x123456789abcdefULL,
                                        ~0ULL >> 1, 0x8000000000000000ULL};
  int cases = 0;
  for (const char* flags : kFlags) {
    for (const char* width : kWidths) {
      for (const char* precision : kPrecisions) {
        for (char type : {'x', 'X', 'o'}) {
          std::string body = std::string("%") + flags + width + precision;
          for (unsigned long long v : kValues) {
            std::string t(1, type);
            auto check = [&](const std::string& size, auto value) {
              std::string conv = body + size + t;
              EXPECT_EQ(Emitted(c, conv, value), Printed(conv, value)) << conv << " of " << v;
              ++cases;
            };
            // The whole unsigned int is passed, so the emitter has to narrow it itself: 256 under
            // "hh" and 0x10000 under "h" both print as 0.
            check("hh", static_cast<unsigned int>(v));
            check("h", static_cast<unsigned int>(v));
            check("", static_cast<unsigned int>(v));
            check("l", static_cast<unsigned long>(v));
            check("ll", v);
            check("j", static_cast<uintmax_t>(v));
            check("z", static_cast<size_t>(v));
            check("t", static_cast<ptrdiff_t>(v));
          }
        }
      }
    }
  }
  for (const char* flags : {"", "-"}) {
    for (const char* width : kWidths) {
      std::string conv = std::string("%") + flags + width + "c";
      // For 0 in width 5, snprintf writes four blanks and a NUL, and both sides are expected to
      // give just the blanks. With '-' the NUL comes first and the text is empty.
      for (int ch : {int{'a'}, int{' '}, int{'Z'}, int{'~'}, 0}) {
        EXPECT_EQ(Emitted(c, conv, ch), Printed(conv, ch)) << conv << " of " << ch;
        ++cases;
      }
    }
  }
  // The loops make 7 * 4 * 6 * 3 * 18 * 8 = 72576 checks and 40 for %c; the floor catches a table
  // or loop that has become empty.
  EXPECT_GT(cases, 20000);
}

}  // namespace
