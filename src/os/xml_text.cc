// The operating system's XML text helpers: escaping, unescaping, attribute
// parsing, and the management library's rolling buffers.
#include <zel/os_xml.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "util/hex.h"

namespace zel::os {
namespace {

// Entity for C, or null when C stands for itself.
const char* entity_for(char c, bool attr) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return attr ? "&quot;" : nullptr;
    default: return nullptr;
  }
}

struct NamedEntity {
  std::string_view name;  // between '&' and ';'
  char value;
};
constexpr NamedEntity kNamedEntities[] = {
    {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''},
};

// Writes code point CP as UTF-8 into OUT; answers the byte count (0 when
// CP is not a valid scalar value).
size_t put_utf8(uint32_t cp, char* out) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// Decodes the entity body BODY (without '&' and ';') into OUT; answers the
// byte count, 0 when BODY is no entity.  A decoded form is never longer
// than its entity, so decoding in place is safe.
size_t decode_entity(std::string_view body, char* out) {
  for (const NamedEntity& e : kNamedEntities) {
    if (body == e.name) {
      out[0] = e.value;
      return 1;
    }
  }
  if (body.size() < 2 || body[0] != '#') return 0;
  bool hex = body[1] == 'x' || body[1] == 'X';
  std::string_view digits = body.substr(hex ? 2 : 1);
  if (digits.empty() || digits.size() > 8) return 0;
  uint32_t cp = 0;
  for (char c : digits) {
    int d = hex ? util::hex_digit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (d < 0) return 0;
    cp = cp * (hex ? 16 : 10) + static_cast<unsigned>(d);
    if (cp > 0x10FFFF) return 0;
  }
  return put_utf8(cp, out);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_name_char(char c) {
  return c != '\0' && !is_space(c) && c != '=' && c != '"' && c != '\'' && c != '<' &&
         c != '>' && c != '/';
}

// Each thread has its own ring, so that a text one thread has just built
// is never grown or released by another; a thread's buffers go with it.
struct RollingRing {
  char* slots[XML_ROLLING_BUFFERS] = {};
  unsigned next = 0;
  ~RollingRing() {
    for (char* slot : slots) free(slot);
  }
};
thread_local RollingRing rolling;

}  // namespace
}  // namespace zel::os

using namespace zel::os;

extern "C" {

ZEL_EXPORT size_t xml_escaped_size(const char* src, int attr) {
  size_t size = 0;
  bool any = false;
  for (const char* p = src; *p != '\0'; ++p) {
    if (const char* e = entity_for(*p, attr != 0)) {
      size += strlen(e);
      any = true;
    } else {
      ++size;
    }
  }
  return any ? size : 0;
}

ZEL_EXPORT size_t xml_escape(char* dst, size_t size, const char* src, int attr) {
  if (size == 0) return 0;
  size_t n = 0;
  for (const char* p = src; *p != '\0'; ++p) {
    const char* e = entity_for(*p, attr != 0);
    size_t len = e ? strlen(e) : 1;
    if (n + len >= size) break;
    if (e) memcpy(dst + n, e, len);
    else dst[n] = *p;
    n += len;
  }
  dst[n] = '\0';
  return n;
}

ZEL_EXPORT size_t xml_unescape(char* text, size_t len) {
  size_t r = 0, w = 0;
  while (r < len && text[r] != '\0') {
    if (text[r] == '&') {
      size_t end = r + 1;
      while (end < len && text[end] != '\0' && text[end] != ';' && text[end] != '&' &&
             end - r <= 12)
        ++end;
      if (end < len && text[end] == ';') {
        char decoded[4];
        size_t n = decode_entity(std::string_view(text + r + 1, end - r - 1), decoded);
        if (n != 0) {
          memcpy(text + w, decoded, n);
          w += n;
          r = end + 1;
          continue;
        }
      }
    }
    text[w++] = text[r++];
  }
  if (w != r) memmove(text + w, text + r, strlen(text + r) + 1);
  return w + strlen(text + w);
}

ZEL_EXPORT int xml_parse_attributes(xml_attr_pair_t* pairs, int max_pairs, char* text) {
  int count = 0;
  pairs[0] = {nullptr, nullptr};
  char* p = text;
  for (;;) {
    while (is_space(*p)) ++p;
    if (*p == '\0') return 0;
    if (count >= max_pairs) return -1;
    char* name = p;
    while (is_name_char(*p)) ++p;
    char* name_end = p;
    if (name_end == name) return -1;
    while (is_space(*p)) ++p;
    if (*p != '=') return -1;
    ++p;
    while (is_space(*p)) ++p;
    char quote = *p;
    if (quote != '"' && quote != '\'') return -1;
    char* value = ++p;
    char* close = strchr(value, quote);
    if (close == nullptr) return -1;
    p = close + 1;
    if (*p != '\0' && !is_space(*p)) return -1;
    if (*p != '\0') ++p;  // the separator goes with the name's terminator
    *name_end = '\0';
    *close = '\0';
    xml_unescape(value, XML_UNESCAPE_ALL);
    pairs[count++] = {name, value};
    pairs[count] = {nullptr, nullptr};
  }
}

ZEL_EXPORT char** mgmt_get_rolling_buffer(void) {
  char** slot = &rolling.slots[rolling.next];
  rolling.next = (rolling.next + 1) % XML_ROLLING_BUFFERS;
  return slot;
}

}  // extern "C"
