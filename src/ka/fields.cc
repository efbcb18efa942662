// The per-field dispatch shared by every style: each field of an emit
// call goes to the handle's writer (writer.h); values are placed in the
// hierarchy first, units join their value, and gettext domains are set.
// The encoding styles have their own copy of the loop, which steps over
// the content that writes nothing there.
#include <string.h>

#include "ka/fields.h"
#include "ka/color.h"
#include "ka/handle.h"
#include "ka/handle_calls.h"
#include "ka/hierarchy.h"
#include "ka/humanize.h"
#include "ka/plan.h"
#include "ka/text.h"
#include "ka/value.h"
#include "ka/writer_display.h"
#include "ka/writer_encoding.h"

namespace ka {
namespace {

// The class (HTML) and name of a content role.
constexpr const char* content_class(unsigned role) {
  switch (role) {
    case 'D':
      return "decoration";
    case 'E':
      return "error";
    case 'L':
      return "label";
    case 'N':
      return "note";
    default:
      return "padding";
  }
}

void render_padding(Handle* h, const char* s, size_t n) {
  h->writer->content(h, 'P', "padding", 0, {s, n}, {}, false);
}

// Inlined: it is the common field's whole path.
inline __attribute__((always_inline)) int render_value(Handle* h, const ka_field_t* f, Text name,
                                                     uint32_t flags) {
  // A nameless value still opens its leaf list, under the stand-in name
  // (the renderers report the missing name).
  static constexpr char kMissingName[] = "missing-field-name";
  // Units that follow belong to this value alone: when it writes nothing,
  // they must not reach the value before it.
  h->iflags &= ~kIflagUnitsPending;
  if (!value_continues(h, flags)) {
    Text level = name.s ? name : Text{kMissingName, sizeof kMissingName - 1};
    if (value_hierarchy(h, level.s, level.n, &flags) < 0) flags |= KA_FF_DISPLAY_ONLY | KA_FF_ENCODE_ONLY;
  }
  return h->writer->value(h, f, name.s, name.n, flags);
}

int render_units(Handle* h, const ka_field_t* f, Text content, uint32_t flags, bool from_data) {
  Text fmt{f->format, f->format_length};
  if (!(h->iflags & kIflagUnitsPending)) {
    return h->writer->content(h, 'U', "units", flags, content, fmt, from_data);
  }
  const char* attr = h->writer->units_attr;
  if (!attr) {
    if (!content.s && fmt.s) return format_value(h, nullptr, fmt.s, fmt.n, flags | KA_FF_NO_OUTPUT);
    return 0;
  }
  Buffer& b = h->data;
  size_t end = b.len();
  unsigned fails = alloc_failures();
  b.append(attr);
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
    move_tail(b, static_cast<size_t>(h->units_offset), end);
  }
  // A value carries one units attribute: later units fields are content.
  h->iflags &= ~kIflagUnitsPending;
  return rc;
}

void set_gettext_domain(Handle* h, const ka_field_t* f, Text content) {
  release_string(h->gettext_domain);
  if (content.s) {
    h->gettext_domain = copy_string(content.s, content.n);
    return;
  }
  if (!f->format) return;
  Buffer tmp{};
  if (format_value(h, &tmp, f->format, f->format_length, 0) == 0) {
    h->gettext_domain = copy_string(tmp.base ? tmp.base : "", tmp.len());
  }
  tmp.release();
}

// Whether content of this role and of its own text, with its colon and
// padding, writes nothing and reads nothing in an encoding style
// (encoding_content): labels, decorations, notes, padding, and units where
// they never become an attribute.
inline bool writes_nothing(const Handle* h, unsigned role) {
  switch (role) {
    case 'D':
    case 'L':
    case 'N':
    case 'P':
      break;
    case 'U':
      if (h->writer->units_attr) return false;
      break;
    default:
      return false;
  }
  return h->writer->content == encoding_content && !(h->iflags & kIflagGeneralValues);
}

// kPlanned: plans holds one plan per field; else it is nullptr.  kEncodes:
// the writer is an encoding one (its own copy of the loop).
template <bool kPlanned, bool kEncodes>
int render_fields(Handle* h, ka_field_t* fields, const FieldPlan* plans);

template <bool kPlanned>
int render_fields(Handle* h, ka_field_t* fields, const FieldPlan* plans) {
  return h->writer->encodes ? render_fields<kPlanned, true>(h, fields, plans)
                            : render_fields<kPlanned, false>(h, fields, plans);
}

}  // namespace

