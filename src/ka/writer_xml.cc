// The XML writer: elements for levels and values, attributes, the version
// attribute, message elements.
#include <string.h>

#include "ka/compile.h"
#include "ka/digits.h"
#include "ka/format_parts.h"
#include "ka/scan.h"
#include "ka/handle_calls.h"
#include "ka/plan.h"
#include "ka/scopes.h"
#include "ka/text.h"
#include "ka/value.h"
#include "ka/writer_encoding.h"

namespace ka {
namespace {

// The common element's tags, "<name>" and "</name>", each written at once.
inline bool put_start_tag(Buffer& b, const char* name, size_t n, const char* block) {
  // The extra 2 is for the angle brackets. With a block the room is for all kNameBlock bytes,
  // since put_name copies the block whole whatever n is.
  char* o = reserve_name(b, n, 2, block);
  if (!o) return false;
  *o++ = '<';
  // put_name moves on by n only, so the closing bracket lands on the first spare byte of a copied
  // block.
  o = put_name(o, name, n, block);
  *o++ = '>';
  // The end moves only once the tag is complete; a failed reservation leaves the buffer as it was.
  b.cur = o;
  return true;
}

inline bool put_end_tag(Buffer& b, const char* name, size_t n, const char* block) {
  // Three bytes surround the name here: "<", "/" and ">".
  char* o = reserve_name(b, n, 3, block);
  if (!o) return false;
  *o++ = '<';
  *o++ = '/';
  o = put_name(o, name, n, block);
  *o++ = '>';
  b.cur = o;
  return true;
}

int write_value(Handle* h, const EncodedValue& v, uint32_t flags) {
  Buffer& b = h->data;
  bool pretty = h->flags & KA_FLAG_PRETTY;
  const char* name = v.name;
  size_t nlen = v.nlen;
  bool plain = plain_name(h, name, nlen);
  // The short way writes no indentation, attributes, key mark or units, so a handle or field that
  // needs one of them must take the long way below.
  if (plain && !pretty && h->attrs.empty() && !((flags & KA_FF_KEY) && (h->flags & KA_FLAG_KEYS)) &&
      !(h->flags & KA_FLAG_UNITS)) {
    const char* block = name_block(v.plan);
    put_start_tag(b, name, nlen, block);
    // Without an encoding format the element stays empty and the result is 0.
    int rc = v.efmt ? format_value(h, nullptr, v.efmt, v.elen, flags) : 0;
    put_end_tag(b, name, nlen, block);
    return rc;
  }
  append_indent(h, b);
  b.append_char('<');
  append_escaped_name(h, b, name, nlen);
  // Pending attributes belong to one element: they are cleared once copied, or the next element
  // would repeat them.
  if (!h->attrs.empty()) {
    b.append(h->attrs.base, h->attrs.len());
    h->attrs.clear();
  }
  if ((flags & KA_FF_KEY) && (h->flags & KA_FLAG_KEYS)) b.append(" key=\"key\"");
  if (h->flags & KA_FLAG_UNITS) {
    // The offset is taken before the ">" goes in, so it marks the place inside the start tag where
    // a further attribute fits.
    h->iflags |= kIflagUnitsPending;
    h->units_offset = static_cast<int>(b.len());
  }
  b.append_char('>');
  int rc = v.efmt ? format_value(h, nullptr, v.efmt, v.elen, flags) : 0;
  b.append("</");
  append_escaped_name(h, b, name, nlen);
  b.append_char('>');
  if (pretty) b.append_char('\n');
  return rc;
}

// The common element: <name>value</name>.
__attribute__((noinline)) int put_element(Handle* h, const char* name, size_t nlen, const char* block,
                                          const Conversion& conv, uint32_t flags) {
  Buffer& b = h->data;
  // Taken before the start tag, so that a failure in any of the three steps takes the whole
  // element back.
  size_t mark = b.len();
  bool ok = put_start_tag(b, name, nlen, block);
  int rc;
  // "&=" does not short-circuit: the value is rendered even when the start tag found no room.
  ok &= render_common_value(h, conv, flags, &rc);
  ok &= put_end_tag(b, name, nlen, block);
  if (__builtin_expect(!ok, 0)) {
    b.truncate(mark);
    return -1;
  }
  return rc;
}

// Room for both tags of a common element and the n bytes between them.
inline char* reserve_element(Buffer& b, size_t nlen, size_t n, const char* block) {
  // The 5 is two bytes of "<>" and three of "</>". Without a block, "<mtu>1500</mtu>" needs 2 * 3
  // + 5 + 4 = 15 bytes. With one, each name counts as a full block, which leaves room for the
  // spare bytes of the second copy too.
  return b.reserve(2 * (block ? kNameBlock : nlen) + 5 + n);
}

// Writes into room already reserved and leaves the buffer's end alone; the caller sets it when the
// element is whole.
inline char* start_tag_at(char* o, const char* name, size_t n, const char* block) {
  *o++ = '<';
  o = put_name(o, name, n, block);
  *o++ = '>';
  return o;
}

inline char* end_tag_at(char* o, const char* name, size_t n, const char* block) {
  *o++ = '<';
  *o++ = '/';
  o = put_name(o, name, n, block);
  *o++ = '>';
  return o;
}

// The common element of a bare decimal, in one reservation.
inline int put_decimal_element(Handle* h, const char* name, size_t nlen, const char* block,
                               const Conversion& conv) {
  Buffer& b = h->data;
  char* o = reserve_element(b, nlen, kBareDecimalRoom, block);
  // put_bare_decimal, which reads from h->args, is not reached on this path, so skip_decimal deals
  // with the argument instead.
  if (__builtin_expect(!o, 0)) {
    skip_decimal(h, conv);
    return -1;
  }
  o = start_tag_at(o, name, nlen, block);
  o = put_bare_decimal(o, h->args, conv);
  b.cur = end_tag_at(o, name, nlen, block);
  return 0;
}

// The common element of a string as it stands: a plain one takes one
// reservation and one copy.
inline int put_string_element(Handle* h, const char* name, size_t nlen, const char* block,
                              uint32_t flags) {
  // The argument is taken before any room is asked for, so h->args has moved past it even if the
  // reservation fails.
  const char* s = va_arg(h->args, const char*);
  if (!s) s = null_string(h, flags);
  const char* stop = StringStops::scan(s);
  // Counts the bytes before the first stop. If that stop is the terminator, n is the whole length:
  // "up" in "state" reserves 2 * 5 + 5 + 2 = 17 bytes, just what "<state>up</state>" fills.
  size_t n = static_cast<size_t>(stop - s);
  Buffer& b = h->data;
  char* o = reserve_element(b, nlen, n, block);
  if (__builtin_expect(!o, 0)) return -1;
  o = start_tag_at(o, name, nlen, block);
  if (__builtin_expect(*stop == '\0', 1)) {
    copy_short(o, s, n);
    b.cur = end_tag_at(o + n, name, nlen, block);
    return 0;
  }
  // The end tag is written last, as its own reservation.
  size_t mark = b.len();  // (the start tag is not counted in yet)
  if (!append_escaped_value(h, o, mark, s, n, flags, {nullptr, 0})) return -1;
  if (put_end_tag(b, name, nlen, block)) return 0;
  // The mark lies before the start tag, so this drops the tag and the value together.
  b.truncate(mark);
  return -1;
}

// The common element of a conversion the emitter renders itself (a double,
// or a hexadecimal, octal or character conversion), in one reservation;
// else the general common element.
template <bool kDouble>
__attribute__((noinline)) int put_direct_element(Handle* h, const char* name, size_t nlen,
                                                 const char* block, const Conversion& conv,
                                                 uint32_t flags) {
  Buffer& b = h->data;
  char* o = reserve_element(b, nlen, kDouble ? kDoubleRoom : kRadixRoom, block);
  // put_element reserves piece by piece and reports the failure itself if there is still no room.
  if (__builtin_expect(!o, 0)) return put_element(h, name, nlen, block, conv, flags);
  char* v = start_tag_at(o, name, nlen, block);
  int n = kDouble ? render_double_at(h, v, kDoubleRoom, conv) : render_other_at(h, v, conv);
  // The buffer's end has not moved, so the start tag written above does not count and put_element
  // writes over it.
  if (n < 0) return put_element(h, name, nlen, block, conv, flags);  // nothing was taken
  b.cur = end_tag_at(v + n, name, nlen, block);
  return 0;
}

// The common element, by the shortest way its conversion allows.
inline __attribute__((always_inline)) int put_value(Handle* h, const char* name, size_t nlen,
                                                    const char* block, const Conversion& conv,
                                                    uint32_t flags) {
  // None of these ways writes indentation, attributes, a key mark or units, so the caller must
  // have ruled them out. The special cases are tried first; put_element takes whatever is left.
  if (bare_decimal(conv)) return put_decimal_element(h, name, nlen, block, conv);
  if (plain_string(conv, flags)) return put_string_element(h, name, nlen, block, flags);
  if (direct_double(conv, flags)) return put_direct_element<true>(h, name, nlen, block, conv, flags);
  if (direct_other(conv, flags)) return put_direct_element<false>(h, name, nlen, block, conv, flags);
  return put_element(h, name, nlen, block, conv, flags);
}

bool open_level(Handle* h, const char* name, unsigned state, int*) {
  // Other states have no tag in XML; writing nothing is a success.
  if (state != KA_STATE_OPEN_CONTAINER && state != KA_STATE_OPEN_INSTANCE) return true;
  Buffer& b = h->data;
  size_t ind = static_cast<size_t>(indentation(h));
  size_t n = strlen(name);
  size_t na = h->attrs.len();
  // The 3 covers "<", ">" and the newline of pretty output. An indentation of 2 and the name
  // "interface" without attributes reserve 2 + 9 + 0 + 3 = 14 bytes.
  char* o = b.reserve(ind + n + na + 3);
  if (!o) return false;
  if (ind) memset(o, ' ', ind);
  o += ind;
  *o++ = '<';
  memcpy(o, name, n);
  o += n;
  // Each pending attribute begins with its own space (see take_attr), so none is added after the
  // name.
  if (na) memcpy(o, h->attrs.base, na);
  o += na;
  *o++ = '>';
  if (h->flags & KA_FLAG_PRETTY) *o++ = '\n';
  b.cur = o;
  // Reached only when the tag was written; after a failed reservation the attributes are still
  // pending.
  h->attrs.clear();
  return true;
}

bool close_level(Handle* h, const char* name, unsigned state, int level, bool, bool) {
  // A close at the top level still writes its end tag.
  if (state != KA_STATE_OPEN_CONTAINER && state != KA_STATE_OPEN_INSTANCE && state != KA_STATE_INIT)
    return true;
  // Indents for the level passed in, not for the handle's current one.
  size_t ind = static_cast<size_t>(indentation_at(h, level));
  size_t n = strlen(name);
  // The 4 covers "</", ">" and the newline of pretty output.
  char* o = reserve_closing(h, ind + n + 4);
  if (!o) return false;
  if (ind) memset(o, ' ', ind);
  o += ind;
  *o++ = '<';
  *o++ = '/';
  memcpy(o, name, n);
  o += n;
  *o++ = '>';
  if (h->flags & KA_FLAG_PRETTY) *o++ = '\n';
  h->data.cur = o;
  return true;
}

void show_message(Handle* h, Buffer& text, bool needs_nl, const char* et) {
  Buffer& b = h->data;
  write_whole(h, [&] {
    if (h->flags & KA_FLAG_PRETTY) b.append_repeat(' ', h->indent_step);
    b.append("<message>");
    append_escaped(h, b, text.base, text.len(), KA_FF_XML_ESCAPE);
    // The error text is used only together with needs_nl; the newline then falls inside the
    // element, before its end tag.
    if (needs_nl) {
      if (et) {
        b.append(": ");
        append_escaped(h, b, et, strlen(et), KA_FF_XML_ESCAPE);
      }
      b.append_char('\n');
    }
    b.append("</message>");
    if (h->flags & KA_FLAG_PRETTY) b.append_char('\n');
  });
  write_out(h);
}

int take_attr(Handle* h, const char* name, Buffer& w) {
  Buffer& a = h->attrs;
  // Several attributes may gather before an element is written; the result counts only the bytes
  // added from here.
  size_t start = a.len();
  size_t nlen = strlen(name);
  // Escaping may triple the value at most ("&quot;" for one byte) plus the frame.
  if (!a.has_room(nlen + 4 + 6 * w.len())) return -1;
  // The room checked above is the name, 4 bytes for the space, the equals sign and two quotes, and
  // 6 for each value byte. For id and the value a"b that is 2 + 4 + 18 = 24 bytes, of which 14 are
  // used if the quote becomes "&quot;".
  a.append_char(' ');
  a.append(name, nlen);
  a.append("=\"");
  append_escaped(h, a, w.base, w.len(), KA_FF_ATTR | KA_FF_XML_ESCAPE);
  a.append_char('"');
  return static_cast<int>(a.len() - start);
}

// The version goes through "%s" so that a percent sign in it is not read as a conversion. It
// becomes a pending attribute, written by the next start tag that carries attributes.
void set_version(Handle* h, const char* version) { ka_attr_h(h, "version", "%s", version); }

}  // namespace

// The functions above are local to this file and are reached through this table. encoded_value
// gets both value writers: write_value works from an encoding format's text, put_value from a
// Conversion already parsed.
constexpr Writer kXmlWriter = {
    .is_display = false,
    .encodes = true,
    .to_locale = false,
    .structured = true,
    .flushes_lines = true,
    .message_value = true,
    .escapes = &kXmlEscapes,
    .units_attr = " units=\"",
    .open = open_level,
    .close = close_level,
    .closed = nullptr,
    .value = encoded_value<write_value, put_value, true>,
    .literal = no_literal,
    .content = encoding_content,
    .title = unshown_title,
    .open_line = nullptr,
    .end_line = no_line_end,
    .color = nullptr,
    .message = show_message,
    .error = encoding_error,
    .attr = take_attr,
    .version = set_version,
    .finish = nullptr,
    .flush = nullptr,
};

}  // namespace ka
