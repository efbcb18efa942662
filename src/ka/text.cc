// The text codec: UTF-8 decoding and encoding, the locale's codeset,
// string conversion between UTF-8, wide and locale text, display widths,
// and the escaping of each style.
#include <errno.h>
#include <langinfo.h>
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <wchar.h>
#include <wctype.h>

#include "ka/text.h"
#include "ka/format_parts.h"
#include "ka/handle.h"
#include "ka/handle_calls.h"
#include "ka/scan.h"
#include "ka/value.h"
#include "ka/writer_display.h"

namespace ka {

namespace {

// Whether s is the text of lit, compared in line: a byte of s is read only
// after those before it matched lit's, so never past s's end.
template <size_t N>
inline bool same_text(const char* s, const char (&lit)[N]) {
  // N counts the literal's NUL, so the whole name must match: "UTF-8X" fails against "UTF-8" at
  // index 5.
  for (size_t i = 0; i < N; ++i)
    if (s[i] != lit[i]) return false;
  return true;
}

}  // namespace

// Sorts the current locale's codeset by its first letter, then by one comparison. A spelling not
// listed here, such as "utf-8", is kOther, which sends text through the character-by-character
// conversion in append_utf8_text instead of a plain copy.
Codeset ask_codeset() {
  const char* cs = nl_langinfo(CODESET);
  if (!cs) return Codeset::kOther;
  switch (cs[0]) {
    case 'U':
      return same_text(cs, "UTF-8") ? Codeset::kUtf8 : Codeset::kOther;
    case 'u':
      return same_text(cs, "utf8") ? Codeset::kUtf8 : Codeset::kOther;
    case 'A':
      return strcmp(cs, "ANSI_X3.4-1968") == 0 ? Codeset::kAsciiBytes : Codeset::kOther;
    case 'I':
      // The name alone is not enough: the bytes may be copied unconverted only if the locale
      // really has one byte a character.
      return strncmp(cs, "ISO-8859-", 9) == 0 && MB_CUR_MAX == 1 ? Codeset::kAsciiBytes
                                                                 : Codeset::kOther;
    default:
      return Codeset::kOther;
  }
}

// Escape text of one ASCII character for the style, or nullptr.
const char* escape_for(const Handle* h, char c, uint32_t flags) {
  // The field's XML flag overrides the style's own table; a style without a table escapes nothing.
  const EscapeTable* t = (flags & KA_FF_XML_ESCAPE) ? &kXmlEscapes : h->writer->escapes;
  unsigned char u = static_cast<unsigned char>(c);
  if (!t || u >= 0x80) return nullptr;
  return (flags & KA_FF_ATTR) ? t->attr[u] : t->text[u];
}

namespace {

// wcwidth gives -1 for what it cannot print: controls then take no column, and other characters
// count as one.
int char_width(wchar_t wc) {
  int w = wcwidth(wc);
  if (w >= 0) return w;
  return iswcntrl(static_cast<wint_t>(wc)) ? 0 : 1;
}

}  // namespace

int utf8_lead_length(unsigned char c, bool long_forms) {
  if (c < 0x80) return 1;
  if ((c & 0xe0) == 0xc0) return 2;
  if ((c & 0xf0) == 0xe0) return 3;
  if ((c & 0xf8) == 0xf0) return 4;
  // What is left here is 0x80 to 0xbf, which cannot start a character, and 0xf8 to 0xff, of which
  // only 0xf8 to 0xfd lead a 5 or 6 byte form.
  if (!long_forms || (c & 0xc0) == 0x80 || c == 0xfe || c == 0xff) return 0;
  return (c & 0xfc) == 0xf8 ? 5 : 6;
}

// Returns the bytes used, 0 when the sequence runs past n, -1 for a bad lead byte, or -2 - i when
// byte i is not a continuation. Needs n of at least 1, and sets *out only on success. The bytes e2
// 82 ac keep 2 from the lead, then make 0x82 and 0x20ac.
int decode_utf8(const unsigned char* s, size_t n, wchar_t* out, bool long_forms) {
  unsigned c = s[0];
  if (c < 0x80) {
    *out = static_cast<wchar_t>(c);
    return 1;
  }
  int len = utf8_lead_length(static_cast<unsigned char>(c), long_forms);
  if (!len) return -1;
  c &= 0x7fu >> len;  // the bits the lead byte holds
  // Tested before any continuation byte is read, so nothing past n is touched.
  if (static_cast<size_t>(len) > n) return 0;
  for (int i = 1; i < len; ++i) {
    if ((s[i] & 0xc0) != 0x80) return -2 - i;
    c = (c << 6) | (s[i] & 0x3f);
  }
  *out = static_cast<wchar_t>(c);
  return len;
}

namespace {

// Needs room for four bytes and writes no NUL. convert_string turns away values above 0x10ffff
// first, so four bytes are enough.
void encode_utf8(wchar_t wc, char* out, int* n) {
  unsigned c = static_cast<unsigned>(wc);
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    *n = 1;
  } else if (c < 0x800) {
    out[0] = static_cast<char>(0xc0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3f));
    *n = 2;
  } else if (c < 0x10000) {
    out[0] = static_cast<char>(0xe0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out[2] = static_cast<char>(0x80 | (c & 0x3f));
    *n = 3;
  } else {
    out[0] = static_cast<char>(0xf0 | ((c >> 18) & 0x07));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out[3] = static_cast<char>(0x80 | (c & 0x3f));
    *n = 4;
  }
}

}  // namespace

