// The JSON writer: the top object, members for levels and values, the
// version member, and the document's closing brace.
#include <string.h>

#include "ka/compile.h"
#include "ka/digits.h"
#include "ka/format_parts.h"
#include "ka/scan.h"
#include "ka/fields.h"
#include "ka/handle_calls.h"
#include "ka/hierarchy.h"
#include "ka/plan.h"
#include "ka/scopes.h"
#include "ka/text.h"
#include "ka/value.h"
#include "ka/writer_encoding.h"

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

// (A lambda rather than a function, so that the quoting decision inlines.)
constexpr auto json_bare_end = [](char c) { return kJsonBare.in[static_cast<unsigned char>(c)]; };

// Writes the document's opening brace; false when it could not be
// written (nothing was).
__attribute__((noinline)) bool write_top_brace(Handle* h, bool with_version) {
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

// The opening brace unless it is written or not wanted; false when it
// could not be written.  The common case, after the first level, inline.
inline bool top_brace(Handle* h, bool with_version) {
  if (__builtin_expect((h->iflags & kIflagTopEmitted) || (h->flags & KA_FLAG_NO_TOP), 1))
    return true;
  return write_top_brace(h, with_version);
}

// The common member's start, [,]"name":["], at o, which has the room
// reserve_name gives with 6 bytes around the name; the end.
inline char* member_start_at(char* o, bool not_first, const char* name, size_t n,
                             const char* block, bool quoted) {
  if (not_first) *o++ = ',';
  *o++ = '"';
  o = put_name(o, name, n, block);
  *o++ = '"';
  *o++ = ':';
  if (quoted) *o++ = '"';
  return o;
}

// The same, at once.
inline bool put_member_start(Buffer& b, bool not_first, const char* name, size_t n,
                             const char* block, bool quoted) {
  char* o = reserve_name(b, n, 6, block);
  if (!o) return false;
  b.cur = member_start_at(o, not_first, name, n, block, quoted);
  return true;
}

// The JSON frame a member is written into, marked as holding one; whether
// a member came before.
bool next_member(Handle* h) {
  if (!(h->iflags & kIflagTopEmitted)) top_brace(h, true);
  if (h->flags & KA_FLAG_NOT_FIRST) take_not_first(h);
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

int write_value(Handle* h, const EncodedValue& v, uint32_t flags) {
  Buffer& b = h->data;
  bool pretty = h->flags & KA_FLAG_PRETTY;
  const char* name = v.name;
  size_t nlen = v.nlen;
  bool not_first = next_member(h);
  bool leaf = flags & KA_FF_LEAF_LIST;
  const Quoting q = decide_quoting(flags, flags & kFieldLiteral, v.efmt, v.elen, json_bare_end);
  const bool quoted = q.quoted, bare_true = q.bare_true;
  if (!leaf && !pretty && !(h->flags & KA_FLAG_UNDERSCORES) && !bare_true &&
      plain_name(h, name, nlen)) {
    // The common member: [,]"name":["] value ["].
    put_member_start(b, not_first, name, nlen, name_block(v.plan), quoted);
    int rc = format_value(h, nullptr, v.efmt, v.elen, flags);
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
  int rc = format_value(h, nullptr, v.efmt, v.elen, flags);
  if (quoted) b.append_char('"');
  return rc;
}

// The common member: [,]"name":["] value ["].
__attribute__((noinline)) int put_member(Handle* h, const char* name, size_t nlen, const char* block,
                                         const Conversion& conv, uint32_t flags) {
  Buffer& b = h->data;
  size_t mark = b.len();
  uint64_t top = h->iflags & kIflagTopEmitted;
  ka_frame_t* fr = top_frame(h);
  uint32_t frame_flags = fr->flags;
  bool ok = top || top_brace(h, true);
  bool not_first = next_member(h);
  // A common conversion ends in its type character.
  bool quoted = decide_quoting(flags, false, &conv.type, 1, json_bare_end).quoted;
  ok &= put_member_start(b, not_first, name, nlen, block, quoted);
  int rc;
  ok &= render_common_value(h, conv, flags, &rc);
  if (quoted) ok &= b.append_char('"');
  if (__builtin_expect(!ok, 0)) {
    b.truncate(mark);
    fr->flags = frame_flags;
    h->iflags = (h->iflags & ~kIflagTopEmitted) | top;
    return -1;
  }
  return rc;
}

// A common member whose value is a bare decimal, in one reservation.
inline int put_decimal_member(Handle* h, const char* name, size_t nlen, const char* block,
                              const Conversion& conv, uint32_t flags) {
  Buffer& b = h->data;
  char* o = reserve_name(b, nlen, 6 + kBareDecimalRoom, block);
  if (__builtin_expect(!o, 0)) {
    skip_decimal(h, conv);
    return -1;
  }
  ka_frame_t* fr = top_frame(h);
  bool quoted = flags & KA_FF_QUOTE;  // a decimal is bare unless asked
  o = member_start_at(o, fr->flags & KA_FRAME_NOT_FIRST, name, nlen, block, quoted);
  o = put_bare_decimal(o, h->args, conv);
  if (quoted) *o++ = '"';
  b.cur = o;
  fr->flags |= KA_FRAME_NOT_FIRST;
  return 0;
}

// A common member whose value is a string as it stands: its plain bytes
// are found first, so that a plain one takes one reservation and one copy.
inline int put_string_member(Handle* h, const char* name, size_t nlen, const char* block,
                             uint32_t flags) {
  const char* s = va_arg(h->args, const char*);
  if (!s) s = null_string(h, flags);
  const char* stop = StringStops::scan(s);
  size_t n = static_cast<size_t>(stop - s);
  bool quoted = (flags & KA_FF_QUOTE) || !(flags & KA_FF_NOQUOTE);  // a string is, unless asked
  Buffer& b = h->data;
  char* o = reserve_name(b, nlen, 7 + n, block);
  if (__builtin_expect(!o, 0)) return -1;
  ka_frame_t* fr = top_frame(h);
  o = member_start_at(o, fr->flags & KA_FRAME_NOT_FIRST, name, nlen, block, quoted);
  if (__builtin_expect(*stop == '\0', 1)) {
    copy_short(o, s, n);
    o += n;
    if (quoted) *o++ = '"';
    b.cur = o;
  } else if (!append_escaped_value(h, o, b.len(), s, n, flags,
                                   quoted ? Text{"\"", 1} : Text{nullptr, 0})) {
    return -1;
  }
  fr->flags |= KA_FRAME_NOT_FIRST;
  return 0;
}

// A common member whose value is a conversion the emitter renders itself
// (a double, or a hexadecimal, octal or character conversion), written
// into one reservation; else the general common member.
template <bool kDouble>
__attribute__((noinline)) int put_direct_member(Handle* h, const char* name, size_t nlen,
                                                const char* block, const Conversion& conv,
                                                uint32_t flags) {
  Buffer& b = h->data;
  char* o = reserve_name(b, nlen, 7 + (kDouble ? kDoubleRoom : kRadixRoom), block);
  if (__builtin_expect(!o, 0)) return put_member(h, name, nlen, block, conv, flags);
  ka_frame_t* fr = top_frame(h);
  bool quoted = decide_quoting(flags, false, &conv.type, 1, json_bare_end).quoted;
  char* v = member_start_at(o, fr->flags & KA_FRAME_NOT_FIRST, name, nlen, block, quoted);
  int n = kDouble ? render_double_at(h, v, kDoubleRoom, conv) : render_other_at(h, v, conv);
  if (n < 0) return put_member(h, name, nlen, block, conv, flags);  // nothing was taken
  v += n;
  if (quoted) *v++ = '"';
  b.cur = v;
  fr->flags |= KA_FRAME_NOT_FIRST;
  return 0;
}

// The common member, by the shortest way its conversion allows.
inline __attribute__((always_inline)) int put_value(Handle* h, const char* name, size_t nlen,
                                                    const char* block, const Conversion& conv,
                                                    uint32_t flags) {
  if (__builtin_expect((h->iflags & kIflagTopEmitted) && !(h->flags & KA_FLAG_NOT_FIRST), 1)) {
    if (bare_decimal(conv)) return put_decimal_member(h, name, nlen, block, conv, flags);
    if (plain_string(conv, flags)) return put_string_member(h, name, nlen, block, flags);
    if (direct_double(conv, flags)) return put_direct_member<true>(h, name, nlen, block, conv, flags);
    if (direct_other(conv, flags)) return put_direct_member<false>(h, name, nlen, block, conv, flags);
  }
  return put_member(h, name, nlen, block, conv, flags);
}

void append_nl(Handle* h, Buffer& b) {
  if (h->flags & KA_FLAG_PRETTY) b.append_char('\n');
}

// The member separator for opens.
void open_comma(Handle* h) {
  ka_frame_t* fr = top_frame(h);
  if (fr->flags & KA_FRAME_NOT_FIRST) h->data.append((h->flags & KA_FLAG_PRETTY) ? ",\n" : ", ", 2);
  fr->flags |= KA_FRAME_NOT_FIRST;
}

void member_open(Handle* h, const char* name, char bracket) {
  Buffer& b = h->data;
  open_comma(h);
  append_indent(h, b);
  b.append_char('"');
  size_t at = b.len();
  append_escaped(h, b, name, strlen(name), 0);
  if (h->flags & KA_FLAG_UNDERSCORES) {
    for (char* p = b.base + at; p < b.cur; ++p) {
      if (*p == '-') *p = '_';
    }
  }
  b.append("\": ");
  b.append_char(bracket);
  append_nl(h, b);
}

// The opening of a container or list whose name needs no escaping (nor
// its dashes turned), in one reservation: false when the name is not one
// (nothing is written), else *ok is whether it could be written.
bool open_plain_member(Handle* h, const char* name, char bracket, bool* ok) {
  const char* stop = StringStops::scan(name);
  if (*stop || (h->flags & KA_FLAG_UNDERSCORES)) return false;
  size_t n = static_cast<size_t>(stop - name);
  Buffer& b = h->data;
  bool pretty = h->flags & KA_FLAG_PRETTY;
  size_t ind = static_cast<size_t>(indentation(h));
  char* o = b.reserve(ind + n + 8);
  *ok = o != nullptr;
  if (!o) return true;
  ka_frame_t* fr = top_frame(h);
  if (fr->flags & KA_FRAME_NOT_FIRST) {
    *o++ = ',';
    *o++ = pretty ? '\n' : ' ';
  }
  fr->flags |= KA_FRAME_NOT_FIRST;
  if (ind) memset(o, ' ', ind);
  o += ind;
  *o++ = '"';
  copy_short(o, name, n);
  o += n;
  *o++ = '"';
  *o++ = ':';
  *o++ = ' ';
  *o++ = bracket;
  if (pretty) *o++ = '\n';
  b.cur = o;
  return true;
}

bool open_level(Handle* h, const char* name, unsigned state, int*) {
  if (state != KA_STATE_OPEN_INSTANCE) {
    if (!top_brace(h, state != KA_STATE_OPEN_LEAF_LIST)) return false;
    char bracket = state == KA_STATE_OPEN_CONTAINER ? '{' : '[';
    bool ok;
    if (open_plain_member(h, name, bracket, &ok)) return ok;
    return write_whole(h, [&] { member_open(h, name, bracket); });
  }
  Buffer& b = h->data;
  ka_frame_t* fr = top_frame(h);
  bool pretty = h->flags & KA_FLAG_PRETTY;
  size_t ind = static_cast<size_t>(indentation(h));
  char* o = b.reserve(ind + 4);
  if (!o) return false;
  if (fr->flags & KA_FRAME_NOT_FIRST) {
    *o++ = ',';
    *o++ = pretty ? '\n' : ' ';
  }
  fr->flags |= KA_FRAME_NOT_FIRST;
  if (ind) memset(o, ' ', ind);
  o += ind;
  *o++ = '{';
  if (pretty) *o++ = '\n';
  b.cur = o;
  return true;
}

bool close_level(Handle* h, const char*, unsigned state, int level, bool popping, bool top_level) {
  if (!popping) return true;
  bool pretty = h->flags & KA_FLAG_PRETTY;
  size_t ind = static_cast<size_t>(indentation_at(h, level));
  char* o = reserve_closing(h, ind + 3);
  if (!o) return false;
  if (pretty) *o++ = '\n';
  if (ind) memset(o, ' ', ind);
  o += ind;
  *o++ = state == KA_STATE_OPEN_CONTAINER || state == KA_STATE_OPEN_INSTANCE ? '}' : ']';
  if (state == KA_STATE_OPEN_CONTAINER && top_level) *o++ = '\n';
  h->data.cur = o;
  // The level the pop returns to now holds a member.
  h->stack[h->depth - 1].flags |= KA_FRAME_NOT_FIRST;
  return true;
}

void set_version(Handle* h, const char* version) {
  release_string(h->version);
  h->version = copy_string(version);
}

void finish(Handle* h) {
  if (h->flags & KA_FLAG_NO_TOP) return;
  bool top = h->iflags & kIflagTopEmitted;
  h->iflags &= ~kIflagTopEmitted;  // the closing line is outside the object
  int ind = indentation(h);
  if (!write_closing(h, [&] {
        h->data.append_repeat(' ', ind);
        h->data.append(top ? "}\n" : "{ }\n");
      })) {
    if (top) h->iflags |= kIflagTopEmitted;
    failure(h, "out of memory: the document is left open");
    return;
  }
  // The next document's first member is its first.
  if (h->depth == 0 && h->stack) h->stack[0].flags &= ~KA_FRAME_NOT_FIRST;
}

}  // namespace

constexpr Writer kJsonWriter = {
    .is_display = false,
    .encodes = true,
    .to_locale = false,
    .structured = true,
    .flushes_lines = true,
    .message_value = true,
    .escapes = &kJsonEscapes,
    .units_attr = nullptr,
    .open = open_level,
    .close = close_level,
    .closed = nullptr,
    .value = encoded_value<write_value, put_value>,
    .literal = no_literal,
    .content = encoding_content,
    .title = unshown_title,
    .open_line = nullptr,
    .end_line = no_line_end,
    .color = nullptr,
    .message = nullptr,
    .error = encoding_error,
    .attr = nullptr,
    .version = set_version,
    .finish = finish,
    .flush = nullptr,
};

}  // namespace ka
