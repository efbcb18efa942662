// Plans of retained fields: which fields and formats render by the
// common-conversion paths, worked out once.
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

#include <atomic>

#include "ka/format_parts.h"
#include "ka/handle.h"
#include "ka/scan.h"

namespace ka {

std::atomic<bool> g_fast_paths{true};  // a switch for tests

namespace {

// Whether text[0..len) is one common conversion and nothing else.
bool simple_conversion(const char* text, size_t len, Simple* c) {
  return text && len >= 2 && text[0] == '%' && parse_simple(text + 1, text + len, c) == text + len;
}

}  // namespace

void plan_format(const char* text, size_t len, FormatPlan* plan) {
  plan->text = text;
  plan->len = static_cast<unsigned>(len);
  plan->simple = simple_conversion(text, len, &plan->conv);
}

// The plan of fmt[0..len) when the field being rendered is retained.

void set_fast_paths_for_testing(bool on) { g_fast_paths.store(on, std::memory_order_relaxed); }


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

bool plainly_encodable(const ka_field_t* f, bool name_plain) {
  // Modifiers that only the display styles act on.
  constexpr uint32_t kDisplayModifiers = KA_FF_COLON | KA_FF_COMMA | KA_FF_WS | KA_FF_QUOTE |
                                         KA_FF_NOQUOTE | KA_FF_ENCODE_ONLY | KA_FF_HUMANIZE |
                                         KA_FF_HN_SPACE | KA_FF_HN_DECIMAL | KA_FF_HN_1000;
  return f->type == 'V' && name_plain && f->content_length &&
         !(f->flags & ~(kDisplayModifiers | kFieldPlainName));
}

bool encoding_conversion(const ka_field_t* f, SimpleConversion* c) {
  const char* efmt;
  size_t elen;
  char derived[256];
  encoding_format(f, derived, sizeof derived, &efmt, &elen);
  return simple_conversion(efmt, elen, c);
}

bool shows_plainly(const ka_field_t* f, SimpleConversion* c) {
  if (f->type == KA_FIELD_TEXT) {
    if (f->flags & KA_FF_ARGUMENT) return false;
    if (f->flags & kFieldAscii) return true;
    for (unsigned i = 0; i < f->content_length; ++i)
      if (static_cast<unsigned char>(f->content[i]) >= 0x80) return false;
    return true;
  }
  constexpr uint32_t kTextModifiers =
      KA_FF_COLON | KA_FF_WS | KA_FF_QUOTE | KA_FF_NOQUOTE | KA_FF_DISPLAY_ONLY | kFieldPlainName;
  if (f->type != 'V' || !f->content_length || (f->flags & ~kTextModifiers)) return false;
  return simple_conversion(f->format, f->format_length, c);
}

void plan_field(const ka_field_t* f, FieldPlan* plan) {
  SimpleConversion shown;
  plan->shows_plainly = shows_plainly(f, &shown);
  plan->name = f->content;
  plan->name_len = f->content_length;
  plan->name_plain = f->content && plain_text(f->content, f->content_length);
  memset(plan->name_block, 0, sizeof plan->name_block);
  if (plan->name_plain && f->content_length <= kNameBlock)
    memcpy(plan->name_block, f->content, f->content_length);
  plan->encodes_plainly = false;
  plan->encoding = {};
  plan_format(f->format, f->format_length, &plan->value);
  const char* efmt;
  size_t elen;
  char derived[256];
  encoding_format(f, derived, sizeof derived, &efmt, &elen);
  if (efmt == derived) {
    if (elen >= sizeof plan->derived) return;  // not kept: derived again per call
    memcpy(plan->derived, derived, elen);
    efmt = plan->derived;
  }
  plan_format(efmt, elen, &plan->encoding);
  plan->encodes_plainly =
      plainly_encodable(f, plan->name_plain) && plan->encoding.text && plan->encoding.simple;
}

}  // namespace ka
