// The value engine: renders a compiled field format with the handle's
// arguments, one renderer per conversion kind (integers, doubles, strings,
// characters, %m, the rest through vformat_into), and gettext plural forms.
#include <langinfo.h>
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <wchar.h>

#include "ka/value.h"
#include "ka/compile.h"
#include "ka/fields.h"
#include "ka/format_parts.h"
#include "ka/handle.h"
#include "ka/handle_calls.h"
#include "ka/plan.h"
#include "ka/render_double.h"
#include "ka/scan.h"
#include "ka/text.h"

namespace ka {

namespace {

bool output_on(const Handle* h, uint32_t flags) {
  if (flags & KA_FF_NO_OUTPUT) return false;
  if ((flags & KA_FF_ENCODE_ONLY) && !h->writer->encodes) return false;
  if ((flags & KA_FF_DISPLAY_ONLY) && !h->writer->is_display) return false;
  return true;
}

int star_argument(Handle* h) {
  if (h->flags & KA_FLAG_NO_VA_ARG) return 0;
  return va_arg(h->args, int);
}

// Moves the argument list past the value of a conversion its renderer did
// not read.
void skip_argument(Handle* h, ArgKind arg) {
  if (h->flags & KA_FLAG_NO_VA_ARG) return;
  switch (arg) {
    case ArgKind::kNone: break;
    case ArgKind::kInt: (void)va_arg(h->args, int); break;
    case ArgKind::kLong: (void)va_arg(h->args, long); break;
    case ArgKind::kLongLong: (void)va_arg(h->args, long long); break;
    case ArgKind::kIntmax: (void)va_arg(h->args, intmax_t); break;
    case ArgKind::kSize: (void)va_arg(h->args, size_t); break;
    case ArgKind::kPtrdiff: (void)va_arg(h->args, ptrdiff_t); break;
    case ArgKind::kDouble: (void)va_arg(h->args, double); break;
    case ArgKind::kLongDouble: (void)va_arg(h->args, long double); break;
    case ArgKind::kWint: (void)va_arg(h->args, wint_t); break;
    case ArgKind::kPointer: (void)va_arg(h->args, void*); break;
  }
}

// What a printed conversion at START of B still needs: trimmed where asked,
// escaped for the style; its columns.
int finish_printed(Handle* h, Buffer& b, size_t start, uint32_t flags) {
  if ((flags & KA_FF_TRIM_WS) && h->writer->encodes) trim_spaces(b, start);
  int cols = display_width(b.base + start, b.len() - start);
  escape_tail(h, b, start, flags);
  return cols;
}

// Appends TEXT, cut at a NUL as printed text is; the columns, -1 when the
// buffer cannot grow.
int append_printed(Handle* h, Buffer& b, const char* text, size_t n, uint32_t flags) {
  size_t start = b.len();
  if (!b.append(text, strnlen(text, n))) return -1;
  return finish_printed(h, b, start, flags);
}

// Appends TEXT that no style escapes and whose bytes are one column each
// (digits, signs, '.', exponents, hexadecimal, spaces: printed numbers);
// the columns, -1 when the buffer cannot grow.
int append_plain(Handle* h, Buffer& b, const char* text, size_t n, uint32_t flags) {
  size_t start = b.len();
  if (!b.append(text, n)) return -1;
  if ((flags & KA_FF_TRIM_WS) && h->writer->encodes) trim_spaces(b, start);
  return static_cast<int>(b.len() - start);
}

// The printf width of c: 0 when none.
int printf_width(const Conversion& c) { return c.width > 0 ? c.width : 0; }

// The decimal point is ".": render_double writes for no other locale.
bool point_is_dot() {
  const char* point = nl_langinfo(RADIXCHAR);
  return point[0] == '.' && point[1] == '\0';
}

}  // namespace

int render_double_at(Handle* h, char* o, size_t room, const Conversion& c) {
  if (c.arg != ArgKind::kDouble || !point_is_dot()) return -1;
  va_list copy;
  va_copy(copy, h->args);
  double v = va_arg(copy, double);
  va_end(copy);
  int n = render_double(o, room, v, c.type, c.flags, printf_width(c), c.precision);
  if (n >= 0) (void)va_arg(h->args, double);
  return n;
}

namespace {

// A double written by render_double, the same bytes as vsnprintf; false
// when it does not take it (a numeric locale whose decimal point is not
// ".", a precision past its reach), and nothing is consumed.  Else its
// argument is consumed.
bool print_double(Handle* h, Buffer& b, const Conversion& c, int* cols, uint32_t flags) {
  // Straight into the buffer when it has the room already, else through
  // text of the same size.
  if (b.base && b.size - b.len() >= kDoubleRoom) {
    size_t start = b.len();
    int n = render_double_at(h, b.cur, kDoubleRoom, c);
    if (n < 0) return false;
    b.cur += n;
    if ((flags & KA_FF_TRIM_WS) && h->writer->encodes) trim_spaces(b, start);
    *cols = static_cast<int>(b.len() - start);
    return true;
  }
  char text[kDoubleRoom];
  int n = render_double_at(h, text, sizeof text, c);
  if (n < 0) return false;
  *cols = append_plain(h, b, text, static_cast<size_t>(n), flags);
  return true;
}

// A character ("%-3c"), the same bytes as vsnprintf; nothing is consumed.
int print_char(Handle* h, Buffer& b, const Conversion& c, uint32_t flags) {
  va_list copy;
  va_copy(copy, h->args);
  char ch = static_cast<char>(va_arg(copy, int));
  va_end(copy);
  size_t width = static_cast<size_t>(printf_width(c));
  char text[kDirectWidthLimit + 1];
  size_t pad = width > 1 ? width - 1 : 0;
  memset(text, ' ', pad + 1);
  size_t n = c.left ? 0 : pad;
  text[n++] = ch;
  if (c.left) n += pad;
  return append_printed(h, b, text, n, flags);
}

// A hexadecimal or octal conversion ("%#08lx"), the same bytes as
// vsnprintf; nothing is consumed.
// The text of a hexadecimal or octal conversion of v at text, which has
// kRadixRoom bytes; its length.
size_t radix_text(char* text, const Conversion& c, unsigned long long v) {
  bool alt = c.flags & kRdAlt;
  char type = c.type == 'O' ? 'o' : c.type;
  size_t width = static_cast<size_t>(printf_width(c));
  size_t n = 0;
  const char* digits = type == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  unsigned shift = type == 'o' ? 3 : 4;  // bits a digit
  unsigned long long mask = (1u << shift) - 1;
  char rev[32];
  size_t nd = 0;
  for (unsigned long long x = v; x != 0; x >>= shift) rev[nd++] = digits[x & mask];
  // The digits to write: at least the precision (one when none is given);
  // a zero value's digit comes from that padding.
  size_t want = c.precision < 0 ? 1 : static_cast<size_t>(c.precision);
  size_t body = nd > want ? nd : want;
  if (v == 0 && c.precision == 0) body = 0;
  // '#' in octal: the first digit is a 0.
  if (alt && type == 'o' && (body == 0 || (body == nd && v != 0))) body += 1;
  const char* prefix = alt && type != 'o' && v != 0 ? (type == 'X' ? "0X" : "0x") : "";
  size_t plen = strlen(prefix);
  size_t pad = width > plen + body ? width - plen - body : 0;
  bool zeros = c.zero && !c.left && c.precision < 0;
  if (!c.left && !zeros) {
    memset(text, ' ', pad);
    n = pad;
  }
  memcpy(text + n, prefix, plen);
  n += plen;
  if (zeros) {
    memset(text + n, '0', pad);
    n += pad;
  }
  memset(text + n, '0', body - nd);
  n += body - nd;
  while (nd) text[n++] = rev[--nd];
  if (c.left) {
    memset(text + n, ' ', pad);
    n += pad;
  }
  return n;
}

// The argument of a hexadecimal or octal conversion; nothing is consumed.
unsigned long long peek_radix(Handle* h, const Conversion& c) {
  va_list copy;
  va_copy(copy, h->args);
  bool negative;
  unsigned long long v = read_integer(copy, static_cast<IntSize>(c.size), false, &negative);
  va_end(copy);
  return v;
}

int print_radix(Handle* h, Buffer& b, const Conversion& c, uint32_t flags) {
  char text[kRadixRoom];
  size_t n = radix_text(text, c, peek_radix(h, c));
  return append_plain(h, b, text, n, flags);
}

}  // namespace

static_assert(kRadixRoom >= 2 * kDirectWidthLimit + 40, "the room radix_text writes into");

int render_other_at(Handle* h, char* o, const Conversion& c) {
  if (c.kind == ConvKind::kRadix) {
    size_t n = radix_text(o, c, peek_radix(h, c));
    skip_argument(h, c.arg);
    return static_cast<int>(n);
  }
  // A character no style escapes, one column wide.
  va_list copy;
  va_copy(copy, h->args);
  unsigned char ch = static_cast<unsigned char>(va_arg(copy, int));
  va_end(copy);
  if (ch < 0x20 || ch >= 0x7f || StringStops::table[ch]) return -1;
  size_t width = static_cast<size_t>(printf_width(c));
  size_t pad = width > 1 ? width - 1 : 0;
  memset(o, ' ', pad + 1);
  o[c.left ? 0 : pad] = static_cast<char>(ch);
  skip_argument(h, c.arg);
  return static_cast<int>(pad + 1);
}

namespace {

// Renders c through the formatter or vsnprintf, from the text built for it;
// nothing is consumed.
int print_through_printf(Handle* h, Buffer& b, const Conversion& c, const int* stars,
                         uint32_t flags) {
  Buffer& work = h->fmt;
  work.clear();
  bool no_va_arg = h->flags & KA_FLAG_NO_VA_ARG;
  size_t need = c.verbatim ? c.spec_len + 2u : printf_text(c, stars, no_va_arg, nullptr, 0) + 1;
  if (!work.has_room(need)) return -1;
  if (c.verbatim) {
    work.cur[0] = '%';
    memcpy(work.cur + 1, c.spec, c.spec_len);
    work.cur[c.spec_len + 1] = '\0';
  } else {
    printf_text(c, stars, no_va_arg, work.cur, need);
  }
  size_t start = b.len();
  int rc = vformat_into(b, work.cur, h->args, h, h->formatter);
  if (rc == -1) return 0;
  if (rc < 0) return -1;
  // Text ends at a NUL: "%c" of 0 would otherwise put one inside the
  // output, and the writer would lose everything after it.
  b.truncate(start + strnlen(b.base + start, static_cast<size_t>(rc)));
  return finish_printed(h, b, start, flags);
}

// The numbers of c for this use: its widths from the arguments read (a
// negative width is a '-' flag) and, for a direct kind, whether the values
// keep it within its renderer's reach.
void read_stars(Handle* h, Conversion& c, int* values) {
  for (unsigned i = 0; i < c.lead_stars; ++i) star_argument(h);
  bool in_reach = c.direct && !(h->flags & KA_FLAG_NO_VA_ARG);
  int limit = c.kind == ConvKind::kDecimal ? kFastWidthLimit : kDirectWidthLimit;
  for (unsigned i = 0; i < c.stars; ++i) {
    int v = values[i] = star_argument(h);
    unsigned slot = (c.star_slots >> (3 * i)) & 7;
    if ((slot == 0 || slot == 4) && v < 0) {
      c.left = true;
      c.flags |= kRdLeft;
      v = static_cast<int>(0u - static_cast<unsigned>(v));
    }
    if (slot == 0)
      c.width = v;
    else if (slot == 1)
      c.precision = v < 0 ? -1 : v;  // a negative precision is none
    else if (slot == 2)
      c.max_width = v;
    // (A star of the third number stands in no text.)
    if ((slot == 0 && v < 0) || (slot < 2 && v > limit)) in_reach = false;
  }
  c.direct = in_reach;
}

// A common conversion on a handle without a formatter.
inline int render_common(Handle* h, Buffer& b, const Conversion& c, bool out, uint32_t flags) {
  if (c.kind == ConvKind::kString) return format_string(h, b, c, out, flags);
  if (out) return render_decimal(h, b, c, flags);
  skip_decimal(h, c);
  return 0;
}

}  // namespace

int render_conversion(Handle* h, Buffer& b, const Conversion& conv, bool out, uint32_t flags) {
  // The common forms, first.
  if (__builtin_expect(conv.simple && !h->formatter, 1))
    return render_common(h, b, conv, out, flags);
  const Conversion* cp = &conv;
  Conversion widened;
  int stars[16];
  if (conv.stars | conv.lead_stars) {
    widened = conv;
    read_stars(h, widened, stars);
    cp = &widened;
  }
  const Conversion& c = *cp;
  if (h->formatter) {
    int r = out ? print_through_printf(h, b, c, stars, flags) : 0;
    skip_argument(h, c.arg);
    return r;
  }
  int r;
  switch (c.kind) {
    case ConvKind::kString:
    case ConvKind::kErrno:
      return format_string(h, b, c, out, flags);
    case ConvKind::kDecimal:
      if (!out) {
        skip_decimal(h, c);
        return 0;
      }
      if (c.direct) return render_decimal(h, b, c, flags);
      break;
    case ConvKind::kRadix:
    case ConvKind::kChar:
    case ConvKind::kDouble:
      if (!out || !c.direct || (h->flags & KA_FLAG_NO_VA_ARG)) break;
      if (c.kind == ConvKind::kDouble) {
        if (!print_double(h, b, c, &r, flags)) break;
        return r;
      }
      r = c.kind == ConvKind::kRadix ? print_radix(h, b, c, flags) : print_char(h, b, c, flags);
      skip_argument(h, c.arg);
      return r;
    case ConvKind::kPrintf:
      break;
  }
  r = out ? print_through_printf(h, b, c, stars, flags) : 0;
  skip_argument(h, c.arg);
  return r;
}

namespace {

// Column counts stop at INT_MAX rather than wrap.
inline int add_saturated(int a, int b) { return b > INT_MAX - a ? INT_MAX : a + b; }

// Renders the pieces of prog; false when rendering stops (*rc: 0 for a
// fault that ends the format, -1 for a fatal one).
bool render_pieces(Handle* h, Buffer& b, const Program& prog, bool out, uint32_t flags,
                   int* cols, int* rc) {
  for (unsigned i = 0; i < prog.count; ++i) {
    const Piece& pc = prog.piece[i];
    switch (pc.kind) {
      case Piece::kText:
        if (out) {
          append_escaped(h, b, pc.text, pc.len, flags);
          *cols = add_saturated(*cols, display_width(pc.text, pc.len));
        }
        break;
      case Piece::kConversion: {
        int r = render_conversion(h, b, prog.conv[pc.conv], out, flags);
        if (r < 0) {
          *rc = -1;
          return false;
        }
        *cols = add_saturated(*cols, r);
        break;
      }
      default:
        for (unsigned k = 0; k < pc.stars; ++k) star_argument(h);
        if (pc.kind == Piece::kNoLetter) {
          failure(h, "field format missing format character: %s",
                  printable(prog.text, prog.len).text);
          *rc = 0;
        } else if (pc.kind == Piece::kUnsupported) {
          failure(h, "unsupported format: '%s'", printable(prog.text, prog.len).text);
          *rc = -1;
        } else {
          failure(h, "Too many dots in format: '%s'", printable(prog.text, prog.len).text);
          *rc = -1;
        }
        return false;
    }
  }
  return true;
}

}  // namespace

int format_value(Handle* h, Buffer* dest, const char* fmt, size_t len, uint32_t flags) {
  Buffer& b = dest ? *dest : h->data;
  bool out = output_on(h, flags);
  size_t start = b.len();
  int cols = 0;
  if (flags & kFieldLiteral) {
    if (out) {
      append_escaped(h, b, fmt, len, flags);
      if (&b == &h->data) add_columns(h, display_width(fmt, len));
    }
    return 0;
  }
  const FormatPlan* plan = plan_for(h, fmt, len);
  int rc = 0;
  const char* tried = fmt;  // (a first conversion that is not a common one)
  Conversion one;
  if (plan && plan->simple && !h->formatter) {
    // One common conversion and nothing else: the first branch.
    if ((cols = render_common(h, b, plan->conv, out, flags)) < 0) return -1;
  } else if (plan && plan->simple) {
    if ((cols = render_conversion(h, b, plan->conv, out, flags)) < 0) return -1;
  } else if (plan && plan->programs) {
    for (unsigned i = 0; i < plan->programs; ++i) {
      if (!render_pieces(h, b, plan->program[i], out, flags, &cols, &rc)) {
        if (rc < 0) return -1;
        break;
      }
    }
  } else if (len >= 2 && fmt[0] == '%' && !plan && !h->formatter &&
             (tried = compile_simple(fmt + 1, fmt + len, &one)) == fmt + len) {
    // The same, compiled here for this one use.
    if ((cols = render_common(h, b, one, out, flags)) < 0) return -1;
  } else if (!tried && len >= 2 && fmt[1] != '%' &&
             compile_other(fmt + 1, fmt + len, &one) == fmt + len) {
    // One conversion of another form, compiled here for this one use.
    if ((cols = render_conversion(h, b, one, out, flags)) < 0) return -1;
  } else if (len == 0 || (!memchr(fmt, '%', len) && !memchr(fmt, '\\', len))) {
    // Text without a conversion or an escape: one literal run.
    if (out) {
      append_escaped(h, b, fmt, len, flags);
      cols = display_width(fmt, len);
    }
  } else {
    // Compiled here, a part at a time, for this one use.
    Program prog;
    for (size_t at = 0; at < len;) {
      compile_format(fmt, len, at, &prog, tried ? nullptr : fmt);
      if (!render_pieces(h, b, prog, out, flags, &cols, &rc)) {
        if (rc < 0) return -1;
        break;
      }
      at = prog.end;
    }
  }
  if (!out) return 0;
  if (flags & (KA_FF_GT_FIELD | KA_FF_GT_PLURAL)) {
    apply_gettext(h, b, start, flags, fmt);
    cols = display_width(b.base + start, b.len() - start);
  }
  if (&b == &h->data) add_columns(h, cols);
  return 0;
}

void apply_gettext(Handle* h, Buffer& b, size_t start, uint32_t flags, const char* label) {
  if (!(flags & KA_FF_GT_PLURAL)) return;  // no translation is performed
  char* s = b.base + start;
  size_t n = b.len() - start;
  char* comma = n != 0 ? static_cast<char*>(memchr(s, ',', n)) : nullptr;
  if (!comma) {
    failure(h, "no comma in plural gettext field: '%s'", printable(label).text);
    return;
  }
  if (comma == s) {
    failure(h, "nothing before comma in plural gettext field: '%s'", printable(label).text);
    return;
  }
  if (comma + 1 == s + n) {
    failure(h, "nothing after comma in plural gettext field: '%s'", printable(label).text);
    return;
  }
  // The last number written before this field decides.
  const Buffer& d = h->data;
  size_t end = &b == &h->data ? start : d.len();
  size_t i = end;
  while (i > 0 && !(d.base[i - 1] >= '0' && d.base[i - 1] <= '9')) --i;
  size_t digits_end = i;
  while (i > 0 && d.base[i - 1] >= '0' && d.base[i - 1] <= '9') --i;
  bool one = digits_end - i == 1 && d.base[i] == '1';
  if (digits_end > i) {
    // Leading zeros do not change the value.
    size_t k = i;
    while (k + 1 < digits_end && d.base[k] == '0') ++k;
    one = digits_end - k == 1 && d.base[k] == '1';
  }
  if (one) {
    b.cur = comma;
  } else {
    size_t pl = static_cast<size_t>(s + n - comma - 1);
    memmove(s, comma + 1, pl);
    b.cur = s + pl;
  }
}

}  // namespace ka
