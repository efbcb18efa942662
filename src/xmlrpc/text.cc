// Growable text of the management XML layer.
#include <cstdlib>
#include <cstring>

#include "xmlrpc/xmlrpc_internal.h"

namespace xmlrpc {

Text::~Text() {
  if (text_ != inline_) free(text_);
}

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

void Text::ensure_newline() {
  if (len_ == 0 || text_[len_ - 1] != '\n') append("\n", 1);
}

void Text::truncate(size_t n) {
  if (n < len_) {
    len_ = n;
    text_[len_] = '\0';
  }
}

}  // namespace xmlrpc
