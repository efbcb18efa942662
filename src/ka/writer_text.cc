// The text writer: values, literal text and content as they are shown,
// converted to the locale's codeset where it asks; line ends, ANSI colour
// codes, messages and error reports; values as their formats render them.
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "ka/color.h"
#include "ka/compile.h"
#include "ka/fields.h"
#include "ka/format_parts.h"
#include "ka/handle_calls.h"
#include "ka/hierarchy.h"
#include "ka/humanize.h"
#include "ka/plan.h"
#include "ka/text.h"
#include "ka/value.h"
#include "ka/writer_display.h"

namespace ka {
namespace {

// Literal text with a character beyond ASCII: decoded, counted by its
// display columns and converted when the locale asks.
__attribute__((noinline)) void write_wide_literal(Handle* h, const char* s, size_t n) {
  Buffer& b = h->data;
  size_t start = b.len();
  int to_locale = -1;  // asked of the locale at the first non-ASCII character
  int cols = 0;
  size_t i = 0;
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      size_t j = i;
      for (; j < n; ++j) {
        unsigned char a = static_cast<unsigned char>(s[j]);
        if (a >= 0x80) break;
        cols += a >= 0x20 && a != 0x7f;  // control characters take no column
      }
      if (j - i == 1)
        b.append_char(s[i]);
      else
        b.append(s + i, j - i);
      i = j;
      continue;
    }
    wchar_t decoded;
    int len = decode_utf8(reinterpret_cast<const unsigned char*>(s) + i, n - i, &decoded, false);
    if (len == -1) {
      failure(h, "invalid UTF-8 data: %02hhx", c);
      b.truncate(start);
      return;
    }
    if (len == 0) {
      failure(h, "invalid UTF-8 data (short): %02hhx (%d/%d)", c, utf8_lead_length(c, false),
              static_cast<int>(n - i));
      break;
    }
    if (len < 0) {
      int k = -2 - len;
      failure(h, "invalid UTF-8 data (byte %d): %x", k, static_cast<unsigned char>(s[i + k]));
      break;
    }
    unsigned wc = static_cast<unsigned>(decoded);
    if (wc > 0x10ffff || (wc >= 0xd800 && wc <= 0xdfff)) {
      failure(h, "invalid utf-8 byte sequence");
      break;
    }
    int w = wcwidth(static_cast<wchar_t>(wc));
    if (w < 0) w = 1;
    if (to_locale < 0) to_locale = !target_is_utf8(h);
    if (to_locale) {
      char out[MB_LEN_MAX];
      size_t r = wcrtomb(out, static_cast<wchar_t>(wc), &h->mbstate);
      if (r == static_cast<size_t>(-1)) {
        failure(h, "could not convert wide char: %lx", static_cast<unsigned long>(wc));
        h->mbstate = mbstate_t{};
        b.append_char('?');
        w = 1;
      } else {
        b.append(out, r);
      }
    } else {
      b.append(s + i, static_cast<size_t>(len));
    }
    cols += w;
    i += static_cast<size_t>(len);
  }
  add_columns(h, cols);
}

__attribute__((noinline)) void write_longer_literal(Handle* h, const char* s, size_t n) {
  // ASCII is written as it stands in every codeset.
  if (int ascii = ascii_columns(s, n, false); ascii >= 0) {
    h->data.append(s, n);
    add_columns(h, ascii);
    return;
  }
  write_wide_literal(h, s, n);
}

void write_literal(Handle* h, const char* s, size_t n) {
  if (n == 1 && static_cast<unsigned char>(s[0]) < 0x80) {
    // (Most often the space between two values.)
    h->data.append_char(s[0]);
    add_columns(h, s[0] >= 0x20 && s[0] != 0x7f);
    return;
  }
  write_longer_literal(h, s, n);
}

// Content text in text style; backslashes of the format's own text protect
// the next character and are dropped.
void append_content_text(Handle* h, Text t, uint32_t flags, bool unescape) {
  if (!unescape || !memchr(t.s, '\\', t.n)) {
    append_utf8_text(h, h->data, t.s, t.n, flags);
    return;
  }
  // The work buffer is free here: no value is being rendered.
  Buffer& work = h->fmt;
  work.clear();
  if (!work.has_room(t.n + 1)) return;
  for (size_t i = 0; i < t.n; ++i) {
    if (t.s[i] == '\\' && i + 1 < t.n) ++i;
    *work.cur++ = t.s[i];
  }
  *work.cur = '\0';  // messages about the text read it as a C string
  append_utf8_text(h, h->data, work.base, work.len(), flags);
}

