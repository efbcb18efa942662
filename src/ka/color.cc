// Colour fields: the colour-string syntax and the handle's colour state;
// the writers show the changes (writer_text.cc, writer_html.cc).
#include <string.h>

#include "ka/color.h"
#include "ka/handle.h"
#include "ka/handle_calls.h"
#include "ka/value.h"

namespace ka {
namespace {

// Matches the whole name by length and bytes, since s is not NUL-terminated. The index is what the
// colour state stores, so "default" must stay first in kColors: a reset writes 0 for both colours.
int find_color(const char* s, size_t n) {
  for (size_t i = 0; i < sizeof kColors / sizeof kColors[0]; ++i) {
    if (strlen(kColors[i].name) == n && memcmp(kColors[i].name, s, n) == 0)
      return static_cast<int>(i);
  }
  return -1;
}

const Effect* find_effect(const char* s, size_t n) {
  for (const Effect& e : kEffects) {
    if (strlen(e.name) == n && memcmp(e.name, s, n) == 0) return &e;
  }
  return nullptr;
}

// Applies one comma-separated token to st, leaving everything the token does not name. An unknown
// name after a known prefix, as in "fg-pink", falls through to the warning.
void apply_token(Handle* h, ColorState& st, const char* s, size_t n) {
  while (n && *s == ' ') ++s, --n;
  while (n && s[n - 1] == ' ') --n;
  if (!n) return;
  int c;
  if (n > 3 && memcmp(s, "fg-", 3) == 0 && (c = find_color(s + 3, n - 3)) >= 0) {
    st.fg = static_cast<uint8_t>(c);
    return;
  }
  if (n > 3 && memcmp(s, "bg-", 3) == 0 && (c = find_color(s + 3, n - 3)) >= 0) {
    st.bg = static_cast<uint8_t>(c);
    return;
  }
  const Effect* e;
  if (n > 3 && memcmp(s, "no-", 3) == 0 && (e = find_effect(s + 3, n - 3))) {
    st.effects &= static_cast<uint8_t>(~e->bit);
    return;
  }
  if ((e = find_effect(s, n))) {
    if (e->bit == kColorReset) {
      // Drops what earlier tokens set, while later ones still add: "bold,reset,fg-red" ends with
      // effects 0x01, fg 2, bg 0.
      st = {kColorReset, 0, 0};
    } else if (e->bit == kColorNormal) {
      // Clears the effects but keeps both colours and a pending reset bit.
      st.effects &= static_cast<uint8_t>(~(kColorNormal | 0x04 | 0x08 | kColorInverse));
    } else {
      st.effects |= e->bit;
    }
    return;
  }
  if (h->flags & KA_FLAG_WARN) {
    char tmp[64];
    size_t k = n < sizeof tmp - 1 ? n : sizeof tmp - 1;
    memcpy(tmp, s, k);
    tmp[k] = '\0';
    failure(h, "unknown color/effect string detected: '%s'", tmp);
  }
}

}  // namespace

void render_color(Handle* h, const ka_field_t* f, const char* content, size_t clen) {
  Buffer tmp{};
  const char* s = content;
  size_t n = clen;
  if (!content) {
    if (f->format) {
      // Rendered even when colours are off; the output flag is masked because the text is needed
      // here.
      format_value(h, &tmp, f->format, f->format_length, f->flags & ~KA_FF_NO_OUTPUT);
      s = tmp.base ? tmp.base : "";
      n = tmp.len();
    } else {
      s = "reset";
      n = 5;
    }
  } else if (h->writer->encodes) {
    return;
  }
  if ((h->flags & KA_FLAG_COLOR) && h->writer->color) {
    ColorState cur{h->color_effects, h->color_fg, h->color_bg};
    ColorState next = cur;
    size_t i = 0;
    // With "bold," the last pass sees an empty token, which apply_token ignores.
    while (i <= n) {
      size_t j = i;
      while (j < n && s[j] != ',') ++j;
      apply_token(h, next, s + i, j - i);
      i = j + 1;
    }
    h->writer->color(h, cur, next);
    // The writer sees the reset bit for this change only; keeping it would carry it into the next
    // colour field.
    h->color_effects = static_cast<uint8_t>(next.effects & ~kColorReset);
    h->color_fg = next.fg;
    h->color_bg = next.bg;
  }
  tmp.release();
}

}  // namespace ka
