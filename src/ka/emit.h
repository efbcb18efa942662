// The emit calls inside the emitter (emit.cc): a format or prepared
// fields rendered as one emit call.
#ifndef KA_EMIT_H
#define KA_EMIT_H

#include <stdarg.h>

#include <ka/ka.h>

#include "ka/handle.h"

namespace ka {

int emit_call(Handle* h, ka_emit_flags_t eflags, const char* fmt, va_list ap);
// Renders prepared fields (ending at type 0) as one emit call.
int emit_prepared(Handle* h, ka_field_t* fields, ...);
int emit_prepared_v(Handle* h, ka_field_t* fields, va_list ap);

}  // namespace ka

#endif  // KA_EMIT_H
