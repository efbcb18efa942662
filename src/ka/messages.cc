// Warnings, errors and messages that fit the handle's style.
//
// Text that a program passes as an argument is rendered once and then shown
// as it stands: it never becomes a format again, so a "%s" inside it cannot
// read arguments that do not exist.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ka/call.h"
#include "ka/emit.h"
#include "ka/fields.h"
#include "ka/handle.h"
#include "ka/handle_calls.h"

namespace ka {
namespace {

// Carries warnings, errors and messages from variadic entry points to a few shared routines. An
// entry point settles the error code (errno, the caller's own, or -1 for none), starts the
// argument list and passes both on: the ka_warn and ka_err families to warn_core, the ka_emit_
// ones to structured, the ka_message ones to message, and the ka_error ones, which take no code,
// to error_report. The variants that take a status then call ka_finish and exit. Where errno is
// wanted it is read first, before another call can change it.
bool ends_with_newline(const char* s) {
  size_t n = strlen(s);
  return n && s[n - 1] == '\n';
}

// Zero and negative codes have no text, which is why the "x" variants can pass -1 to leave the
// error text out.
const char* error_text(int code) { return code > 0 ? strerror(code) : nullptr; }

// printf-formats into b (replacing its content); false when out of memory.
bool format_into(Buffer& b, const char* fmt, va_list ap) KA_PRINTF(2, 0);
bool format_into(Buffer& b, const char* fmt, va_list ap) {
  b.clear();
  return vformat_into(b, fmt, ap) >= 0;
}

// Emits one value whose text is shown literally.
int emit_literal_value(Handle* h, const char* name, const char* text, size_t n, uint32_t flags) {
  // The second element stays zero: its type of 0 ends the field list, just as parse_format ends
  // the lists it builds. The text goes in as the field's format, and kFieldLiteral marks it as
  // text to show unchanged.
  ka_field_t f[2] = {};
  f[0].type = 'V';
  f[0].flags = flags | kFieldLiteral | KA_FF_QUOTE;
  f[0].content = name;
  f[0].content_length = static_cast<unsigned>(strlen(name));
  f[0].format = text;
  f[0].format_length = static_cast<unsigned>(n);
  f[0].start = name;
  return emit_prepared(h, f);
}

void structured(Handle* h, bool as_warning, int code, const char* fmt, va_list ap) {
  CallScope call(h, CallKind::kControl);
  if (!fmt) return;
  ka_open_marker_h(h, "ka_emit_warn_hcv");
  ka_open_container_h(h, as_warning ? "__warning" : "__error");
  if (const char* prog = program_name()) ka_emit_h(h, "{wc:program}", prog);
  // For a writer with message_value, the finished message also goes out as one value named
  // "message". It is rendered through a temporary text handle whose writer appends to a local
  // buffer. If that handle cannot be created, the value is left out and the message itself is
  // still emitted below.
  if (h->writer->message_value) {
    Buffer text{};
    ka_handle_t* tmp = ka_create(KA_STYLE_TEXT, KA_FLAG_NO_ENV | KA_FLAG_UTF8);
    if (tmp) {
      ka_set_writer(
          tmp, &text,
          [](void* opaque, const char* s) {
            static_cast<Buffer*>(opaque)->append(s);
            return 0;
          },
          nullptr, nullptr);
      va_list copy;
      // The arguments are walked twice, once for the "message" value and once for the emit on h. A
      // va_list that has been read cannot be read again, so each pass works on its own copy.
      va_copy(copy, ap);
      ka_emit_hv(tmp, fmt, copy);
      va_end(copy);
      ka_flush_h(tmp);
      ka_destroy(tmp);
      // An empty format may leave the buffer without storage, so a null base is replaced by an
      // empty string.
      emit_literal_value(h, "message", text.base ? text.base : "", text.len(), 0);
    }
    text.release();
  }
  va_list copy;
  va_copy(copy, ap);
  ka_emit_hv(h, fmt, copy);
  va_end(copy);
  // A format that ends in a newline is taken as complete and gets no error text. With ENOENT,
  // "cannot open" becomes "cannot open: No such file or directory" and a newline, while "cannot
  // open\n" stays as it is.
  if (*fmt && !ends_with_newline(fmt)) {
    if (const char* et = error_text(code)) ka_emit_h(h, ": {G:strerror}{g:error/%s}", et);
    ka_emit_h(h, "\n");
  }
  // The name must be the one the marker was opened with above. The container has no close call of
  // its own here.
  ka_close_marker_h(h, "ka_emit_warn_hcv");
  flush_handle(h);
}

void message(Handle* h, int code, const char* fmt, va_list ap) KA_PRINTF(3, 0);
void message(Handle* h, int code, const char* fmt, va_list ap) {
  CallScope call(h, CallKind::kControl);
  if (!fmt || !*fmt) return;
  // The missing newline and the error text are handed to the writer separately instead of being
  // added to the text, so each style can place them itself.
  bool needs_nl = !ends_with_newline(fmt);
  const char* et = error_text(code);
  if (!h->writer->message) return;  // not shown, not even flushed
  Buffer text{};
  // If formatting runs out of memory, only the writer's call is skipped; the open line is still
  // closed and the handle flushed.
  if (format_into(text, fmt, ap)) h->writer->message(h, text, needs_nl, et);
  text.release();
  close_open_line(h);
  flush_handle(h);
}

void error_report(Handle* h, const char* fmt, va_list ap) KA_PRINTF(2, 0);
void error_report(Handle* h, const char* fmt, va_list ap) {
  CallScope call(h, CallKind::kControl);
  if (!fmt) return;
  Buffer withnl{};
  const char* use = fmt;
  if (!ends_with_newline(fmt)) {
    // The newline is added to the format, not to finished text, because the writer's error call
    // does the formatting itself from the format and ap. When memory runs out the report is
    // dropped.
    if (!withnl.append(fmt) || !withnl.append_char('\n')) {
      withnl.release();
      return;
    }
    use = withnl.c_str();
  }
  if (h->writer->error) h->writer->error(h, use, ap);
  withnl.release();
}

}  // namespace
}  // namespace ka

