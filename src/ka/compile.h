// A field format compiled (compile.cc): its conversions, its pieces and
// the program that holds them.  The compiler's calls are in format_parts.h.
#ifndef KA_COMPILE_H
#define KA_COMPILE_H

#include <stdint.h>

namespace ka {

// A printf conversion of a field format as it is compiled (compile.cc):
// what renders it, its flags, numbers and argument, decided once.
enum class ConvKind : uint8_t {
  kDecimal,  // d i u (and D U)
  kRadix,    // x X o (and O)
  kDouble,   // f F e E g G a A
  kChar,     // c
  kString,   // s S
  kErrno,    // m
  kPrintf,   // the others (C p): vsnprintf
};

// How the argument of a conversion is passed, for moving past it.
enum class ArgKind : uint8_t {
  kNone,
  kInt,
  kLong,
  kLongLong,
  kIntmax,
  kSize,
  kPtrdiff,
  kDouble,
  kLongDouble,
  kWint,
  kPointer,
};

struct Conversion {
  ConvKind kind;
  ArgKind arg;
  char type;      // the letter as written
  uint8_t size;   // an integer's size (IntSize, conversions.cc)
  uint8_t flags;  // the printf flags, kRd* bits (render_double.h)
  bool left, zero;
  // "%d", "%i", "%u" or "%s" with the flags "-" and "0", a width, a
  // precision and (not for "%s") one size prefix.
  bool simple;
  // Its text is one the kind's own renderer writes as vsnprintf would
  // (sizes and flags it knows, numbers in their places), once widths from
  // the arguments are known.
  bool direct;
  uint8_t source;     // strings: Source (format_parts.h)
  uint8_t lead_stars;  // "*" inside "@...@", read and dropped
  uint8_t stars;       // widths from the arguments, in order
  uint32_t star_slots;  // three bits a star: which number it gives (compile.cc)
  int width, precision, max_width;  // -1 when none
  // The text vsnprintf reads is '%' and spec[0..spec_len) as it stands
  // (verbatim), or built from it (widths from the arguments, the third
  // number, "D", "O" and "U").
  const char* spec;
  uint16_t spec_len;
  bool verbatim;
};

// A field format compiled: literal runs and conversions in order, and what
// rendering does where the format is at fault.  A program holds at most
// kPieces pieces; a longer format is compiled and rendered a part at a time.
inline constexpr unsigned kPieces = 4;

struct Piece {
  enum Kind : uint8_t { kText, kConversion, kUnsupported, kTooManyDots, kNoLetter };
  Kind kind;
  uint16_t conv;   // kConversion: index into Program::conv
  unsigned stars;  // faults: widths from the arguments read before it
  const char* text;  // kText
  unsigned len;
};

struct Program {
  const char* text;  // the format
  unsigned len;
  unsigned end;  // where the pieces end; len when they are the whole format
  uint8_t count;
  uint8_t conv_count;
  Piece piece[kPieces];
  Conversion conv[kPieces];
};

}  // namespace ka

#endif  // KA_COMPILE_H
