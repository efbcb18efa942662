// Plans of retained fields: their formats compiled, and which fields the
// writers render straight from their one conversion (the common value).
#include <errno.h>
#include <langinfo.h>
#include <limits.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <wchar.h>
#include <wctype.h>

#include "ka/plan.h"
#include "ka/compile.h"
#include "ka/fields.h"
#include "ka/format_parts.h"
#include "ka/handle.h"
#include "ka/scan.h"

namespace ka {

namespace {

// Whether text[0..len) is one common conversion and nothing else.
bool simple_conversion(const char* text, size_t len, Conversion* c) {
  return text && len >= 2 && text[0] == '%' &&
         compile_simple(text + 1, text + len, c) == text + len;
}

// Whether a compiled format is one conversion of another form than the
// common ones and nothing else, ending in its letter; conv is then that
// conversion (the plan keeps it there: only a common one is read from it
// otherwise).
bool one_conversion(FormatPlan* plan) {
  if (plan->programs != 1) return false;
  const Program& prog = plan->program[0];
  if (prog.count != 1 || prog.end != plan->len || prog.piece[0].kind != Piece::kConversion)
    return false;
  const Conversion& c = prog.conv[prog.piece[0].conv];
  if (c.type != plan->text[plan->len - 1]) return false;
  plan->conv = c;
  return true;
}

}  // namespace

unsigned program_count(const char* text, size_t len) {
  if (!text) return 0;
  unsigned n = 0;
  Program prog;
  for (size_t at = 0; at < len; at = prog.end, ++n) compile_format(text, len, at, &prog);
  return n;
}

void plan_format(const char* text, size_t len, FormatPlan* plan, Program* programs) {
  plan->text = text;
  plan->len = static_cast<unsigned>(len);
  plan->simple = simple_conversion(text, len, &plan->conv);
  plan->program = programs;
  plan->programs = 0;
  if (!programs || !text) return;
  for (size_t at = 0; at < len; at = programs[plan->programs++].end)
    compile_format(text, len, at, &programs[plan->programs]);
}

void encoding_format(const ka_field_t* f, char* derived, size_t room, const char** efmt,
                     size_t* elen) {
  const char* fmt = f->format;
  size_t flen = f->format_length;
  *efmt = f->encoding;
  *elen = f->encoding_length;
  if (*efmt || !fmt) return;
  *efmt = fmt;
  *elen = flen;
  size_t i = 1;
  while (i < flen && fmt[i] >= '0' && fmt[i] <= '9') ++i;
  if (flen && fmt[0] == '%' && i > 1 && flen - i + 1 < room) {
    derived[0] = '%';
    memcpy(derived + 1, fmt + i, flen - i);
    *efmt = derived;
    *elen = flen - i + 1;
  }
}

bool plain_text(const char* s, size_t n) { return StringStops::scan(s, n) == s + n; }

bool encoding_conversion(const ka_field_t* f, char*, size_t room, Conversion* c) {
  // The encoding format as encoding_format gives it, read where it stands:
  // a format without its leading width is the text after the width, the
  // '%' before it taken as read.
  const char* body;
  const char* end;
  if (const char* e = f->encoding) {
    if (f->encoding_length < 2 || e[0] != '%') return false;
    body = e + 1;
    end = e + f->encoding_length;
  } else {
    const char* fmt = f->format;
    size_t flen = f->format_length;
    if (!fmt || flen < 2 || fmt[0] != '%') return false;
    size_t i = 1;
    while (i < flen && fmt[i] >= '0' && fmt[i] <= '9') ++i;
    body = fmt + 1;
    if (i > 1 && flen - i + 1 < room) {
      if (i == flen) return false;  // "%" alone
      body = fmt + i;
    }
    end = fmt + flen;
  }
  // As format_value compiles a format of one conversion for its one use.
  const char* tried = compile_simple(body, end, c);
  if (tried == end) return true;
  return !tried && *body != '%' && compile_other(body, end, c) == end && c->type == end[-1];
}

namespace {

// A named value whose modifiers, if any, are a colon or a space after it
// (and those the text style does not act on).
bool shown_as_value(const ka_field_t* f) {
  constexpr uint32_t kTextModifiers =
      KA_FF_COLON | KA_FF_WS | KA_FF_QUOTE | KA_FF_NOQUOTE | KA_FF_DISPLAY_ONLY | kFieldPlainName;
  return f->type == 'V' && f->content_length && !(f->flags & ~kTextModifiers);
}

}  // namespace

bool shows_plainly(const ka_field_t* f, Conversion* c) {
  if (f->type == KA_FIELD_TEXT) {
    if (f->flags & KA_FF_ARGUMENT) return false;
    if (f->flags & kFieldAscii) return true;
    for (unsigned i = 0; i < f->content_length; ++i)
      if (static_cast<unsigned char>(f->content[i]) >= 0x80) return false;
    return true;
  }
  if (!shown_as_value(f)) return false;
  return simple_conversion(f->format, f->format_length, c);
}

void plan_field(const ka_field_t* f, FieldPlan* plan, Program* programs) {
  Conversion shown;
  plan->shows_plainly = shows_plainly(f, &shown);
  plan->name = f->content;
  plan->name_len = f->content_length;
  plan->name_plain = f->content && plain_text(f->content, f->content_length);
  memset(plan->name_block, 0, sizeof plan->name_block);
  plan->name_ascii = false;
  if (plan->name_plain && f->content_length <= kNameBlock) {
    memcpy(plan->name_block, f->content, f->content_length);
    plan->name_ascii = true;
    for (unsigned i = 0; i < f->content_length; ++i) {
      unsigned char c = static_cast<unsigned char>(f->content[i]);
      if (c < 0x20 || c >= 0x7f) plan->name_ascii = false;
    }
  }
  plan->encodes_plainly = false;
  plan->encoding = {};
  plan_format(f->format, f->format_length, &plan->value, programs);
  plan->shows_double = false;
  if (!plan->shows_plainly && !plan->value.simple && shown_as_value(f) &&
      one_conversion(&plan->value)) {
    const Conversion& c = plan->value.conv;
    plan->shows_double = c.kind == ConvKind::kDouble && c.direct && !c.stars && !c.lead_stars;
  }
  const char* efmt;
  size_t elen;
  char derived[256];
  encoding_format(f, derived, sizeof derived, &efmt, &elen);
  if (efmt == derived) {
    if (elen >= sizeof plan->derived) return;  // not kept: derived again per call
    memcpy(plan->derived, derived, elen);
    efmt = plan->derived;
  }
  plan_format(efmt, elen, &plan->encoding, programs ? programs + plan->value.programs : nullptr);
  plan->encodes_plainly = plainly_encodable(f, plan->name_plain) && plan->encoding.text &&
                          (plan->encoding.simple || one_conversion(&plan->encoding));
}

unsigned field_programs(const ka_field_t* f) {
  const char* efmt;
  size_t elen;
  char derived[256];
  encoding_format(f, derived, sizeof derived, &efmt, &elen);
  unsigned n = program_count(f->format, f->format_length);
  if (efmt == derived && elen >= sizeof(FieldPlan::derived)) return n;
  return n + program_count(efmt, elen);
}

}  // namespace ka
