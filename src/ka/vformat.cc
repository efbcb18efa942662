// printf into a buffer: the one place the emitter hands a format to
// vsnprintf (or to the handle's formatter).
#include <stdarg.h>
#include <stdio.h>

#include "ka/buffer.h"

namespace ka {

int vformat_at(char* out, size_t room, const char* fmt, va_list ap, ka_handle_t* h,
               ka_formatter_fn formatter) {
  va_list copy;
  va_copy(copy, ap);
  int need;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  if (formatter)
    need = formatter(h, out, room, fmt, copy);
  else
    need = vsnprintf(out, room, fmt, copy);
#pragma GCC diagnostic pop
  va_end(copy);
  return need;
}

int vformat_into(Buffer& b, const char* fmt, va_list ap, ka_handle_t* h,
                 ka_formatter_fn formatter) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    size_t room = b.size - b.len();
    int need = vformat_at(b.cur, room, fmt, ap, h, formatter);
    if (need < 0) return -1;
    if (static_cast<size_t>(need) < room) {
      b.cur += need;
      return need;
    }
    if (attempt == 1 || !b.has_room(static_cast<size_t>(need))) return -2;
  }
  return -2;
}

}  // namespace ka
