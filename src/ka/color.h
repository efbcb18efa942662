// The colour and effect tables that the colour-string parser (color.cc)
// and the writers that show colours (text: ANSI codes, HTML: classes) share.
#ifndef KA_COLOR_H
#define KA_COLOR_H

#include <stddef.h>
#include <stdint.h>

#include <ka/ka.h>

#include "ka/handle.h"

namespace ka {

struct Color {
  const char* name;
  char digit;
};

inline constexpr Color kColors[] = {
    {"default", '9'}, {"black", '0'},   {"red", '1'},  {"green", '2'}, {"yellow", '3'},
    {"blue", '4'},    {"magenta", '5'}, {"cyan", '6'}, {"white", '7'},
};

struct Effect {
  const char* name;
  uint8_t bit;
  const char* code;
};

inline constexpr uint8_t kColorReset = 0x01;
inline constexpr uint8_t kColorNormal = 0x02;
inline constexpr uint8_t kColorInverse = 0x10;

inline constexpr Effect kEffects[] = {
    {"reset", 0x01, "0"},     {"normal", 0x02, "0"},  {"bold", 0x04, "1"},
    {"underline", 0x08, "4"}, {"inverse", 0x10, "7"},
};

// color.cc
void render_color(Handle* h, const ka_field_t* f, const char* content, size_t clen);

}  // namespace ka

#endif  // KA_COLOR_H