// Converts a string character by character into b, stopping before the
// column limit (display styles, when positive).  Returns the columns.
int convert_string(Handle* h, Buffer& b, const void* src, size_t n, Source enc, bool to_utf8,
                   int limit, uint32_t flags) {
  int cols = 0;
  size_t i = 0;
  bool limited = limit > 0 && h->writer->is_display;
  // The input's shift state lasts for this call only, while the output's is kept in the handle and
  // carries over between calls.
  mbstate_t in_state{};
  while (i < n) {
    wchar_t wc;
    size_t used;
    if (enc == Source::kWide) {
      wc = static_cast<const wchar_t*>(src)[i];
      used = 1;
    } else if (enc == Source::kUtf8) {
      const unsigned char* s = static_cast<const unsigned char*>(src) + i;
      int r = decode_utf8(s, n - i, &wc, true);
      // A sequence cut off by the end of the text ends the conversion without a message; malformed
      // bytes below end it with one. What was converted before stays in b.
      if (r == 0) break;
      if (r == -1) {
        failure(h, "invalid UTF-8 character: %02hhx", s[0]);
        break;
      }
      if (r < 0) {
        failure(h, "invalid UTF-8 character: %02hhx/%d", s[0], -r - 2);
        break;
      }
      used = static_cast<size_t>(r);
    } else {
      const char* s = static_cast<const char*>(src) + i;
      size_t avail = n - i < 6 ? n - i : 6;
      size_t r = mbrtowc(&wc, s, avail, &in_state);
      if (r == static_cast<size_t>(-1) || r == static_cast<size_t>(-2)) {
        failure(h, "invalid mbs char: %02hhx", static_cast<unsigned char>(*s));
        // The state is unspecified after a conversion error, so it starts afresh; the bad byte
        // becomes '?' and the loop goes on with the next one.
        in_state = mbstate_t{};
        wc = L'?';
        r = 1;
      } else if (r == 0) {
        // mbrtowc returns 0 for a NUL; without a step of one the loop would never advance.
        r = 1;
      }
      used = r;
    }
    int w = char_width(wc);
    // Tested before writing, so a character is never split: with limit 5 and 4 columns used, a
    // double-width one is left out and 4 is returned. Zero-width characters still fit at the
    // limit.
    if (limited && cols + w > limit) break;
    if (to_utf8) {
      unsigned cp = static_cast<unsigned>(wc);
      if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
        // Not a Unicode scalar value: it has no UTF-8 form.
        failure(h, "could not convert wide char: %lx", static_cast<unsigned long>(cp));
        b.append_char('?');
        cols += 1;
        i += used;
        continue;
      }
      if (cp < 0x80) {
        char c = static_cast<char>(wc);
        // may_escape spares most characters the table look-up. The columns counted are those of
        // the source character, however long its escape is.
        const char* esc = may_escape(c) ? escape_for(h, c, flags) : nullptr;
        if (esc)
          b.append(esc);
        else
          b.append_char(c);
      } else {
        char out[4];
        int len;
        encode_utf8(wc, out, &len);
        b.append(out, len);
      }
    } else {
      char out[MB_LEN_MAX];
      size_t r = wcrtomb(out, wc, &h->mbstate);
      if (r == static_cast<size_t>(-1)) {
        failure(h, "could not convert wide char: %lx", static_cast<unsigned long>(wc));
        h->mbstate = mbstate_t{};
        b.append_char('?');
        w = 1;
      } else {
        b.append(out, r);
      }
    }
    cols += w;
    i += used;
  }
  return cols;
}

