// The conversion compiler: a field format becomes a program of literal runs
// and decoded conversions (kind, size, flags, numbers or "from an
// argument", the argument it moves past, whether its kind's renderer writes
// it itself), so that rendering reads no printf text.  Also the text handed
// to vsnprintf for the conversions that go there, built from the kept
// spelling with the widths read from the arguments.
#include <limits.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "ka/compile.h"
#include "ka/format_parts.h"
#include "ka/handle.h"
#include "ka/render_double.h"
#include "ka/scan.h"

namespace ka {

namespace {

ConvKind kind_of(char type) {
  switch (type) {
    case 'd':
    case 'i':
    case 'u':
    case 'D':
    case 'U':
      return ConvKind::kDecimal;
    case 'x':
    case 'X':
    case 'o':
    case 'O':
      return ConvKind::kRadix;
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      return ConvKind::kDouble;
    case 'c':
      return ConvKind::kChar;
    case 's':
    case 'S':
      return ConvKind::kString;
    case 'm':
      return ConvKind::kErrno;
    default:
      return ConvKind::kPrintf;
  }
}

// A star's code in Conversion::star_slots: the number it gives, or that a
// later number replaced it (a first number's star still turns a negative
// value into '-').
constexpr unsigned kStarBits = 3;
constexpr unsigned kMaxStars = 32 / kStarBits;
constexpr unsigned kStarDroppedWidth = 4;
constexpr unsigned kStarDropped = 5;

// Whether the kind's own renderer takes a conversion of this shape (flags,
// numbers and sizes in their places, as the text vsnprintf reads stands),
// and its size; the numbers are checked against the renderer's reach.
bool takes_shape(Conversion* c, const char* sizes, size_t n) {
  IntSize sz = IntSize::kInt;
  switch (c->kind) {
    case ConvKind::kDecimal:
      if (c->flags & ~(kRdLeft | kRdZero)) return false;
      if (memchr(sizes, 'L', n) || !parse_int_size(sizes, n, &sz)) return false;
      break;
    case ConvKind::kRadix:
      if (c->flags & (kRdPlus | kRdSpace)) return false;
      if (memchr(sizes, 'L', n) || memchr(sizes, 'q', n) || !parse_int_size(sizes, n, &sz))
        return false;
      break;
    case ConvKind::kDouble:
      if (n) return false;
      break;
    case ConvKind::kChar:
      if (n || (c->flags & (kRdPlus | kRdSpace | kRdAlt | kRdZero)) || c->precision >= 0)
        return false;
      break;
    default:
      return false;
  }
  int limit = c->kind == ConvKind::kDecimal ? kFastWidthLimit : kDirectWidthLimit;
  if (c->width > limit || c->precision > limit) return false;
  c->size = static_cast<uint8_t>(sz);
  return true;
}

ArgKind arg_of(char type, int lcount, bool j, bool z, bool t, bool q, bool big_l) {
  switch (kind_of(type)) {
    case ConvKind::kDecimal:
    case ConvKind::kRadix:
      if (lcount >= 2 || q) return ArgKind::kLongLong;
      if (j) return ArgKind::kIntmax;
      if (lcount == 1) return ArgKind::kLong;
      if (z) return ArgKind::kSize;
      if (t) return ArgKind::kPtrdiff;
      return ArgKind::kInt;
    case ConvKind::kDouble:
      return big_l ? ArgKind::kLongDouble : ArgKind::kDouble;
    case ConvKind::kChar:
      return lcount ? ArgKind::kWint : ArgKind::kInt;
    case ConvKind::kString:
      return ArgKind::kPointer;
    case ConvKind::kErrno:
      return ArgKind::kNone;
    default:
      return type == 'C' ? ArgKind::kWint : type == 'p' ? ArgKind::kPointer : ArgKind::kNone;
  }
}

}  // namespace

namespace {

// Compiles the conversion at p (just after the '%') up to e into c; the
// character after it, or the fault that ends the format (kText: none).
const char* compile_conversion(const char* p, const char* e, Conversion* c, Piece::Kind* fault,
                               unsigned* fault_stars, bool try_simple) {
  *fault = Piece::kText;
  if (try_simple) {
    if (const char* next = compile_simple(p, e, c)) return next;
  }
  Conversion& k = *c;
  k = {};
  k.width = k.precision = k.max_width = -1;
  unsigned lead = 0;
  if (p < e && *p == '@') {
    const char* q = p + 1;
    while (q < e && *q != '@') lead += *q++ == '*';
    p = q < e ? q + 1 : q;
  }
  unsigned stars = 0;
  auto fail = [&](Piece::Kind why) {
    *fault = why;
    *fault_stars = lead + stars;
    return p;
  };
  if (lead > UINT8_MAX) return fail(Piece::kUnsupported);
  k.spec = p;
  int lcount = 0;
  bool hflag = false, j = false, t = false, z = false, q = false, big_l = false;
  int pos = 0;
  bool in_number = false;
  bool verbatim = true;
  // The shape of the text vsnprintf reads: flags, then a width, then a
  // precision, then sizes, each number one run of digits or one star.
  enum { kFlags, kWidth, kPrecision, kSizes } state = kFlags;
  bool shaped = true;
  bool starred = false;  // the number being read came from a star
  char sizes[3];
  size_t nsizes = 0;
  auto size_char = [&](char ch) {
    if (nsizes == sizeof sizes)
      shaped = false;
    else
      sizes[nsizes++] = ch;
    state = kSizes;
  };
  // Digits that go on with a number a star gave ("%5*3s"): a string's
  // numbers could not be told apart from the star's.
  bool star_in_number = false, digits_on_star = false;
  uint32_t slots = 0;
  int star_at[3] = {-1, -1, -1};  // the last star of each number
  int* number[3] = {&k.width, &k.precision, &k.max_width};
  for (; p < e; ++p) {
    char ch = *p;
    if (is_conversion_char(ch)) break;
    // '$' (a positional argument) would let the C library pick arguments
    // from the list that is consumed here field by field.
    if (ch == 'n' || ch == 'v' || ch == '$') return fail(Piece::kUnsupported);
    switch (ch) {
      case 'l':
        ++lcount;
        size_char(ch);
        break;
      case 'h':
        hflag = true;
        size_char(ch);
        break;
      case 'j':
        j = true;
        size_char(ch);
        break;
      case 't':
        t = true;
        size_char(ch);
        break;
      case 'z':
        z = true;
        size_char(ch);
        break;
      case 'q':
        q = true;
        size_char(ch);
        break;
      case 'L':
        big_l = true;
        size_char(ch);
        break;
      case '.':
        if (++pos > 2) return fail(Piece::kTooManyDots);
        if (pos == 2) verbatim = false;
        if (pos == 1) {
          if (state > kWidth) shaped = false;
          state = kPrecision;
          starred = false;
        }
        in_number = false;
        if (*number[pos] < 0) *number[pos] = 0;
        break;
      case '-':
        k.left = true;
        k.flags |= kRdLeft;
        if (state != kFlags) shaped = false;
        break;
      case '*':
        if (stars == kMaxStars) return fail(Piece::kUnsupported);
        slots |= static_cast<uint32_t>(pos) << (kStarBits * stars);
        star_at[pos] = static_cast<int>(stars++);
        *number[pos] = 0;
        verbatim = false;
        if (pos == 0) {
          if (state != kFlags) shaped = false;
          state = kWidth;
        } else if (pos == 1 && (state != kPrecision || in_number || starred)) {
          shaped = false;
        }
        if (pos < 2) starred = true;
        star_in_number = in_number;
        break;
      default:
        if (ch >= '0' && ch <= '9') {
          if (ch == '0' && pos == 0 && !in_number && k.width < 0) {
            k.zero = true;
            k.flags |= kRdZero;
            if (state != kFlags) shaped = false;
            break;
          }
          if (pos == 0) {
            if (state > kWidth || starred) shaped = false;
            state = kWidth;
          } else if (pos == 1 && (state != kPrecision || starred)) {
            shaped = false;
          }
          if (!in_number) {
            *number[pos] = 0;
            if (star_at[pos] >= 0) {
              // These digits replace what the star gave.
              unsigned shift = kStarBits * static_cast<unsigned>(star_at[pos]);
              slots = (slots & ~(7u << shift)) |
                      ((pos == 0 ? kStarDroppedWidth : kStarDropped) << shift);
              star_at[pos] = -1;
            }
          }
          if (in_number && star_in_number) digits_on_star = true;
          in_number = true;
          // A run of digits stops growing at the largest int.
          int d = ch - '0';
          int& n = *number[pos];
          n = n > (INT_MAX - d) / 10 ? INT_MAX : n * 10 + d;
        } else {
          in_number = false;  // the next digits start a number of their own
          if (ch == '#')
            k.flags |= kRdAlt;
          else if (ch == '+')
            k.flags |= kRdPlus;
          else if (ch == ' ')
            k.flags |= kRdSpace;
          else
            shaped = false;
          if (state != kFlags) shaped = false;
        }
        break;
    }
  }
  if (p == e) return fail(Piece::kNoLetter);
  k.type = *p++;
  if (k.type == 'D' || k.type == 'O' || k.type == 'U') {
    ++lcount;
    size_char('l');
    verbatim = false;
  }
  k.kind = kind_of(k.type);
  if (digits_on_star && (k.kind == ConvKind::kString || k.kind == ConvKind::kErrno))
    return fail(Piece::kUnsupported);
  k.arg = arg_of(k.type, lcount, j, z, t, q, big_l);
  bool wide = k.type == 'S' || lcount > 0;
  k.source = static_cast<uint8_t>(wide ? Source::kWide : hflag ? Source::kLocale : Source::kUtf8);
  k.lead_stars = static_cast<uint8_t>(lead);
  k.stars = static_cast<uint8_t>(stars);
  k.star_slots = slots;
  k.spec_len = static_cast<uint16_t>(p - k.spec);
  k.verbatim = verbatim && p - k.spec < UINT16_MAX;
  if (p - k.spec >= UINT16_MAX) return fail(Piece::kUnsupported);
  k.direct = shaped && takes_shape(&k, sizes, nsizes);
  return p;
}

}  // namespace

const char* compile_other(const char* p, const char* e, Conversion* c) {
  Piece::Kind fault;
  unsigned stars;
  const char* next = compile_conversion(p, e, c, &fault, &stars, false);
  return fault == Piece::kText ? next : nullptr;
}

size_t printf_text(const Conversion& c, const int* star_values, bool no_va_arg, char* out,
                   size_t room) {
  size_t n = 0;
  auto put = [&](char ch) {
    if (n + 1 < room) out[n] = ch;
    ++n;
  };
  put('%');
  const char* p = c.spec;
  const char* e = c.spec + c.spec_len - 1;  // the letter is written below
  int pos = 0;
  bool left = false;
  unsigned star = 0;
  for (; p < e; ++p) {
    char ch = *p;
    if (ch == '.') {
      if (++pos == 1) put('.');
    } else if (ch == '*') {
      if (pos >= 2) {
        ++star;
        continue;
      }
      int v = star_values[star++];
      if (pos == 0 && v < 0) {
        left = true;
        v = static_cast<int>(0u - static_cast<unsigned>(v));
      }
      // A negative precision is taken as none: the '.' goes too.
      if (pos == 1 && v < 0 && !no_va_arg) {
        if (p > c.spec && p[-1] == '.') --n;
        continue;
      }
      if (no_va_arg) {
        put('*');
      } else {
        char num[16];
        int k = snprintf(num, sizeof num, "%s%d", pos == 0 && left ? "-" : "", v);
        for (int i = 0; i < k; ++i) put(num[i]);
      }
    } else if (ch >= '0' && ch <= '9') {
      if (pos < 2) put(ch);
    } else {
      if (ch == '-') left = true;
      put(ch);
    }
  }
  char t = *e;
  if (t == 'D' || t == 'O' || t == 'U') {
    put('l');
    t = static_cast<char>(t - 'A' + 'a');
  }
  put(t);
  if (room) out[n < room ? n : room - 1] = '\0';
  return n;
}

void compile_format(const char* text, size_t len, size_t from, Program* prog,
                    const char* not_simple) {
  prog->text = text;
  prog->len = static_cast<unsigned>(len);
  prog->count = prog->conv_count = 0;
  const char* cp = text + from;
  const char* ep = text + len;
  auto add_text = [&](const char* s, size_t n) {
    Piece& pc = prog->piece[prog->count++];
    pc.kind = Piece::kText;
    pc.text = s;
    pc.len = static_cast<unsigned>(n);
  };
  while (cp < ep && prog->count < kPieces) {
    if (*cp == '%' && cp + 1 < ep && cp[1] == '%') {
      add_text(cp + 1, 1);
      cp += 2;
      continue;
    }
    if (*cp == '\\') {
      if (cp + 1 < ep) add_text(cp + 1, 1);
      cp += cp + 1 < ep ? 2 : 1;
      continue;
    }
    if (*cp != '%') {
      const char* s = cp;
      while (cp < ep && *cp != '%' && *cp != '\\') ++cp;
      add_text(s, static_cast<size_t>(cp - s));
      continue;
    }
    Piece& pc = prog->piece[prog->count++];
    Piece::Kind fault;
    unsigned stars = 0;
    cp = compile_conversion(cp + 1, ep, &prog->conv[prog->conv_count], &fault, &stars,
                            cp != not_simple);
    if (fault != Piece::kText) {
      // Rendering stops here: the rest of the format is not read.
      pc.kind = fault;
      pc.stars = stars;
      cp = ep;
      break;
    }
    pc.kind = Piece::kConversion;
    pc.conv = prog->conv_count++;
  }
  prog->end = static_cast<unsigned>(cp - text);
}

}  // namespace ka