// Content that is not plain ASCII shown as it stands, or a format.
__attribute__((noinline)) int write_general_content(Handle* h, uint32_t flags, Text content,
                                                    Text format, bool from_data) {
  if (content.s) {
    if (flags & KA_FF_ENCODE_ONLY) return 0;
    append_content_text(h, content, flags, !from_data);
    return 0;
  }
  return format.s ? format_value(h, nullptr, format.s, format.n, flags) : 0;
}

// Whether every byte of s is below DEL.  Content the parser found plain
// holds no control character and no backslash, so then each byte is one
// column of ASCII.  (Adding one to a byte below 0x80 sets its top bit only
// for DEL, and carries into no other byte.)
inline bool below_del(const char* s, size_t n) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  uint64_t seen = 0;
  uint64_t w = 0;
  if (n >= 8) {
    for (size_t i = 0; i + 8 <= n; i += 8) {
      memcpy(&w, s + i, 8);
      seen |= w | (w + kOnes);
    }
    memcpy(&w, s + n - 8, 8);  // the last eight bytes, again or not
  } else {
    w = tail_word(s, n);  // the bytes in one word whose rest is zero
  }
  seen |= w | (w + kOnes);
  return !(seen & 0x8080808080808080ull);
}

// Whether ASCII shows as it stands: text style escapes nothing, and the
// target takes ASCII as its own bytes.
inline bool ascii_as_it_stands(Handle* h, uint32_t flags) {
  return !(flags & (KA_FF_ENCODE_ONLY | KA_FF_GT_FIELD | KA_FF_GT_PLURAL | KA_FF_XML_ESCAPE)) &&
         ((h->flags & (KA_FLAG_UTF8 | KA_FLAG_NO_LOCALE)) || locale_codeset(h) != Codeset::kOther);
}

// Content that its field's plan does not show: ASCII without backslashes
// to drop as it stands, the rest as write_general_content shows it.
__attribute__((noinline)) int write_unplanned_content(Handle* h, uint32_t flags, Text content,
                                                      Text format, bool from_data) {
  if (content.s && ascii_as_it_stands(h, flags)) {
    if (content.n == 1) {
      // The colon and space after a label, one character of padding.
      unsigned char c = static_cast<unsigned char>(content.s[0]);
      if (c >= 0x20 && c < 0x7f && (c != '\\' || from_data)) {
        h->data.append_char(content.s[0]);
        add_columns(h, 1);
        return 0;
      }
    }
    int cols = !from_data && (flags & kFieldPlainName) && below_del(content.s, content.n)
                   ? static_cast<int>(content.n)
                   : ascii_columns(content.s, content.n, !from_data);
    if (cols >= 0) {
      h->data.append(content.s, content.n);
      add_columns(h, cols);
      return 0;
    }
  }
  return write_general_content(h, flags, content, format, from_data);
}

int write_content(Handle* h, unsigned, const char*, uint32_t flags, Text content, Text format,
                  bool from_data) {
  // A retained field's own content, found printable ASCII when it was
  // planned: copied as its zero-padded block where the buffer has the room.
  const FieldPlan* p = h->field_plan;
  if (p && p->name == content.s && p->name_len == content.n && p->name_ascii &&
      ascii_as_it_stands(h, flags)) {
    Buffer& b = h->data;
    if (b.base && static_cast<size_t>(b.cur - b.base) + kNameBlock < b.size) {
      memcpy(b.cur, p->name_block, kNameBlock);
      b.cur += content.n;
      add_columns(h, static_cast<int>(content.n));
      return 0;
    }
  }
  return write_unplanned_content(h, flags, content, format, from_data);
}

}  // namespace

// The two writes of ":" and " " as one, where both take the plain path
// above and the buffer holds them without growing; else those two writes.
void text_colon_space(Handle* h) {
  Buffer& b = h->data;
  if (b.base && static_cast<size_t>(b.cur - b.base) + 2 < b.size &&
      ((h->flags & (KA_FLAG_UTF8 | KA_FLAG_NO_LOCALE)) || locale_codeset(h) != Codeset::kOther)) {
    memcpy(b.cur, ": ", 2);
    b.cur += 2;
    add_columns(h, 2);
    return;
  }
  write_content(h, 'D', "decoration", 0, {":", 1}, {}, false);
  write_content(h, 'P', "padding", 0, {" ", 1}, {}, false);
}

