/*
 * Converts attribute values between their text form and Value, in both directions. parse_line
 * splits a line into name, value text and comment, and passes the value text to parse_value, which
 * tries quoted text, hex: bytes, !errno and integer in that order and takes the rest as plain
 * text. format_value goes back, asking needs_quotes whether bare text would be read as something
 * else. A new value syntax therefore has to be added to parse_value and needs_quotes together.
 * Nothing is kept between calls.
 */
#include "os/value.h"

#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "util/hex.h"

namespace zel::os {
namespace {

constexpr std::string_view kHexPrefix = "hex:";
constexpr int kMaxErrno = 4095;
constexpr int kMaxNamedErrno = 255;  // Linux names fewer than 140

// A carriage return counts as blank, so lines ending in CR LF read like those ending in LF.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// "-?(0x[0-9a-f]+|[0-9]+)".  Returns 1 when TEXT is an integer, 0 when it
// does not look like one, -1 when it does but is out of range.
int parse_integer(std::string_view text, int64_t* out) {
  bool negative = false;
  std::string_view s = text;
  if (!s.empty() && s.front() == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  unsigned base = 10;
  // The size test leaves a bare "0x" to the decimal loop, which stops at the x, so it becomes
  // text. The sign is already gone here: "-0x10" gives -16.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return 0;
  uint64_t v = 0;
  bool overflow = false;
  for (char c : s) {
    int d = base == 16 ? util::hex_digit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (d < 0) return 0;
    // Tested before the multiplication can wrap. The scan still goes on, because a later non-digit
    // makes the whole thing text instead of an integer out of range.
    if (v > (UINT64_MAX - static_cast<unsigned>(d)) / base) overflow = true;
    v = v * base + static_cast<unsigned>(d);
  }
  if (overflow) return -1;
  if (negative) {
    // One more than INT64_MAX is allowed, so that -9223372036854775808 can be read.
    if (v > static_cast<uint64_t>(INT64_MAX) + 1) return -1;
    *out = static_cast<int64_t>(0 - v);
  } else {
    // Hex and decimal up to 2^64 - 1 keep their 64 bits (masks).
    *out = static_cast<int64_t>(v);
  }
  return 1;
}

int parse_errno(std::string_view s) {
  if (s.empty()) return 0;
  if (s.front() >= '0' && s.front() <= '9') {
    int v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return 0;
      v = v * 10 + (c - '0');
      // Checked after each digit, so v never exceeds 40959 and cannot overflow. A written 0 is
      // also refused, as 0 means "no errno" to the caller.
      if (v > kMaxErrno) return 0;
    }
    return v;
  }
  // Second names of errno values; strerrorname_np answers only the first.
  static constexpr struct {
    std::string_view name;
    int err;
  } kAliases[] = {{"EWOULDBLOCK", EWOULDBLOCK}, {"EDEADLOCK", EDEADLOCK}, {"ENOTSUP", ENOTSUP}};
  for (const auto& a : kAliases)
    if (s == a.name) return a.err;
  for (int e = 1; e <= kMaxNamedErrno; ++e) {
    const char* name = strerrorname_np(e);
    if (name != nullptr && s == name) return e;
  }
  return 0;
}

// Text that must be quoted to read back as the same text.
bool needs_quotes(std::string_view t) {
  // Each test matches something the parser does to bare text: trimming, a leading mark, or the
  // start of a comment.
  if (t.empty() || is_blank(t.front()) || is_blank(t.back())) return true;
  if (t.front() == '"' || t.front() == '!') return true;
  if (t.starts_with(kHexPrefix)) return true;
  if (t.find('#') != std::string_view::npos) return true;
  int64_t ignored;
  // Out of range (-1) counts too: bare digits too long for 64 bits would be refused on reading.
  // The text 42 is written "42" in quotes, or it would come back as an integer.
  return parse_integer(t, &ignored) != 0;
}

}  // namespace

std::string errno_text(int err) {
  const char* name = err > 0 ? strerrorname_np(err) : nullptr;
  if (name != nullptr) return name;
  return std::to_string(err);
}

bool valid_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    // The unsigned copy lets bytes from 0x80 up pass; as a signed char they would be negative and
    // fall under the blank test.
    if (u <= ' ' || u == 0x7f || c == '=' || c == '#' || c == '"') return false;
  }
  return true;
}

