// Colour fields: the colour-string syntax, ANSI and HTML class rendering.
#include <string.h>

#include "ka/handle.h"

namespace ka {
namespace {

struct Color {
  const char* name;
  char digit;
};

constexpr Color kColors[] = {
    {"default", '9'}, {"black", '0'},   {"red", '1'},  {"green", '2'}, {"yellow", '3'},
    {"blue", '4'},    {"magenta", '5'}, {"cyan", '6'}, {"white", '7'},
};

struct Effect {
  const char* name;
  uint8_t bit;
  const char* code;
};

constexpr uint8_t kReset = 0x01;
constexpr uint8_t kNormal = 0x02;
constexpr uint8_t kInverse = 0x10;

constexpr Effect kEffects[] = {
    {"reset", 0x01, "0"},     {"normal", 0x02, "0"},  {"bold", 0x04, "1"},
    {"underline", 0x08, "4"}, {"inverse", 0x10, "7"},
};

struct State {
  uint8_t effects, fg, bg;
};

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

void apply_token(Handle* h, State& st, const char* s, size_t n) {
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
    if (e->bit == kReset) {
      st = {kReset, 0, 0};
    } else if (e->bit == kNormal) {
      st.effects &= static_cast<uint8_t>(~(kNormal | 0x04 | 0x08 | kInverse));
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

void render_text(Handle* h, State cur, State next) {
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
    next.effects |= kReset;
    cur.effects = 0;
  }
  for (const Effect& e : kEffects) {
    if ((next.effects ^ cur.effects) & e.bit) {
      add(e.code);
      if (e.bit == kReset) cur = {0, 0, 0};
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

void render_html(Handle* h, State cur, State next) {
  next.effects &= static_cast<uint8_t>(~kReset);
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
  if (next.effects & kInverse) {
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

}  // namespace

void render_color(Handle* h, const ka_field_t* f, const char* content, size_t clen) {
  Buffer tmp{};
  const char* s = content;
  size_t n = clen;
  if (!content) {
    if (f->format) {
      format_value(h, &tmp, f->format, f->format_length, f->flags & ~KA_FF_NO_OUTPUT);
      s = tmp.base ? tmp.base : "";
      n = tmp.len();
    } else {
      s = "reset";
      n = 5;
    }
  } else if (is_encoding_style(h->style)) {
    return;
  }
  if ((h->flags & KA_FLAG_COLOR) && is_display_style(h->style)) {
    State cur{h->color_effects, h->color_fg, h->color_bg};
    State next = cur;
    size_t i = 0;
    while (i <= n) {
      size_t j = i;
      while (j < n && s[j] != ',') ++j;
      apply_token(h, next, s + i, j - i);
      i = j + 1;
    }
    if (h->style == KA_STYLE_TEXT)
      render_text(h, cur, next);
    else
      render_html(h, cur, next);
    h->color_effects = static_cast<uint8_t>(next.effects & ~kReset);
    h->color_fg = next.fg;
    h->color_bg = next.bg;
  }
  tmp.release();
}

}  // namespace ka
