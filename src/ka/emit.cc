// The emit entry points (ka_emit*, ka_emit_field*, the prepared fields of
// the message calls): each is one call scope around the rendering of its
// fields.  A retained format found in the cache goes straight to the
// rendering; parsing is the slower path beside it.
#include <stdarg.h>
#include <string.h>

#include "ka/emit.h"
#include "ka/call.h"
#include "ka/fields.h"
#include "ka/format_parts.h"
#include "ka/handle.h"
#include "ka/handle_calls.h"
#include "ka/memo.h"
#include "ka/parse.h"
#include "ka/plan.h"
#include "ka/retain.h"
#include "ka/state.h"

namespace ka {
namespace {

// Fields a format may have before they go to the heap.
constexpr unsigned kLocalFields = 32;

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

// Renders fields made for this call with its arguments; 0, or -1.
int render_with(Handle* h, ka_field_t* fields, va_list ap) {
  va_copy(h->args, ap);
  int rc = emit_fields(h, fields);
  va_end(h->args);
  return rc;
}

// A format that is not in the cache: parsed (and retained when asked), then
// rendered.  Out of line, so that the retained path keeps a small frame.
__attribute__((noinline)) int parse_and_emit(CallScope& call, ka_emit_flags_t eflags,
                                             const char* fmt) {
  Handle* h = call.handle();
  if (!(eflags & KA_EMIT_RETAIN) && !(h->flags & KA_FLAG_RETAIN_NONE)) {
    // Not retained: the same text parsed lately on this handle is not
    // parsed again.
    int rc;
    MemoUse use = memo_emit(h, fmt, &rc);
    if (use == MemoUse::kRendered) return call.end(rc);
    if (use == MemoUse::kFailed) return call.result(-1);
  }
  FieldArray arr(h);
  int count;
  ka_field_t* fields = arr.parse(fmt, &count);
  if (!fields) return call.result(-1);
  if (eflags & KA_EMIT_RETAIN) retain_store(fmt, fields, static_cast<unsigned>(count));
  return call.end(emit_fields(h, fields));
}

// An emit call whose arguments are in h->args.  The variadic entry points
// start their list there (va_start), so that the arguments are not copied
// once more: a copy of a list just made reads it back before its stores
// have settled, which costs the short call more than the copy itself.
int emit_args(Handle* h, ka_emit_flags_t eflags, const char* fmt) {
  CallScope call(h);
  if (!fmt) return call.result(0);
  if (__builtin_expect(h->flags & (KA_FLAG_RETAIN_ALL | KA_FLAG_RETAIN_NONE), 0)) {
    if (h->flags & KA_FLAG_RETAIN_ALL) eflags |= KA_EMIT_RETAIN;
    if (h->flags & KA_FLAG_RETAIN_NONE) eflags &= ~KA_EMIT_RETAIN;
  }
  if (eflags & KA_EMIT_RETAIN) {
    const FieldPlan* plans;
    if (const ka_field_t* fields = retain_find(fmt, &plans))
      return call.end(emit_fields(h, const_cast<ka_field_t*>(fields), plans));
  }
  return parse_and_emit(call, eflags, fmt);
}

}  // namespace

int emit_call(Handle* h, ka_emit_flags_t eflags, const char* fmt, va_list ap) {
  va_copy(h->args, ap);
  int rc = emit_args(h, eflags, fmt);
  va_end(h->args);
  return rc;
}

int emit_prepared_v(Handle* h, ka_field_t* fields, va_list ap) {
  CallScope call(h);
  return call.end(render_with(h, fields, ap));
}

int emit_prepared(Handle* h, ka_field_t* fields, ...) {
  va_list ap;
  va_start(ap, fields);
  int rc = emit_prepared_v(h, fields, ap);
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
  Handle* h = resolve(handle);
  va_start(h->args, format);
  int rc = emit_args(h, 0, format);
  va_end(h->args);
  return rc;
}

KA_EXPORT int ka_emit(const char* format, ...) {
  Handle* h = resolve(nullptr);
  va_start(h->args, format);
  int rc = emit_args(h, 0, format);
  va_end(h->args);
  return rc;
}

KA_EXPORT int ka_emit_hf(ka_handle_t* handle, ka_emit_flags_t flags, const char* format, ...) {
  Handle* h = resolve(handle);
  va_start(h->args, format);
  int rc = emit_args(h, flags, format);
  va_end(h->args);
  return rc;
}

KA_EXPORT int ka_emit_f(ka_emit_flags_t flags, const char* format, ...) {
  Handle* h = resolve(nullptr);
  va_start(h->args, format);
  int rc = emit_args(h, flags, format);
  va_end(h->args);
  return rc;
}

}  // extern "C"

namespace ka {
namespace {

int emit_one_field(Handle* h, const char* roles, const char* content, const char* format,
                   const char* encoding, va_list ap) {
  CallScope call(h);
  const char* label = format ? format : content ? content : "field";
  ka_field_t fields[2];
  memset(fields, 0, sizeof fields);
  ka_field_t* f = &fields[0];
  unsigned type = 0, number = 0;
  uint32_t flags = 0;
  if (roles) {
    const char* sp = roles;
    if (parse_roles(h, sp, &type, &flags, &number, label) < 0) return call.result(-1);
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
  return call.end(render_with(h, fields, ap));
}

}  // namespace
}  // namespace ka

extern "C" {

KA_EXPORT int ka_emit_field_hv(ka_handle_t* handle, const char* roles, const char* content,
                               const char* format, const char* encoding, va_list ap) {
  return emit_one_field(resolve(handle), roles, content, format, encoding, ap);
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