Printable printable(const char* s) { return printable(s, s ? strlen(s) : 0); }

// Makes a short copy with newline, carriage return and double quote written as backslash pairs. It
// ends at n, at a NUL or after 127 bytes; a null s gives an empty text.
Printable printable(const char* s, size_t n) {
  Printable p;
  char* out = p.text;
  size_t o = 0;
  if (s) {
    for (const char* e = s + n; s < e && *s && o < 127; ++s) {
      char esc = 0;
      if (*s == '\n')
        esc = 'n';
      else if (*s == '\r')
        esc = 'r';
      else if (*s == '"')
        esc = '"';
      if (esc) {
        // An escape pair is kept whole: at 126 bytes only one more fits, so the copy ends there.
        if (o + 2 > 127) break;
        out[o++] = '\\';
        out[o++] = esc;
      } else {
        out[o++] = *s;
      }
    }
  }
  out[o] = '\0';
  return p;
}

// The locale is asked last, only when neither the style nor the handle's flags settle the matter.
bool target_is_utf8(Handle* h) {
  if (!h->writer->to_locale) return true;
  if (h->flags & (KA_FLAG_UTF8 | KA_FLAG_NO_LOCALE)) return true;
  return locale_codeset(h) == Codeset::kUtf8;
}

// Unlike convert_string, this does not stop at bad input: a malformed or cut-off sequence costs
// one column and one byte at a time, so the lone bytes e2 82 count as 2.
int display_width_rest(const char* s, size_t n) {
  int cols = 0;
  size_t i = 0;
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      cols += (c < 0x20 || c == 0x7f) ? 0 : 1;
      ++i;
      continue;
    }
    wchar_t wc;
    int r = decode_utf8(reinterpret_cast<const unsigned char*>(s) + i, n - i, &wc, true);
    if (r <= 0) {
      ++cols;
      ++i;
      continue;
    }
    cols += char_width(wc);
    i += static_cast<size_t>(r);
  }
  return cols;
}

bool append_escaped(Handle* h, Buffer& b, const char* s, size_t n, uint32_t flags) {
  if (!h->writer->escapes && !(flags & KA_FF_XML_ESCAPE)) {
    return b.append(s, n);
  }
  // run marks the start of the text not yet copied. For "a<b" with '<' escaped, "a" and the escape
  // are appended, run becomes 2, and the last append adds "b". A byte that this style leaves alone
  // simply stays in the run.
  size_t run = 0;
  size_t i = plain_run(s, n);
  while (i < n) {
    if (const char* esc = escape_for(h, s[i], flags)) {
      if (!b.append(s + run, i - run)) return false;
      if (!b.append(esc)) return false;
      run = i + 1;
    }
    ++i;
    i += plain_run(s + i, n - i);
  }
  return b.append(s + run, n - run);
}

int append_utf8_text(Handle* h, Buffer& b, const char* s, size_t n, uint32_t flags) {
  // Kept as an offset, since the buffer may move as it grows.
  size_t start = b.len();
  bool to_utf8 = target_is_utf8(h);
  // ASCII text is its own bytes, escaped for the style when bound for
  // UTF-8, as it stands in a locale of one byte a character (converted to
  // the locale, text is not escaped).
  int cols = to_utf8 || locale_codeset(h) == Codeset::kAsciiBytes ? ascii_columns(s, n, false) : -1;
  // A negative count means the plain copy will not do, so each character is converted; the limit
  // of 0 means no column limit.
  if (cols < 0)
    cols = convert_string(h, b, s, n, Source::kUtf8, to_utf8, 0, flags);
  else if (to_utf8)
    append_escaped(h, b, s, n, flags);
  else
    b.append(s, n);
  if (flags & (KA_FF_GT_FIELD | KA_FF_GT_PLURAL)) {
    apply_gettext(h, b, start, flags, s);
    // The translation may differ in width from the text it replaces, so the columns are counted
    // again from start.
    cols = display_width(b.base + start, b.len() - start);
  }
  add_columns(h, cols);
  return cols;
}

}  // namespace ka
