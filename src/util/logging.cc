// The logging facility: one worker (vlogging_event) behind every entry.
#include <zel/logging.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <atomic>

#include "util/insist.h"

namespace zel::util {
namespace {

// Settings that any thread may change while others log: each is one
// word, read once per event.
struct LoggingState {
  std::atomic<unsigned int> mode{1};
  std::atomic<int> level{LOG_INFO};
  std::atomic<logging_logfunc_t> logfunc{nullptr};
};

LoggingState& state() {
  static LoggingState s;
  return s;
}

constexpr size_t kRewriteSize = 1024;
constexpr size_t kErrTextSize = 64;

// Text of an errno value as strerror_r gives it; an unknown number reads as
// the text for EINVAL.
void error_text(int err, char* buf, size_t size) {
  // The XSI variant answers an int; the GNU one a pointer.  Ask through the
  // form that always fills the buffer.
#if (_POSIX_C_SOURCE >= 200112L) && !defined(_GNU_SOURCE)
  if (strerror_r(err, buf, size) == EINVAL) strerror_r(EINVAL, buf, size);
#else
  // glibc's GNU strerror_r answers "Unknown error N" for unknown numbers
  // instead of failing; treat that text as the unknown-number case.
  const char* text = strerror_r(err, buf, size);
  if (strncmp(text, "Unknown error", 13) == 0) text = strerror_r(EINVAL, buf, size);
  if (text != buf) snprintf(buf, size, "%s", text);
#endif
}

// Copies FMT into OUT (at most kRewriteSize - 1 characters) with every "%m"
// replaced by the text of ERR.  "%%" is copied as a pair, so "%%m" stays a
// literal "%m" and never turns the error text into a conversion.
void rewrite_percent_m(const char* fmt, int err, char* out) {
  char text[kErrTextSize];
  error_text(err, text, sizeof text);
  size_t n = 0;
  const size_t cap = kRewriteSize - 1;
  for (const char* p = fmt; *p != '\0' && n < cap; ++p) {
    if (p[0] == '%' && p[1] == 'm') {
      for (const char* t = text; *t != '\0' && n < cap; ++t) out[n++] = *t;
      ++p;
    } else if (p[0] == '%' && p[1] == '%') {
      if (n + 2 > cap) break;  // half a "%%" would be a lone conversion
      out[n++] = *p++;
      out[n++] = *p;
    } else {
      out[n++] = *p;
    }
  }
  out[n] = '\0';
}

bool severity_passes(int priority, int level) {
  int severity = priority & LOG_PRIMASK;
  if (severity == LOG_DEBUG) return level >= LOG_DEBUG;
  if (severity == LOG_INFO) return level >= LOG_INFO;
  return true;
}

}  // namespace

[[noreturn]] void insist_failed(const char* source, int line,
                                const char* condition) {
  logging(LOG_EMERG, "%s:%d: insist '%s' failed", source, line, condition);
  abort();  // not reached: an emergency message ends the process
}

}  // namespace zel::util

using zel::util::state;

extern "C" {

ZEL_EXPORT unsigned int logging_set_mode(unsigned int mode) {
  return state().mode.exchange(mode, std::memory_order_relaxed);
}

ZEL_EXPORT int logging_set_level(int level) {
  int old = state().level.exchange(level, std::memory_order_relaxed);
  // Priorities 0 to LEVEL; a level past the word (or below 0) must not
  // shift out of range.
  unsigned mask = level >= 31 ? ~0u : level < 0 ? 0u : (2u << level) - 1;
  setlogmask(static_cast<int>(mask));
  return old;
}

ZEL_EXPORT void logging_register_logfunc(logging_logfunc_t func) {
  state().logfunc.store(func, std::memory_order_release);
}

ZEL_EXPORT void vlogging_event(int priority, const char* tag, void* lsys,
                               const char** tag_names, const char* fmt,
                               va_list ap) {
  const zel::util::LoggingState& st = state();
  if (!zel::util::severity_passes(priority, st.level.load(std::memory_order_relaxed))) return;
  const unsigned int mode = st.mode.load(std::memory_order_relaxed);
  const logging_logfunc_t logfunc = st.logfunc.load(std::memory_order_acquire);
  if (fmt == nullptr) fmt = "";
  // The caller's errno: what "%m" means on every path, and what the caller
  // finds again afterwards, whatever a registered log function did to it.
  const int saved = errno;

  if (mode & 2) {
    va_list copy;
    va_copy(copy, ap);
    if (tag != nullptr && logfunc != nullptr)
      logfunc(priority, tag, lsys, tag_names, fmt, copy);
    else
      vsyslog(priority, fmt, copy);
    va_end(copy);
    errno = saved;
  }

  if (mode & 1) {
    va_list copy;
    va_copy(copy, ap);
    if (strstr(fmt, "%m") != nullptr) {
      char rewritten[zel::util::kRewriteSize];
      zel::util::rewrite_percent_m(fmt, saved, rewritten);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
      vfprintf(stderr, rewritten, copy);
#pragma GCC diagnostic pop
    } else {
      vfprintf(stderr, fmt, copy);
    }
    fputc('\n', stderr);
    va_end(copy);
    errno = saved;
  }

  if ((priority & LOG_PRIMASK) == LOG_EMERG) abort();
}

ZEL_EXPORT void logging_event_ls(int priority, const char* tag, void* lsys,
                                 const char** tag_names, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vlogging_event(priority, tag, lsys, tag_names, fmt, ap);
  va_end(ap);
}

ZEL_EXPORT void logging_event(int priority, const char* tag,
                              const char** tag_names, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vlogging_event(priority, tag, nullptr, tag_names, fmt, ap);
  va_end(ap);
}

ZEL_EXPORT void vlogging(int priority, const char* fmt, va_list ap) {
  vlogging_event(priority, nullptr, nullptr, nullptr, fmt, ap);
}

ZEL_EXPORT void logging(int priority, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vlogging_event(priority, nullptr, nullptr, nullptr, fmt, ap);
  va_end(ap);
}

}  // extern "C"