int emit_fields(Handle* h, ka_field_t* fields, const FieldPlan* plans) {
  bool outer = !(h->iflags & kIflagRendering);
  h->iflags |= kIflagRendering;
  int rc = plans ? render_fields<true>(h, fields, plans) : render_fields<false>(h, fields, nullptr);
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

template <bool kPlanned, bool kEncodes>
int render_fields(Handle* h, ka_field_t* fields, const FieldPlan* plans) {
  struct PlanScope {
    Handle* h;
    ~PlanScope() { h->field_plan = nullptr; }
  } scope{h};
  bool reorder = h->iflags & kIflagReorder;
  const FieldPlan* plan = plans;
  constexpr bool encoding = kEncodes;
  bool flush_lines = (h->flags & KA_FLAG_FLUSH_LINE) && h->writer->flushes_lines && !reorder;
  // Line ends that write nothing and flush nothing.
  bool skip_newlines = h->writer->end_line == no_line_end && !flush_lines;
  ka_field_t* f = fields;
  for (; f->type; ++f, plan += kPlanned ? 1 : 0) {
    uint32_t flags = f->flags;
    // The common value first: a named value without the modifiers this
    // loop acts on.
    if (f->type == 'V' && !(flags & (KA_FF_ARGUMENT | KA_FF_COLON | KA_FF_WS))) {
      h->field_plan = plan;
      if (render_value(h, f, {f->content, f->content_length}, flags) < 0) return -1;
      continue;
    }
    if (f->type == KA_FIELD_TEXT && !(flags & (KA_FF_ARGUMENT | KA_FF_COLON | KA_FF_WS))) {
      // Literal text writes nothing in the encoding styles.
      if (!encoding) h->writer->literal(h, f->content, f->content_length);
      continue;
    }
    if (f->type == KA_FIELD_NEWLINE && !flush_lines) {
      if (!skip_newlines) close_line(h);
      continue;
    }
    if (encoding && f->content && !(flags & KA_FF_ARGUMENT) && writes_nothing(h, f->type))
      continue;
    h->field_plan = plan;
    Text content{f->content, f->content_length};
    bool from_data = flags & kFieldLiteral;
    if (flags & KA_FF_ARGUMENT) {
      const char* a = (h->flags & KA_FLAG_NO_VA_ARG) ? nullptr : va_arg(h->args, const char*);
      content = {a, a ? strlen(a) : 0};
      from_data = true;
    }
    if ((f->type == 'N' || f->type == 'U') && (flags & KA_FF_WS)) {
      render_padding(h, " ", 1);
      flags &= ~KA_FF_WS;
    }
    Text fmt{f->format, f->format_length};
    int rc = 0;
    switch (f->type) {
      case KA_FIELD_NEWLINE:
        close_line(h);
        if ((h->flags & KA_FLAG_FLUSH_LINE) && h->writer->flushes_lines && !reorder) {
          if (flush_handle(h) < 0) return -1;
        }
        break;
      case KA_FIELD_BRACES:
        h->writer->literal(h, f->start, f->length);
        break;
      case KA_FIELD_TEXT:
        h->writer->literal(h, f->content, f->content_length);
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
      case 'E':
      case 'L':
      case 'N':
      case 'P':
        rc = h->writer->content(h, f->type, content_class(f->type), flags, content, fmt,
                                from_data);
        break;
      case 'T':
        rc = h->writer->title(h, f, content, flags);
        break;
      case 'U':
        rc = render_units(h, f, content, flags, from_data);
        break;
      case 'W':
        rc = h->writer->content(h, 'W', "warning", flags, content, fmt, from_data);
        break;
      case kRoleMessage:
        rc = h->writer->content(h, kRoleMessage, "message", flags, content, fmt, from_data);
        break;
      default:
        failure(h, "unknown field type: '%c'", static_cast<int>(f->type));
        break;
    }
    if (rc < 0) return -1;
    if (flags & KA_FF_COLON) {
      // The text writer's colon and space go as one write.
      if (!kEncodes && (flags & KA_FF_WS) && h->writer == &kTextWriter &&
          !(h->iflags & kIflagGeneralValues)) {
        text_colon_space(h);
        continue;
      }
      h->writer->content(h, 'D', "decoration", 0, {":", 1}, {}, false);
    }
    if (flags & KA_FF_WS) render_padding(h, " ", 1);
  }
  return 0;
}

}  // namespace

}  // namespace ka