using namespace ka;

extern "C" {

KA_EXPORT void ka_warn(const char* format, ...) {
  int e = errno;
  va_list ap;
  va_start(ap, format);
  warn_core(nullptr, e, false, format, ap);
  va_end(ap);
}

KA_EXPORT void ka_warnx(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  warn_core(nullptr, -1, false, format, ap);
  va_end(ap);
}

KA_EXPORT void ka_warn_c(int code, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  warn_core(nullptr, code, false, format, ap);
  va_end(ap);
}

KA_EXPORT void ka_warn_hc(ka_handle_t* handle, int code, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  warn_core(handle, code, false, format, ap);
  va_end(ap);
}

KA_EXPORT void ka_err(int status, const char* format, ...) {
  int e = errno;
  va_list ap;
  va_start(ap, format);
  warn_core(nullptr, e, false, format, ap);
  va_end(ap);
  // ka_finish has to come before exit, while the process can still complete its output; the status
  // goes to exit unchanged.
  ka_finish();
  exit(status);
}

KA_EXPORT void ka_errx(int status, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  warn_core(nullptr, -1, false, format, ap);
  va_end(ap);
  ka_finish();
  exit(status);
}

KA_EXPORT void ka_errc(int status, int code, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  warn_core(nullptr, code, false, format, ap);
  va_end(ap);
  ka_finish();
  exit(status);
}

KA_EXPORT void ka_emit_warn_hcv(ka_handle_t* handle, int as_warning, int code, const char* format,
                                va_list ap) {
  // Any nonzero as_warning selects the "__warning" container and zero selects "__error". The
  // caller keeps ownership of ap and ends it.
  structured(resolve(handle), as_warning != 0, code, format, ap);
}

KA_EXPORT void ka_emit_warnx(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  structured(resolve(nullptr), true, -1, format, ap);
  va_end(ap);
}

KA_EXPORT void ka_emit_warn(const char* format, ...) {
  int e = errno;
  va_list ap;
  va_start(ap, format);
  structured(resolve(nullptr), true, e, format, ap);
  va_end(ap);
}

KA_EXPORT void ka_emit_warn_c(int code, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  structured(resolve(nullptr), true, code, format, ap);
  va_end(ap);
}

KA_EXPORT void ka_emit_warn_hc(ka_handle_t* handle, int code, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  structured(resolve(handle), true, code, format, ap);
  va_end(ap);
}

// Does not return. A null format emits nothing, yet the process still finishes and exits with
// status. The three variadic functions below rely on this and have nothing after their call.
KA_EXPORT void ka_emit_err_v(int status, int code, const char* format, va_list ap) {
  structured(resolve(nullptr), false, code, format, ap);
  ka_finish();
  exit(status);
}

KA_EXPORT void ka_emit_errx(int status, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  ka_emit_err_v(status, -1, format, ap);
}

KA_EXPORT void ka_emit_err(int status, const char* format, ...) {
  int e = errno;
  va_list ap;
  va_start(ap, format);
  ka_emit_err_v(status, e, format, ap);
}

KA_EXPORT void ka_emit_errc(int status, int code, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  ka_emit_err_v(status, code, format, ap);
}

// A null or empty format shows nothing and does not flush the handle either.
KA_EXPORT void ka_message_hcv(ka_handle_t* handle, int code, const char* format, va_list ap) {
  message(resolve(handle), code, format, ap);
}

KA_EXPORT void ka_message(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  message(resolve(nullptr), -1, format, ap);
  va_end(ap);
}

KA_EXPORT void ka_message_e(const char* format, ...) {
  int e = errno;
  va_list ap;
  va_start(ap, format);
  message(resolve(nullptr), e, format, ap);
  va_end(ap);
}

KA_EXPORT void ka_message_c(int code, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  message(resolve(nullptr), code, format, ap);
  va_end(ap);
}

KA_EXPORT void ka_message_hc(ka_handle_t* handle, int code, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  message(resolve(handle), code, format, ap);
  va_end(ap);
}

KA_EXPORT void ka_error_hv(ka_handle_t* handle, const char* format, va_list ap) {
  error_report(resolve(handle), format, ap);
}

KA_EXPORT void ka_error_h(ka_handle_t* handle, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  error_report(resolve(handle), format, ap);
  va_end(ap);
}

KA_EXPORT void ka_error(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  error_report(resolve(nullptr), format, ap);
  va_end(ap);
}

}  // extern "C"
