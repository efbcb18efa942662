// The per-field dispatch shared by every style, and the text and HTML
// renderings.
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <algorithm>

#include "ka/format_parts.h"
#include "ka/handle.h"

namespace ka {
namespace {

// Turns parsed fields into plain text or HTML, and hands them on for the other styles. emit_fields
// marks the handle as rendering and calls render_fields, where a quick pass first takes the
// leading fields it can handle and a switch on the field type treats the rest. Output is appended
// to h->data. Padding, units and raw numbers are known only after the bytes they belong before, so
// they are appended last and rotated back by move_tail to a remembered offset. Arguments come from
// the one h->args in field order, so a field that shows nothing must still read its own.
constexpr int kMaxAnchorWidth = 8192;

struct Text {
  const char* s;
  size_t n;
};

// Moves b[from..end) to position at, shifting b[at..from) behind it.
void move_tail(Buffer& b, size_t at, size_t from) {
  // Rotating in place needs no extra memory, so it cannot fail halfway. It requires at <= from <=
  // the end: with "abcXY", at 1 and from 3, the result is "aXYbc".
  std::rotate(b.base + at, b.base + from, b.cur);
}

void append_line_start(Handle* h) {
  h->data.append("<div class=\"line\">");
  if (h->flags & KA_FLAG_PRETTY) h->data.append_char('\n');
}

void open_line(Handle* h) {
  if (h->style != KA_STYLE_HTML || (h->iflags & kIflagLineOpen)) return;
  // The flag is set only when write_whole reports success; otherwise the line still counts as
  // closed and the next caller tries to open it again.
  if (write_whole(h, [h] { append_line_start(h); })) h->iflags |= kIflagLineOpen;
}

void append_frame_keys(Handle* h, const char* s, size_t n) {
  ka_frame_t* fr = top_frame(h);
  if (!fr) return;
  size_t old = fr->keys ? strlen(fr->keys) : 0;
  // Predicates of several keys pile up in one string: "[a='1']" followed by "[b='2']" gives
  // "[a='1'][b='2']". The frame takes the new pointer only once the allocation has succeeded.
  char* p = static_cast<char*>(allocate(fr->keys, old + n + 1));
  if (!p) return;
  memcpy(p + old, s, n);
  p[old + n] = '\0';
  fr->keys = p;
}

// A binary search, so h->info must be sorted by name in strcmp order. The name is given by length
// and need not end in a NUL.
const ka_info_entry_t* find_info(const Handle* h, const char* name, size_t n) {
  int lo = 0, hi = h->info_count - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    const char* e = h->info[mid].name;
    int c = strncmp(e, name, n);
    // strncmp looks at n bytes only, so an entry that merely begins with the name compares equal.
    // Such an entry sorts after the name: looking for "in" and meeting "input" makes c 1, and the
    // search goes on in the lower half.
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

// The HTML div writer.  value is a format unless literal is set (text that
// came from the arguments is never used as a format).
int write_div(Handle* h, const char* cls, uint32_t flags, Text name, Text value, Text enc,
              bool literal = false) {
  char derived[256];
  // The encoding format is used only for the key predicate below. When none is given it is derived
  // from the value format by dropping the width digits, so that column padding stays out of the
  // predicate: "%5d" has i at 2 and becomes "%d", 3 - 2 + 1 = 2 bytes long. A format such as
  // "%-5d" has no digit right after the percent sign and is used whole, as is one too long for the
  // array.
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
    // A key's value is formatted twice, once for the predicate here and once for display below.
    // The argument list is saved first and put back afterwards, so that the second pass reads the
    // same arguments again.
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
    // The predicate joins the frame only if formatting succeeded; later values of the same level
    // then show it in their path.
    if (rc == 0) append_frame_keys(h, p.base, p.len());
    if (h->checkpointer) h->checkpointer(h, h->args, 1);
    // A va_list must be ended before va_copy may fill it again.
    va_end(h->args);
    va_copy(h->args, saved);
    va_end(saved);
  }
  if (flags & KA_FF_ENCODE_ONLY) {
    // The format is still run, without output, so that its arguments are consumed and the next
    // field reads the right ones. Literal text has no arguments to consume.
    if (value.s && !literal) {
      return format_value(h, nullptr, value.s, value.n, flags | KA_FF_NO_OUTPUT);
    }
    return 0;
  }
  Buffer& b = h->data;
  DivScope scope(h);
  open_line(h);
  if (h->flags & KA_FLAG_PRETTY) b.append_repeat(' ', h->indent_step);
  b.append("<div class=\"");
  b.append(cls);
  if (!h->color_buf.empty()) b.append(h->color_buf.base, h->color_buf.len());
  b.append_char('"');
  if (name.s) {
    append_attr(h, "data-tag", name.s, name.n);
    if (h->flags & KA_FLAG_UNITS) {
      h->iflags |= kIflagUnitsPending;
      // Remembers the spot just behind the data-tag attribute. A units field that follows is
      // written after the finished div, and render_units moves its attribute back to here.
      h->units_offset = static_cast<int>(b.len());
    }
    if (h->flags & KA_FLAG_XPATH) {
      b.append(" data-xpath=\"");
      if (h->leading_xpath)
        append_escaped(h, b, h->leading_xpath, strlen(h->leading_xpath), KA_FF_ATTR);
      // Builds the path from the outermost level inwards, starting at stack[1]. Unnamed levels and
      // those flagged as lists add no step. A key leaves out the predicates of its own level,
      // because the one just built from this very value is already among them.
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
  // The position of the closing bracket of the start tag, kept so that data-number can be slipped
  // in before it once the value has been formatted.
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
      // The formatted number must be copied before humanize_step, which works on the buffer from
      // vstart on. Only values of 1 to 63 bytes fit the array; others are left as they were
      // formatted.
      memcpy(raw, b.base + vstart, vlen);
      humanize_step(h, b, vstart, saved_cols, saved_anchor, flags);
      size_t end = b.len();
      b.append(" data-number=\"");
      append_escaped(h, b, raw, vlen, KA_FF_ATTR);
      b.append_char('"');
      // The attribute was written behind the value; rotating it to close_at puts it inside the
      // start tag, ahead of the bracket and the value.
      move_tail(b, close_at, end);
    }
  }
  b.append("</div>");
  if (h->flags & KA_FLAG_PRETTY) b.append_char('\n');
  return scope.end(rc);
}

void render_literal(Handle* h, const char* s, size_t n) {
  if (h->style == KA_STYLE_HTML) {
    write_div(h, "text", 0, {}, {s, n}, {});
    return;
  }
  if (h->style != KA_STYLE_TEXT) return;
  Buffer& b = h->data;
  size_t start = b.len();
  int to_locale = -1;  // asked of the locale at the first non-ASCII character
  int cols = 0;
  size_t i = 0;
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      size_t j = i;
      // A run of ASCII bytes is gathered and appended in one go; only the bytes of 0x80 and up
      // need decoding.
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
      // A byte that cannot start a character discards the whole literal, and the return skips the
      // column count since nothing of it is left. The other decoding errors below break out
      // instead: they keep the text already appended and count its columns.
      b.truncate(start);
      return;
    }
    if (len == 0) {
      failure(h, "invalid UTF-8 data (short): %02hhx (%d/%d)", c, utf8_lead_length(c, false),
              static_cast<int>(n - i));
      break;
    }
    if (len < 0) {
      // The decoder packs the index of the offending byte into its result: -2 means byte 0, -3
      // means byte 1, and so on.
      int k = -2 - len;
      failure(h, "invalid UTF-8 data (byte %d): %x", k, static_cast<unsigned char>(s[i + k]));
      break;
    }
    unsigned wc = static_cast<unsigned>(decoded);
    // Surrogates and values above 0x10ffff are not characters, even when their bytes follow the
    // UTF-8 pattern.
    if (wc > 0x10ffff || (wc >= 0xd800 && wc <= 0xdfff)) {
      failure(h, "invalid utf-8 byte sequence");
      break;
    }
    int w = wcwidth(static_cast<wchar_t>(wc));
    // wcwidth gives -1 for characters it does not consider printable; they are counted as one
    // column.
    if (w < 0) w = 1;
    if (to_locale < 0) to_locale = !target_is_utf8(h);
    if (to_locale) {
      char out[MB_LEN_MAX];
      size_t r = wcrtomb(out, static_cast<wchar_t>(wc), &h->mbstate);
      if (r == static_cast<size_t>(-1)) {
        failure(h, "could not convert wide char: %lx", static_cast<unsigned long>(wc));
        // After a failed wcrtomb the conversion state is unspecified, so it is reset before the
        // next character uses it. The question mark put in its place takes one column.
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

// Content text in text style; backslashes of the format's own text protect
// the next character and are dropped.
void append_content_text(Handle* h, Text t, uint32_t flags, bool unescape) {
  // Text from the arguments is passed on as it is, since a backslash in it is data. Format text
  // without a backslash also skips the copy.
  if (!unescape || !memchr(t.s, '\\', t.n)) {
    append_utf8_text(h, h->data, t.s, t.n, flags);
    return;
  }
  // The work buffer is free here: no value is being rendered.
  Buffer& work = h->fmt;
  work.clear();
  if (!work.has_room(t.n + 1)) return;
  for (size_t i = 0; i < t.n; ++i) {
    // The character after a backslash is copied unexamined, so two backslashes yield one and
    // "a\:b" yields "a:b". A backslash at the very end has nothing to protect and is kept.
    if (t.s[i] == '\\' && i + 1 < t.n) ++i;
    *work.cur++ = t.s[i];
  }
  *work.cur = '\0';  // messages about the text read it as a C string
  append_utf8_text(h, h->data, work.base, work.len(), flags);
}

// A content role (D, E, L, N, P, W, and units without a pending value).
int render_content(Handle* h, unsigned role, const char* cls, uint32_t flags, Text content,
                   Text format, bool from_data) {
  switch (h->style) {
    case KA_STYLE_TEXT:
      // Content takes precedence over the format here and in the HTML case. The format is used,
      // and its arguments read, only when the content pointer is null; an empty string still
      // counts as content.
      if (content.s) {
        if (!(flags & KA_FF_ENCODE_ONLY)) append_content_text(h, content, flags, !from_data);
        return 0;
      }
      return format.s ? format_value(h, nullptr, format.s, format.n, flags) : 0;
    case KA_STYLE_HTML:
      if (content.s) return write_div(h, cls, flags, {}, content, {}, from_data);
      return write_div(h, cls, flags, {}, format, {});
    default:
      if ((role == 'E' || role == 'W') && !(flags & KA_FF_DISPLAY_ONLY)) {
        return render_encoding_message(h, format.s, format.n, content.s, content.n, from_data,
                                       role == 'E');
      }
      if (!content.s && format.s) {
        // The other styles show nothing for this role, but its arguments have to be passed over
        // for the fields that follow.
        return format_value(h, nullptr, format.s, format.n, flags | KA_FF_NO_OUTPUT);
      }
      return 0;
  }
}

void render_padding(Handle* h, const char* s, size_t n) {
  // In HTML this string is handed to write_div as a format, not as literal text, so callers must
  // pass nothing but spaces.
  render_content(h, 'P', "padding", 0, {s, n}, {}, false);
}

int render_value(Handle* h, const ka_field_t* f, Text name, uint32_t flags) {
  // A nameless value still opens its leaf list, under the stand-in name
  // (the renderers report the missing name).
  static constexpr char kMissingName[] = "missing-field-name";
  // Units that follow belong to this value alone: when it writes nothing,
  // they must not reach the value before it.
  h->iflags &= ~kIflagUnitsPending;
  Text level = name.s ? name : Text{kMissingName, sizeof kMissingName - 1};
  if (!value_continues(h, flags) && value_hierarchy(h, level.s, level.n, &flags) < 0) {
    // Reached when the hierarchy refuses the value. With both flags set no style shows it, while
    // its format is still run to read the arguments.
    flags |= KA_FF_DISPLAY_ONLY | KA_FF_ENCODE_ONLY;
  }
  Text fmt{f->format, f->format_length};
  Text enc{f->encoding, f->encoding_length};
  if (is_encoding_style(h->style)) {
    ValueScope scope(h);
    return scope.end(render_encoding_value(h, f, name.s, name.n, flags));
  }
  if (h->style == KA_STYLE_HTML) {
    if (flags & KA_FF_ENCODE_ONLY) {
      return fmt.s ? format_value(h, nullptr, fmt.s, fmt.n, flags | KA_FF_NO_OUTPUT) : 0;
    }
    return write_div(h, "data", flags, name, fmt, enc);
  }
  if (!fmt.s) return 0;
  Buffer& b = h->data;
  // The start offset and both column counts are taken before formatting, because humanize_step
  // needs the state from before the value was written.
  size_t start = b.len();
  int saved_cols = h->columns;
  int saved_anchor = h->anchor_columns;
  int rc = format_value(h, nullptr, fmt.s, fmt.n, flags);
  if (rc == 0 && (flags & KA_FF_HUMANIZE) && !(flags & KA_FF_ENCODE_ONLY)) {
    humanize_step(h, b, start, saved_cols, saved_anchor, flags);
  }
  return rc;
}

// True when FMT ends with "s" and is literal text (with "%%") around one
// plain string conversion: flags, width and precision digits, "s".  Only
// such a format may be given the content as its one snprintf argument.
bool single_string_conversion(Text fmt) {
  if (!fmt.s || fmt.n == 0 || fmt.s[fmt.n - 1] != 's') return false;
  int conversions = 0;
  for (size_t i = 0; i < fmt.n; ++i) {
    if (fmt.s[i] != '%') continue;
    if (i + 1 < fmt.n && fmt.s[i + 1] == '%') {
      ++i;
      continue;
    }
    ++i;
    while (i < fmt.n && fmt.s[i] != '\0' && strchr("-+ #0'", fmt.s[i])) ++i;
    while (i < fmt.n && ((fmt.s[i] >= '0' && fmt.s[i] <= '9') || fmt.s[i] == '.')) ++i;
    // Anything but a plain "s" here ends the test: "%*s" would need a second argument and "%ls" a
    // wide string. "%-10s" and "100%% %s" pass; "%%s" has no conversion and "%s %s" has two, so
    // both fail.
    if (i == fmt.n || fmt.s[i] != 's') return false;
    ++conversions;
  }
  return conversions == 1;
}
int render_title(Handle* h, const ka_field_t* f, Text content, uint32_t flags) {
  Text fmt{f->format, f->format_length};
  if (!fmt.s) fmt = {"%s", 2};
  if (!is_display_style(h->style)) {
    // Even an unshown title has to consume the arguments of its format; given content leaves none
    // to read.
    if (!content.s) return format_value(h, nullptr, fmt.s, fmt.n, flags | KA_FF_NO_OUTPUT);
    return 0;
  }
  Buffer& b = h->data;
  bool html = h->style == KA_STYLE_HTML;
  DivScope scope(h);
  if (html) {
    open_line(h);
    if (h->flags & KA_FLAG_PRETTY) b.append_repeat(' ', h->indent_step);
    b.append("<div class=\"title");
    if (!h->color_buf.empty()) b.append(h->color_buf.base, h->color_buf.len());
    b.append("\">");
  }
  int rc = 0;
  if (content.s) {
    if (single_string_conversion(fmt)) {
      // The field format (from the program's own format string) is applied
      // to the content as its one argument.
      Buffer& work = h->fmt;  // free here: no value is being rendered
      work.clear();
      if (work.has_room(fmt.n + content.n + 1)) {
        char* cfmt = work.base;
        memcpy(cfmt, fmt.s, fmt.n);
        cfmt[fmt.n] = '\0';
        char* ctext = cfmt + fmt.n + 1;
        memcpy(ctext, content.s, content.n);
        ctext[content.n] = '\0';
        // The work buffer holds the format, a NUL, the content and a NUL, with the result to come
        // behind them. For "%5s" and "ab" the content starts at 4 and the result at 7. Moving cur
        // past both strings makes the room asked for next count from there.
        work.cur = ctext + content.n + 1;
        size_t at = work.len();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        // The first call only measures: "%5s" with "ab" needs 5 bytes, and the second call is then
        // given 6 to include the NUL.
        int need = snprintf(nullptr, 0, cfmt, ctext);
        if (need >= 0 && work.has_room(static_cast<size_t>(need))) {
          // Making room may have moved the buffer, so both pointers are worked out again from its
          // base.
          cfmt = work.base;
          ctext = cfmt + fmt.n + 1;
          snprintf(work.base + at, static_cast<size_t>(need) + 1, cfmt, ctext);
          append_utf8_text(h, b, work.base + at, static_cast<size_t>(need), flags);
        }
#pragma GCC diagnostic pop
      }
    } else {
      append_utf8_text(h, b, content.s, content.n, flags);
    }
  } else {
    rc = format_value(h, nullptr, fmt.s, fmt.n, flags);
  }
  if (html) {
    b.append("</div>");
    if (h->flags & KA_FLAG_PRETTY) b.append_char('\n');
    return scope.end(rc);
  }
  return rc;
}

int render_units(Handle* h, const ka_field_t* f, Text content, uint32_t flags, bool from_data) {
  Text fmt{f->format, f->format_length};
  if (!(h->iflags & kIflagUnitsPending)) {
    return render_content(h, 'U', "units", flags, content, fmt, from_data);
  }
  if (h->style != KA_STYLE_XML && h->style != KA_STYLE_HTML) {
    // These styles carry no units attribute; the format is run without output to consume its
    // arguments.
    if (!content.s && fmt.s) return format_value(h, nullptr, fmt.s, fmt.n, flags | KA_FF_NO_OUTPUT);
    return 0;
  }
  Buffer& b = h->data;
  size_t end = b.len();
  // The count of allocation failures is noted so that a failure in any of the appends below shows
  // up afterwards, without testing each one.
  unsigned fails = alloc_failures();
  b.append(h->style == KA_STYLE_XML ? " units=\"" : " data-units=\"");
  int rc = 0;
  if (content.s)
    append_escaped(h, b, content.s, content.n, KA_FF_ATTR);
  else if (fmt.s)
    rc = format_value(h, nullptr, fmt.s, fmt.n, (flags | KA_FF_ATTR) & ~KA_FF_ENCODE_ONLY);
  b.append_char('"');
  if (alloc_failures() != fails) {
    b.truncate(end);  // a cut attribute would end up inside the value
    rc = -1;
  } else if (static_cast<size_t>(h->units_offset) <= end) {
    // The attribute was appended behind the finished value and now goes to the offset recorded
    // when the value's start tag was written.
    move_tail(b, static_cast<size_t>(h->units_offset), end);
  }
  // A value carries one units attribute: later units fields are content.
  h->iflags &= ~kIflagUnitsPending;
  return rc;
}

int anchor_width(Handle* h, const ka_field_t* f, Text content) {
  if (content.s) {
    char tmp[32];
    if (content.n >= sizeof tmp) {
      failure(h, "invalid width for anchor: '%s'", printable(content.s).text);
      return 0;
    }
    // strtol needs a terminated string and the content is known by length only, hence the copy; up
    // to 31 characters fit.
    memcpy(tmp, content.s, content.n);
    tmp[content.n] = '\0';
    char* end;
    errno = 0;
    // Base 0 accepts C notation: "0x10" is 16 and "010" is 8.
    long v = strtol(tmp, &end, 0);
    if (*end || end == tmp || errno == ERANGE || v > INT_MAX || v < INT_MIN) {
      failure(h, "invalid width for anchor: '%s'", printable(tmp).text);
      return 0;
    }
    return static_cast<int>(v);
  }
  if (!f->format) return 0;
  // The width is fetched directly as an int, so no format other than exactly "%d" can be accepted.
  if (f->format_length != 2 || memcmp(f->format, "%d", 2) != 0) {
    failure(h, "invalid width format: '%*.*s'", static_cast<int>(f->format_length),
            static_cast<int>(f->format_length), f->format);
    return 0;
  }
  if (h->flags & KA_FLAG_NO_VA_ARG) return 0;
  return va_arg(h->args, int);
}

// The encoding styles ignore anchors, but a width taken from the arguments
// is consumed all the same so that the fields after it get theirs.
void skip_anchor(Handle* h, const ka_field_t* f, Text content) {
  // The test must match the one in anchor_width: an argument is read exactly when there is no
  // content, the format is "%d" and arguments are available.
  if (!content.s && f->format && f->format_length == 2 && memcmp(f->format, "%d", 2) == 0 &&
      !(h->flags & KA_FLAG_NO_VA_ARG)) {
    (void)va_arg(h->args, int);
  }
}

void start_anchor(Handle* h, const ka_field_t* f, Text content) {
  if (!is_display_style(h->style)) return skip_anchor(h, f, content);
  if (h->iflags & kIflagAnchor) failure(h, "the anchor already recording is discarded");
  int width = anchor_width(h, f, content);
  open_line(h);  // the padding must land inside the line
  h->iflags |= kIflagAnchor;
  h->anchor_offset = static_cast<int>(h->data.len());
  h->anchor_columns = 0;
  h->anchor_min_width = width;
}

void stop_anchor(Handle* h, const ka_field_t* f, Text content) {
  if (!is_display_style(h->style)) return skip_anchor(h, f, content);
  if (!(h->iflags & kIflagAnchor)) {
    failure(h, "no start anchor");
    return;
  }
  int width = anchor_width(h, f, content);
  // A stop anchor without a width, or with width 0, uses the one given at the start anchor. If
  // that is 0 too, nothing is padded.
  if (!width) width = h->anchor_min_width;
  if (width) {
    int mag = width < 0 ? -width : width;
    int cols = h->anchor_columns;
    if (mag > kMaxAnchorWidth) {
      failure(h, "width over %u are not supported", static_cast<unsigned>(kMaxAnchorWidth));
    } else if (mag > cols) {
      char spaces[kMaxAnchorWidth];
      // The sign selects the side: with 4 columns recorded, width 10 puts 6 spaces in front of the
      // text and width -10 puts them behind it. The limit tested above keeps the count within the
      // array.
      int pad = mag - cols;
      memset(spaces, ' ', static_cast<size_t>(pad));
      size_t at = static_cast<size_t>(h->anchor_offset);
      size_t before = h->data.len();
      h->iflags &= ~kIflagAnchor;
      render_padding(h, spaces, static_cast<size_t>(pad));
      if (width > 0 && at <= before) {
        // The padding has just been appended; for a positive width it is rotated to where the
        // anchor began.
        move_tail(h->data, at, before);
        // The padding went in front of what the anchor holds, a value whose
        // units are still to come among it.
        if (static_cast<size_t>(h->units_offset) >= at)
          h->units_offset += static_cast<int>(h->data.len() - before);
      }
    }
  }
  reset_anchor(h);
}

void set_gettext_domain(Handle* h, const ka_field_t* f, Text content) {
  release_string(h->gettext_domain);
  if (content.s) {
    h->gettext_domain = copy_string(content.s, content.n);
    return;
  }
  if (!f->format) return;
  Buffer tmp{};
  // The domain is formatted into a buffer of its own, so nothing of it reaches the output.
  if (format_value(h, &tmp, f->format, f->format_length, 0) == 0) {
    h->gettext_domain = copy_string(tmp.base ? tmp.base : "", tmp.len());
  }
  tmp.release();
}

}  // namespace

void reset_anchor(Handle* h) {
  h->iflags &= ~kIflagAnchor;
  h->anchor_offset = 0;
  h->anchor_columns = 0;
  h->anchor_min_width = 0;
}

void close_line(Handle* h) {
  if (h->style == KA_STYLE_TEXT) {
    h->data.append_char('\n');
  } else if (h->style == KA_STYLE_HTML) {
    // An empty line still yields its div.
    static constexpr char kStart[] = "<div class=\"line\">";
    bool open = h->iflags & kIflagLineOpen;
    bool pretty = h->flags & KA_FLAG_PRETTY;
    // Room for the longest case is reserved first, so the line is closed whole or not at all. That
    // case is 18 bytes of start tag, a newline, 6 bytes of end tag and a newline: 26, within the
    // 19 + 8 reserved.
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
}

void close_open_line(Handle* h) {
  if (h->style == KA_STYLE_HTML && (h->iflags & kIflagLineOpen)) close_line(h);
}

namespace {

int render_fields(Handle* h, ka_field_t* fields, const FieldPlan* plans);

}  // namespace

int emit_fields(Handle* h, ka_field_t* fields, const FieldPlan* plans) {
  // A call made while another is still rendering on the same handle leaves the flag and the
  // deferred output to the outermost one, which appends that output after its own fields.
  bool outer = !(h->iflags & kIflagRendering);
  h->iflags |= kIflagRendering;
  int rc = render_fields(h, fields, plans);
  if (outer) {
    h->iflags &= ~kIflagRendering;
    if (!h->deferred.empty()) {
      h->data.append(h->deferred.base, h->deferred.len());
      h->deferred.clear();
      write_out(h);
    }
  }
  return rc;
}

namespace {

int render_fields(Handle* h, ka_field_t* fields, const FieldPlan* plans) {
  struct PlanScope {
    Handle* h;
    // Clears the plan pointer on every way out, the early returns included, so the handle never
    // keeps a plan past this call.
    ~PlanScope() { h->field_plan = nullptr; }
  } scope{h};
  bool reorder = h->iflags & kIflagReorder;
  const FieldPlan* plan = plans;
  bool encoding = is_encoding_style(h->style);
  ka_field_t* f = fields;
  if (encoding) {
    if (encode_planned_fields(h, f, plan) < 0) return -1;
  } else if (h->style == KA_STYLE_TEXT) {
    // Both f and plan are advanced past the fields already shown, and the loop below resumes at
    // the first one that needs the full treatment.
    if (show_planned_fields(h, f, plan) < 0) return -1;
  }
  for (; f->type; ++f, plan = plan ? plan + 1 : nullptr) {
    // Literal text writes nothing in the encoding styles.
    if (encoding && f->type == KA_FIELD_TEXT && !(f->flags & KA_FF_ARGUMENT)) continue;
    h->field_plan = plan;
    Text content{f->content, f->content_length};
    uint32_t flags = f->flags;
    bool from_data = flags & kFieldLiteral;
    if (flags & KA_FF_ARGUMENT) {
      // The content argument is read before any argument of the field's format, so callers must
      // pass them in that order. A null pointer counts as no content.
      const char* a = (h->flags & KA_FLAG_NO_VA_ARG) ? nullptr : va_arg(h->args, const char*);
      content = {a, a ? strlen(a) : 0};
      from_data = true;
    }
    if ((f->type == 'N' || f->type == 'U') && (flags & KA_FF_WS)) {
      // For notes and units the space goes in front. The flag is then cleared so that the end of
      // the loop does not add another behind.
      render_padding(h, " ", 1);
      flags &= ~KA_FF_WS;
    }
    Text fmt{f->format, f->format_length};
    int rc = 0;
    switch (f->type) {
      case KA_FIELD_NEWLINE:
        close_line(h);
        if ((h->flags & KA_FLAG_FLUSH_LINE) && h->style != KA_STYLE_ENCODER && !reorder) {
          if (flush_handle(h) < 0) return -1;
        }
        break;
      case KA_FIELD_BRACES:
        render_literal(h, f->start, f->length);
        break;
      case KA_FIELD_TEXT:
        render_literal(h, f->content, f->content_length);
        break;
      case 'V':
        rc = render_value(h, f, content, flags);
        break;
      case '[':
        start_anchor(h, f, content);
        break;
      case ']':
        stop_anchor(h, f, content);
        break;
      case 'C':
        render_color(h, f, content.s, content.n);
        break;
      case 'G':
        set_gettext_domain(h, f, content);
        break;
      case 'D':
        rc = render_content(h, 'D', "decoration", flags, content, fmt, from_data);
        break;
      case 'E':
        rc = render_content(h, 'E', "error", flags, content, fmt, from_data);
        break;
      case 'L':
        rc = render_content(h, 'L', "label", flags, content, fmt, from_data);
        break;
      case 'N':
        rc = render_content(h, 'N', "note", flags, content, fmt, from_data);
        break;
      case 'P':
        rc = render_content(h, 'P', "padding", flags, content, fmt, from_data);
        break;
      case 'T':
        rc = render_title(h, f, content, flags);
        break;
      case 'U':
        rc = render_units(h, f, content, flags, from_data);
        break;
      case 'W':
        rc = render_content(h, 'W', "warning", flags, content, fmt, from_data);
        break;
      case kRoleMessage:
        rc = render_content(h, kRoleMessage, "message", flags, content, fmt, from_data);
        break;
      default:
        failure(h, "unknown field type: '%c'", static_cast<int>(f->type));
        break;
    }
    // A failed field ends the whole call, before its colon or space is written.
    if (rc < 0) return -1;
    if (flags & KA_FF_COLON) render_content(h, 'D', "decoration", 0, {":", 1}, {}, false);
    if (flags & KA_FF_WS) render_padding(h, " ", 1);
  }
  return 0;
}

// The loop of show_planned_fields, over planned fields or over fields
// whose needs are derived as they are met.
template <bool kPlanned>
int show_fields(Handle* h, ka_field_t*& f, const FieldPlan*& plan) {
  bool flush_lines = h->flags & KA_FLAG_FLUSH_LINE;
  Buffer& b = h->data;
  ka_field_t* fp = f;
  const FieldPlan* pp = plan;
  int rc = 0;
  bool placed = false;
  for (; fp->type; ++fp, pp += kPlanned ? 1 : 0) {
    if (fp->type == KA_FIELD_NEWLINE) {
      // When lines are to be flushed, the newline is left to the main loop, which does the
      // flushing.
      if (flush_lines) break;
      b.append_char('\n');
      continue;
    }
    const Conversion* conv;
    Conversion derived;
    if (kPlanned) {
      // Stops at the first field that needs more than a plain append; fields are never skipped,
      // since the arguments must be read in order.
      if (!pp->shows_plainly) break;
      conv = &pp->value.conv;
    } else {
      if (!shows_plainly(fp, &derived)) break;
      conv = &derived;
    }
    if (fp->type == KA_FIELD_TEXT) {
      b.append(fp->content, fp->content_length);
      continue;
    }
    uint32_t flags = fp->flags;
    if (!place_planned_value(h, fp->content, fp->content_length, &flags, &placed)) {
      // The hierarchy refused the value: its arguments are read, nothing is shown.
      h->field_plan = pp;
      rc = format_value(h, nullptr, fp->format, fp->format_length,
                        flags | KA_FF_DISPLAY_ONLY | KA_FF_ENCODE_ONLY);
      h->field_plan = nullptr;
      if (rc < 0) break;
    } else if ((rc = render_planned(h, *conv, flags)) < 0) {
      break;
    }
    if (flags & KA_FF_COLON) b.append_char(':');
    if (flags & KA_FF_WS) b.append_char(' ');
  }
  // Written back on failure as well as success, so the caller's position always matches what was
  // handled here.
  f = fp;
  plan = pp;
  return rc < 0 ? -1 : 0;
}

}  // namespace

int show_planned_fields(Handle* h, ka_field_t*& f, const FieldPlan*& plan) {
  // The quick pass appends straight to the buffer and keeps no column count, so it is refused when
  // columns are wanted or an anchor is recording. Returning 0 with f untouched leaves all the
  // fields to the main loop.
  if (h->style != KA_STYLE_TEXT || h->formatter ||
      (h->flags & (KA_FLAG_COLUMNS | KA_FLAG_NO_VA_ARG)) || (h->iflags & kIflagAnchor))
    return 0;
  return plan ? show_fields<true>(h, f, plan) : show_fields<false>(h, f, plan);
}

}  // namespace ka
