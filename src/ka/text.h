// What the text codec (text.cc) offers the rest of the emitter: printable
// message text, escaped and converted appends, and display widths.
#ifndef KA_TEXT_H
#define KA_TEXT_H

#include <stddef.h>
#include <stdint.h>

#include "ka/buffer.h"
#include "ka/handle.h"

namespace ka {

// A string made fit for a message: newlines, carriage returns and double
// quotes shown escaped, cut at 127 bytes.  The text lives in the returned
// object, so each use (on any thread) has its own.
struct Printable {
  char text[128];
};
Printable printable(const char* s);
Printable printable(const char* s, size_t n);
// Appends bytes with the style's escaping (flags: KA_FF_ATTR, KA_FF_XML_ESCAPE).
bool append_escaped(Handle* h, Buffer& b, const char* s, size_t n, uint32_t flags);
// Appends UTF-8 text converted to the target encoding, counting columns.
int append_utf8_text(Handle* h, Buffer& b, const char* s, size_t n, uint32_t flags);
// text.cc: the display width of s[0..n), from its first byte of 0x80 or
// more on.
int display_width_rest(const char* s, size_t n);
// Display columns of UTF-8 text (control characters take none).
inline int display_width(const char* s, size_t n) {
  int cols = 0;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) return cols + display_width_rest(s + i, n - i);
    cols += (c < 0x20 || c == 0x7f) ? 0 : 1;
  }
  return cols;
}
bool target_is_utf8(Handle* h);

}  // namespace ka

#endif  // KA_TEXT_H
