// Helpers for the emitter tests: a capturing sink and well-formedness checks.
#ifndef TESTS_KA_FIXTURE_H
#define TESTS_KA_FIXTURE_H

#include <errno.h>
#include <stdarg.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>
#include <ka/ka.h>

namespace katest {

// Everything a handle writes, in order.
struct Sink {
  std::string out;
  int flushes = 0;
  static int Write(void* opaque, const char* text) {
    static_cast<Sink*>(opaque)->out += text;
    return static_cast<int>(strlen(text));
  }
  static int Flush(void* opaque) {
    ++static_cast<Sink*>(opaque)->flushes;
    return 0;
  }
};

// A handle writing into a Sink; destroyed with the object.
class Capture {
 public:
  Capture(ka_style_t style, ka_flags_t flags) {
    h_ = ka_create(style, flags | KA_FLAG_NO_ENV);
    if (!(flags & KA_FLAG_FLUSH_LINE)) ka_clear_flags(h_, KA_FLAG_FLUSH_LINE);
    ka_set_writer(h_, &sink_, Sink::Write, nullptr, Sink::Flush);
  }
  ~Capture() { ka_destroy(h_); }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  ka_handle_t* h() { return h_; }
  // Flushes and returns what was written since the last call.
  std::string Take() {
    ka_flush_h(h_);
    std::string s = sink_.out;
    sink_.out.clear();
    return s;
  }
  std::string Finish() {
    ka_finish_h(h_);
    return Take();
  }
  Sink& sink() { return sink_; }

 private:
  Sink sink_;
  ka_handle_t* h_;
};

// One emit on a fresh handle; returns the flushed output.
inline std::string Emit(ka_style_t style, ka_flags_t flags, const char* fmt, ...) {
  Capture c(style, flags);
  va_list ap;
  va_start(ap, fmt);
  ka_emit_hv(c.h(), fmt, ap);
  va_end(ap);
  return c.Take();
}

// Fails the test unless text is one well-formed JSON document.
void ExpectJson(const std::string& text);
// Fails the test unless text is one well-formed XML document.
void ExpectXml(const std::string& text);

}  // namespace katest

#endif  // TESTS_KA_FIXTURE_H
