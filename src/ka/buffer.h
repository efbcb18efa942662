// The emitter's growable byte buffer.  All memory goes through the
// ka_realloc/ka_free hooks; a failed growth drops the addition and leaves the
// buffer as it was.  Plain data (zero is an empty, unallocated buffer) so a
// handle can be zeroed and the default handle needs no constructor.
#ifndef KA_BUFFER_H
#define KA_BUFFER_H

#include <stdarg.h>
#include <stddef.h>
#include <string.h>

#include <ka/ka.h>

namespace ka {

inline constexpr size_t kBufferStep = 8192;

// Allocation failures seen on this thread.  A call compares the count at
// its start and end to learn that some addition or copy was dropped, which
// it then reports (-1) instead of passing off a cut document as whole.
// Initial-exec: one load from the thread pointer, cheap enough for the
// per-field checks of the hot loops.
inline constinit thread_local unsigned t_alloc_failures __attribute__((tls_model("initial-exec"))) =
    0;
inline unsigned alloc_failures() { return t_alloc_failures; }

// ka_realloc, counting a failure.
inline void* allocate(void* p, size_t n) {
  void* q = ka_realloc(p, n);
  if (__builtin_expect(!q, 0)) ++t_alloc_failures;
  return q;
}

struct Buffer {
  char* base;
  char* cur;
  size_t size;

  size_t len() const { return base ? static_cast<size_t>(cur - base) : 0; }
  bool empty() const { return len() == 0; }

  // Makes room for n more bytes plus a terminating NUL.  (An unallocated
  // buffer has size 0, so the first test fails for it.)
  bool has_room(size_t n) {
    if (static_cast<size_t>(cur - base) + n < size) return true;
    return grow(n);
  }
  // Out of line, so that the callers' common path stays small.
  __attribute__((noinline)) bool grow(size_t n) {
    size_t used = len();
    size_t steps = n ? (n + kBufferStep - 1) / kBufferStep : 1;
    size_t grown = size + steps * kBufferStep;
    while (grown <= used + n) grown += kBufferStep;
    char* p = static_cast<char*>(allocate(base, grown));
    if (!p) return false;
    base = p;
    cur = p + used;
    size = grown;
    return true;
  }
  // Allocates the first n bytes of an unallocated buffer.
  // Room for n more bytes, written by the caller, who then moves cur; null
  // when the buffer cannot grow.
  char* reserve(size_t n) { return has_room(n) ? cur : nullptr; }
  bool init(size_t n) {
    if (base) return true;
    char* p = static_cast<char*>(allocate(nullptr, n));
    if (!p) return false;
    base = cur = p;
    size = n;
    return true;
  }
  bool append(const char* s, size_t n) {
    if (!has_room(n)) return false;
    if (n) memcpy(cur, s, n);
    cur += n;
    return true;
  }
  bool append(const char* s) { return append(s, strlen(s)); }
  bool append_char(char c) {
    if (!has_room(1)) return false;
    *cur++ = c;
    return true;
  }
  bool append_repeat(char c, size_t n) {
    if (!has_room(n)) return false;
    memset(cur, c, n);
    cur += n;
    return true;
  }
  void truncate(size_t n) {
    if (base && n < len()) cur = base + n;
  }
  void clear() { cur = base; }
  // NUL-terminates without counting the NUL; "" when nothing can be held.
  const char* c_str() {
    if (!has_room(0)) return "";
    *cur = '\0';
    return base;
  }
  void release() {
    if (base) ka_free(base);
    base = cur = nullptr;
    size = 0;
  }
};

// Renders fmt with ap into out[0..room), by formatter (handed h) when one
// is given, else by vsnprintf: the one place a format meets printf.  Returns
// the length the whole text needs, as vsnprintf does (it was cut when that
// is room or more), or a negative value when the rendering fails.
int vformat_at(char* out, size_t room, const char* fmt, va_list ap, ka_handle_t* h = nullptr,
               ka_formatter_fn formatter = nullptr) KA_PRINTF(3, 0);

// Appends fmt rendered with ap to b, by formatter (handed h) when one is
// given, else by vsnprintf; the buffer grows as needed.  Returns the length
// appended; -1 when the rendering fails, -2 when the buffer cannot grow
// (nothing is appended either way).
int vformat_into(Buffer& b, const char* fmt, va_list ap, ka_handle_t* h = nullptr,
                 ka_formatter_fn formatter = nullptr) KA_PRINTF(2, 0);

// The same with the arguments given, by vsnprintf.  (fmt and the
// arguments must not point into b, which may move as it grows.)
inline int format_into(Buffer& b, const char* fmt, ...) KA_PRINTF(2, 3);
inline int format_into(Buffer& b, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vformat_into(b, fmt, ap);
  va_end(ap);
  return n;
}

}  // namespace ka

#endif  // KA_BUFFER_H
