// The HTML writer: a div for each value, literal text and content, inside
// line divs (the common ones written whole from openings built once, the
// others by the general div); titles, colour classes, messages and error
// reports.
#include <string.h>

#include "ka/color.h"
#include "ka/emit.h"
#include "ka/fields.h"
#include "ka/format_parts.h"
#include "ka/handle_calls.h"
#include "ka/html_div.h"
#include "ka/humanize.h"
#include "ka/plan.h"
#include "ka/scan.h"
#include "ka/scopes.h"
#include "ka/text.h"
#include "ka/value.h"
#include "ka/writer_display.h"

namespace ka {
namespace {

void append_line_start(Handle* h) {
  h->data.append("<div class=\"line\">");
  if (h->flags & KA_FLAG_PRETTY) h->data.append_char('\n');
}

void open_line(Handle* h) {
  if (h->iflags & kIflagLineOpen) return;
  if (write_whole(h, [h] { append_line_start(h); })) h->iflags |= kIflagLineOpen;
}

void append_frame_keys(Handle* h, const char* s, size_t n) {
  ka_frame_t* fr = top_frame(h);
  if (!fr) return;
  size_t old = fr->keys ? strlen(fr->keys) : 0;
  char* p = static_cast<char*>(allocate(fr->keys, old + n + 1));
  if (!p) return;
  memcpy(p + old, s, n);
  p[old + n] = '\0';
  fr->keys = p;
}

const ka_info_entry_t* find_info(const Handle* h, const char* name, size_t n) {
  int lo = 0, hi = h->info_count - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    const char* e = h->info[mid].name;
    int c = strncmp(e, name, n);
    if (c == 0 && e[n] != '\0') c = 1;
    if (c == 0) return &h->info[mid];
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return nullptr;
}

void append_attr(Handle* h, const char* attr, const char* s, size_t n) {
  Buffer& b = h->data;
  b.append_char(' ');
  b.append(attr);
  b.append("=\"");
  append_escaped(h, b, s, n, KA_FF_ATTR);
  b.append_char('"');
}

// A div's opening up to its class's end, or with data-tag up to the start of
// the tag's value, in one reservation.
void append_div_open(Buffer& b, const char* cls, const Buffer& color, bool tagged) {
  static constexpr char kOpen[] = "<div class=\"";
  static constexpr char kTag[] = "\" data-tag=\"";
  size_t cn = strlen(cls);
  size_t kn = color.len();
  char* o = b.reserve(sizeof kOpen - 1 + cn + kn + sizeof kTag - 1);
  if (!o) return;
  memcpy(o, kOpen, sizeof kOpen - 1);
  o += sizeof kOpen - 1;
  memcpy(o, cls, cn);
  o += cn;
  if (kn) {
    memcpy(o, color.base, kn);
    o += kn;
  }
  if (tagged) {
    memcpy(o, kTag, sizeof kTag - 1);
    o += sizeof kTag - 1;
  } else {
    *o++ = '"';
  }
  b.cur = o;
}

// -- The common div, written in one reservation from parts built once --

// Modifiers the common div does not act on: the general div writes them.
constexpr uint32_t kGeneralDivFlags =
    KA_FF_ENCODE_ONLY | KA_FF_NO_OUTPUT | KA_FF_HUMANIZE | KA_FF_GT_FIELD | KA_FF_GT_PLURAL;
// Handle flags of the same sort (the attributes built from the hierarchy
// and the info table).
constexpr ka_flags_t kGeneralDivHandleFlags = KA_FLAG_XPATH | KA_FLAG_INFO;

// Writes what comes before a div's class: the line's start when no line is
// open, the indentation when pretty; then the class's opening, the colour
// classes and what follows them.  o has the room.
inline char* put_div_head(Handle* h, char* o, const DivHead& head, bool pretty) {
  if (!(h->iflags & kIflagLineOpen)) {
    memcpy(o, kLineStart, kLineStartLen);
    o += kLineStartLen;
    if (pretty) *o++ = '\n';
    h->iflags |= kIflagLineOpen;
  }
  if (pretty) {
    memset(o, ' ', h->indent_step);
    o += h->indent_step;
  }
  memcpy(o, head.text, kHeadBlock);
  if (size_t kn = h->color_buf.len()) {
    o += head.open;
    memcpy(o, h->color_buf.base, kn);
    o += kn;
    memcpy(o, head.text + head.open, head.len - head.open);
    return o + (head.len - head.open);
  }
  return o + head.len;
}

// The room put_div_head needs at most.
inline size_t div_head_room(const Handle* h) {
  return kLineStartLen + 1 + h->indent_step + h->color_buf.len() + kHeadBlock;
}

// A div of text shown as it stands (plain_div_text), in one reservation;
// -1 when the buffer cannot grow (nothing is written).
inline __attribute__((always_inline)) int put_text_div(Handle* h, const DivHead& head,
                                                       const char* s, size_t n) {
  bool pretty = h->flags & KA_FLAG_PRETTY;
  Buffer& b = h->data;
  char* o = b.reserve(div_head_room(h) + n + 8);
  if (!o) return -1;
  o = put_div_head(h, o, head, pretty);
  copy_text(o, s, n);
  o = put_div_close(o + n, pretty);
  b.cur = o;
  add_columns(h, static_cast<int>(n));
  return 0;
}

// A conversion of a UTF-8 string with no width, precision or column limit.
inline bool plain_string_conversion(const Conversion& c) {
  return c.kind == ConvKind::kString && c.width < 0 && c.precision < 0 && c.max_width < 0 &&
         c.source == static_cast<uint8_t>(Source::kUtf8);
}

// A named value whose name needs no escaping and which asks for nothing
// but its rendering (the common value): its head in one reservation, the
// name copied as one block when the plan holds it so; false when it is not
// such a value (nothing is written).
bool common_value_div(Handle* h, const ka_field_t* f, const char* name, size_t nlen, uint32_t flags,
                      int* rc) {
  if ((flags & kGeneralDivFlags) || (h->flags & kGeneralDivHandleFlags)) return false;
  if (name != f->content || !(f->flags & kFieldPlainName)) return false;
  const FieldPlan* plan = h->field_plan;
  bool block = plan && plan->name == name && plan->name_plain && nlen <= kNameBlock;
  bool pretty = h->flags & KA_FLAG_PRETTY;
  Buffer& b = h->data;
  DivScope scope(h);
  char* o =
      b.reserve(div_head_room(h) + (nlen > kNameBlock ? nlen : kNameBlock) + 1 + kKeyAttrLen + 1);
  if (!o) {
    *rc = scope.end(0);
    return true;
  }
  o = put_div_head(h, o, kDataHead, pretty);
  if (block)
    memcpy(o, plan->name_block, kNameBlock);
  else
    memcpy(o, name, nlen);
  o += nlen;
  *o++ = '"';
  if (h->flags & KA_FLAG_UNITS) {
    h->iflags |= kIflagUnitsPending;
    h->units_offset = static_cast<int>(o - b.base);
  }
  if ((flags & KA_FF_KEY) && (h->flags & KA_FLAG_KEYS)) {
    memcpy(o, kKeyAttr, kKeyAttrLen);
    o += kKeyAttrLen;
  }
  *o++ = '>';
  b.cur = o;
  // A string as it stands (the retained "%s" and the like, or a "%s" not
  // retained), with no columns to count, is escaped straight in, as the
  // string conversion escapes it; another common conversion is rendered
  // from its plan; the rest through the format.
  bool planned = plan && plan->value.simple && plan->value.text == f->format &&
                 plan->value.len == f->format_length && !h->formatter;
  bool plain_string = planned ? plain_string_conversion(plan->value.conv)
                              : f->format_length == 2 && f->format[0] == '%' &&
                                    f->format[1] == 's' && !h->formatter;
  int r = 0;
  if (plain_string && !(h->flags & (KA_FLAG_NO_VA_ARG | KA_FLAG_COLUMNS)) &&
      !(h->iflags & kIflagAnchor)) {
    const char* str = va_arg(h->args, const char*);
    if (!str) str = null_string(h, flags);
    append_escaped(h, b, str, strlen(str), flags);
  } else if (planned) {
    r = render_planned(h, plan->value.conv, flags);
  } else if (f->format) {
    r = format_value(h, nullptr, f->format, f->format_length, flags);
  }
  // (When even this fails, the scope takes the div back whole.)
  if (char* c = b.reserve(8)) b.cur = put_div_close(c, pretty);
  *rc = scope.end(r);
  return true;
}

// -- The general div --

// The HTML div writer.  value is a format unless literal is set (text that
// came from the arguments is never used as a format).
int write_div(Handle* h, const char* cls, uint32_t flags, Text name, Text value, Text enc,
              bool literal = false) {
  char derived[256];
  if (!enc.s && value.s) {
    enc = value;
    size_t i = 1;
    while (i < value.n && value.s[i] >= '0' && value.s[i] <= '9') ++i;
    if (value.n && value.s[0] == '%' && i > 1 && value.n - i + 1 < sizeof derived) {
      derived[0] = '%';
      memcpy(derived + 1, value.s + i, value.n - i);
      enc = {derived, value.n - i + 1};
    }
  }
  bool is_key = name.s && (flags & KA_FF_KEY) && !(flags & KA_FF_DISPLAY_ONLY);
  if (is_key && (h->flags & KA_FLAG_XPATH) && enc.s) {
    va_list saved;
    va_copy(saved, h->args);
    if (h->checkpointer) h->checkpointer(h, h->args, 0);
    Buffer& p = h->predicate;
    p.clear();
    p.append_char('[');
    p.append(name.s, name.n);
    p.append((h->flags & KA_FLAG_PRETTY) ? " = '" : "='");
    int rc = format_value(h, &p, enc.s, enc.n, (flags & ~KA_FF_ENCODE_ONLY) | KA_FF_ATTR);
    p.append("']");
    if (rc == 0) append_frame_keys(h, p.base, p.len());
    if (h->checkpointer) h->checkpointer(h, h->args, 1);
    va_end(h->args);
    va_copy(h->args, saved);
    va_end(saved);
  }
  if (flags & KA_FF_ENCODE_ONLY) {
    if (value.s && !literal) {
      return format_value(h, nullptr, value.s, value.n, flags | KA_FF_NO_OUTPUT);
    }
    return 0;
  }
  Buffer& b = h->data;
  DivScope scope(h);
  open_line(h);
  if (h->flags & KA_FLAG_PRETTY) b.append_repeat(' ', h->indent_step);
  append_div_open(b, cls, h->color_buf, name.s != nullptr);
  if (name.s) {
    append_escaped(h, b, name.s, name.n, KA_FF_ATTR);
    b.append_char('"');
    if (h->flags & KA_FLAG_UNITS) {
      h->iflags |= kIflagUnitsPending;
      h->units_offset = static_cast<int>(b.len());
    }
    if (h->flags & KA_FLAG_XPATH) {
      b.append(" data-xpath=\"");
      if (h->leading_xpath)
        append_escaped(h, b, h->leading_xpath, strlen(h->leading_xpath), KA_FF_ATTR);
      for (int i = 1; i <= h->depth; ++i) {
        const ka_frame_t& fr = h->stack[i];
        if (!fr.name || (fr.flags & KA_FRAME_LIST)) continue;
        b.append_char('/');
        append_escaped(h, b, fr.name, strlen(fr.name), KA_FF_ATTR);
        // Key predicates were escaped for the attribute when they were built.
        if (fr.keys && !(is_key && i == h->depth)) b.append(fr.keys);
      }
      b.append_char('/');
      append_escaped(h, b, name.s, name.n, KA_FF_ATTR);
      b.append_char('"');
    }
    if ((h->flags & KA_FLAG_INFO) && h->info) {
      if (const ka_info_entry_t* e = find_info(h, name.s, name.n)) {
        if (e->type) append_attr(h, "data-type", e->type, strlen(e->type));
        if (e->help) append_attr(h, "data-help", e->help, strlen(e->help));
      }
    }
    if ((flags & KA_FF_KEY) && (h->flags & KA_FLAG_KEYS)) b.append(" data-key=\"key\"");
  }
  size_t close_at = b.len();
  b.append_char('>');
  size_t vstart = b.len();
  int saved_cols = h->columns;
  int saved_anchor = h->anchor_columns;
  int rc = 0;
  if (value.s)
    rc = format_value(h, nullptr, value.s, value.n, literal ? flags | kFieldLiteral : flags);
  if (rc == 0 && (flags & KA_FF_HUMANIZE) && !(h->flags & KA_FLAG_NO_HUMANIZE)) {
    size_t vlen = b.len() - vstart;
    char raw[64];
    if (vlen && vlen < sizeof raw) {
      memcpy(raw, b.base + vstart, vlen);
      humanize_step(h, b, vstart, saved_cols, saved_anchor, flags);
      size_t end = b.len();
      b.append(" data-number=\"");
      append_escaped(h, b, raw, vlen, KA_FF_ATTR);
      b.append_char('"');
      move_tail(b, close_at, end);
    }
  }
  b.append("</div>\n", (h->flags & KA_FLAG_PRETTY) ? 7 : 6);
  return scope.end(rc);
}

// The div of one character of literal text (most often the space between
// two values) inside an open line, with no colour classes: one block.
constexpr char kOneCharText[32] = "<div class=\"text\">?</div>";
constexpr size_t kOneCharAt = sizeof "<div class=\"text\">" - 1;
constexpr size_t kOneCharLen = sizeof "<div class=\"text\">?</div>" - 1;

// Literal text's div; out of line, so that the one character's path
// stays small.  (Without a name, a div has no attributes from the
// hierarchy.)
__attribute__((noinline)) void write_text_div(Handle* h, const char* s, size_t n) {
  if (plain_div_text(s, n)) {
    put_text_div(h, kTextHead, s, n);
    return;
  }
  write_div(h, "text", 0, {}, {s, n}, {});
}

void write_literal(Handle* h, const char* s, size_t n) {
  if (n == 1 && (h->iflags & kIflagLineOpen) && !(h->flags & KA_FLAG_PRETTY) &&
      h->color_buf.empty() && kPlainDivByte[static_cast<unsigned char>(s[0])]) {
    Buffer& b = h->data;
    char* o = b.reserve(sizeof kOneCharText);
    if (!o) return;
    memcpy(o, kOneCharText, sizeof kOneCharText);
    o[kOneCharAt] = s[0];
    b.cur = o + kOneCharLen;
    add_columns(h, 1);
    return;
  }
  write_text_div(h, s, n);
}

int write_content(Handle* h, unsigned role, const char* cls, uint32_t flags, Text content,
                  Text format, bool from_data) {
  if (content.s) {
    const DivHead* head = role_head(role);
    if (head && !(flags & kGeneralDivFlags) &&
        plain_div_content(content.s, content.n, flags, from_data))
      return put_text_div(h, *head, content.s, content.n);
    return write_div(h, cls, flags, {}, content, {}, from_data);
  }
  return write_div(h, cls, flags, {}, format, {});
}

int write_value(Handle* h, const ka_field_t* f, const char* name, size_t nlen, uint32_t flags) {
  Text fmt{f->format, f->format_length};
  Text enc{f->encoding, f->encoding_length};
  if (flags & KA_FF_ENCODE_ONLY) {
    return fmt.s ? format_value(h, nullptr, fmt.s, fmt.n, flags | KA_FF_NO_OUTPUT) : 0;
  }
  int rc;
  if (common_value_div(h, f, name, nlen, flags, &rc)) return rc;
  return write_div(h, "data", flags, {name, nlen}, fmt, enc);
}

int write_title(Handle* h, const ka_field_t* f, Text content, uint32_t flags) {
  Buffer& b = h->data;
  DivScope scope(h);
  open_line(h);
  if (h->flags & KA_FLAG_PRETTY) b.append_repeat(' ', h->indent_step);
  b.append("<div class=\"title");
  if (!h->color_buf.empty()) b.append(h->color_buf.base, h->color_buf.len());
  b.append("\">");
  int rc = title_text(h, f, content, flags);
  b.append("</div>");
  if (h->flags & KA_FLAG_PRETTY) b.append_char('\n');
  return scope.end(rc);
}

// An empty line still yields its div.
void end_line(Handle* h) {
  static constexpr char kStart[] = "<div class=\"line\">";
  bool open = h->iflags & kIflagLineOpen;
  bool pretty = h->flags & KA_FLAG_PRETTY;
  char* o = reserve_closing(h, sizeof kStart + 8);
  if (!o) {
    failure(h, "out of memory: a line is left open");
    return;
  }
  if (!open) {
    memcpy(o, kStart, sizeof kStart - 1);
    o += sizeof kStart - 1;
    if (pretty) *o++ = '\n';
  }
  memcpy(o, "</div>", 6);
  o += 6;
  if (pretty) *o++ = '\n';
  h->data.cur = o;
  h->iflags &= ~kIflagLineOpen;
}

void show_color(Handle* h, ColorState cur, ColorState next) {
  next.effects &= static_cast<uint8_t>(~kColorReset);
  if (next.effects == cur.effects && next.fg == cur.fg && next.bg == cur.bg) return;
  Buffer& cb = h->color_buf;
  cb.clear();
  for (const Effect& e : kEffects) {
    if (next.effects & e.bit) {
      cb.append(" effect-");
      cb.append(e.name);
    }
  }
  const char* fg = next.fg ? kColors[next.fg].name : nullptr;
  const char* bg = next.bg ? kColors[next.bg].name : nullptr;
  if (next.effects & kColorInverse) {
    const char* t = fg;
    fg = bg ? bg : "inverse";
    bg = t ? t : "inverse";
  }
  if (fg) {
    cb.append(" color-fg-");
    cb.append(fg);
  }
  if (bg) {
    cb.append(" color-bg-");
    cb.append(bg);
  }
}

// Emits one content role whose text is shown literally.
int emit_literal_content(Handle* h, unsigned role, const char* text, size_t n) {
  ka_field_t f[2] = {};
  f[0].type = role;
  f[0].flags = kFieldLiteral;
  f[0].content = text;
  f[0].content_length = static_cast<unsigned>(n);
  f[0].start = text;
  return emit_prepared(h, f);
}

void show_message(Handle* h, Buffer& text, bool needs_nl, const char* et) {
  if (needs_nl) {
    if (et) {
      text.append(": ");
      text.append(et);
    }
    text.append_char('\n');
  }
  emit_literal_content(h, kRoleMessage, text.base, text.len());
}

void report_error(Handle* h, const char* fmt, va_list ap) {
  ka_field_t f[2] = {};
  f[0].type = 'E';
  f[0].format = fmt;
  f[0].format_length = static_cast<unsigned>(strlen(fmt));
  f[0].start = fmt;
  va_list copy;
  va_copy(copy, ap);
  emit_prepared_v(h, f, copy);
  va_end(copy);
  close_open_line(h);
  write_out(h);
}

}  // namespace

constexpr Writer kHtmlWriter = {
    .is_display = true,
    .encodes = false,
    .to_locale = false,
    .structured = true,
    .flushes_lines = true,
    .message_value = false,
    .escapes = &kXmlEscapes,
    .units_attr = " data-units=\"",
    .open = nullptr,
    .close = nullptr,
    .closed = nullptr,
    .value = write_value,
    .literal = write_literal,
    .content = write_content,
    .title = write_title,
    .open_line = open_line,
    .end_line = end_line,
    .color = show_color,
    .message = show_message,
    .error = report_error,
    .attr = nullptr,
    .version = nullptr,
    .finish = nullptr,
    .flush = nullptr,
};

}  // namespace ka