// On success *out is set and *reason is left alone; on failure it is the other way round, with
// *reason pointing to a string literal.
bool parse_value(std::string_view text, Value* out, const char** reason) {
  std::string_view s = trim(text);
  if (!s.empty() && s.front() == '"') {
    std::string t;
    size_t i = 1;
    for (; i < s.size() && s[i] != '"'; ++i) {
      if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == '"' || s[i + 1] == '\\'))
        ++i;
      t.push_back(s[i]);
    }
    if (i >= s.size()) {
      *reason = "expected a closing quote";
      return false;
    }
    if (i + 1 != s.size()) {
      *reason = "expected nothing after the closing quote";
      return false;
    }
    *out = Value::Text(t);
    return true;
  }
  if (s.starts_with(kHexPrefix)) {
    std::string_view h = s.substr(kHexPrefix.size());
    if (h.size() % 2 != 0) {
      *reason = "expected hex: and pairs of hex digits";
      return false;
    }
    std::string bytes;
    for (size_t i = 0; i < h.size(); i += 2) {
      int hi = util::hex_digit(h[i]), lo = util::hex_digit(h[i + 1]);
      if (hi < 0 || lo < 0) {
        *reason = "expected hex: and pairs of hex digits";
        return false;
      }
      bytes.push_back(static_cast<char>(hi << 4 | lo));
    }
    *out = Value::Bytes(bytes);
    return true;
  }
  if (!s.empty() && s.front() == '!') {
    int err = parse_errno(s.substr(1));
    if (err == 0) {
      *reason = "expected !ERRNO with a known errno name or number";
      return false;
    }
    *out = Value::Fail(err);
    return true;
  }
  int64_t v = 0;
  // Comes last because bare text is whatever no other form claims.
  switch (parse_integer(s, &v)) {
    case 1:
      *out = Value::Int(v);
      return true;
    case -1:
      *reason = "expected an integer of at most 64 bits";
      return false;
    default:
      *out = Value::Text(s);
      return true;
  }
}

// Gives text that parse_value reads back as the same value. An integer read as 0xffffffffffffffff
// is written as -1, which has the same 64 bits.
std::string format_value(const Value& v) {
  if (v.kind == Kind::kText && needs_quotes(v.data)) {
    std::string q = "\"";
    for (char c : v.data) {
      if (c == '"' || c == '\\') q.push_back('\\');
      q.push_back(c);
    }
    q.push_back('"');
    return q;
  }
  return display_value(v);
}

// For showing only: the text 42 and the integer 42 look alike here.
std::string display_value(const Value& v) {
  switch (v.kind) {
    case Kind::kInt:
      return std::to_string(v.num);
    case Kind::kText:
      return v.data;
    case Kind::kBytes: {
      static constexpr char kDigits[] = "0123456789abcdef";
      std::string h(kHexPrefix);
      for (unsigned char c : v.data) {
        h.push_back(kDigits[c >> 4]);
        h.push_back(kDigits[c & 15]);
      }
      return h;
    }
    case Kind::kFail: {
      std::string f(1, '!');
      f += errno_text(static_cast<int>(v.num));
      return f;
    }
  }
  return {};
}

ParsedLine parse_line(std::string_view line) {
  ParsedLine p;
  std::string_view s = trim(line);
  if (s.empty() || s.front() == '#') return p;
  size_t eq = line.find('=');
  size_t hash = line.find('#');
  // The first '=' splits the line, so "a = b=c" has the value b=c. In "a # b = c" it lies inside
  // the comment and does not count.
  if (eq == std::string_view::npos || (hash != std::string_view::npos && hash < eq)) {
    p.result = ParsedLine::kBad;
    p.reason = "expected NAME = VALUE";
    return p;
  }
  p.name = trim(line.substr(0, eq));
  if (p.name.empty()) {
    p.result = ParsedLine::kBad;
    p.reason = "expected NAME = VALUE";
    return p;
  }
  if (!valid_name(p.name)) {
    p.result = ParsedLine::kBad;
    p.reason = "expected a NAME of printable characters without blank, '=', '#' or '\"'";
    return p;
  }
  // The value ends at a '#' outside quotes.
  size_t start = eq + 1;
  while (start < line.size() && is_blank(line[start])) ++start;
  size_t end = line.size();
  if (start < line.size() && line[start] == '"') {
    // A '#' before the closing quote belongs to the text, so the search for a comment starts after
    // that quote. If the quote is never closed, end stays at the end of the line and parse_value
    // reports the error.
    size_t i = start + 1;
    while (i < line.size() && line[i] != '"') i += (line[i] == '\\' && i + 1 < line.size()) ? 2 : 1;
    if (i < line.size()) {
      size_t c = line.find('#', i + 1);
      if (c != std::string_view::npos) end = c;
    }
  } else {
    size_t c = line.find('#', start);
    if (c != std::string_view::npos) end = c;
  }
  // An index into the whole line, pointing at the '#'; untouched when there is no comment.
  if (end != line.size()) p.comment = end;
  if (!parse_value(line.substr(start, end - start), &p.value, &p.reason)) {
    p.result = ParsedLine::kBad;
    return p;
  }
  p.result = ParsedLine::kEntry;
  return p;
}

}  // namespace zel::os
