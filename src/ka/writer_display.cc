// What the display writers share: titles and anchors.
#include "ka/writer_display.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "ka/handle_calls.h"
#include "ka/text.h"
#include "ka/value.h"

namespace ka {
namespace {

constexpr int kMaxAnchorWidth = 8192;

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
    if (i == fmt.n || fmt.s[i] != 's') return false;
    ++conversions;
  }
  return conversions == 1;
}

int anchor_width(Handle* h, const ka_field_t* f, Text content) {
  if (content.s) {
    char tmp[32];
    if (content.n >= sizeof tmp) {
      failure(h, "invalid width for anchor: '%s'", printable(content.s).text);
      return 0;
    }
    memcpy(tmp, content.s, content.n);
    tmp[content.n] = '\0';
    char* end;
    errno = 0;
    long v = strtol(tmp, &end, 0);
    if (*end || end == tmp || errno == ERANGE || v > INT_MAX || v < INT_MIN) {
      failure(h, "invalid width for anchor: '%s'", printable(tmp).text);
      return 0;
    }
    return static_cast<int>(v);
  }
  if (!f->format) return 0;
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
  if (!content.s && f->format && f->format_length == 2 && memcmp(f->format, "%d", 2) == 0 &&
      !(h->flags & KA_FLAG_NO_VA_ARG)) {
    (void)va_arg(h->args, int);
  }
}

}  // namespace

int title_text(Handle* h, const ka_field_t* f, Text content, uint32_t flags) {
  Text fmt{f->format, f->format_length};
  if (!fmt.s) fmt = {"%s", 2};
  Buffer& b = h->data;
  int rc = 0;
  if (content.s) {
    if (single_string_conversion(fmt)) {
      // The field format (from the program's own format string) is applied
      // to the content as its one argument: both are made C strings in the
      // work buffer (free here: no value is being rendered), the rendering
      // goes to the end of the data and back to the work buffer, from
      // which it is appended converted and escaped for the style.
      Buffer& work = h->fmt;
      work.clear();
      if (work.has_room(fmt.n + content.n + 1)) {
        char* cfmt = work.base;
        memcpy(cfmt, fmt.s, fmt.n);
        cfmt[fmt.n] = '\0';
        char* ctext = cfmt + fmt.n + 1;
        memcpy(ctext, content.s, content.n);
        ctext[content.n] = '\0';
        size_t at = b.len();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        int need = format_into(b, cfmt, ctext);
#pragma GCC diagnostic pop
        if (need >= 0) {
          work.clear();
          bool held = work.append(b.base + at, static_cast<size_t>(need));
          b.truncate(at);
          if (held) append_utf8_text(h, b, work.base, static_cast<size_t>(need), flags);
        }
      }
    } else {
      append_utf8_text(h, b, content.s, content.n, flags);
    }
  } else {
    rc = format_value(h, nullptr, fmt.s, fmt.n, flags);
  }
  return rc;
}

void start_anchor(Handle* h, const ka_field_t* f, Text content) {
  if (!h->writer->is_display) return skip_anchor(h, f, content);
  if (h->iflags & kIflagAnchor) failure(h, "the anchor already recording is discarded");
  int width = anchor_width(h, f, content);
  if (h->writer->open_line) h->writer->open_line(h);  // the padding must land inside the line
  h->iflags |= kIflagAnchor;
  h->anchor_offset = static_cast<int>(h->data.len());
  h->anchor_columns = 0;
  h->anchor_min_width = width;
}

void stop_anchor(Handle* h, const ka_field_t* f, Text content) {
  if (!h->writer->is_display) return skip_anchor(h, f, content);
  if (!(h->iflags & kIflagAnchor)) {
    failure(h, "no start anchor");
    return;
  }
  int width = anchor_width(h, f, content);
  if (!width) width = h->anchor_min_width;
  if (width) {
    int mag = width < 0 ? -width : width;
    int cols = h->anchor_columns;
    if (mag > kMaxAnchorWidth) {
      failure(h, "width over %u are not supported", static_cast<unsigned>(kMaxAnchorWidth));
    } else if (mag > cols) {
      char spaces[kMaxAnchorWidth];
      int pad = mag - cols;
      memset(spaces, ' ', static_cast<size_t>(pad));
      size_t at = static_cast<size_t>(h->anchor_offset);
      size_t before = h->data.len();
      h->iflags &= ~kIflagAnchor;
      h->writer->content(h, 'P', "padding", 0, {spaces, static_cast<size_t>(pad)}, {}, false);
      if (width > 0 && at <= before) {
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

void reset_anchor(Handle* h) {
  h->iflags &= ~kIflagAnchor;
  h->anchor_offset = 0;
  h->anchor_columns = 0;
  h->anchor_min_width = 0;
}

}  // namespace ka
