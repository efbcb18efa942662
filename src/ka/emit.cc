// The emit entry points (ka_emit*, ka_emit_field*) and what every emit
// call does at its start and its end.
#include <errno.h>
#include <stdarg.h>
#include <string.h>

#include "ka/format_parts.h"
#include "ka/handle.h"

namespace ka {
namespace {

// Fields a format may have before they go to the heap.
constexpr unsigned kLocalFields = 32;

// The start of an emit call: columns counted from zero, errno kept for
// "%m", the locale's codeset asked afresh.
void begin_emit(Handle* h) {
  h->columns = 0;
  h->saved_errno = errno;
  begin_call(h);
}

}  // namespace

namespace {

int end_call(Handle* h, int rc) {
  end_call_state(h);
  h->iflags &= ~kIflagReorder;
  if (!(h->iflags & kIflagAnchor) &&
      (h->data.len() > kWriteThreshold || (h->flags & KA_FLAG_FLUSH))) {
    if (flush_handle(h) < 0) rc = -1;
  }
  release_string(h->gettext_domain);
  if (rc < 0) return -1;
  return (h->flags & KA_FLAG_COLUMNS) ? h->columns : 0;
}

// Parsed fields live on the stack for ordinary formats; a wider one uses
// the handle's spare array, which keeps the widest size met, so that a
// format of many fields costs no allocation once it has been seen.
class FieldArray {
 public:
  explicit FieldArray(Handle* h) : h_(h) {}
  FieldArray(const FieldArray&) = delete;
  FieldArray& operator=(const FieldArray&) = delete;
  ~FieldArray() {
    if (spare_) h_->spare_busy = false;
    if (!heap_) return;
    if (h_->spare_busy || count_ < 0) {
      ka_free(heap_);  // an emit inside an emit: the outer call has the spare
      return;
    }
    ka_free(h_->spare_fields);
    h_->spare_fields = heap_;
    h_->spare_capacity = static_cast<unsigned>(count_) + 1;
  }

  // The fields of FMT, or null when they cannot be had; *COUNT their number.
  ka_field_t* parse(const char* fmt, int* count) {
    ka_field_t* base = local_;
    unsigned capacity = kLocalFields;
    if (h_->spare_fields && !h_->spare_busy) {
      base = h_->spare_fields;
      capacity = h_->spare_capacity;
      h_->spare_busy = spare_ = true;
    }
    count_ = *count = parse_format(h_, fmt, base, capacity, &heap_);
    if (count_ < 0) return nullptr;
    return heap_ ? heap_ : base;
  }

 private:
  Handle* h_;
  ka_field_t local_[kLocalFields];
  ka_field_t* heap_ = nullptr;  // the fields of a format that outgrew base
  bool spare_ = false;          // base is the handle's spare array
  int count_ = -1;
};

// A failed allocation fails the call; in text style a dropped addition
// leaves the call's result as it is (the text has no structure to lose),
// and only ka_finish tells.
int watched(Handle* h, CallWatch& watch, int rc) {
  if (!watch.noted() || !h->writer->structured) return rc;
  return -1;
}

int emit_fields_call(Handle* h, ka_emit_flags_t eflags, const char* fmt, va_list ap);

}  // namespace

int emit_call(Handle* h, ka_emit_flags_t eflags, const char* fmt, va_list ap) {
  CallWatch watch(h);
  return watched(h, watch, emit_fields_call(h, eflags, fmt, ap));
}

namespace {

int emit_fields_call(Handle* h, ka_emit_flags_t eflags, const char* fmt, va_list ap) {
  begin_emit(h);
  if (!fmt) return 0;
  if (h->flags & KA_FLAG_RETAIN_ALL) eflags |= KA_EMIT_RETAIN;
  if (h->flags & KA_FLAG_RETAIN_NONE) eflags &= ~KA_EMIT_RETAIN;
  FieldArray arr(h);
  ka_field_t* fields = nullptr;
  const FieldPlan* plans = nullptr;
  if (eflags & KA_EMIT_RETAIN) fields = const_cast<ka_field_t*>(retain_find(fmt, &plans));
  if (!fields) {
    int count;
    fields = arr.parse(fmt, &count);
    if (!fields) return -1;
    if (eflags & KA_EMIT_RETAIN) retain_store(fmt, fields, static_cast<unsigned>(count));
  }
  va_copy(h->args, ap);
  int rc = emit_fields(h, fields, plans);
  va_end(h->args);
  return end_call(h, rc);
}

int emit_prepared_impl(Handle* h, ka_field_t* fields, va_list ap) {
  CallWatch watch(h);
  begin_emit(h);
  va_copy(h->args, ap);
  int rc = emit_fields(h, fields);
  va_end(h->args);
  return watched(h, watch, end_call(h, rc));
}

}  // namespace

int emit_prepared_v(Handle* h, ka_field_t* fields, va_list ap) {
  return emit_prepared_impl(h, fields, ap);
}

int emit_prepared(Handle* h, ka_field_t* fields, ...) {
  va_list ap;
  va_start(ap, fields);
  int rc = emit_prepared_impl(h, fields, ap);
  va_end(ap);
  return rc;
}

}  // namespace ka