namespace {

void end_line(Handle* h) { h->data.append_char('\n'); }

void show_color(Handle* h, ColorState cur, ColorState next) {
  char codes[64];
  size_t n = 0;
  auto add = [&](const char* s) {
    size_t k = strlen(s);
    if (n + k + 1 < sizeof codes) {
      codes[n++] = ';';
      memcpy(codes + n, s, k);
      n += k;
    }
  };
  if (cur.effects & ~next.effects) {
    next.effects |= kColorReset;
    cur.effects = 0;
  }
  for (const Effect& e : kEffects) {
    if ((next.effects ^ cur.effects) & e.bit) {
      add(e.code);
      if (e.bit == kColorReset) cur = {0, 0, 0};
    }
  }
  char two[3] = {0, 0, 0};
  if (next.fg != cur.fg) {
    two[0] = '3';
    two[1] = kColors[next.fg].digit;
    add(two);
  }
  if (next.bg != cur.bg) {
    two[0] = '4';
    two[1] = kColors[next.bg].digit;
    add(two);
  }
  if (!n) return;
  Buffer& b = h->data;
  b.append("\033[");
  b.append(codes + 1, n - 1);
  b.append_char('m');
}

void show_message(Handle* h, Buffer& text, bool needs_nl, const char* et) {
  Buffer& b = h->data;
  b.append(text.base, text.len());
  add_columns(h, display_width(text.base, text.len()));
  if (needs_nl) {
    if (et) {
      b.append(": ");
      b.append(et);
    }
    b.append_char('\n');
  }
}

void report_error(Handle*, const char* fmt, va_list ap) {
  va_list copy;
  va_copy(copy, ap);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  vfprintf(stderr, fmt, copy);
#pragma GCC diagnostic pop
  va_end(copy);
}

// A value as its format renders it, humanized when asked.
__attribute__((noinline)) int format_shown_value(Handle* h, const ka_field_t* f, uint32_t flags) {
  if (!f->format) return 0;
  Buffer& b = h->data;
  size_t start = b.len();
  int saved_cols = h->columns;
  int saved_anchor = h->anchor_columns;
  int rc = format_value(h, nullptr, f->format, f->format_length, flags);
  if (rc == 0 && (flags & KA_FF_HUMANIZE) && !(flags & KA_FF_ENCODE_ONLY)) {
    humanize_step(h, b, start, saved_cols, saved_anchor, flags);
  }
  return rc;
}

// A field that is not retained: its common conversion derived for this
// call when it shows plainly.
__attribute__((noinline)) int show_unplanned_value(Handle* h, const ka_field_t* f,
                                                   uint32_t flags) {
  Conversion c;
  if (shows_plainly(f, &c)) return render_planned(h, c, flags);
  return format_shown_value(h, f, flags);
}

// A retained value of one double conversion, from its plan.
__attribute__((noinline)) int show_planned_double(Handle* h, const Conversion& c,
                                                  uint32_t flags) {
  int cols = render_conversion(h, h->data, c, true, flags);
  if (cols < 0) return -1;
  add_columns(h, cols);
  return 0;
}

// A value as it is shown; a common value (a named value of one common
// conversion, on a handle that asks for nothing beyond it) straight from
// its conversion, the plan's or one derived for this call.
int show_value(Handle* h, const ka_field_t* f, const char*, size_t, uint32_t flags) {
  if (!(h->flags & (KA_FLAG_COLUMNS | KA_FLAG_NO_VA_ARG)) &&
      !(h->iflags & (kIflagAnchor | kIflagGeneralValues)) && !(flags & KA_FF_ENCODE_ONLY) &&
      !h->formatter) {
    const FieldPlan* plan = h->field_plan;
    if (!plan) return show_unplanned_value(h, f, flags);
    if (plan->shows_plainly && plan->name == f->content)
      return render_planned(h, plan->value.conv, flags);
    if (plan->shows_double && plan->name == f->content && !(flags & KA_FF_NO_OUTPUT))
      return show_planned_double(h, plan->value.conv, flags);
  }
  return format_shown_value(h, f, flags);
}

}  // namespace

constexpr Writer kTextWriter = {
    .is_display = true,
    .encodes = false,
    .to_locale = true,
    .structured = false,
    .flushes_lines = true,
    .message_value = false,
    .escapes = nullptr,
    .units_attr = nullptr,
    .open = nullptr,
    .close = nullptr,
    .closed = nullptr,
    .value = show_value,
    .literal = write_literal,
    .content = write_content,
    .title = title_text,
    .open_line = nullptr,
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
