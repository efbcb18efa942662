// The field dispatch (fields.cc), the internal field flags and roles the
// units set on parsed fields, and the end of a marked line.
#ifndef KA_FIELDS_H
#define KA_FIELDS_H

#include <stdint.h>

#include <ka/ka.h>

#include "ka/handle.h"

namespace ka {

// Internal field flag: the value's format is data, shown as it stands.
inline constexpr uint32_t kFieldLiteral = 0x400;
// Internal field flag, set by the parser: the content holds nothing that
// any style escapes.
inline constexpr uint32_t kFieldPlainName = 0x40000000;
// Internal field flag, set by the parser: literal text that is all ASCII.
inline constexpr uint32_t kFieldAscii = 0x20000000;
// Internal role: the message div of the message calls.
inline constexpr unsigned kRoleMessage = 'M';

// plans: one per field when the fields are retained, else nullptr.
int emit_fields(Handle* h, ka_field_t* fields, const FieldPlan* plans = nullptr);
inline void close_line(Handle* h) { h->writer->end_line(h); }
// Closes the marked line that is open, if one is.
inline void close_open_line(Handle* h) {
  if ((h->iflags & kIflagLineOpen) && h->writer->open_line) close_line(h);
}

}  // namespace ka

#endif  // KA_FIELDS_H
