// What handle.cc offers the other units: the default handle, owned
// strings, warnings, the write-out to the sink, indentation and the call
// into the encoder.
#ifndef KA_HANDLE_CALLS_H
#define KA_HANDLE_CALLS_H

#include <stdarg.h>
#include <stddef.h>

#include <ka/ka.h>

#include "ka/buffer.h"
#include "ka/handle.h"

namespace ka {

// The default handle, set up on its first use.
Handle* default_handle();
// The handle a call names: the given one, or the default handle for null.
inline Handle* resolve(ka_handle_t* h) {
  if (__builtin_expect(h != nullptr, 1)) return h;
  return default_handle();
}
const char* program_name();
char* copy_string(const char* s);
char* copy_string(const char* s, size_t n);
void release_string(char*& s);
// Reports a misuse of the emitter; shown only under KA_FLAG_WARN.
void failure(Handle* h, const char* fmt, ...) KA_PRINTF(2, 3);
// A warning shown whatever the flags.
void warn_always(Handle* h, const char* fmt, ...) KA_PRINTF(2, 3);
// errnum -1 means none; check means "only under KA_FLAG_WARN".
void warn_core(Handle* h, int errnum, bool check, const char* fmt, va_list ap) KA_PRINTF(4, 0);
int write_out(Handle* h);
int flush_handle(Handle* h);
int indentation(const Handle* h);
// The indentation of a line at the given indent level.
int indentation_at(const Handle* h, int level);
bool append_indent(Handle* h, Buffer& b);
int call_encoder(Handle* h, unsigned op, const char* name, const char* value);
const char* style_name(ka_style_t style);

}  // namespace ka

#endif  // KA_HANDLE_CALLS_H
