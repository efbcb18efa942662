// What the units of the format engine share among themselves: the text
// codec (text.cc), the conversion compiler (compile.cc), the integer and
// string renderers (conversions.cc), the value engine (value.cc) and the
// plans (plan.cc).  The calls the rest of the emitter uses are in text.h,
// value.h and plan.h.
#ifndef KA_FORMAT_PARTS_H
#define KA_FORMAT_PARTS_H

#include <stdarg.h>
#include <stdint.h>
#include <string.h>
#include <wchar.h>

#include "ka/compile.h"
#include "ka/handle.h"
#include "ka/plan.h"
#include "ka/render_double.h"
#include "ka/scan.h"

namespace ka {

// ---- text.cc -------------------------------------------------------------

// kAsciiBytes: a locale whose multibyte form of an ASCII character is that
// byte, with no shift state (the C locale and the ISO 8859 family).
enum class Codeset { kUtf8, kAsciiBytes, kOther };
enum class Source { kUtf8, kWide, kLocale };

// JSON text of the control characters: the short escapes where JSON has
// one, \u00XX for the others.
inline constexpr const char* kJsonControl[0x20] = {
    "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
    "\\b",     "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
    "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
    "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f",
};

// U+FFFD in UTF-8.
inline constexpr const char kReplacementChar[] = "\xef\xbf\xbd";

Codeset ask_codeset();
// The codeset class, asked once per emit call.
inline Codeset locale_codeset(Handle* h) {
  if (h->codeset > 1) return static_cast<Codeset>(h->codeset - 2);
  Codeset cs = ask_codeset();
  if (h->codeset == 1) h->codeset = static_cast<uint8_t>(2 + static_cast<int>(cs));
  return cs;
}
// Escape text of one ASCII character for the style, or nullptr.
const char* escape_for(const Handle* h, char c, uint32_t flags);
// The UTF-8 codec.  The length a lead byte announces (1 for ASCII), 0 for
// a byte that leads nothing.  The five- and six-byte forms of the first
// definition of UTF-8 are taken only with long_forms: strings converted for
// a value and display widths take them (as the C library's decoder did),
// literal format text does not.
int utf8_lead_length(unsigned char c, bool long_forms);
// Decodes one character of at most n bytes (n >= 1).  Returns its length,
// 0 when the sequence is cut short, -1 for a bad lead byte, -2-k for a bad
// continuation byte at position k.
int decode_utf8(const unsigned char* s, size_t n, wchar_t* out, bool long_forms);
// Converts a string character by character into b, stopping before the
// column limit (display styles, when positive).  Returns the columns.
int convert_string(Handle* h, Buffer& b, const void* src, size_t n, Source enc, bool to_utf8,
                   int limit, uint32_t flags);

// ---- compile.cc, conversions.cc, value.cc ---------------------------------

// The largest width or precision the decimal renderer takes; the other
// direct renderers take up to kDirectWidthLimit (their buffers hold that).
inline constexpr int kFastWidthLimit = 4096;
inline constexpr int kDirectWidthLimit = 256;
enum class IntSize { kInt, kChar, kShort, kLong, kLongLong, kIntmax, kSize, kPtrdiff };

// The size of an integer conversion from its size letters; false for a
// combination vsnprintf has no integer size for.
inline bool parse_int_size(const char* p, size_t n, IntSize* size) {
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

// Compiles a conversion of the common forms from p (just after the '%') up
// to e into c; the character after it, or nullptr when it is another form.
inline constexpr Conversion kCommonConversion = [] {
  Conversion k{};
  k.kind = ConvKind::kDecimal;
  k.arg = ArgKind::kInt;
  k.simple = k.direct = k.verbatim = true;
  k.source = static_cast<uint8_t>(Source::kUtf8);
  k.width = k.precision = k.max_width = -1;
  return k;
}();

inline const char* compile_simple(const char* p, const char* e, Conversion* c) {
  if (e - p == 1 && (*p == 's' || *p == 'd' || *p == 'u' || *p == 'i')) {
    // "%s", "%d", "%u", "%i": nothing to read but the letter.
    *c = kCommonConversion;
    c->type = *p;
    if (*p == 's') {
      c->kind = ConvKind::kString;
      c->arg = ArgKind::kPointer;
    }
    c->spec = p;
    c->spec_len = 1;
    return e;
  }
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
  constexpr ArgKind kArgs[] = {ArgKind::kInt,  ArgKind::kInt,      ArgKind::kInt,
                               ArgKind::kLong, ArgKind::kLongLong, ArgKind::kIntmax,
                               ArgKind::kSize, ArgKind::kPtrdiff};
  *c = kCommonConversion;
  c->kind = type == 's' ? ConvKind::kString : ConvKind::kDecimal;
  c->arg = type == 's' ? ArgKind::kPointer : kArgs[static_cast<int>(size)];
  c->type = type;
  c->size = static_cast<uint8_t>(size);
  c->flags = static_cast<uint8_t>((left ? kRdLeft : 0) | (zero ? kRdZero : 0));
  c->left = left;
  c->zero = zero;
  c->width = width;
  c->precision = precision;
  c->spec = start;
  c->spec_len = static_cast<uint16_t>(p + 1 - start);
  return p + 1;
}

// Compiles a conversion known not to be of the common forms from p (just
// after the '%') up to e into c; the character after it, or nullptr where
// the format is at fault there (compile_format tells how).
const char* compile_other(const char* p, const char* e, Conversion* c);
// Compiles text[from..len) into prog, up to kPieces pieces (prog->end is
// where they stop; a fault ends the format).  not_simple: a conversion
// known not to be of the common forms.
void compile_format(const char* text, size_t len, size_t from, Program* prog,
                    const char* not_simple = nullptr);
// The text vsnprintf reads for c, NUL-terminated in out[room] (cut short
// when it does not fit); its full length.  star_values: the widths read
// from the arguments, in order; no_va_arg: they stay "*".
size_t printf_text(const Conversion& c, const int* star_values, bool no_va_arg, char* out,
                   size_t room);

// The argument of an integer conversion, as vsnprintf reads it.
uintmax_t read_integer(va_list& ap, IntSize size, bool is_signed, bool* negative);
int render_decimal(Handle* h, Buffer& b, const Conversion& c, uint32_t flags);
void skip_decimal(Handle* h, const Conversion& c);
// Renders one compiled conversion (reading its widths from the arguments,
// if any, and its value); the columns, or -1 on a fatal error.
int render_conversion(Handle* h, Buffer& b, const Conversion& c, bool out, uint32_t flags);

void trim_spaces(Buffer& b, size_t start);
// Escapes b[start..) in place for the style.
void escape_tail(Handle* h, Buffer& b, size_t start, uint32_t flags);
const char* null_string(const Handle* h, uint32_t flags);
// A string conversion ("s", "S", "m") without a formatter; c's numbers are
// those of this use (widths from the arguments filled in).
int format_string(Handle* h, Buffer& b, const Conversion& c, bool out, uint32_t flags);

// ---- plan.cc -------------------------------------------------------------

void plan_format(const char* text, size_t len, FormatPlan* plan, Program* program);
// The plan of fmt[0..len) when it is the retained field's being rendered.
inline const FormatPlan* plan_for(const Handle* h, const char* fmt, size_t len) {
  const FieldPlan* p = h->field_plan;
  if (!p) return nullptr;
  if (p->value.text == fmt && p->value.len == len) return &p->value;
  if (p->encoding.text == fmt && p->encoding.len == len) return &p->encoding;
  return nullptr;
}

}  // namespace ka

#endif  // KA_FORMAT_PARTS_H
