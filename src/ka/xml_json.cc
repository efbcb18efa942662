// Values in the encoding styles: XML, JSON, sdparams and encoder; attributes.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "ka/call.h"
#include "ka/handle.h"

namespace ka {
namespace {

// JSON leaves a value bare when its encoding format ends in one of these.
struct BareSet {
  bool in[256] = {};
  constexpr BareSet() {
    for (const char* p = "diouDOUeEfFgG"; *p; ++p) in[static_cast<unsigned char>(*p)] = true;
    in[0] = true;  // as strchr finds the terminator
  }
};
constexpr BareSet kJsonBare;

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
bool plain_name(const Handle* h, const char* name, size_t n) {
  const FieldPlan* plan = h->field_plan;
  return plan && plan->name_plain && name == plan->name && n == plan->name_len;
}

// The name's block, when it has one.
const char* name_block(const FieldPlan* plan) {
  return plan->name_plain && plan->name_len <= kNameBlock ? plan->name_block : nullptr;
}

// A field name, escaped for the style; a plain one is copied.
void append_escaped_name(Handle* h, Buffer& b, const char* name, size_t n) {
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

// The common element's tags, "<name>" and "</name>", each written at once.
inline bool put_start_tag(Buffer& b, const char* name, size_t n, const char* block) {
  char* o = reserve_name(b, n, 2, block);
  if (!o) return false;
  *o++ = '<';
  o = put_name(o, name, n, block);
  *o++ = '>';
  b.cur = o;
  return true;
}

inline bool put_end_tag(Buffer& b, const char* name, size_t n, const char* block) {
  char* o = reserve_name(b, n, 3, block);
  if (!o) return false;
  *o++ = '<';
  *o++ = '/';
  o = put_name(o, name, n, block);
  *o++ = '>';
  b.cur = o;
  return true;
}

// The common member's start, [,]"name":["], at once.
inline bool put_member_start(Buffer& b, bool not_first, const char* name, size_t n,
                             const char* block, bool quoted) {
  char* o = reserve_name(b, n, 6, block);
  if (!o) return false;
  if (not_first) *o++ = ',';
  *o++ = '"';
  o = put_name(o, name, n, block);
  *o++ = '"';
  *o++ = ':';
  if (quoted) *o++ = '"';
  b.cur = o;
  return true;
}

bool json_bare_end(char c) { return kJsonBare.in[static_cast<unsigned char>(c)]; }

// The JSON frame a member is written into, marked as holding one; whether
// a member came before.
bool json_next_member(Handle* h) {
  if (!(h->iflags & kIflagTopEmitted)) json_top_brace(h, true);
  take_not_first(h);
  ka_frame_t* fr = top_frame(h);
  bool not_first = fr->flags & KA_FRAME_NOT_FIRST;
  fr->flags |= KA_FRAME_NOT_FIRST;
  return not_first;
}

void append_name(Handle* h, Buffer& b, const char* name, size_t n, bool underscores) {
  size_t at = b.len();
  append_escaped_name(h, b, name, n);
  if (underscores) {
    for (char* p = b.base + at; p < b.cur; ++p) {
      if (*p == '-') *p = '_';
    }
  }
}

}  // namespace

bool json_top_brace(Handle* h, bool with_version) {
  if ((h->flags & KA_FLAG_NO_TOP) || (h->iflags & kIflagTopEmitted)) return true;
  Buffer& b = h->data;
  const char* nl = (h->flags & KA_FLAG_PRETTY) ? "\n" : "";
  bool version = with_version && h->version;
  if (!write_whole(h, [&] {
        append_indent(h, b);
        b.append_char('{');
        b.append(nl);
        if (version) {
          append_indent(h, b);
          b.append("\"__version\": \"");
          append_escaped(h, b, h->version, strlen(h->version), 0);  // a '\\' stays valid JSON
          b.append("\", ");
          b.append(nl);
        }
      }))
    return false;
  h->iflags |= kIflagTopEmitted;
  if (version) release_string(h->version);
  return true;
}

int render_encoding_value(Handle* h, const ka_field_t* f, const char* name, size_t nlen,
                          uint32_t flags) {
  const char* fmt = f->format;
  size_t flen = f->format_length;
  const char* efmt;
  size_t elen;
  char derived[256];
  const FieldPlan* plan = h->field_plan;
  if (plan && plan->value.text == fmt && plan->value.len == flen && plan->encoding.text) {
    efmt = plan->encoding.text;
    elen = plan->encoding.len;
  } else {
    encoding_format(f, derived, sizeof derived, &efmt, &elen);
  }
  if (flags & KA_FF_DISPLAY_ONLY) {
    return efmt ? format_value(h, nullptr, efmt, elen, flags | KA_FF_NO_OUTPUT) : 0;
  }
  if (!name) {
    // The field's own encoding format: it may be derived into a buffer
    // of its own, which holds no terminator.
    failure(h, "missing field name: %s", printable(efmt ? efmt : "", efmt ? elen : 0).text);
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
  bool literal = flags & kFieldLiteral;
  Buffer& b = h->data;
  bool pretty = h->flags & KA_FLAG_PRETTY;
  switch (h->style) {
    case KA_STYLE_XML: {
      bool plain = plain_name(h, name, nlen);
      if (plain && !pretty && h->attrs.empty() &&
          !((flags & KA_FF_KEY) && (h->flags & KA_FLAG_KEYS)) && !(h->flags & KA_FLAG_UNITS)) {
        const char* block = name_block(plan);
        put_start_tag(b, name, nlen, block);
        int rc = efmt ? format_value(h, nullptr, efmt, elen, flags) : 0;
        put_end_tag(b, name, nlen, block);
        return rc;
      }
      append_indent(h, b);
      b.append_char('<');
      append_escaped_name(h, b, name, nlen);
      if (!h->attrs.empty()) {
        b.append(h->attrs.base, h->attrs.len());
        h->attrs.clear();
      }
      if ((flags & KA_FF_KEY) && (h->flags & KA_FLAG_KEYS)) b.append(" key=\"key\"");
      if (h->flags & KA_FLAG_UNITS) {
        h->iflags |= kIflagUnitsPending;
        h->units_offset = static_cast<int>(b.len());
      }
      b.append_char('>');
      int rc = efmt ? format_value(h, nullptr, efmt, elen, flags) : 0;
      b.append("</");
      append_escaped_name(h, b, name, nlen);
      b.append_char('>');
      if (pretty) b.append_char('\n');
      return rc;
    }
    case KA_STYLE_JSON: {
      bool not_first = json_next_member(h);
      bool leaf = flags & KA_FF_LEAF_LIST;
      const Quoting q = decide_quoting(flags, literal, efmt, elen, json_bare_end);
      const bool quoted = q.quoted, bare_true = q.bare_true;
      if (!leaf && !pretty && !(h->flags & KA_FLAG_UNDERSCORES) && !bare_true &&
          plain_name(h, name, nlen)) {
        // The common member: [,]"name":["] value ["].
        put_member_start(b, not_first, name, nlen, name_block(plan), quoted);
        int rc = format_value(h, nullptr, efmt, elen, flags);
        if (quoted) b.append_char('"');
        return rc;
      }
      if (not_first) {
        b.append_char(',');
        if (!leaf && pretty) b.append_char('\n');
      }
      if (leaf) {
        if (pretty) {
          if (not_first) b.append_char('\n');
          append_indent(h, b);
        }
      } else {
        if (pretty) append_indent(h, b);
        b.append_char('"');
        append_name(h, b, name, nlen, h->flags & KA_FLAG_UNDERSCORES);
        b.append("\":");
        if (pretty) b.append_char(' ');
      }
      if (bare_true) {
        b.append("true");
        return 0;
      }
      if (quoted) b.append_char('"');
      int rc = format_value(h, nullptr, efmt, elen, flags);
      if (quoted) b.append_char('"');
      return rc;
    }
    case KA_STYLE_SDPARAMS: {
      append_escaped_name(h, b, name, nlen);
      b.append("=\"");
      int rc = efmt ? format_value(h, nullptr, efmt, elen, flags) : 0;
      b.append("\" ");
      return rc;
    }
    case KA_STYLE_ENCODER: {
      const Quoting q = decide_quoting(flags, literal, fmt, flen, [](char c) {
        return strchr("diouxXDOUeEfFgGaAcCp", c) != nullptr;
      });
      const bool quoted = q.quoted, bare_true = q.bare_true;
      size_t start = b.len();
      unsigned fails = alloc_failures();
      b.append(name, nlen);
      b.append_char('\0');
      size_t vstart = b.len();
      int rc = 0;
      if (bare_true)
        b.append("true");
      else if (efmt)
        rc = format_value(h, nullptr, efmt, elen, flags);
      b.append_char('\0');
      if (alloc_failures() != fails) rc = -1;  // a cut name or value is never sent
      if (rc == 0 && b.base) {
        rc =
            call_encoder(h, quoted ? KA_OP_STRING : KA_OP_CONTENT, b.base + start, b.base + vstart);
      }
      b.truncate(start);
      return rc < 0 ? rc : 0;
    }
    default:
      return 0;
  }
}

namespace {

// The loop of encode_planned_fields for one style, over planned fields or
// over fields whose needs are derived as they are met.
template <bool kXml, bool kPlanned>
int encode_fields(Handle* h, ka_field_t*& f, const FieldPlan*& plan) {
  bool flush_lines = h->flags & KA_FLAG_FLUSH_LINE;
  Buffer& b = h->data;
  ka_field_t* fp = f;
  const FieldPlan* pp = plan;
  int rc = 0;
  bool placed = false;
  for (; fp->type; ++fp, pp += kPlanned ? 1 : 0) {
    if (fp->type == KA_FIELD_TEXT && !(fp->flags & KA_FF_ARGUMENT)) continue;
    // A line ends without output here, unless it flushes.
    if (fp->type == KA_FIELD_NEWLINE && !flush_lines) continue;
    const char* name = fp->content;
    size_t nlen = fp->content_length;
    const char* block = nullptr;
    const Conversion* conv;
    Conversion derived;
    if (kPlanned) {
      if (!pp->encodes_plainly) break;
      block = name_block(pp);
      conv = &pp->encoding.conv;
    } else {
      bool plain = (fp->flags & kFieldPlainName) || (fp->content && plain_text(name, nlen));
      if (!plainly_encodable(fp, plain) || !encoding_conversion(fp, &derived)) break;
      conv = &derived;
    }
    uint32_t flags = fp->flags;
    if (!place_planned_value(h, name, nlen, &flags, &placed)) {
      // The hierarchy refused the value: rendered as the general loop does.
      h->field_plan = pp;
      rc = render_encoding_value(h, fp, name, nlen, flags | KA_FF_DISPLAY_ONLY | KA_FF_ENCODE_ONLY);
      h->field_plan = nullptr;
      if (rc < 0) break;
      continue;
    }
    // A value whose buffer cannot grow is taken back whole, as ValueScope
    // does; here the writers' results tell, so the loop asks no counter.
    size_t mark = b.len();
    if (kXml) {
      bool ok = put_start_tag(b, name, nlen, block);
      rc = render_planned(h, *conv, flags);
      ok &= put_end_tag(b, name, nlen, block);
      if (__builtin_expect(!ok || rc < 0, 0)) {
        b.truncate(mark);
        rc = -1;
        break;
      }
    } else {
      uint64_t top = h->iflags & kIflagTopEmitted;
      ka_frame_t* fr = top_frame(h);
      uint32_t frame_flags = fr->flags;
      bool ok = top || json_top_brace(h, true);
      bool not_first = json_next_member(h);
      // A common conversion ends in its type character.
      bool quoted = decide_quoting(flags, false, &conv->type, 1, json_bare_end).quoted;
      ok &= put_member_start(b, not_first, name, nlen, block, quoted);
      rc = render_planned(h, *conv, flags);
      if (quoted) ok &= b.append_char('"');
      if (__builtin_expect(!ok || rc < 0, 0)) {
        b.truncate(mark);
        fr->flags = frame_flags;
        h->iflags = (h->iflags & ~kIflagTopEmitted) | top;
        rc = -1;
        break;
      }
    }
  }
  f = fp;
  plan = pp;
  return rc < 0 ? -1 : 0;
}

}  // namespace

int encode_planned_fields(Handle* h, ka_field_t*& f, const FieldPlan*& plan) {
  bool xml = h->style == KA_STYLE_XML;
  if (!xml && h->style != KA_STYLE_JSON) return 0;
  // What the common element and member do not cover.
  constexpr ka_flags_t kOther =
      KA_FLAG_PRETTY | KA_FLAG_UNITS | KA_FLAG_UNDERSCORES | KA_FLAG_NO_VA_ARG | KA_FLAG_COLUMNS;
  if (h->formatter || (h->flags & kOther) || (h->iflags & kIflagAnchor) ||
      !h->attrs.empty())
    return 0;
  if (xml)
    return plan ? encode_fields<true, true>(h, f, plan) : encode_fields<true, false>(h, f, plan);
  return plan ? encode_fields<false, true>(h, f, plan) : encode_fields<false, false>(h, f, plan);
}

int render_encoding_message(Handle* h, const char* fmt, size_t flen, const char* content,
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
  if (value_hierarchy(h, "message", 7, &vflags) == 0) {
    ValueScope scope(h);
    rc = scope.end(render_encoding_value(h, &f, "message", 7, vflags));
  }
  transition(h, 0, cname, KA_STATE_CLOSE_CONTAINER);
  return rc;
}

int attr_value(Handle* h, const char* name, const char* fmt, va_list ap);

int attr_call(Handle* h, const char* name, const char* fmt, va_list ap) {
  CallScope call(h, CallKind::kControl);
  return call.result(attr_value(h, name, fmt, ap));
}

int attr_value(Handle* h, const char* name, const char* fmt, va_list ap) {
  if (h->style != KA_STYLE_XML && h->style != KA_STYLE_ENCODER) return 0;
  if (!name || !fmt) return 0;
  Buffer& w = h->fmt;
  w.clear();
  if (vformat_into(w, fmt, ap, h, h->formatter) < 0) return -1;
  if (h->style == KA_STYLE_ENCODER) {
    return call_encoder(h, KA_OP_ATTR, name, w.c_str());
  }
  Buffer& a = h->attrs;
  size_t start = a.len();
  size_t nlen = strlen(name);
  // Escaping may triple the value at most ("&quot;" for one byte) plus the frame.
  if (!a.has_room(nlen + 4 + 6 * w.len())) return -1;
  a.append_char(' ');
  a.append(name, nlen);
  a.append("=\"");
  append_escaped(h, a, w.base, w.len(), KA_FF_ATTR | KA_FF_XML_ESCAPE);
  a.append_char('"');
  return static_cast<int>(a.len() - start);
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
