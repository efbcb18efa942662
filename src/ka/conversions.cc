// The integer and string renderers: decimal conversions (the argument and
// its digits in digits.h), every string conversion, and the planned
// rendering of a common conversion.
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

#include "ka/compile.h"
#include "ka/digits.h"
#include "ka/format_parts.h"
#include "ka/handle.h"
#include "ka/scan.h"
#include "ka/text.h"
#include "ka/value.h"

namespace ka {

uintmax_t read_integer(va_list& ap, IntSize size, bool is_signed, bool* negative) {
  return take_integer(ap, size, is_signed, negative);
}

namespace {

// n bytes of c at o; the bytes up to limit belong to the buffer, so short
// runs are two wide stores (what lies past the run is written over or left
// beyond the end).  Returns the end of the run.
char* fill(char* o, char c, int n, char* limit) {
  if (n <= 16 && limit - o >= 16) {
    uint64_t pattern = 0x0101010101010101ULL * static_cast<unsigned char>(c);
    memcpy(o, &pattern, 8);
    memcpy(o + 8, &pattern, 8);
  } else {
    memset(o, c, static_cast<size_t>(n));
  }
  return o + n;
}

}  // namespace

// Renders a decimal conversion of the common forms byte for byte as
// vsnprintf would, taking its argument as vsnprintf reads it.  Returns the
// columns written, or -1 when the buffer cannot grow.
int render_decimal(Handle* h, Buffer& b, const Conversion& c, uint32_t flags) {
  bool negative;
  uintmax_t v;
  bool is_signed = c.type != 'u' && c.type != 'U';
  if (h->flags & KA_FLAG_NO_VA_ARG) {
    va_list copy;
    va_copy(copy, h->args);
    v = take_integer(copy, static_cast<IntSize>(c.size), is_signed, &negative);
    va_end(copy);
  } else {
    v = take_integer(h->args, static_cast<IntSize>(c.size), is_signed, &negative);
  }
  if (c.width < 0 && c.precision < 0) {
    // A bare decimal: its sign and digits, nothing to pad (nor to trim).
    int nd = v ? digit_count(v) : 1;
    char* o = b.reserve(static_cast<size_t>(nd) + 1);
    if (!o) return -1;
    if (negative) *o++ = '-';
    put_digits(o + nd, v);
    b.cur = o + nd;
    return nd + (negative ? 1 : 0);
  }
  int nd = v ? digit_count(v) : (c.precision != 0 ? 1 : 0);
  int lead_zeros = c.precision > nd ? c.precision - nd : 0;
  int body = (negative ? 1 : 0) + lead_zeros + nd;
  int pad = c.width > body ? c.width - body : 0;
  bool zero_pad = c.zero && !c.left && c.precision < 0;
  size_t start = b.len();
  if (!b.has_room(static_cast<size_t>(body + pad))) return -1;
  char* o = b.cur;
  char* limit = b.base + b.size;
  if (pad && !c.left && !zero_pad) o = fill(o, ' ', pad, limit);
  if (negative) *o++ = '-';
  if (pad && zero_pad) o = fill(o, '0', pad, limit);
  if (lead_zeros) o = fill(o, '0', lead_zeros, limit);
  if (nd) put_digits(o + nd, v);
  o += nd;
  if (pad && c.left) o = fill(o, ' ', pad, limit);
  b.cur = o;
  // Digits, signs and spaces: one column each, nothing any style escapes.
  if ((flags & KA_FF_TRIM_WS) && h->writer->encodes) trim_spaces(b, start);
  return static_cast<int>(b.len() - start);
}

// Moves the argument list past a decimal conversion that writes nothing.
void skip_decimal(Handle* h, const Conversion& c) {
  if (h->flags & KA_FLAG_NO_VA_ARG) return;
  bool negative;
  (void)read_integer(h->args, static_cast<IntSize>(c.size), c.type != 'u' && c.type != 'U', &negative);
}

// ---- strings ------------------------------------------------------------

void trim_spaces(Buffer& b, size_t start) {
  char* s = b.base + start;
  char* e = b.cur;
  char* p = s;
  while (p < e && *p == ' ') ++p;
  while (e > p && e[-1] == ' ') --e;
  size_t n = static_cast<size_t>(e - p);
  memmove(s, p, n);
  b.cur = s + n;
}

// Escapes b[start..end) in place for the style (the rendered result of a
// printf conversion, normally plain ASCII with nothing to escape).
void escape_tail(Handle* h, Buffer& b, size_t start, uint32_t flags) {
  size_t end = b.len();
  size_t extra = 0;
  for (size_t i = start; i < end; ++i) {
    if (!may_escape(b.base[i])) continue;
    const char* esc = escape_for(h, b.base[i], flags);
    if (esc) extra += strlen(esc) - 1;
  }
  if (!extra) return;
  if (!b.has_room(extra)) {
    b.truncate(start);
    return;
  }
  char* src = b.base + end;
  char* dst = src + extra;
  b.cur = dst;
  while (src > b.base + start) {
    char c = *--src;
    const char* esc = escape_for(h, c, flags);
    if (esc) {
      size_t n = strlen(esc);
      dst -= n;
      memcpy(dst, esc, n);
    } else {
      *--dst = c;
    }
  }
}

namespace {

// The string conversion of an ASCII string, whose characters are one byte
// and one column each (control characters none): the bytes up to the column
// limit are copied in one piece.  False, with nothing written, when the
// string must go character by character.
bool ascii_string(Handle* h, Buffer& b, const char* s, size_t n, Source enc, bool to_utf8,
                  bool ascii_locale, int limit, uint32_t flags, int* cols_out) {
  if (enc != Source::kUtf8) return false;
  if (!to_utf8 && !ascii_locale) return false;
  bool limited = limit > 0 && h->writer->is_display;
  int cols = 0;
  size_t cut = 0;
  for (; cut < n; ++cut) {
    unsigned char ch = static_cast<unsigned char>(s[cut]);
    if (ch >= 0x80) return false;
    int w = (ch < 0x20 || ch == 0x7f) ? 0 : 1;
    if (limited && cols + w > limit) break;
    cols += w;
  }
  // Converted to the locale, text is not escaped.
  if (to_utf8)
    append_escaped(h, b, s, cut, flags);
  else
    b.append(s, cut);
  *cols_out = cols;
  return true;
}

}  // namespace

// What a string conversion shows for a null pointer.
const char* null_string(const Handle* h, uint32_t flags) {
  return ((flags & KA_FF_NOQUOTE) && h->writer->encodes) ? "null" : "(null)";
}

// Renders a string conversion ("s", "S", "m") without a formatter.
int format_string(Handle* h, Buffer& b, const Conversion& c, bool out, uint32_t flags) {
  const void* src = nullptr;
  Source enc = Source::kUtf8;
  if (c.kind == ConvKind::kErrno) {
    src = strerror(h->saved_errno);
  } else {
    enc = static_cast<Source>(c.source);
    bool wide = enc == Source::kWide;
    if (h->flags & KA_FLAG_NO_VA_ARG) {
      va_list copy;
      va_copy(copy, h->args);
      src = wide ? static_cast<const void*>(va_arg(copy, const wchar_t*))
                 : static_cast<const void*>(va_arg(copy, const char*));
      va_end(copy);
    } else {
      src = wide ? static_cast<const void*>(va_arg(h->args, const wchar_t*))
                 : static_cast<const void*>(va_arg(h->args, const char*));
    }
    if (!src) {
      enc = Source::kUtf8;
      src = null_string(h, flags);
    }
  }
  if (!out) return 0;
  if (enc == Source::kLocale && locale_codeset(h) == Codeset::kUtf8) enc = Source::kUtf8;
  size_t n = enc == Source::kWide ? wcslen(static_cast<const wchar_t*>(src))
                                  : strlen(static_cast<const char*>(src));
  bool to_utf8 = true;
  bool ascii_locale = false;
  if (h->writer->to_locale && !(h->flags & (KA_FLAG_UTF8 | KA_FLAG_NO_LOCALE))) {
    Codeset cs = locale_codeset(h);  // as target_is_utf8, asked once
    to_utf8 = cs == Codeset::kUtf8;
    ascii_locale = cs == Codeset::kAsciiBytes;
  }
  bool counting = (h->flags & KA_FLAG_COLUMNS) || (h->iflags & kIflagAnchor);
  size_t start = b.len();
  int cols;
  if (enc == Source::kUtf8 && to_utf8 && c.width < 0 && c.precision < 0 && c.max_width < 0 &&
      !counting) {
    append_escaped(h, b, static_cast<const char*>(src), n, flags);
    cols = 0;
  } else {
    int limit = c.max_width >= 0 ? c.max_width : c.precision;
    if (!ascii_string(h, b, static_cast<const char*>(src), n, enc, to_utf8, ascii_locale, limit,
                      flags, &cols)) {
      cols = convert_string(h, b, src, n, enc, to_utf8, limit, flags);
    }
    if (c.width > cols) {
      size_t pad = static_cast<size_t>(c.width - cols);
      size_t before = b.len();
      if (b.append_repeat(c.zero && !c.left ? '0' : ' ', pad) && !c.left) {
        char* body = b.base + start;
        memmove(body + pad, body, before - start);
        memset(body, c.zero ? '0' : ' ', pad);
      }
      cols += static_cast<int>(pad);
    }
  }
  if ((flags & KA_FF_TRIM_WS) && h->writer->encodes) trim_spaces(b, start);
  return cols;
}

int render_planned(Handle* h, const Conversion& sc, uint32_t flags) {
  if (bare_decimal(sc) && !(h->flags & KA_FLAG_NO_VA_ARG)) {
    char* o = h->data.reserve(kBareDecimalRoom);
    if (!o) {
      skip_decimal(h, sc);  // read, as the other renderers do
      return -1;
    }
    char* e = put_bare_decimal(o, h->args, sc);
    h->data.cur = e;
    add_columns(h, static_cast<int>(e - o));
    return 0;
  }
  if (plain_string(sc, flags) && h->writer->encodes &&
      !(h->flags & (KA_FLAG_NO_VA_ARG | KA_FLAG_COLUMNS)) && !(h->iflags & kIflagAnchor)) {
    // A string as it stands: its plain bytes up to the NUL are found and
    // copied in one pass; one that needs escaping is escaped as a whole.
    const char* s = va_arg(h->args, const char*);
    if (!s) s = null_string(h, flags);
    size_t i = static_cast<size_t>(StringStops::scan(s) - s);
    if (s[i])
      append_escaped(h, h->data, s, i + strlen(s + i), flags);
    else
      h->data.append(s, i);
    return 0;
  }
  if (plain_string(sc, flags) && !h->writer->escapes && !(flags & KA_FF_XML_ESCAPE) &&
      !(h->flags & (KA_FLAG_NO_VA_ARG | KA_FLAG_COLUMNS)) && !(h->iflags & kIflagAnchor) &&
      (!h->writer->to_locale || (h->flags & (KA_FLAG_UTF8 | KA_FLAG_NO_LOCALE)) ||
       locale_codeset(h) == Codeset::kUtf8)) {
    // A string bound for UTF-8 in a style that escapes nothing: its bytes
    // as they stand, no columns counted.
    const char* s = va_arg(h->args, const char*);
    if (!s) s = null_string(h, flags);
    h->data.append(s, strlen(s));
    return 0;
  }
  // (Only common conversions come here, on handles without a formatter.)
  int cols = sc.kind == ConvKind::kString ? format_string(h, h->data, sc, true, flags)
                                          : render_decimal(h, h->data, sc, flags);
  if (cols < 0) return -1;
  add_columns(h, cols);
  return 0;
}

}  // namespace ka
