// The value engine: renders a field format with the handle's arguments
// (conversions, strings, printf for the rest, gettext plural forms).
#include <errno.h>
#include <langinfo.h>
#include <limits.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <wchar.h>
#include <wctype.h>

#include "ka/format_parts.h"
#include "ka/handle.h"
#include "ka/render_double.h"
#include "ka/scan.h"

namespace ka {

namespace {

bool output_on(const Handle* h, uint32_t flags) {
  if (flags & KA_FF_NO_OUTPUT) return false;
  if ((flags & KA_FF_ENCODE_ONLY) && !h->writer->encodes) return false;
  if ((flags & KA_FF_DISPLAY_ONLY) && !h->writer->is_display) return false;
  return true;
}

}  // namespace

namespace {

int star_argument(Handle* h) {
  if (h->flags & KA_FLAG_NO_VA_ARG) return 0;
  return va_arg(h->args, int);
}

}  // namespace

namespace {

// Moves the argument list past the value of a non-string conversion.
void consume_argument(Handle* h, const Conversion& c) {
  if (h->flags & KA_FLAG_NO_VA_ARG) return;
  switch (c.type) {
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
    case 'D':
    case 'O':
    case 'U':
      if (c.lcount >= 2 || c.q)
        (void)va_arg(h->args, long long);
      else if (c.j)
        (void)va_arg(h->args, intmax_t);
      else if (c.lcount == 1)
        (void)va_arg(h->args, long);
      else if (c.z)
        (void)va_arg(h->args, size_t);
      else if (c.t)
        (void)va_arg(h->args, ptrdiff_t);
      else
        (void)va_arg(h->args, int);
      break;
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      if (c.big_l)
        (void)va_arg(h->args, long double);
      else
        (void)va_arg(h->args, double);
      break;
    case 'c':
      if (c.lcount)
        (void)va_arg(h->args, wint_t);
      else
        (void)va_arg(h->args, int);
      break;
    case 'C':
      (void)va_arg(h->args, wint_t);
      break;
    case 'p':
      (void)va_arg(h->args, void*);
      break;
    case 's':
      if (c.lcount)
        (void)va_arg(h->args, const wchar_t*);
      else
        (void)va_arg(h->args, const char*);
      break;
    case 'S':
      (void)va_arg(h->args, const wchar_t*);
      break;
    default:
      break;
  }
}

}  // namespace

namespace {

// A decimal conversion of the common forms given as the conversion text
// handed to vsnprintf (after widths from the arguments were filled in).
// Returns the columns written, -1 when the text is another form (nothing
// consumed) and -2 when the buffer cannot grow.
int format_decimal(Handle* h, Buffer& b, const char* conv, size_t len, uint32_t flags) {
  if (!fast_paths_on() || h->formatter || len < 2) return -1;
  Simple c;
  const char* e = conv + len;
  if (parse_simple(conv + 1, e, &c) != e || c.type == 's') return -1;
  int r = render_decimal(h, b, c, flags);
  return r < 0 ? -2 : r;
}

}  // namespace

namespace {

// What a printed conversion at START of B still needs: trimmed where asked,
// escaped for the style; its columns.
int finish_printed(Handle* h, Buffer& b, size_t start, uint32_t flags) {
  if ((flags & KA_FF_TRIM_WS) && h->writer->encodes) trim_spaces(b, start);
  int cols = display_width(b.base + start, b.len() - start);
  escape_tail(h, b, start, flags);
  return cols;
}

// A printf conversion as vsnprintf would read it: "%-#08.3lx" (widths
// from the arguments are already numbers in the text).
struct Printed {
  int flags = 0;  // kRd* bits
  int width = 0;
  int precision = -1;
  const char* size = nullptr;  // the length modifier, size_len bytes
  size_t size_len = 0;
  char type = 0;
  bool sized(const char* s) const {
    return size_len == strlen(s) && strncmp(size, s, size_len) == 0;
  }
};

// Reads CONV into *C; false for a form the printers below leave to
// vsnprintf (the ' flag, numbers past a few hundred, anything after the
// conversion letter).
bool read_printed(const char* conv, Printed* c) {
  constexpr int kMaxNumber = 256;  // the printers' buffers hold what this allows
  const char* p = conv + 1;
  for (;; ++p) {
    if (*p == '-') c->flags |= kRdLeft;
    else if (*p == '+') c->flags |= kRdPlus;
    else if (*p == ' ') c->flags |= kRdSpace;
    else if (*p == '#') c->flags |= kRdAlt;
    else if (*p == '0') c->flags |= kRdZero;
    else break;
  }
  for (; *p >= '0' && *p <= '9'; ++p)
    if ((c->width = c->width * 10 + (*p - '0')) > kMaxNumber) return false;
  if (*p == '.') {
    c->precision = 0;
    for (++p; *p >= '0' && *p <= '9'; ++p)
      if ((c->precision = c->precision * 10 + (*p - '0')) > kMaxNumber) return false;
  }
  c->size = p;
  while (*p && strchr("hljztLq", *p)) ++p;
  c->size_len = static_cast<size_t>(p - c->size);
  c->type = *p;
  return c->type != 0 && p[1] == '\0';
}

// Appends TEXT, cut at a NUL as printed text is; the columns, -1 when the
// buffer cannot grow.
int append_printed(Handle* h, Buffer& b, const char* text, size_t n, uint32_t flags) {
  size_t start = b.len();
  if (!b.append(text, strnlen(text, n))) return -1;
  return finish_printed(h, b, start, flags);
}

// A double conversion written without vsnprintf, the same bytes; false when
// render_double does not take it (a length modifier, a numeric locale whose
// decimal point is not "."), and nothing is consumed.
bool print_double(Handle* h, Buffer& b, const Printed& c, int* cols, uint32_t flags) {
  if (c.size_len || !strchr("fFeEgGaA", c.type)) return false;
  const char* point = nl_langinfo(RADIXCHAR);
  if (point[0] != '.' || point[1] != '\0') return false;
  va_list copy;
  va_copy(copy, h->args);
  double v = va_arg(copy, double);
  va_end(copy);
  char text[512];
  int n = render_double(text, sizeof text, v, c.type, c.flags, c.width, c.precision);
  if (n < 0) return false;
  *cols = append_printed(h, b, text, static_cast<size_t>(n), flags);
  return true;
}

// The argument of an unsigned conversion of size C.size, widened; false
// for a size vsnprintf is left to read.
bool unsigned_argument(Handle* h, const Printed& c, unsigned long long* v) {
  va_list copy;
  va_copy(copy, h->args);
  bool known = true;
  if (c.sized(""))
    *v = va_arg(copy, unsigned int);
  else if (c.sized("hh"))
    *v = static_cast<unsigned char>(va_arg(copy, unsigned int));
  else if (c.sized("h"))
    *v = static_cast<unsigned short>(va_arg(copy, unsigned int));
  else if (c.sized("l"))
    *v = va_arg(copy, unsigned long);
  else if (c.sized("ll"))
    *v = va_arg(copy, unsigned long long);
  else if (c.sized("j"))
    *v = va_arg(copy, uintmax_t);
  else if (c.sized("z"))
    *v = va_arg(copy, size_t);
  else if (c.sized("t"))
    *v = static_cast<unsigned long long>(static_cast<size_t>(va_arg(copy, ptrdiff_t)));
  else
    known = false;
  va_end(copy);
  return known;
}

// A hexadecimal, octal or character conversion ("%#08lx", "%-3c") written
// without vsnprintf, the same bytes; false when it is a form left to
// vsnprintf (the + and space flags, L or q sizes, wide characters), and
// nothing is consumed.
bool print_radix_or_char(Handle* h, Buffer& b, const Printed& c, int* cols, uint32_t flags) {
  if (c.flags & (kRdPlus | kRdSpace)) return false;
  bool left = c.flags & kRdLeft, zero = c.flags & kRdZero, alt = c.flags & kRdAlt;
  size_t width = static_cast<size_t>(c.width);
  char text[600];
  size_t n = 0;
  if (c.type == 'c') {
    if (c.size_len || alt || zero || c.precision >= 0) return false;
    va_list copy;
    va_copy(copy, h->args);
    char ch = static_cast<char>(va_arg(copy, int));
    va_end(copy);
    size_t pad = width > 1 ? width - 1 : 0;
    memset(text, ' ', pad + 1);
    n = left ? 0 : pad;
    text[n++] = ch;
    if (left) n += pad;
  } else if (c.type == 'x' || c.type == 'X' || c.type == 'o') {
    unsigned long long v;
    if (!unsigned_argument(h, c, &v)) return false;
    const char* digits = c.type == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    unsigned base = c.type == 'o' ? 8 : 16;
    char rev[32];
    size_t nd = 0;
    for (unsigned long long x = v; x != 0; x /= base) rev[nd++] = digits[x % base];
    // The digits to write: at least the precision (one when none is given);
    // a zero value's digit comes from that padding.
    size_t want = c.precision < 0 ? 1 : static_cast<size_t>(c.precision);
    size_t body = nd > want ? nd : want;
    if (v == 0 && c.precision == 0) body = 0;
    // '#' in octal: the first digit is a 0.
    if (alt && c.type == 'o' && (body == 0 || (body == nd && v != 0))) body += 1;
    const char* prefix = alt && c.type != 'o' && v != 0 ? (c.type == 'X' ? "0X" : "0x") : "";
    size_t plen = strlen(prefix);
    size_t pad = width > plen + body ? width - plen - body : 0;
    bool zeros = zero && !left && c.precision < 0;
    if (!left && !zeros) {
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
    if (left) {
      memset(text + n, ' ', pad);
      n += pad;
    }
  } else {
    return false;
  }
  *cols = append_printed(h, b, text, n, flags);
  return true;
}

// The conversions written here without vsnprintf, where the bytes are
// the same: doubles, hexadecimal, octal and characters.  False when CONV
// is left to vsnprintf (or to the handle's formatter).
bool print_directly(Handle* h, Buffer& b, const char* conv, int* cols, uint32_t flags) {
  if (!fast_paths_on() || h->formatter || (h->flags & KA_FLAG_NO_VA_ARG)) return false;
  Printed c;
  if (!read_printed(conv, &c)) return false;
  return print_double(h, b, c, cols, flags) || print_radix_or_char(h, b, c, cols, flags);
}

// Renders a non-string conversion through the formatter or vsnprintf.
int format_printf(Handle* h, Buffer& b, const char* conv, bool out, uint32_t flags) {
  if (!out) return 0;
  int cols;
  if (print_directly(h, b, conv, &cols, flags)) return cols;
  size_t start = b.len();
  int rc = vformat_into(b, conv, h->args, h, h->formatter);
  if (rc == -1) return 0;
  if (rc < 0) return -1;
  // Text ends at a NUL: "%c" of 0 would otherwise put one inside the
  // output, and the writer would lose everything after it.
  b.truncate(start + strnlen(b.base + start, static_cast<size_t>(rc)));
  return finish_printed(h, b, start, flags);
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
  const char* cp = fmt;
  const char* ep = fmt + len;
  if (fast_paths_on() && !h->formatter) {
    // A retained field whose format is one common conversion.
    const FormatPlan* plan = plan_for(h, fmt, len);
    if (plan && plan->simple) {
      int r = render_simple(h, b, plan->conv, out, flags);
      if (r < 0) return -1;
      cols = r;
      cp = ep;
    }
  }
  while (cp < ep) {
    if (*cp == '%' && cp + 1 < ep && cp[1] == '%') {
      if (out) {
        b.append_char('%');
        ++cols;
      }
      cp += 2;
      continue;
    }
    if (*cp == '\\') {
      if (cp + 1 < ep) {
        if (out) {
          append_escaped(h, b, cp + 1, 1, flags);
          cols += display_width(cp + 1, 1);
        }
        cp += 2;
      } else {
        ++cp;
      }
      continue;
    }
    if (*cp != '%') {
      const char* s = cp;
      while (cp < ep && *cp != '%' && *cp != '\\') ++cp;
      size_t n = static_cast<size_t>(cp - s);
      if (out) {
        append_escaped(h, b, s, n, flags);
        cols += display_width(s, n);
      }
      continue;
    }
    ++cp;
    if (fast_paths_on() && !h->formatter) {
      Simple sc;
      if (const char* next = parse_simple(cp, ep, &sc)) {
        int r = render_simple(h, b, sc, out, flags);
        if (r < 0) return -1;
        cols += r;
        cp = next;
        continue;
      }
    }
    // A conversion: build its text in the work buffer.
    Conversion c{};
    c.width[0] = c.width[1] = c.width[2] = -1;
    Buffer& work = h->fmt;
    work.clear();
    work.append_char('%');
    if (cp < ep && *cp == '@') {
      const char* e = cp + 1;
      while (e < ep && *e != '@') {
        if (*e == '*') star_argument(h);
        ++e;
      }
      cp = e < ep ? e + 1 : e;
    }
    int pos = 0;
    bool in_number = false;
    bool ended = false;
    for (; cp < ep; ++cp) {
      char ch = *cp;
      if (is_conversion_char(ch)) {
        ended = true;
        break;
      }
      // '$' (a positional argument) would let the C library pick arguments
      // from the list that is consumed here field by field.
      if (ch == 'n' || ch == 'v' || ch == '$') {
        failure(h, "unsupported format: '%s'", printable(fmt, len).text);
        return -1;
      }
      switch (ch) {
        case 'l':
          ++c.lcount;
          work.append_char(ch);
          break;
        case 'h':
          c.h = true;
          work.append_char(ch);
          break;
        case 'j':
          c.j = true;
          work.append_char(ch);
          break;
        case 't':
          c.t = true;
          work.append_char(ch);
          break;
        case 'z':
          c.z = true;
          work.append_char(ch);
          break;
        case 'q':
          c.q = true;
          work.append_char(ch);
          break;
        case 'L':
          c.big_l = true;
          work.append_char(ch);
          break;
        case '.':
          if (++pos > 2) {
            failure(h, "Too many dots in format: '%s'", printable(fmt, len).text);
            return -1;
          }
          in_number = false;
          if (pos == 1) work.append_char('.');
          if (c.width[pos] < 0) c.width[pos] = 0;
          break;
        case '-':
          c.left = true;
          work.append_char(ch);
          break;
        case '*': {
          ++c.stars;
          int v = star_argument(h);
          if (pos == 0 && v < 0) {
            c.left = true;
            v = -v;
          }
          c.width[pos] = v;
          if (h->flags & KA_FLAG_NO_VA_ARG) {
            if (pos < 2) work.append_char('*');
          } else if (pos < 2) {
            char num[16];
            int k = snprintf(num, sizeof num, "%s%d", pos == 0 && c.left ? "-" : "", v);
            work.append(num, static_cast<size_t>(k));
          }
          break;
        }
        default:
          if (ch >= '0' && ch <= '9') {
            if (ch == '0' && pos == 0 && !in_number && c.width[0] < 0) {
              c.zero = true;
              if (pos < 2) work.append_char(ch);
              break;
            }
            if (!in_number) c.width[pos] = 0;
            in_number = true;
            // A run of digits stops growing at the largest int.
            int d = ch - '0';
            c.width[pos] = c.width[pos] > (INT_MAX - d) / 10 ? INT_MAX : c.width[pos] * 10 + d;
            if (pos < 2) work.append_char(ch);
          } else {
            in_number = false;     // the next digits start a number of their own
            work.append_char(ch);  // '#', '+', ' ', '\'' and the like
          }
          break;
      }
    }
    if (!ended) {
      failure(h, "field format missing format character: %s", printable(fmt, len).text);
      break;
    }
    c.type = *cp++;
    if (c.type == 'D' || c.type == 'O' || c.type == 'U') ++c.lcount;
    int r;
    if ((c.type == 's' || c.type == 'S' || c.type == 'm') && !h->formatter) {
      r = format_string(h, b, c, out, flags);
    } else {
      char t = c.type;
      if (t == 'D' || t == 'O' || t == 'U') {
        work.append_char('l');
        t = static_cast<char>(t - 'A' + 'a');
      }
      work.append_char(t);
      r = out ? format_decimal(h, b, work.base, work.len(), flags) : -1;
      if (r == -2) return -1;
      if (r < 0) {
        r = format_printf(h, b, work.c_str(), out, flags);
        if (r < 0) return -1;
        consume_argument(h, c);
      }
    }
    cols += r;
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
