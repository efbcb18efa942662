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

#include "ka/format_parts.h"
#include "ka/handle.h"
#include "ka/render_double.h"
#include "ka/scan.h"

namespace ka {

namespace {

bool parse_int_size(const char* p, size_t n, IntSize* size) {
  if (n == 1) {
    switch (*p) {
      case 'h': *size = IntSize::kShort; return true;
      case 'l': *size = IntSize::kLong; return true;
      case 'q': *size = IntSize::kLongLong; return true;
      case 'j': *size = IntSize::kIntmax; return true;
      case 'z': *size = IntSize::kSize; return true;
      case 't': *size = IntSize::kPtrdiff; return true;
      default: return false;
    }
  }
  if (n == 0) {
    *size = IntSize::kInt;
    return true;
  }
  if (n == 2 && p[0] == p[1] && (p[0] == 'h' || p[0] == 'l')) {
    *size = p[0] == 'h' ? IntSize::kChar : IntSize::kLongLong;
    return true;
  }
  return false;
}

ConvKind kind_of(char type) {
  switch (type) {
    case 'd': case 'i': case 'u': case 'D': case 'U':
      return ConvKind::kDecimal;
    case 'x': case 'X': case 'o': case 'O':
      return ConvKind::kRadix;
    case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
      return ConvKind::kDouble;
    case 'c':
      return ConvKind::kChar;
    case 's': case 'S':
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

// In a text built for the shape check, a number from an argument.
constexpr char kStarMark = '\x01';

// The text vsnprintf reads, as the printf flags and numbers the direct
// renderers take: flags, a width, a precision, the size letters, the
// conversion letter and nothing else.  False for any other shape.
bool read_shape(const char* t, size_t n, Conversion* c, const char** size, size_t* size_len,
                int limit) {
  const char* p = t + 1;
  const char* e = t + n;
  c->flags = 0;
  for (; p < e; ++p) {
    if (*p == '-') c->flags |= kRdLeft;
    else if (*p == '+') c->flags |= kRdPlus;
    else if (*p == ' ') c->flags |= kRdSpace;
    else if (*p == '#') c->flags |= kRdAlt;
    else if (*p == '0') c->flags |= kRdZero;
    else break;
  }
  auto number = [&](int* out) {
    if (p < e && *p == kStarMark) {
      ++p;
      return true;
    }
    int v = 0;
    for (; p < e && *p >= '0' && *p <= '9'; ++p)
      if ((v = v * 10 + (*p - '0')) > limit) return false;
    *out = v;
    return true;
  };
  if (p < e && ((*p >= '0' && *p <= '9') || *p == kStarMark) && !number(&c->width)) return false;
  if (p < e && *p == '.') {
    ++p;
    c->precision = 0;
    if (!number(&c->precision)) return false;
  }
  *size = p;
  while (p < e && strchr("hljztLq", *p)) ++p;
  *size_len = static_cast<size_t>(p - *size);
  return p + 1 == e;
}

// Whether the kind's own renderer takes the shape of c's text (the widths
// from arguments are checked when their values are known).
bool takes_shape(Conversion* c, const char* text, size_t n) {
  const char* size;
  size_t size_len;
  Conversion s = *c;
  s.width = s.precision = -1;
  switch (c->kind) {
    case ConvKind::kDecimal: {
      IntSize sz;
      if (!read_shape(text, n, &s, &size, &size_len, kFastWidthLimit)) return false;
      if (s.flags & ~(kRdLeft | kRdZero)) return false;
      if (memchr(size, 'L', size_len) || !parse_int_size(size, size_len, &sz)) return false;
      c->size = static_cast<uint8_t>(sz);
      break;
    }
    case ConvKind::kRadix: {
      IntSize sz;
      if (!read_shape(text, n, &s, &size, &size_len, kDirectWidthLimit)) return false;
      if (s.flags & (kRdPlus | kRdSpace)) return false;
      if (memchr(size, 'L', size_len) || memchr(size, 'q', size_len) ||
          !parse_int_size(size, size_len, &sz))
        return false;
      c->size = static_cast<uint8_t>(sz);
      break;
    }
    case ConvKind::kDouble:
      if (!read_shape(text, n, &s, &size, &size_len, kDirectWidthLimit) || size_len) return false;
      break;
    case ConvKind::kChar:
      if (!read_shape(text, n, &s, &size, &size_len, kDirectWidthLimit) || size_len) return false;
      if (s.flags & (kRdPlus | kRdSpace | kRdAlt | kRdZero) || s.precision >= 0) return false;
      break;
    default:
      return false;
  }
  c->flags = s.flags;
  if (c->stars == 0) {
    c->width = s.width;
    c->precision = s.precision;
    c->left = s.flags & kRdLeft;
    c->zero = s.flags & kRdZero;
  }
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

const char* compile_simple(const char* p, const char* e, Conversion* c) {
  const char* start = p;
  bool left = false, zero = false;
  int width = -1, precision = -1;
  // Flags, width and precision ('-', digits, '.') all sort before the
  // letters of sizes and types: most conversions skip this part at once.
  if (p < e && *p < 'a') {
    for (; p < e && (*p == '-' || *p == '0'); ++p) {
      if (*p == '-')
        left = true;
      else
        zero = true;
    }
    if (p < e && *p >= '1' && *p <= '9') {
      width = 0;
      for (; p < e && *p >= '0' && *p <= '9'; ++p) {
        width = width * 10 + (*p - '0');
        if (width > kFastWidthLimit) return nullptr;
      }
    }
    if (p < e && *p == '.') {
      precision = 0;
      for (++p; p < e && *p >= '0' && *p <= '9'; ++p) {
        precision = precision * 10 + (*p - '0');
        if (precision > kFastWidthLimit) return nullptr;
      }
    }
  }
  const char* sz = p;
  while (p < e && kSizeChars[static_cast<unsigned char>(*p)]) ++p;
  if (p == e) return nullptr;
  bool sized = p != sz;
  IntSize size;
  if (!parse_int_size(sz, static_cast<size_t>(p - sz), &size)) return nullptr;
  char type = *p;
  if (type == 's') {
    if (sized) return nullptr;
  } else if (type != 'd' && type != 'i' && type != 'u') {
    return nullptr;
  }
  c->kind = type == 's' ? ConvKind::kString : ConvKind::kDecimal;
  constexpr ArgKind kArgs[] = {ArgKind::kInt,      ArgKind::kInt,    ArgKind::kInt,
                               ArgKind::kLong,     ArgKind::kLongLong, ArgKind::kIntmax,
                               ArgKind::kSize,     ArgKind::kPtrdiff};
  c->arg = type == 's' ? ArgKind::kPointer : kArgs[static_cast<int>(size)];
  c->type = type;
  c->size = static_cast<uint8_t>(size);
  c->flags = static_cast<uint8_t>((left ? kRdLeft : 0) | (zero ? kRdZero : 0));
  c->left = left;
  c->zero = zero;
  c->simple = true;
  c->direct = true;
  c->source = static_cast<uint8_t>(Source::kUtf8);
  c->lead_stars = 0;
  c->stars = 0;
  c->star_slots = 0;
  c->width = width;
  c->precision = precision;
  c->max_width = -1;
  c->spec = start;
  c->spec_len = static_cast<uint16_t>(p + 1 - start);
  c->verbatim = true;
  return p + 1;
}

namespace {

// Compiles the conversion at p (just after the '%') up to e into c; the
// character after it, or the fault that ends the format (kText: none).
const char* compile_conversion(const char* p, const char* e, Conversion* c, Piece::Kind* fault,
                               unsigned* fault_stars) {
  *fault = Piece::kText;
  if (const char* next = compile_simple(p, e, c)) return next;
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
      case 'l': ++lcount; break;
      case 'h': hflag = true; break;
      case 'j': j = true; break;
      case 't': t = true; break;
      case 'z': z = true; break;
      case 'q': q = true; break;
      case 'L': big_l = true; break;
      case '.':
        if (++pos > 2) return fail(Piece::kTooManyDots);
        if (pos == 2) verbatim = false;
        in_number = false;
        if (*number[pos] < 0) *number[pos] = 0;
        break;
      case '-':
        k.left = true;
        break;
      case '*':
        if (stars == kMaxStars) return fail(Piece::kUnsupported);
        slots |= static_cast<uint32_t>(pos) << (kStarBits * stars);
        star_at[pos] = static_cast<int>(stars++);
        *number[pos] = 0;
        verbatim = false;
        break;
      default:
        if (ch >= '0' && ch <= '9') {
          if (ch == '0' && pos == 0 && !in_number && k.width < 0) {
            k.zero = true;
            break;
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
          in_number = true;
          // A run of digits stops growing at the largest int.
          int d = ch - '0';
          int& n = *number[pos];
          n = n > (INT_MAX - d) / 10 ? INT_MAX : n * 10 + d;
        } else {
          in_number = false;  // the next digits start a number of their own
          if (ch == '#') k.flags |= kRdAlt;
          if (ch == '+') k.flags |= kRdPlus;
          if (ch == ' ') k.flags |= kRdSpace;
        }
        break;
    }
  }
  if (p == e) return fail(Piece::kNoLetter);
  k.type = *p++;
  if (k.type == 'D' || k.type == 'O' || k.type == 'U') {
    ++lcount;
    verbatim = false;
  }
  k.kind = kind_of(k.type);
  k.arg = arg_of(k.type, lcount, j, z, t, q, big_l);
  bool wide = k.type == 'S' || lcount > 0;
  k.source = static_cast<uint8_t>(wide ? Source::kWide : hflag ? Source::kLocale : Source::kUtf8);
  k.lead_stars = static_cast<uint8_t>(lead);
  k.stars = static_cast<uint8_t>(stars);
  k.star_slots = slots;
  k.spec_len = static_cast<uint16_t>(p - k.spec);
  k.verbatim = verbatim && p - k.spec < UINT16_MAX;
  if (p - k.spec >= UINT16_MAX) return fail(Piece::kUnsupported);
  // Whether the kind's renderer takes it: from the text vsnprintf would
  // read, each width from an argument standing as one mark.
  char text[64];
  size_t n = printf_text(k, nullptr, false, text, sizeof text);
  if (k.kind != ConvKind::kString && k.kind != ConvKind::kErrno && n < sizeof text) {
    k.direct = takes_shape(&k, text, n);
  }
  return p;
}

}  // namespace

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
      if (!star_values) {
        put(kStarMark);
        ++star;
        continue;
      }
      int v = star_values[star++];
      if (pos == 0 && v < 0) {
        left = true;
        v = static_cast<int>(0u - static_cast<unsigned>(v));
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

void compile_format(const char* text, size_t len, size_t from, Program* prog) {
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
    cp = compile_conversion(cp + 1, ep, &prog->conv[prog->conv_count], &fault, &stars);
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
