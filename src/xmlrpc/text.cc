// Growable text of the management XML layer.
#include <cstdlib>
#include <cstring>

#include "xmlrpc/xmlrpc_internal.h"

namespace zel::xmlrpc {

// Holds text that starts in the object's inline buffer and moves to the heap when it outgrows it,
// so only a heap buffer is freed. The text stays NUL-terminated at len_, and cap_ counts the NUL.
// When memory runs out, failed_ is set and the text is cut to what fits, so callers must check it
// where a cut matters. The character functions decode UTF-8 and reject what XML does not allow.
Text::~Text() {
  if (text_ != inline_) free(text_);
}

// total leaves out the NUL. Capacity doubles: from 64, a total of 200 goes through 128 to 256.
bool Text::reserve(size_t total) {
  if (total + 1 <= cap_) return true;
  if (failed_) return false;
  size_t cap = cap_;
  while (cap < total + 1) cap *= 2;
  char* p = static_cast<char*>(malloc(cap));
  if (p == nullptr) {
    failed_ = true;
    return false;
  }
  memcpy(p, text_, len_ + 1);
  if (text_ != inline_) free(text_);
  text_ = p;
  cap_ = cap;
  return true;
}

void Text::vappendf(const char* fmt, va_list ap) {
  if (fmt == nullptr) return;
  va_list again;
  // The first pass uses up ap, so a second pass after growing needs its own copy. With cap_ 64,
  // len_ 60 and 10 characters to add, 72 bytes are needed and the text is formatted again.
  va_copy(again, ap);
  int n = format_v(text_ + len_, cap_ - len_, fmt, ap);
  if (n < 0) {
    text_[len_] = '\0';
    failed_ = true;
  } else if (len_ + n + 2 <= cap_) {
    len_ += n;
  } else if (reserve(len_ + n + 1)) {
    // Room for the text, a newline and the NUL.
    int m = format_v(text_ + len_, cap_ - len_, fmt, again);
    if (m < 0) failed_ = true;
    len_ += m < 0 ? 0 : (static_cast<size_t>(m) < cap_ - len_ ? m : cap_ - len_ - 1);
    text_[len_] = '\0';
  } else {
    len_ = cap_ - 1;  // keep what fitted
    text_[len_] = '\0';
  }
  va_end(again);
}

void Text::appendf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vappendf(fmt, ap);
  va_end(ap);
}

void Text::append(const char* s, size_t n) {
  if (!reserve(len_ + n)) n = cap_ - 1 - len_;
  memcpy(text_ + len_, s, n);
  len_ += n;
  text_[len_] = '\0';
}

void Text::append(const char* s) { append(s, strlen(s)); }

void Text::escape(bool attr) {
  size_t size = xml_escaped_size(text_, attr);
  if (size == 0) return;
  char* p = static_cast<char*>(malloc(size + 2));
  if (p == nullptr) {
    // Never let unescaped text through: keep the escaped form of what fits.
    failed_ = true;
    char cut[kInline];
    len_ = xml_escape(cut, sizeof cut, text_, attr);
    memcpy(text_, cut, len_ + 1);
    return;
  }
  len_ = xml_escape(p, size + 1, text_, attr);
  if (text_ != inline_) free(text_);
  text_ = p;
  cap_ = size + 2;
}

// The result is pure ASCII: a tab becomes &#9; and U+20AC becomes &#x20AC;. An invalid byte is
// replaced and skipped alone.
void Text::append_ascii_attribute(const char* s) {
  while (*s != '\0') {
    uint32_t cp = 0;
    size_t n = xml_char_at(s, &cp);
    if (n == 0) {
      append("&#xFFFD;");
      ++s;
      continue;
    }
    s += n;
    switch (cp) {
      case '&': append("&amp;"); break;
      case '<': append("&lt;"); break;
      case '>': append("&gt;"); break;
      case '"': append("&quot;"); break;
      default:
        if (cp >= 0x20 && cp < 0x80) {
          char c = static_cast<char>(cp);
          append(&c, 1);
        } else {
          // Parsers turn raw tabs and line ends in a value into spaces.
          appendf(cp < 0x20 ? "&#%u;" : "&#x%X;", static_cast<unsigned>(cp));
        }
    }
  }
}

size_t xml_char_at(const char* text, uint32_t* cp) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  unsigned c = p[0];
  if (c < 0x80) {
    *cp = c;
    return c >= 0x20 || c == '\t' || c == '\n' || c == '\r' ? 1 : 0;
  }
  size_t more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  if (more == 0 || c > 0xF4) return 0;
  // Keeps the lead byte's payload bits: E2 82 AC starts with 2, then gives 0x82 and 0x20AC.
  uint32_t value = c & (0x3Fu >> more);
  for (size_t i = 1; i <= more; ++i) {
    // The terminating NUL fails this test too, so a sequence cut short is not read past its end.
    if ((p[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (p[i] & 0x3F);
  }
  // Smallest value for each length; C0 80 decodes to 0, below 0x80, and is rejected as overlong.
  static constexpr uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
  if (value < kLeast[more] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF) ||
      value == 0xFFFE || value == 0xFFFF)
    return 0;
  *cp = value;
  return more + 1;
}

bool is_xml_text(const char* text) {
  uint32_t cp;
  for (size_t n; *text != '\0'; text += n)
    if ((n = xml_char_at(text, &cp)) == 0) return false;
  return true;
}

void Text::separate_hyphens() {
  if (strstr(text_, "--") == nullptr) return;
  Text out;
  for (size_t i = 0; i < len_; ++i) {
    out.append(text_ + i, 1);
    // Three hyphens in a row become three hyphens with single spaces between them.
    if (text_[i] == '-' && text_[i + 1] == '-') out.append(" ", 1);
  }
  truncate(0);
  append(out.c_str(), out.size());
  failed_ = failed_ || out.failed();
}

void Text::ensure_newline() {
  if (len_ == 0 || text_[len_ - 1] != '\n') append("\n", 1);
}

void Text::truncate(size_t n) {
  if (n < len_) {
    len_ = n;
    text_[len_] = '\0';
  }
}

}  // namespace zel::xmlrpc
