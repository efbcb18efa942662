// What the display writers (text and HTML) share: titles, anchors and the
// columns of ASCII text.
#ifndef KA_WRITER_DISPLAY_H
#define KA_WRITER_DISPLAY_H

#include <stdint.h>
#include <string.h>

#include "ka/handle.h"

namespace ka {

// A title's text: the content through the field's format (from the
// program's own format string) when that is one plain string conversion,
// or the format's rendering.
int title_text(Handle* h, const ka_field_t* f, Text content, uint32_t flags);

// Anchors: in the display styles the fields between a start and a stop
// anchor are padded to the anchor's width; the encoding styles ignore
// them, but read a width given as an argument all the same.
void start_anchor(Handle* h, const ka_field_t* f, Text content);
void stop_anchor(Handle* h, const ka_field_t* f, Text content);
void reset_anchor(Handle* h);

// The control characters of a word of eight ASCII bytes, or -1 when one is
// beyond ASCII (or, with no_backslash, a backslash).  In a word of ASCII
// bytes, adding 0x60 to each sets the top bit of all but those below 0x20,
// and adding 0x01 sets it only for 0x7f; no byte carries into the next.
inline int word_controls(uint64_t w, bool no_backslash) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kTops = 0x8080808080808080ull;
  if (w & kTops) return -1;
  if (no_backslash) {
    uint64_t x = w ^ ('\\' * kOnes);  // a zero byte where a backslash was
    if ((x - kOnes) & ~x & kTops) return -1;
  }
  uint64_t marks = (~(w + 0x60 * kOnes) | (w + kOnes)) & kTops;
  return static_cast<int>(((marks >> 7) * kOnes) >> 56);
}

// The n < 8 bytes at p as one word, in memory order; its other bytes zero.
inline uint64_t tail_word(const char* p, size_t n) {
  uint64_t w = 0;
  unsigned k = 0;
  if (n & 4) {
    uint32_t v;
    memcpy(&v, p, 4);
    w = v;
    k = 4;
    p += 4;
  }
  if (n & 2) {
    uint16_t v;
    memcpy(&v, p, 2);
    w |= static_cast<uint64_t>(v) << (8 * k);
    k += 2;
    p += 2;
  }
  if (n & 1) w |= static_cast<uint64_t>(static_cast<unsigned char>(*p)) << (8 * k);
  return w;
}

// The columns of ASCII text (one a character, control characters none), or
// -1 when it holds a byte beyond ASCII (or, with no_backslash, a backslash).
inline int ascii_columns(const char* s, size_t n, bool no_backslash) {
  size_t controls = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    memcpy(&w, s + i, 8);
    int c = word_controls(w, no_backslash);
    if (c < 0) return -1;
    controls += static_cast<size_t>(c);
  }
  // The last bytes, gathered into one word whose rest is spaces.
  size_t rest = n - i;
  uint64_t w = tail_word(s + i, rest) | (0x2020202020202020ull << (8 * rest));
  int c = word_controls(w, no_backslash);
  if (c < 0) return -1;
  return static_cast<int>(n - controls - static_cast<size_t>(c));
}

}  // namespace ka

#endif  // KA_WRITER_DISPLAY_H
