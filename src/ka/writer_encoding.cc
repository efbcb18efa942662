// What the encoding writers share: the start of a value, the content roles
// (errors and warnings as containers), error reports, and attributes.
#include "ka/writer_encoding.h"

#include <stdio.h>
#include <string.h>

#include "ka/call.h"
#include "ka/fields.h"
#include "ka/handle_calls.h"
#include "ka/hierarchy.h"
#include "ka/value.h"

namespace ka {
namespace {

// "E" and "W" content in the encoding styles; literal: content is data.
// Out of line: the other content roles, which write nothing, are most.
__attribute__((noinline)) int render_encoding_message(Handle* h, const char* fmt, size_t flen, const char* content,
                            size_t clen, bool literal, bool is_error) {
  const char* cname = is_error ? "__error" : "__warning";
  const char* text = content ? content : fmt;
  size_t tlen = content ? clen : flen;
  if (transition(h, 0, cname, KA_STATE_OPEN_CONTAINER) < 0) {
    if (!content && fmt) format_value(h, nullptr, fmt, flen, KA_FF_NO_OUTPUT);
    return 0;
  }
  ka_field_t f{};
  f.type = 'V';
  f.content = "message";
  f.content_length = 7;
  f.format = text ? text : "";
  f.format_length = static_cast<unsigned>(text ? tlen : 0);
  // A message is text: always a JSON string, whatever its format ends with.
  uint32_t flags = KA_FF_QUOTE | ((literal && content) ? kFieldLiteral : 0);
  uint32_t vflags = flags;
  int rc = 0;
  // The plan being followed is the E or W field's own, not this value's:
  // the message renders as it does from a format parsed for this call.
  h->field_plan = nullptr;
  if (value_hierarchy(h, "message", 7, &vflags) == 0)
    rc = h->writer->value(h, &f, "message", 7, vflags);
  transition(h, 0, cname, KA_STATE_CLOSE_CONTAINER);
  return rc;
}

int attr_value(Handle* h, const char* name, const char* fmt, va_list ap) {
  if (!h->writer->attr) return 0;
  if (!name || !fmt) return 0;
  Buffer& w = h->fmt;
  w.clear();
  if (vformat_into(w, fmt, ap, h, h->formatter) < 0) return -1;
  return h->writer->attr(h, name, w);
}

int attr_call(Handle* h, const char* name, const char* fmt, va_list ap) {
  CallScope call(h, CallKind::kControl);
  return call.result(attr_value(h, name, fmt, ap));
}

}  // namespace

namespace {

// The content roles but the common ones: errors and warnings, and
// formats whose arguments are read.
__attribute__((noinline)) int other_content(Handle* h, unsigned role, const char*, uint32_t flags,
                                            Text content, Text format, bool from_data) {
  if ((role == 'E' || role == 'W') && !(flags & KA_FF_DISPLAY_ONLY)) {
    return render_encoding_message(h, format.s, format.n, content.s, content.n, from_data,
                                   role == 'E');
  }
  if (!content.s && format.s) {
    return format_value(h, nullptr, format.s, format.n, flags | KA_FF_NO_OUTPUT);
  }
  return 0;
}

}  // namespace

int encoding_content(Handle* h, unsigned role, const char* cls, uint32_t flags, Text content,
                     Text format, bool from_data) {
  // Labels, decorations, padding and notes of literal text write nothing
  // and read nothing: the most common content, answered at once.
  if (__builtin_expect(content.s != nullptr && role != 'E' && role != 'W', 1)) return 0;
  return other_content(h, role, cls, flags, content, format, from_data);
}

void encoding_error(Handle* h, const char* fmt, va_list ap) {
  ka_open_container_h(h, "error");
  va_list copy;
  va_copy(copy, ap);
  ka_emit_field_hv(h, "V", "message", fmt, nullptr, copy);
  va_end(copy);
  ka_close_container_h(h, "error");
}

}  // namespace ka

using namespace ka;

extern "C" {

KA_EXPORT int ka_attr_hv(ka_handle_t* handle, const char* name, const char* format, va_list ap) {
  return attr_call(resolve(handle), name, format, ap);
}

KA_EXPORT int ka_attr_h(ka_handle_t* handle, const char* name, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int rc = attr_call(resolve(handle), name, format, ap);
  va_end(ap);
  return rc;
}

KA_EXPORT int ka_attr(const char* name, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int rc = attr_call(resolve(nullptr), name, format, ap);
  va_end(ap);
  return rc;
}

}  // extern "C"
