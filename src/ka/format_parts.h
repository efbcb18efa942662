// What the units of the format engine share among themselves: the text
// codec (text.cc), the conversion compiler (compile.cc), the integer and
// string renderers (conversions.cc), the value engine (value.cc) and the
// plans (plan.cc).  The calls the rest of the emitter
// uses are in handle.h.
#ifndef KA_FORMAT_PARTS_H
#define KA_FORMAT_PARTS_H

#include <stdarg.h>
#include <stdint.h>
#include <wchar.h>

#include "ka/handle.h"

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

// Compiles a conversion of the common forms from p (just after the '%') up
// to e into c; the character after it, or nullptr when it is another form.
const char* compile_simple(const char* p, const char* e, Conversion* c);
// Compiles text[from..len) into prog, up to kPieces pieces (prog->end is
// where they stop; a fault ends the format).
void compile_format(const char* text, size_t len, size_t from, Program* prog);
// The text vsnprintf reads for c, NUL-terminated in out[room] (cut short
// when it does not fit); its full length.  star_values: the widths read
// from the arguments, in order (nullptr: each stands as one mark byte);
// no_va_arg: they stay "*".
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
