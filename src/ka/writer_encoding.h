// What the encoding writers (XML, JSON, sdparams, encoder) share: the start
// of a value, field names, quoting, the content roles, the common value of
// XML and JSON, and error reports.
#ifndef KA_WRITER_ENCODING_H
#define KA_WRITER_ENCODING_H

#include <stdint.h>
#include <string.h>

#include "ka/compile.h"
#include "ka/fields.h"
#include "ka/format_parts.h"
#include "ka/handle.h"
#include "ka/handle_calls.h"
#include "ka/hierarchy.h"
#include "ka/plan.h"
#include "ka/scan.h"
#include "ka/scopes.h"
#include "ka/text.h"
#include "ka/value.h"

namespace ka {

// A value as an encoding writer renders it: its field, name (the leaf
// list's for a leaf-list value) and encoding format (given, or derived into
// derived, which holds no terminator).
struct EncodedValue {
  const ka_field_t* f;
  const char* name;
  size_t nlen;
  const char* efmt;
  size_t elen;
  const FieldPlan* plan;
  char derived[256];
};

// Sets v up for a value; false when the value is done with (a display-only
// value, whose arguments are read), *rc then its result.
inline bool begin_encoded_value(Handle* h, const ka_field_t* f, const char* name, size_t nlen,
                                uint32_t flags, EncodedValue* v, int* rc) {
  const char* fmt = f->format;
  size_t flen = f->format_length;
  const FieldPlan* plan = h->field_plan;
  v->f = f;
  v->plan = plan;
  if (plan && plan->value.text == fmt && plan->value.len == flen && plan->encoding.text) {
    v->efmt = plan->encoding.text;
    v->elen = plan->encoding.len;
  } else {
    encoding_format(f, v->derived, sizeof v->derived, &v->efmt, &v->elen);
  }
  if (flags & KA_FF_DISPLAY_ONLY) {
    *rc = v->efmt ? format_value(h, nullptr, v->efmt, v->elen, flags | KA_FF_NO_OUTPUT) : 0;
    return false;
  }
  if (!name) {
    // The field's own encoding format: it may be derived into a buffer
    // of its own, which holds no terminator.
    failure(h, "missing field name: %s",
            printable(v->efmt ? v->efmt : "", v->efmt ? v->elen : 0).text);
    name = "missing-field-name";
    nlen = strlen(name);
  }
  if (flags & KA_FF_LEAF_LIST) {
    const ka_frame_t* fr = top_frame(h);
    if (fr && fr->name) {
      name = fr->name;
      nlen = strlen(name);
    }
  }
  v->name = name;
  v->nlen = nlen;
  return true;
}

// The content roles: errors and warnings become "__error" and "__warning"
// containers; other content writes nothing, its arguments are read.
int encoding_content(Handle* h, unsigned role, const char* cls, uint32_t flags, Text content,
                     Text format, bool from_data);
// An error report as an "error" container holding its message.
void encoding_error(Handle* h, const char* fmt, va_list ap);

struct Quoting {
  bool quoted = false;
  bool bare_true = false;  // no format: the value is a bare true
};

// Whether a value is quoted, in JSON and for encoders alike: the quote and
// no-quote modifiers decide, literal text is quoted, a missing format
// stands for a bare true, and otherwise BARE_END(last character) leaves
// the value bare.
template <typename BareEnd>
Quoting decide_quoting(uint32_t flags, bool literal, const char* f, size_t n, BareEnd bare_end) {
  if (flags & KA_FF_QUOTE) return {true, false};
  if (flags & KA_FF_NOQUOTE) return {false, false};
  if (literal) return {true, false};
  if (!f || n == 0) return {false, true};
  return {!bare_end(f[n - 1]), false};
}

// A retained field name known to need no escaping.
inline bool plain_name(const Handle* h, const char* name, size_t n) {
  const FieldPlan* plan = h->field_plan;
  return plan && plan->name_plain && name == plan->name && n == plan->name_len;
}

// The name's block, when it has one.
inline const char* name_block(const FieldPlan* plan) {
  return plan->name_plain && plan->name_len <= kNameBlock ? plan->name_block : nullptr;
}

// A field name, escaped for the style; a plain one is copied.
inline void append_escaped_name(Handle* h, Buffer& b, const char* name, size_t n) {
  if (plain_name(h, name, n))
    b.append(name, n);
  else
    append_escaped(h, b, name, n, 0);
}

// Room for a name and the few bytes around it: a name with a block is
// copied whole, and the bytes after the name are written over or left
// beyond the end.
inline char* reserve_name(Buffer& b, size_t n, size_t around, const char* block) {
  return b.reserve((block ? kNameBlock : n) + around);
}

// Copies n bytes without a call for the short names fields have: two
// overlapping loads and stores, none outside s[0..n) and o[0..n).
inline void copy_short(char* o, const char* s, size_t n) {
  uint64_t a, b;
  uint32_t c, d;
  if (n >= 8 && n <= 16) {
    memcpy(&a, s, 8);
    memcpy(&b, s + n - 8, 8);
    memcpy(o, &a, 8);
    memcpy(o + n - 8, &b, 8);
  } else if (n >= 4 && n < 8) {
    memcpy(&c, s, 4);
    memcpy(&d, s + n - 4, 4);
    memcpy(o, &c, 4);
    memcpy(o + n - 4, &d, 4);
  } else if (n < 4) {
    for (size_t i = 0; i < n; ++i) o[i] = s[i];
  } else {
    memcpy(o, s, n);
  }
}

inline char* put_name(char* o, const char* name, size_t n, const char* block) {
  if (block)
    memcpy(o, block, kNameBlock);
  else
    copy_short(o, name, n);
  return o + n;
}

// The longest escape of one byte in any style ("\\u0000", "&quot;"), and
// the longest text escaped in one reservation of the most it can become.
inline constexpr size_t kLongestEscape = 6;
inline constexpr size_t kEscapedAtOnce = 256;

// Appends s[0..n) escaped for the style, as append_escaped does: the runs
// between the bytes a style may escape are found by the scanner and copied
// whole, each such byte replaced by its escape or copied, all in one
// reservation when the text is short.
inline bool append_escaped_runs(Handle* h, Buffer& b, const char* s, size_t n, uint32_t flags) {
  const EscapeTable* t = (flags & KA_FF_XML_ESCAPE) ? &kXmlEscapes : h->writer->escapes;
  if (!t || n > kEscapedAtOnce) return append_escaped(h, b, s, n, flags);
  char* o = b.reserve(kLongestEscape * n);
  if (!o) return false;
  const char* const* column = (flags & KA_FF_ATTR) ? t->attr : t->text;
  const char* end = s + n;
  for (;;) {
    const char* stop = StringStops::scan(s, static_cast<size_t>(end - s));
    copy_short(o, s, static_cast<size_t>(stop - s));
    o += stop - s;
    if (stop == end) break;
    // A stop is ASCII; a NUL inside bounded text stands as it is.
    unsigned char c = static_cast<unsigned char>(*stop);
    const char* esc = c ? column[c] : nullptr;
    if (esc) {
      while (*esc) *o++ = *esc++;
    } else {
      *o++ = static_cast<char>(c);
    }
    s = stop + 1;
  }
  b.cur = o;
  return true;
}

// The rest of a common string value that holds bytes to escape, from o
// (the data buffer's reserved room) on: the n + strlen(s + n) bytes of s
// escaped, then close when it is not nullptr.  Out of line, so that the
// plain string's path stays small; false (the value's start at mark taken
// back) when the buffer cannot grow.
__attribute__((noinline)) inline bool append_escaped_value(Handle* h, char* o, size_t mark,
                                                           const char* s, size_t n,
                                                           uint32_t flags, Text close) {
  Buffer& b = h->data;
  b.cur = o;
  if (!append_escaped_runs(h, b, s, n + strlen(s + n), flags) ||
      (close.s && !b.append(close.s, close.n))) {
    b.truncate(mark);
    return false;
  }
  return true;
}

// Writes the common element or member of a value: its name (with the
// name's block, or nullptr), its one conversion; takes it back whole when
// its buffer cannot grow: -1.
using PutCommon = int (*)(Handle* h, const char* name, size_t nlen, const char* block,
                          const Conversion& conv, uint32_t flags);

// Renders the common value's one conversion into the data buffer, as
// format_value renders a format of one conversion: false when the buffer
// could not grow, else *rc is the result.
inline bool render_common_value(Handle* h, const Conversion& conv, uint32_t flags, int* rc) {
  if (__builtin_expect(conv.simple, 1)) {
    *rc = 0;
    return render_planned(h, conv, flags) == 0;
  }
  unsigned fails = alloc_failures();
  *rc = render_conversion(h, h->data, conv, true, flags) < 0 ? -1 : 0;
  return alloc_failures() == fails;
}

// Whether the handle asks for nothing beyond the common element or member
// of XML and JSON, and the hierarchy placed the value (flags); key_attr: a
// key is marked by an attribute under KA_FLAG_KEYS (XML).
template <bool kKeyAttr>
inline bool common_handle(const Handle* h, uint32_t flags) {
  // What the common element and member do not cover.
  constexpr ka_flags_t kOther =
      KA_FLAG_PRETTY | KA_FLAG_UNITS | KA_FLAG_UNDERSCORES | KA_FLAG_NO_VA_ARG | KA_FLAG_COLUMNS;
  if (kKeyAttr && (flags & KA_FF_KEY) && (h->flags & KA_FLAG_KEYS)) return false;
  return !(h->flags & kOther) && !(h->iflags & (kIflagAnchor | kIflagGeneralValues)) &&
         !(flags & KA_FF_DISPLAY_ONLY) && !h->formatter && h->attrs.empty();
}

// A value in its general form: begun, then written by kWrite in a
// ValueScope.
template <int (*kWrite)(Handle*, const EncodedValue&, uint32_t)>
__attribute__((noinline)) int general_value(Handle* h, const ka_field_t* f, const char* name,
                                            size_t nlen, uint32_t flags) {
  ValueScope scope(h);
  EncodedValue v;
  int rc;
  if (!begin_encoded_value(h, f, name, nlen, flags, &v, &rc)) return scope.end(rc);
  return scope.end(kWrite(h, v, flags));
}

// A value of a field that is not retained: the common form by kPut when
// it encodes plainly (its conversion derived for this call), else the
// general one.
template <int (*kWrite)(Handle*, const EncodedValue&, uint32_t), PutCommon kPut>
__attribute__((noinline)) int unplanned_value(Handle* h, const ka_field_t* f, const char* name,
                                              size_t nlen, uint32_t flags) {
  bool plain = (f->flags & kFieldPlainName) ||
               (f->content && plain_text(f->content, f->content_length));
  Conversion conv;
  char derived[256];
  if (plainly_encodable(f, plain) && encoding_conversion(f, derived, sizeof derived, &conv))
    return kPut(h, name, nlen, nullptr, conv, flags);
  return general_value<kWrite>(h, f, name, nlen, flags);
}

// A value the encoding styles render: the common element or member by
// kPut when the handle and the value ask for nothing beyond it (kPut
// nullptr: never; kKeyAttr as for common_handle), straight from the
// field's plan when it is retained; else its general form.
template <int (*kWrite)(Handle*, const EncodedValue&, uint32_t), PutCommon kPut = nullptr,
          bool kKeyAttr = false>
int encoded_value(Handle* h, const ka_field_t* f, const char* name, size_t nlen, uint32_t flags) {
  if constexpr (kPut != nullptr) {
    if (common_handle<kKeyAttr>(h, flags)) {
      const FieldPlan* plan = h->field_plan;
      if (!plan) return unplanned_value<kWrite, kPut>(h, f, name, nlen, flags);
      if (plan->encodes_plainly && plan->name == f->content)
        return kPut(h, name, nlen, name_block(plan), plan->encoding.conv, flags);
    }
  }
  return general_value<kWrite>(h, f, name, nlen, flags);
}

}  // namespace ka

#endif  // KA_WRITER_ENCODING_H
