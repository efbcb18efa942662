// What the value engine offers the rest of the emitter: a field format
// rendered with the handle's arguments (value.cc), a common conversion
// rendered from its plan (conversions.cc) and gettext plural forms.
#ifndef KA_VALUE_H
#define KA_VALUE_H

#include <stddef.h>
#include <stdint.h>

#include "ka/buffer.h"
#include "ka/compile.h"
#include "ka/handle.h"

namespace ka {

// The value engine: renders fmt[0..len) with the handle's arguments into
// dest (nullptr: the data buffer).  0, or -1 on a fatal format error.
int format_value(Handle* h, Buffer* dest, const char* fmt, size_t len, uint32_t flags);
// Renders a common conversion into the data buffer, as format_value would;
// 0, or -1 when the buffer cannot grow.
int render_planned(Handle* h, const Conversion& conv, uint32_t flags);
// A common conversion that is a string as it stands ("%s", nothing to pad,
// cut or trim): the encoding styles copy its plain bytes, escaped.
inline bool plain_string(const Conversion& c, uint32_t flags) {
  return c.simple && c.type == 's' && c.width < 0 && c.precision < 0 && !(flags & KA_FF_TRIM_WS);
}
// The room a double is rendered into.
inline constexpr size_t kDoubleRoom = 512;
// Renders the double of a direct conversion c (its widths known, no
// formatter, arguments read) at o, which has room bytes, as vsnprintf
// would; its length, its argument consumed.  -1 when it is left to
// vsnprintf (a decimal point other than ".", a precision past reach, too
// little room): nothing is consumed.
int render_double_at(Handle* h, char* o, size_t room, const Conversion& c);
// A conversion whose double render_double_at may take as it stands: no
// widths from the arguments, nothing to trim.
inline bool direct_double(const Conversion& c, uint32_t flags) {
  return c.kind == ConvKind::kDouble && c.direct && !(c.stars | c.lead_stars) &&
         !(flags & KA_FF_TRIM_WS);
}
// The room a hexadecimal, octal or character conversion is rendered into.
inline constexpr size_t kRadixRoom = 2 * 256 + 40;
// A direct hexadecimal or octal conversion, or a character, of c (its
// widths known, no formatter, arguments read) rendered at o, which has
// kRadixRoom bytes, as vsnprintf would: its length, its argument consumed;
// -1 for a character that some style escapes or that is not printable
// ASCII (nothing is consumed).
int render_other_at(Handle* h, char* o, const Conversion& c);
// Whether render_other_at takes c, trimmed of nothing.
inline bool direct_other(const Conversion& c, uint32_t flags) {
  return (c.kind == ConvKind::kRadix || c.kind == ConvKind::kChar) && c.direct &&
         !(c.stars | c.lead_stars) && !(flags & KA_FF_TRIM_WS);
}
// Plural form choice over dest[start..end).
void apply_gettext(Handle* h, Buffer& dest, size_t start, uint32_t flags, const char* label);

}  // namespace ka

#endif  // KA_VALUE_H
