// The fixed parts of the HTML writer's common div (writer_html.cc): the
// openings built once for each class, the check of text that a div shows
// as it stands, and the copies of its short text and its closing.
#ifndef KA_HTML_DIV_H
#define KA_HTML_DIV_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "ka/fields.h"
#include "ka/scan.h"

namespace ka {

// A div's opening: '<div class="label' up to the end of its class (open
// bytes: the colour classes go there when there are some), then what
// follows the class ('">', or '" data-tag="' for a value), len bytes in
// all.  Built at compile time for each class, copied as one block of
// kHeadBlock bytes (the reservation holds them).
inline constexpr size_t kHeadBlock = 32;

struct DivHead {
  char text[kHeadBlock];
  uint8_t open;
  uint8_t len;
};

constexpr DivHead make_head(const char* cls, const char* tail = "\">") {
  DivHead d{};
  size_t n = 0;
  for (const char* p = "<div class=\""; *p; ++p) d.text[n++] = *p;
  for (const char* p = cls; *p; ++p) d.text[n++] = *p;
  d.open = static_cast<uint8_t>(n);
  for (const char* p = tail; *p; ++p) d.text[n++] = *p;
  d.len = static_cast<uint8_t>(n);
  return d;
}

constexpr DivHead kTextHead = make_head("text");
constexpr DivHead kDataHead = make_head("data", "\" data-tag=\"");
constexpr DivHead kRoleHeads[] = {
    make_head("decoration"), make_head("error"), make_head("label"),   make_head("note"),
    make_head("padding"),    make_head("units"), make_head("warning"), make_head("message"),
};
static_assert(sizeof kRoleHeads / sizeof kRoleHeads[0] == 8);

// The opening of a content role's div (the classes the dispatch names for
// each role), or null for a role it has none for.
inline const DivHead* role_head(unsigned role) {
  switch (role) {
    case 'D':
      return &kRoleHeads[0];
    case 'E':
      return &kRoleHeads[1];
    case 'L':
      return &kRoleHeads[2];
    case 'N':
      return &kRoleHeads[3];
    case 'P':
      return &kRoleHeads[4];
    case 'U':
      return &kRoleHeads[5];
    case 'W':
      return &kRoleHeads[6];
    case kRoleMessage:
      return &kRoleHeads[7];
    default:
      return nullptr;
  }
}

constexpr char kLineStart[] = "<div class=\"line\">";
constexpr size_t kLineStartLen = sizeof kLineStart - 1;
constexpr char kKeyAttr[] = " data-key=\"key\"";
constexpr size_t kKeyAttrLen = sizeof kKeyAttr - 1;

// Text shown as it stands in a div: printable ASCII that HTML does not
// escape, holding no '%' or backslash (so that, as a format, it is its own
// rendering); its columns are its bytes.
using PlainDivStops = Stops<true, true, '<', '>', '&', '%', '\\', '\x7f'>;
// Its bytes: printable ASCII but those.
constexpr ByteSet kPlainDivByte = [] {
  ByteSet set{};
  for (int c = 0x20; c < 0x7f; ++c) set[c] = !PlainDivStops::table[c];
  return set;
}();
inline bool plain_div_text(const char* s, size_t n) {
  if (n <= 4) {
    // (The colon and space after a label, padding, short decorations.)
    bool plain = true;
    for (size_t i = 0; i < n; ++i) plain &= kPlainDivByte[static_cast<unsigned char>(s[i])];
    return plain;
  }
  return PlainDivStops::scan(s, n) == s + n;
}
// The same for content the parser found holding nothing any style escapes
// (kFieldPlainName: no control character, no '<', '>', '&' or backslash).
using PlainNameDivStops = Stops<false, true, '%', '\x7f'>;
inline bool plain_div_content(const char* s, size_t n, uint32_t flags, bool from_data) {
  if ((flags & kFieldPlainName) && !from_data && n > 4)
    return PlainNameDivStops::scan(s, n) == s + n;
  return plain_div_text(s, n);
}

inline char* put_div_close(char* o, bool pretty) {
  memcpy(o, "</div>\n", 8);  // (the reservation holds the 8 bytes)
  return o + (pretty ? 7 : 6);
}

// Copies s[0..n) to o: up to sixteen bytes by two loads that may overlap,
// within the bytes given (the common labels, padding and decorations).
inline void copy_text(char* o, const char* s, size_t n) {
  if (n >= 8 && n <= 16) {
    uint64_t a, z;
    memcpy(&a, s, 8);
    memcpy(&z, s + n - 8, 8);
    memcpy(o, &a, 8);
    memcpy(o + n - 8, &z, 8);
  } else if (n >= 4 && n < 8) {
    uint32_t a, z;
    memcpy(&a, s, 4);
    memcpy(&z, s + n - 4, 4);
    memcpy(o, &a, 4);
    memcpy(o + n - 4, &z, 4);
  } else if (n && n < 4) {
    o[0] = s[0];
    o[n / 2] = s[n / 2];
    o[n - 1] = s[n - 1];
  } else if (n) {
    memcpy(o, s, n);
  }
}

}  // namespace ka

#endif  // KA_HTML_DIV_H