using namespace ka;

extern "C" {

KA_EXPORT int ka_emit_hvf(ka_handle_t* handle, ka_emit_flags_t flags, const char* format,
                          va_list ap) {
  return emit_call(resolve(handle), flags, format, ap);
}

KA_EXPORT int ka_emit_hv(ka_handle_t* handle, const char* format, va_list ap) {
  return emit_call(resolve(handle), 0, format, ap);
}

KA_EXPORT int ka_emit_h(ka_handle_t* handle, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int rc = emit_call(resolve(handle), 0, format, ap);
  va_end(ap);
  return rc;
}

KA_EXPORT int ka_emit(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int rc = emit_call(resolve(nullptr), 0, format, ap);
  va_end(ap);
  return rc;
}

KA_EXPORT int ka_emit_hf(ka_handle_t* handle, ka_emit_flags_t flags, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int rc = emit_call(resolve(handle), flags, format, ap);
  va_end(ap);
  return rc;
}

KA_EXPORT int ka_emit_f(ka_emit_flags_t flags, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int rc = emit_call(resolve(nullptr), flags, format, ap);
  va_end(ap);
  return rc;
}

}  // extern "C"

namespace ka {
namespace {

int emit_one_field(Handle* h, const char* roles, const char* content, const char* format,
                   const char* encoding, va_list ap) {
  begin_emit(h);
  const char* label = format ? format : content ? content : "field";
  ka_field_t fields[2];
  memset(fields, 0, sizeof fields);
  ka_field_t* f = &fields[0];
  unsigned type = 0, number = 0;
  uint32_t flags = 0;
  if (roles) {
    const char* sp = roles;
    if (parse_roles(h, sp, &type, &flags, &number, label) < 0) return -1;
  }
  f->type = type ? type : 'V';
  f->flags = flags;
  f->number = number;
  if (content && *content) {
    f->content = content;
    f->content_length = static_cast<unsigned>(strlen(content));
  }
  if (format) {
    f->format = format;
    f->format_length = static_cast<unsigned>(strlen(format));
  } else if ((f->content || (flags & KA_FF_ARGUMENT)) &&
             !strchr("CG[]", static_cast<int>(f->type))) {
    f->format = "%s";
    f->format_length = 2;
  }
  if (encoding) {
    f->encoding = encoding;
    f->encoding_length = static_cast<unsigned>(strlen(encoding));
  }
  f->start = f->content ? f->content : "";
  va_copy(h->args, ap);
  int rc = emit_fields(h, fields);
  va_end(h->args);
  return end_call(h, rc);
}

}  // namespace
}  // namespace ka

extern "C" {

KA_EXPORT int ka_emit_field_hv(ka_handle_t* handle, const char* roles, const char* content,
                               const char* format, const char* encoding, va_list ap) {
  Handle* h = resolve(handle);
  CallWatch watch(h);
  return watched(h, watch, emit_one_field(h, roles, content, format, encoding, ap));
}

KA_EXPORT int ka_emit_field_h(ka_handle_t* handle, const char* roles, const char* content,
                              const char* format, const char* encoding, ...) {
  va_list ap;
  va_start(ap, encoding);
  int rc = ka_emit_field_hv(handle, roles, content, format, encoding, ap);
  va_end(ap);
  return rc;
}

KA_EXPORT int ka_emit_field(const char* roles, const char* content, const char* format,
                            const char* encoding, ...) {
  va_list ap;
  va_start(ap, encoding);
  int rc = ka_emit_field_hv(nullptr, roles, content, format, encoding, ap);
  va_end(ap);
  return rc;
}

}  // extern "C"
