// Format parsing, the value engine, string conversion and escaping.
#include <errno.h>
#include <langinfo.h>
#include <limits.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <wchar.h>
#include <wctype.h>

#include <array>
#include <atomic>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ka/handle.h"

namespace ka {
namespace {

struct Keyword {
  const char* name;
  unsigned role;      // 0 for a modifier
  uint32_t modifier;  // 0 for a role
};

constexpr const char* kRoleLetters = "CDEGLNPTUVW[]";

constexpr Keyword kRoleKeywords[] = {
    {"color", 'C', 0}, {"decoration", 'D', 0}, {"error", 'E', 0},        {"label", 'L', 0},
    {"note", 'N', 0},  {"padding", 'P', 0},    {"title", 'T', 0},        {"units", 'U', 0},
    {"value", 'V', 0}, {"warning", 'W', 0},    {"start-anchor", '[', 0}, {"stop-anchor", ']', 0},
};

constexpr Keyword kModifierKeywords[] = {
    {"colon", 0, KA_FF_COLON},
    {"comma", 0, KA_FF_COMMA},
    {"white", 0, KA_FF_WS},
    {"encoding", 0, KA_FF_ENCODE_ONLY},
    {"quotes", 0, KA_FF_QUOTE},
    {"quote", 0, KA_FF_QUOTE},
    {"no-quotes", 0, KA_FF_NOQUOTE},
    {"no-quote", 0, KA_FF_NOQUOTE},
    {"display", 0, KA_FF_DISPLAY_ONLY},
    {"key", 0, KA_FF_KEY},
    {"trim", 0, KA_FF_TRIM_WS},
    {"leaf-list", 0, KA_FF_LEAF_LIST},
    {"list", 0, KA_FF_LEAF_LIST},
    {"humanize", 0, KA_FF_HUMANIZE},
    {"hn", 0, KA_FF_HUMANIZE},
    {"hn-space", 0, KA_FF_HN_SPACE},
    {"hn-decimal", 0, KA_FF_HN_DECIMAL},
    {"hn-1000", 0, KA_FF_HN_1000},
    {"gettext", 0, KA_FF_GT_FIELD},
    {"plural", 0, KA_FF_GT_PLURAL},
    {"argument", 0, KA_FF_ARGUMENT},
};

struct ModifierLetter {
  char letter;
  uint32_t bit;
};

constexpr ModifierLetter kModifierLetters[] = {
    {'c', KA_FF_COLON},    {'w', KA_FF_WS},       {'e', KA_FF_ENCODE_ONLY},
    {'q', KA_FF_QUOTE},    {'n', KA_FF_NOQUOTE},  {'d', KA_FF_DISPLAY_ONLY},
    {'k', KA_FF_KEY},      {'t', KA_FF_TRIM_WS},  {'l', KA_FF_LEAF_LIST},
    {'h', KA_FF_HUMANIZE}, {'g', KA_FF_GT_FIELD}, {'p', KA_FF_GT_PLURAL},
    {'a', KA_FF_ARGUMENT},
};

template <size_t N>
const Keyword* find_keyword(const Keyword (&table)[N], const char* word, size_t n) {
  const char* names[N];
  for (size_t i = 0; i < N; ++i) names[i] = table[i].name;
  int i = lookup_keyword(names, static_cast<int>(N), word, n);
  return i < 0 ? nullptr : &table[i];
}

std::atomic<bool> g_fast_paths{true};  // a switch for tests

using ByteSet = std::array<bool, 256>;

constexpr ByteSet byte_set(const char* chars) {
  ByteSet set{};
  for (const char* p = chars; *p; ++p) set[static_cast<unsigned char>(*p)] = true;
  return set;
}

constexpr ByteSet kConversionChars = byte_set("diouxXDOUeEfFgGaAcCsSpm");
constexpr ByteSet kSizeChars = byte_set("hlqjzt");

// Finds the first byte from p on that is the terminator, a control
// character (with kControls), a byte of 0x80 or more (with kHigh) or one of
// Cs.  With SSE2, sixteen bytes are tested at once from an aligned block,
// so the loads never cross into a page the string does not reach (the bytes
// read past the terminator are ignored; hence no address or race checks
// here); otherwise byte by byte, four a step.
template <bool kControls, bool kHigh, char... Cs>
struct Stops {
  static constexpr ByteSet table = [] {
    ByteSet set{};
    set[0] = true;
    if (kControls)
      for (int c = 1; c < 0x20; ++c) set[c] = true;
    if (kHigh)
      for (int c = 0x80; c < 0x100; ++c) set[c] = true;
    ((set[static_cast<unsigned char>(Cs)] = true), ...);
    return set;
  }();

#if defined(__SSE2__)
  static unsigned hits(__m128i x) {
    __m128i m = kControls ? _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1f)), x)
                          : _mm_cmpeq_epi8(x, _mm_setzero_si128());
    ((m = _mm_or_si128(m, _mm_cmpeq_epi8(x, _mm_set1_epi8(Cs)))), ...);
    if (kHigh) m = _mm_or_si128(m, x);  // the mask takes each byte's high bit
    return static_cast<unsigned>(_mm_movemask_epi8(m));
  }

  __attribute__((no_sanitize_address, no_sanitize_thread)) static const char* scan(const char* p) {
    uintptr_t skip = reinterpret_cast<uintptr_t>(p) & 15;
    const __m128i* q = reinterpret_cast<const __m128i*>(p - skip);
    unsigned mask = hits(_mm_load_si128(q)) & (0xffffu << skip);
    while (!mask) mask = hits(_mm_load_si128(++q));
    return reinterpret_cast<const char*>(q) + __builtin_ctz(mask);
  }

  // The same within p[0..n), which holds no terminator: only the aligned
  // blocks holding those bytes are read.  p + n when none is there.
  __attribute__((no_sanitize_address, no_sanitize_thread)) static const char* scan(const char* p,
                                                                                   size_t n) {
    if (!n) return p;
    const char* end = p + n;
    uintptr_t skip = reinterpret_cast<uintptr_t>(p) & 15;
    const __m128i* q = reinterpret_cast<const __m128i*>(p - skip);
    unsigned mask = hits(_mm_load_si128(q)) & (0xffffu << skip);
    while (!mask) {
      if (reinterpret_cast<const char*>(q + 1) >= end) return end;
      mask = hits(_mm_load_si128(++q));
    }
    const char* at = reinterpret_cast<const char*>(q) + __builtin_ctz(mask);
    return at < end ? at : end;
  }
#else
  static const char* scan(const char* p) {
    for (;; p += 4) {
      if (table[static_cast<unsigned char>(p[0])]) return p;
      if (table[static_cast<unsigned char>(p[1])]) return p + 1;
      if (table[static_cast<unsigned char>(p[2])]) return p + 2;
      if (table[static_cast<unsigned char>(p[3])]) return p + 3;
    }
  }

  static const char* scan(const char* p, size_t n) {
    const char* end = p + n;
    while (p < end && !table[static_cast<unsigned char>(*p)]) ++p;
    return p;
  }
#endif
};

// Walks the bytes of Set from p on, one at a time: with SSE2 a block's
// bytes are found at once and handed out in order, so the parts of a
// descriptor cost one pass.  No call after the terminator was handed out.
template <class Set>
class StopWalker {
 public:
#if defined(__SSE2__)
  __attribute__((no_sanitize_address, no_sanitize_thread)) explicit StopWalker(const char* p) {
    uintptr_t skip = reinterpret_cast<uintptr_t>(p) & 15;
    block_ = p - skip;
    mask_ = Set::hits(_mm_load_si128(reinterpret_cast<const __m128i*>(block_))) & (0xffffu << skip);
  }
  __attribute__((no_sanitize_address, no_sanitize_thread)) const char* next() {
    while (!mask_) {
      block_ += 16;
      mask_ = Set::hits(_mm_load_si128(reinterpret_cast<const __m128i*>(block_)));
    }
    const char* at = block_ + __builtin_ctz(mask_);
    mask_ &= mask_ - 1;
    return at;
  }

 private:
  const char* block_;
  unsigned mask_;
#else
  explicit StopWalker(const char* p) : p_(p) {}
  const char* next() {
    while (!Set::table[static_cast<unsigned char>(*p_)]) ++p_;
    return p_++;
  }

 private:
  const char* p_;
#endif
};

// The characters that one style or another escapes, besides the control
// characters (JSON escapes every one of them).
#define KA_ESCAPED_CHARS '<', '>', '&', '"', '\\', ']'

// Where literal text ends (and where it stops being ASCII), where a string
// value stops being plain, and where a descriptor's content ends or stops
// being plain.
using TextStops = Stops<false, false, '{', '\n'>;
using AsciiTextStops = Stops<false, true, '{', '\n'>;
using StringStops = Stops<true, false, KA_ESCAPED_CHARS>;
using ContentStops = Stops<true, false, '/', '}', KA_ESCAPED_CHARS>;

// Every character that one style or another escapes; the others are copied
// in runs without asking escape_for.
constexpr ByteSet kMayEscape = [] {
  ByteSet set = StringStops::table;
  set[0] = false;  // (bounded text: a NUL is copied as it stands)
  return set;
}();

// JSON text of the control characters: the short escapes where JSON has
// one, \u00XX for the others.
constexpr const char* kJsonControl[0x20] = {
    "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
    "\\b",     "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
    "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
    "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f",
};

// U+FFFD in UTF-8.
constexpr const char kReplacementChar[] = "\xef\xbf\xbd";

bool is_conversion_char(char c) { return kConversionChars[static_cast<unsigned char>(c)]; }
bool may_escape(char c) { return kMayEscape[static_cast<unsigned char>(c)]; }

// Index of the first byte of s[0..n) that some style escapes, or n.
inline size_t plain_run(const char* s, size_t n) {
  size_t i = 0;
  while (i < n && !kMayEscape[static_cast<unsigned char>(s[i])]) ++i;
  return i;
}

bool output_on(const Handle* h, uint32_t flags) {
  if (flags & KA_FF_NO_OUTPUT) return false;
  if ((flags & KA_FF_ENCODE_ONLY) && !is_encoding_style(h->style)) return false;
  if ((flags & KA_FF_DISPLAY_ONLY) && !is_display_style(h->style)) return false;
  return true;
}

// kAsciiBytes: a locale whose multibyte form of an ASCII character is that
// byte, with no shift state (the C locale and the ISO 8859 family).
enum class Codeset { kUtf8, kAsciiBytes, kOther };

Codeset ask_codeset() {
  const char* cs = nl_langinfo(CODESET);
  if (!cs) return Codeset::kOther;
  switch (cs[0]) {
    case 'U':
      return strcmp(cs, "UTF-8") == 0 ? Codeset::kUtf8 : Codeset::kOther;
    case 'u':
      return strcmp(cs, "utf8") == 0 ? Codeset::kUtf8 : Codeset::kOther;
    case 'A':
      return strcmp(cs, "ANSI_X3.4-1968") == 0 ? Codeset::kAsciiBytes : Codeset::kOther;
    case 'I':
      return strncmp(cs, "ISO-8859-", 9) == 0 && MB_CUR_MAX == 1 ? Codeset::kAsciiBytes
                                                                 : Codeset::kOther;
    default:
      return Codeset::kOther;
  }
}

// The codeset class, asked once per emit call.
Codeset locale_codeset(Handle* h) {
  if (h->codeset > 1) return static_cast<Codeset>(h->codeset - 2);
  Codeset cs = ask_codeset();
  if (h->codeset == 1) h->codeset = static_cast<uint8_t>(2 + static_cast<int>(cs));
  return cs;
}

enum class Source { kUtf8, kWide, kLocale };

// Escape text of one ASCII character for the style, or nullptr.
const char* escape_for(const Handle* h, char c, uint32_t flags) {
  bool xml = h->style == KA_STYLE_XML || h->style == KA_STYLE_HTML || (flags & KA_FF_XML_ESCAPE);
  if (xml) {
    switch (c) {
      case '<':
        return "&lt;";
      case '>':
        return "&gt;";
      case '&':
        return "&amp;";
      case '"':
        return (flags & KA_FF_ATTR) ? "&quot;" : nullptr;
      case '\t':
      case '\n':
      case '\r':
        return nullptr;
      default:
        // XML has no form for the other C0 controls, not even a character
        // reference: they become U+FFFD REPLACEMENT CHARACTER.
        return static_cast<unsigned char>(c) < 0x20 ? kReplacementChar : nullptr;
    }
  }
  if (h->style == KA_STYLE_JSON) {
    switch (c) {
      case '\\':
        return "\\\\";
      case '"':
        return "\\\"";
      default:
        return static_cast<unsigned char>(c) < 0x20 ? kJsonControl[static_cast<unsigned char>(c)]
                                                    : nullptr;
    }
  }
  if (h->style == KA_STYLE_SDPARAMS) {
    switch (c) {
      case '\\':
        return "\\\\";
      case '"':
        return "\\\"";
      case ']':
        return "\\]";
      default:
        return nullptr;
    }
  }
  return nullptr;
}

int char_width(wchar_t wc) {
  int w = wcwidth(wc);
  if (w >= 0) return w;
  return iswcntrl(static_cast<wint_t>(wc)) ? 0 : 1;
}

// Decodes one UTF-8 character of at most n bytes.  Returns its length, 0 when
// the sequence is cut short, -1 for a bad lead byte, -2-k for a bad
// continuation byte at position k.
int decode_utf8(const unsigned char* s, size_t n, wchar_t* out) {
  unsigned c = s[0];
  int len;
  if (c < 0x80) {
    *out = static_cast<wchar_t>(c);
    return 1;
  }
  if ((c & 0xc0) == 0x80 || c == 0xfe || c == 0xff) return -1;
  if ((c & 0xe0) == 0xc0)
    len = 2, c &= 0x1f;
  else if ((c & 0xf0) == 0xe0)
    len = 3, c &= 0x0f;
  else if ((c & 0xf8) == 0xf0)
    len = 4, c &= 0x07;
  else if ((c & 0xfc) == 0xf8)
    len = 5, c &= 0x03;
  else
    len = 6, c &= 0x01;
  if (static_cast<size_t>(len) > n) return 0;
  for (int i = 1; i < len; ++i) {
    if ((s[i] & 0xc0) != 0x80) return -2 - i;
    c = (c << 6) | (s[i] & 0x3f);
  }
  *out = static_cast<wchar_t>(c);
  return len;
}

void encode_utf8(wchar_t wc, char* out, int* n) {
  unsigned c = static_cast<unsigned>(wc);
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    *n = 1;
  } else if (c < 0x800) {
    out[0] = static_cast<char>(0xc0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3f));
    *n = 2;
  } else if (c < 0x10000) {
    out[0] = static_cast<char>(0xe0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out[2] = static_cast<char>(0x80 | (c & 0x3f));
    *n = 3;
  } else {
    out[0] = static_cast<char>(0xf0 | ((c >> 18) & 0x07));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out[3] = static_cast<char>(0x80 | (c & 0x3f));
    *n = 4;
  }
}

// Converts a string character by character into b, stopping before the
// column limit (display styles, when positive).  Returns the columns.
int convert_string(Handle* h, Buffer& b, const void* src, size_t n, Source enc, bool to_utf8,
                   int limit, uint32_t flags) {
  int cols = 0;
  size_t i = 0;
  bool limited = limit > 0 && is_display_style(h->style);
  mbstate_t in_state{};
  while (i < n) {
    wchar_t wc;
    size_t used;
    if (enc == Source::kWide) {
      wc = static_cast<const wchar_t*>(src)[i];
      used = 1;
    } else if (enc == Source::kUtf8) {
      const unsigned char* s = static_cast<const unsigned char*>(src) + i;
      int r = decode_utf8(s, n - i, &wc);
      if (r == 0) break;
      if (r == -1) {
        failure(h, "invalid UTF-8 character: %02hhx", s[0]);
        break;
      }
      if (r < 0) {
        failure(h, "invalid UTF-8 character: %02hhx/%d", s[0], -r - 2);
        break;
      }
      used = static_cast<size_t>(r);
    } else {
      const char* s = static_cast<const char*>(src) + i;
      size_t avail = n - i < 6 ? n - i : 6;
      size_t r = mbrtowc(&wc, s, avail, &in_state);
      if (r == static_cast<size_t>(-1) || r == static_cast<size_t>(-2)) {
        failure(h, "invalid mbs char: %02hhx", static_cast<unsigned char>(*s));
        in_state = mbstate_t{};
        wc = L'?';
        r = 1;
      } else if (r == 0) {
        r = 1;
      }
      used = r;
    }
    int w = char_width(wc);
    if (limited && cols + w > limit) break;
    if (to_utf8) {
      unsigned cp = static_cast<unsigned>(wc);
      if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
        // Not a Unicode scalar value: it has no UTF-8 form.
        failure(h, "could not convert wide char: %lx", static_cast<unsigned long>(cp));
        b.append_char('?');
        cols += 1;
        i += used;
        continue;
      }
      if (cp < 0x80) {
        char c = static_cast<char>(wc);
        const char* esc = may_escape(c) ? escape_for(h, c, flags) : nullptr;
        if (esc)
          b.append(esc);
        else
          b.append_char(c);
      } else {
        char out[4];
        int len;
        encode_utf8(wc, out, &len);
        b.append(out, len);
      }
    } else {
      char out[MB_LEN_MAX];
      size_t r = wcrtomb(out, wc, &h->mbstate);
      if (r == static_cast<size_t>(-1)) {
        failure(h, "could not convert wide char: %lx", static_cast<unsigned long>(wc));
        h->mbstate = mbstate_t{};
        b.append_char('?');
        w = 1;
      } else {
        b.append(out, r);
      }
    }
    cols += w;
    i += used;
  }
  return cols;
}

// One conversion of a field format, as parsed.
struct Conversion {
  char type;   // conversion character
  int lcount;  // 'l' prefixes ("D", "O", "U" add one)
  bool h, j, t, z, q, big_l;
  int stars;
  int width[3];  // minimum width, precision, maximum width; -1 unset
  bool left;
  bool zero;
};

// Reads the int of a '*' (not consumed under KA_FLAG_NO_VA_ARG).
int star_argument(Handle* h) {
  if (h->flags & KA_FLAG_NO_VA_ARG) return 0;
  return va_arg(h->args, int);
}

// Moves the argument list past the value of a non-string conversion.
void consume_argument(Handle* h, const Conversion& c) {
  if (h->flags & KA_FLAG_NO_VA_ARG) return;
  switch (c.type) {
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
    case 'D':
    case 'O':
    case 'U':
      if (c.lcount >= 2 || c.q)
        (void)va_arg(h->args, long long);
      else if (c.j)
        (void)va_arg(h->args, intmax_t);
      else if (c.lcount == 1)
        (void)va_arg(h->args, long);
      else if (c.z)
        (void)va_arg(h->args, size_t);
      else if (c.t)
        (void)va_arg(h->args, ptrdiff_t);
      else
        (void)va_arg(h->args, int);
      break;
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      if (c.big_l)
        (void)va_arg(h->args, long double);
      else
        (void)va_arg(h->args, double);
      break;
    case 'c':
      if (c.lcount)
        (void)va_arg(h->args, wint_t);
      else
        (void)va_arg(h->args, int);
      break;
    case 'C':
      (void)va_arg(h->args, wint_t);
      break;
    case 'p':
      (void)va_arg(h->args, void*);
      break;
    case 's':
      if (c.lcount)
        (void)va_arg(h->args, const wchar_t*);
      else
        (void)va_arg(h->args, const char*);
      break;
    case 'S':
      (void)va_arg(h->args, const wchar_t*);
      break;
    default:
      break;
  }
}

void trim_spaces(Buffer& b, size_t start) {
  char* s = b.base + start;
  char* e = b.cur;
  char* p = s;
  while (p < e && *p == ' ') ++p;
  while (e > p && e[-1] == ' ') --e;
  size_t n = static_cast<size_t>(e - p);
  memmove(s, p, n);
  b.cur = s + n;
}

// Escapes b[start..end) in place for the style (the rendered result of a
// printf conversion, normally plain ASCII with nothing to escape).
void escape_tail(Handle* h, Buffer& b, size_t start, uint32_t flags) {
  size_t end = b.len();
  size_t extra = 0;
  for (size_t i = start; i < end; ++i) {
    if (!may_escape(b.base[i])) continue;
    const char* esc = escape_for(h, b.base[i], flags);
    if (esc) extra += strlen(esc) - 1;
  }
  if (!extra) return;
  if (!b.has_room(extra)) {
    b.truncate(start);
    return;
  }
  char* src = b.base + end;
  char* dst = src + extra;
  b.cur = dst;
  while (src > b.base + start) {
    char c = *--src;
    const char* esc = escape_for(h, c, flags);
    if (esc) {
      size_t n = strlen(esc);
      dst -= n;
      memcpy(dst, esc, n);
    } else {
      *--dst = c;
    }
  }
}

// The string conversion of an ASCII string, whose characters are one byte
// and one column each (control characters none): the bytes up to the column
// limit are copied in one piece.  False, with nothing written, when the
// string must go character by character.
bool ascii_string(Handle* h, Buffer& b, const char* s, size_t n, Source enc, bool to_utf8,
                  bool ascii_locale, int limit, uint32_t flags, int* cols_out) {
  if (!fast_paths_on() || enc != Source::kUtf8) return false;
  if (!to_utf8 && !ascii_locale) return false;
  bool limited = limit > 0 && is_display_style(h->style);
  int cols = 0;
  size_t cut = 0;
  for (; cut < n; ++cut) {
    unsigned char ch = static_cast<unsigned char>(s[cut]);
    if (ch >= 0x80) return false;
    int w = (ch < 0x20 || ch == 0x7f) ? 0 : 1;
    if (limited && cols + w > limit) break;
    cols += w;
  }
  // Converted to the locale, text is not escaped.
  if (to_utf8)
    append_escaped(h, b, s, cut, flags);
  else
    b.append(s, cut);
  *cols_out = cols;
  return true;
}

// What a string conversion shows for a null pointer.
const char* null_string(const Handle* h, uint32_t flags) {
  return ((flags & KA_FF_NOQUOTE) && is_encoding_style(h->style)) ? "null" : "(null)";
}

// Renders a string conversion ("s", "S", "m") without a formatter.
int format_string(Handle* h, Buffer& b, const Conversion& c, bool out, uint32_t flags) {
  const void* src = nullptr;
  Source enc = Source::kUtf8;
  if (c.type == 'm') {
    src = strerror(h->saved_errno);
  } else {
    bool wide = c.type == 'S' || c.lcount > 0;
    enc = wide ? Source::kWide : (c.h ? Source::kLocale : Source::kUtf8);
    if (h->flags & KA_FLAG_NO_VA_ARG) {
      va_list copy;
      va_copy(copy, h->args);
      src = wide ? static_cast<const void*>(va_arg(copy, const wchar_t*))
                 : static_cast<const void*>(va_arg(copy, const char*));
      va_end(copy);
    } else {
      src = wide ? static_cast<const void*>(va_arg(h->args, const wchar_t*))
                 : static_cast<const void*>(va_arg(h->args, const char*));
    }
    if (!src) {
      enc = Source::kUtf8;
      src = null_string(h, flags);
    }
  }
  if (!out) return 0;
  if (enc == Source::kLocale && locale_codeset(h) == Codeset::kUtf8) enc = Source::kUtf8;
  size_t n = enc == Source::kWide ? wcslen(static_cast<const wchar_t*>(src))
                                  : strlen(static_cast<const char*>(src));
  bool to_utf8 = true;
  bool ascii_locale = false;
  if (h->style == KA_STYLE_TEXT && !(h->flags & (KA_FLAG_UTF8 | KA_FLAG_NO_LOCALE))) {
    Codeset cs = locale_codeset(h);  // as target_is_utf8, asked once
    to_utf8 = cs == Codeset::kUtf8;
    ascii_locale = cs == Codeset::kAsciiBytes;
  }
  bool counting = (h->flags & KA_FLAG_COLUMNS) || (h->iflags & kIflagAnchor);
  size_t start = b.len();
  int cols;
  if (enc == Source::kUtf8 && to_utf8 && c.width[0] < 0 && c.width[1] < 0 && c.width[2] < 0 &&
      !counting) {
    append_escaped(h, b, static_cast<const char*>(src), n, flags);
    cols = 0;
  } else {
    int limit = c.width[2] >= 0 ? c.width[2] : c.width[1];
    if (!ascii_string(h, b, static_cast<const char*>(src), n, enc, to_utf8, ascii_locale, limit,
                      flags, &cols)) {
      cols = convert_string(h, b, src, n, enc, to_utf8, limit, flags);
    }
    if (c.width[0] > cols) {
      size_t pad = static_cast<size_t>(c.width[0] - cols);
      size_t before = b.len();
      if (b.append_repeat(c.zero && !c.left ? '0' : ' ', pad) && !c.left) {
        char* body = b.base + start;
        memmove(body + pad, body, before - start);
        memset(body, c.zero ? '0' : ' ', pad);
      }
      cols += static_cast<int>(pad);
    }
  }
  if ((flags & KA_FF_TRIM_WS) && is_encoding_style(h->style)) trim_spaces(b, start);
  return cols;
}

constexpr int kFastWidthLimit = 4096;

enum class IntSize { kInt, kChar, kShort, kLong, kLongLong, kIntmax, kSize, kPtrdiff };

// The argument of an integer conversion, as vsnprintf reads it.
uintmax_t read_integer(va_list& ap, IntSize size, bool is_signed, bool* negative) {
  intmax_t sv = 0;
  uintmax_t uv = 0;
  switch (size) {
    case IntSize::kInt:
      if (is_signed)
        sv = va_arg(ap, int);
      else
        uv = va_arg(ap, unsigned);
      break;
    case IntSize::kChar:
      if (is_signed)
        sv = static_cast<signed char>(va_arg(ap, int));
      else
        uv = static_cast<unsigned char>(va_arg(ap, unsigned));
      break;
    case IntSize::kShort:
      if (is_signed)
        sv = static_cast<short>(va_arg(ap, int));
      else
        uv = static_cast<unsigned short>(va_arg(ap, unsigned));
      break;
    case IntSize::kLong:
      if (is_signed)
        sv = va_arg(ap, long);
      else
        uv = va_arg(ap, unsigned long);
      break;
    case IntSize::kLongLong:
      if (is_signed)
        sv = va_arg(ap, long long);
      else
        uv = va_arg(ap, unsigned long long);
      break;
    case IntSize::kIntmax:
      if (is_signed)
        sv = va_arg(ap, intmax_t);
      else
        uv = va_arg(ap, uintmax_t);
      break;
    case IntSize::kSize:
      if (is_signed)
        sv = static_cast<ssize_t>(va_arg(ap, size_t));
      else
        uv = va_arg(ap, size_t);
      break;
    case IntSize::kPtrdiff:
      if (is_signed)
        sv = va_arg(ap, ptrdiff_t);
      else
        uv = static_cast<size_t>(va_arg(ap, ptrdiff_t));
      break;
  }
  *negative = is_signed && sv < 0;
  if (!is_signed) return uv;
  return *negative ? 0 - static_cast<uintmax_t>(sv) : static_cast<uintmax_t>(sv);
}

bool parse_int_size(const char* p, size_t n, IntSize* size) {
  switch (n) {
    case 0:
      *size = IntSize::kInt;
      return true;
    case 1:
      switch (*p) {
        case 'h':
          *size = IntSize::kShort;
          return true;
        case 'l':
          *size = IntSize::kLong;
          return true;
        case 'q':
          *size = IntSize::kLongLong;
          return true;
        case 'j':
          *size = IntSize::kIntmax;
          return true;
        case 'z':
          *size = IntSize::kSize;
          return true;
        case 't':
          *size = IntSize::kPtrdiff;
          return true;
        default:
          return false;
      }
    case 2:
      if (p[0] == 'h' && p[1] == 'h') {
        *size = IntSize::kChar;
        return true;
      }
      if (p[0] == 'l' && p[1] == 'l') {
        *size = IntSize::kLongLong;
        return true;
      }
      return false;
    default:
      return false;
  }
}

using Simple = SimpleConversion;

// Reads a conversion of the common forms from p (just after the '%') up to
// e; returns the character after it, or nullptr when it is another form.
const char* parse_simple(const char* p, const char* e, Simple* c) {
  c->left = c->zero = false;
  c->width = -1;
  c->precision = -1;
  // Flags, width and precision ('-', digits, '.') all sort before the
  // letters of sizes and types: most conversions skip this part at once.
  if (p < e && *p < 'a') {
    for (; p < e && (*p == '-' || *p == '0'); ++p) {
      if (*p == '-')
        c->left = true;
      else
        c->zero = true;
    }
    // (The numbers are summed in locals: a store through c could alias
    // the text being read.)
    if (p < e && *p >= '1' && *p <= '9') {
      int width = 0;
      for (; p < e && *p >= '0' && *p <= '9'; ++p) {
        width = width * 10 + (*p - '0');
        if (width > kFastWidthLimit) return nullptr;
      }
      c->width = width;
    }
    if (p < e && *p == '.') {
      int precision = 0;
      for (++p; p < e && *p >= '0' && *p <= '9'; ++p) {
        precision = precision * 10 + (*p - '0');
        if (precision > kFastWidthLimit) return nullptr;
      }
      c->precision = precision;
    }
  }
  const char* sz = p;
  while (p < e && kSizeChars[static_cast<unsigned char>(*p)]) ++p;
  if (p == e) return nullptr;
  c->sized = p != sz;
  IntSize size;
  if (!parse_int_size(sz, static_cast<size_t>(p - sz), &size)) return nullptr;
  c->size = static_cast<uint8_t>(size);
  c->type = *p;
  if (c->type == 's') return c->sized ? nullptr : p + 1;
  if (c->type != 'd' && c->type != 'i' && c->type != 'u') return nullptr;
  return p + 1;
}

constexpr uint64_t kPowersOf10[20] = {1ULL,
                                      10ULL,
                                      100ULL,
                                      1000ULL,
                                      10000ULL,
                                      100000ULL,
                                      1000000ULL,
                                      10000000ULL,
                                      100000000ULL,
                                      1000000000ULL,
                                      10000000000ULL,
                                      100000000000ULL,
                                      1000000000000ULL,
                                      10000000000000ULL,
                                      100000000000000ULL,
                                      1000000000000000ULL,
                                      10000000000000000ULL,
                                      100000000000000000ULL,
                                      1000000000000000000ULL,
                                      10000000000000000000ULL};

// Decimal digits of v > 0: from its bit length (log10(2) ~ 1233/4096),
// corrected by one comparison.
static_assert(sizeof(uintmax_t) == sizeof(uint64_t));
int digit_count(uint64_t v) {
  int bits = 64 - __builtin_clzll(v);
  int n = (bits * 1233) >> 12;
  return n + (v >= kPowersOf10[n] ? 1 : 0);
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the digits of v backwards, ending at end, two at a time.
void put_digits(char* end, uintmax_t v) {
  char* d = end;
  // Eight digits at a time in 32-bit arithmetic.
  while (v >= 100000000) {
    uint32_t low = static_cast<uint32_t>(v % 100000000);
    v /= 100000000;
    // Two independent halves of four digits.
    uint32_t hi4 = low / 10000, lo4 = low % 10000;
    d -= 8;
    memcpy(d, kDigitPairs + (hi4 / 100) * 2, 2);
    memcpy(d + 2, kDigitPairs + (hi4 % 100) * 2, 2);
    memcpy(d + 4, kDigitPairs + (lo4 / 100) * 2, 2);
    memcpy(d + 6, kDigitPairs + (lo4 % 100) * 2, 2);
  }
  uint32_t top = static_cast<uint32_t>(v);
  while (top >= 100) {
    unsigned pair = (top % 100) * 2;
    top /= 100;
    d -= 2;
    memcpy(d, kDigitPairs + pair, 2);
  }
  if (top >= 10) {
    d -= 2;
    memcpy(d, kDigitPairs + top * 2, 2);
  } else {
    *--d = static_cast<char>('0' + top);
  }
}

// n bytes of c at o; the bytes up to limit belong to the buffer, so short
// runs are two wide stores (what lies past the run is written over or left
// beyond the end).  Returns the end of the run.
char* fill(char* o, char c, int n, char* limit) {
  if (n <= 16 && limit - o >= 16) {
    uint64_t pattern = 0x0101010101010101ULL * static_cast<unsigned char>(c);
    memcpy(o, &pattern, 8);
    memcpy(o + 8, &pattern, 8);
  } else {
    memset(o, c, static_cast<size_t>(n));
  }
  return o + n;
}

// Renders a decimal conversion of the common forms byte for byte as
// vsnprintf would, taking its argument as vsnprintf reads it.  Returns the
// columns written, or -1 when the buffer cannot grow.
int render_decimal(Handle* h, Buffer& b, const Simple& c, uint32_t flags) {
  bool negative;
  uintmax_t v;
  bool is_signed = c.type != 'u';
  if (h->flags & KA_FLAG_NO_VA_ARG) {
    va_list copy;
    va_copy(copy, h->args);
    v = read_integer(copy, static_cast<IntSize>(c.size), is_signed, &negative);
    va_end(copy);
  } else {
    v = read_integer(h->args, static_cast<IntSize>(c.size), is_signed, &negative);
  }
  if (c.width < 0 && c.precision < 0) {
    // A bare decimal: its sign and digits, nothing to pad (nor to trim).
    int nd = v ? digit_count(v) : 1;
    char* o = b.reserve(static_cast<size_t>(nd) + 1);
    if (!o) return -1;
    if (negative) *o++ = '-';
    put_digits(o + nd, v);
    b.cur = o + nd;
    return nd + (negative ? 1 : 0);
  }
  int nd = v ? digit_count(v) : (c.precision != 0 ? 1 : 0);
  int lead_zeros = c.precision > nd ? c.precision - nd : 0;
  int body = (negative ? 1 : 0) + lead_zeros + nd;
  int pad = c.width > body ? c.width - body : 0;
  bool zero_pad = c.zero && !c.left && c.precision < 0;
  size_t start = b.len();
  if (!b.has_room(static_cast<size_t>(body + pad))) return -1;
  char* o = b.cur;
  char* limit = b.base + b.size;
  if (pad && !c.left && !zero_pad) o = fill(o, ' ', pad, limit);
  if (negative) *o++ = '-';
  if (pad && zero_pad) o = fill(o, '0', pad, limit);
  if (lead_zeros) o = fill(o, '0', lead_zeros, limit);
  if (nd) put_digits(o + nd, v);
  o += nd;
  if (pad && c.left) o = fill(o, ' ', pad, limit);
  b.cur = o;
  // Digits, signs and spaces: one column each, nothing any style escapes.
  if ((flags & KA_FF_TRIM_WS) && is_encoding_style(h->style)) trim_spaces(b, start);
  return static_cast<int>(b.len() - start);
}

// Moves the argument list past a decimal conversion that writes nothing.
void skip_decimal(Handle* h, const Simple& c) {
  if (h->flags & KA_FLAG_NO_VA_ARG) return;
  bool negative;
  (void)read_integer(h->args, static_cast<IntSize>(c.size), c.type != 'u', &negative);
}

// Renders a conversion of the common forms; the columns, or -1 on a fatal
// error.
int render_simple(Handle* h, Buffer& b, const Simple& sc, bool out, uint32_t flags) {
  if (sc.type == 's') {
    Conversion c{};
    c.type = 's';
    c.width[0] = sc.width;
    c.width[1] = sc.precision;
    c.width[2] = -1;
    c.left = sc.left;
    c.zero = sc.zero;
    return format_string(h, b, c, out, flags);
  }
  if (out) return render_decimal(h, b, sc, flags);
  skip_decimal(h, sc);
  return 0;
}

// Whether text[0..len) is one common conversion and nothing else.
bool simple_conversion(const char* text, size_t len, Simple* c) {
  return text && len >= 2 && text[0] == '%' && parse_simple(text + 1, text + len, c) == text + len;
}

void plan_format(const char* text, size_t len, FormatPlan* plan) {
  plan->text = text;
  plan->len = static_cast<unsigned>(len);
  plan->simple = simple_conversion(text, len, &plan->conv);
}

// The plan of fmt[0..len) when the field being rendered is retained.
const FormatPlan* plan_for(const Handle* h, const char* fmt, size_t len) {
  const FieldPlan* p = h->field_plan;
  if (!p) return nullptr;
  if (p->value.text == fmt && p->value.len == len) return &p->value;
  if (p->encoding.text == fmt && p->encoding.len == len) return &p->encoding;
  return nullptr;
}

// A decimal conversion of the common forms given as the conversion text
// handed to vsnprintf (after widths from the arguments were filled in).
// Returns the columns written, -1 when the text is another form (nothing
// consumed) and -2 when the buffer cannot grow.
int format_decimal(Handle* h, Buffer& b, const char* conv, size_t len, uint32_t flags) {
  if (!fast_paths_on() || h->formatter || len < 2) return -1;
  Simple c;
  const char* e = conv + len;
  if (parse_simple(conv + 1, e, &c) != e || c.type == 's') return -1;
  int r = render_decimal(h, b, c, flags);
  return r < 0 ? -2 : r;
}

// Renders a non-string conversion through the formatter or vsnprintf.
int format_printf(Handle* h, Buffer& b, const char* conv, bool out, uint32_t flags) {
  if (!out) return 0;
  size_t start = b.len();
  for (int attempt = 0; attempt < 2; ++attempt) {
    size_t room = b.size - b.len();
    va_list copy;
    va_copy(copy, h->args);
    int rc;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    if (h->formatter)
      rc = h->formatter(h, b.cur, room, conv, copy);
    else
      rc = vsnprintf(b.cur, room, conv, copy);
#pragma GCC diagnostic pop
    va_end(copy);
    if (rc < 0) return 0;
    if (static_cast<size_t>(rc) < room) {
      // Text ends at a NUL: "%c" of 0 would otherwise put one inside the
      // output, and the writer would lose everything after it.
      b.cur += strnlen(b.cur, static_cast<size_t>(rc));
      break;
    }
    if (attempt == 1 || !b.has_room(static_cast<size_t>(rc))) return -1;
  }
  if ((flags & KA_FF_TRIM_WS) && is_encoding_style(h->style)) trim_spaces(b, start);
  int cols = display_width(b.base + start, b.len() - start);
  escape_tail(h, b, start, flags);
  return cols;
}

}  // namespace

int lookup_keyword(const char* const* table, int count, const char* word, size_t n) {
  while (n && *word == ' ') ++word, --n;
  while (n && word[n - 1] == ' ') --n;
  if (!n) return -1;
  for (int i = 0; i < count; ++i) {
    if (strncmp(table[i], word, n) == 0) return i;
  }
  return -1;
}

Printable printable(const char* s) { return printable(s, s ? strlen(s) : 0); }

Printable printable(const char* s, size_t n) {
  Printable p;
  char* out = p.text;
  size_t o = 0;
  if (s) {
    for (const char* e = s + n; s < e && *s && o < 127; ++s) {
      char esc = 0;
      if (*s == '\n')
        esc = 'n';
      else if (*s == '\r')
        esc = 'r';
      else if (*s == '"')
        esc = '"';
      if (esc) {
        if (o + 2 > 127) break;
        out[o++] = '\\';
        out[o++] = esc;
      } else {
        out[o++] = *s;
      }
    }
  }
  out[o] = '\0';
  return p;
}

bool target_is_utf8(Handle* h) {
  if (h->style != KA_STYLE_TEXT) return true;
  if (h->flags & (KA_FLAG_UTF8 | KA_FLAG_NO_LOCALE)) return true;
  return locale_codeset(h) == Codeset::kUtf8;
}

int display_width(const char* s, size_t n) {
  int cols = 0;
  size_t i = 0;
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      cols += (c < 0x20 || c == 0x7f) ? 0 : 1;
      ++i;
      continue;
    }
    wchar_t wc;
    int r = decode_utf8(reinterpret_cast<const unsigned char*>(s) + i, n - i, &wc);
    if (r <= 0) {
      ++cols;
      ++i;
      continue;
    }
    cols += char_width(wc);
    i += static_cast<size_t>(r);
  }
  return cols;
}

void add_columns(Handle* h, int cols) {
  if (h->flags & KA_FLAG_COLUMNS) h->columns += cols;
  if (h->iflags & kIflagAnchor) h->anchor_columns += cols;
}

bool append_escaped(Handle* h, Buffer& b, const char* s, size_t n, uint32_t flags) {
  if (!is_encoding_style(h->style) && h->style != KA_STYLE_HTML && !(flags & KA_FF_XML_ESCAPE)) {
    return b.append(s, n);
  }
  size_t run = 0;
  size_t i = plain_run(s, n);
  while (i < n) {
    if (const char* esc = escape_for(h, s[i], flags)) {
      if (!b.append(s + run, i - run)) return false;
      if (!b.append(esc)) return false;
      run = i + 1;
    }
    ++i;
    i += plain_run(s + i, n - i);
  }
  return b.append(s + run, n - run);
}

int append_utf8_text(Handle* h, Buffer& b, const char* s, size_t n, uint32_t flags) {
  size_t start = b.len();
  int cols = convert_string(h, b, s, n, Source::kUtf8, target_is_utf8(h), 0, flags);
  if (flags & (KA_FF_GT_FIELD | KA_FF_GT_PLURAL)) {
    apply_gettext(h, b, start, flags, s);
    cols = display_width(b.base + start, b.len() - start);
  }
  add_columns(h, cols);
  return cols;
}

unsigned field_capacity(const char* fmt) {
  size_t n = strlen(fmt);
  unsigned count = 0;
  for (size_t i = 0; i < n; ++i) count += (fmt[i] == '{') | (fmt[i] == '\n');
  return 2 * (1 + count) + 1;
}

int parse_roles(Handle* h, const char*& sp, unsigned* type_out, uint32_t* flags_out,
                unsigned* number_out, const char* label) {
  unsigned type = 0;
  uint32_t flags = 0;
  unsigned number = 0;
  for (; *sp && *sp != ':' && *sp != '/' && *sp != '}'; ++sp) {
    char c = *sp;
    if (c == '\\') {
      if (!sp[1]) {
        failure(h, "backslash at the end of string");
        return -1;
      }
      ++sp;
      continue;
    }
    if (c == ',') {
      const char* kw = sp + 1;
      const char* ke = kw;
      while (*ke && *ke != ':' && *ke != '/' && *ke != '}' && *ke != ',') ++ke;
      size_t kn = static_cast<size_t>(ke - kw);
      if (kn) {
        if (const Keyword* k = find_keyword(kRoleKeywords, kw, kn)) {
          type = k->role;
        } else if (const Keyword* m = find_keyword(kModifierKeywords, kw, kn)) {
          flags |= m->modifier;
        } else {
          failure(h, "unknown keyword ignored: '%.*s'", static_cast<int>(kn), kw);
        }
      }
      sp = ke - 1;
      continue;
    }
    if (c >= '0' && c <= '9') {
      number = static_cast<uint8_t>(number * 10 + static_cast<unsigned>(c - '0'));
    } else if (strchr(kRoleLetters, c)) {
      if (type) {
        failure(h, "field descriptor uses multiple types: '%s'", printable(label).text);
        return -1;
      }
      type = static_cast<unsigned char>(c);
    } else {
      bool found = false;
      for (const ModifierLetter& m : kModifierLetters) {
        if (m.letter == c) {
          flags |= m.bit;
          found = true;
          break;
        }
      }
      if (!found) {
        failure(h, "field descriptor uses unknown modifier: '%s'", printable(label).text);
        return -1;
      }
    }
    if ((type == 'N' || type == 'U') && (flags & KA_FF_COLON)) {
      failure(h, "colon modifier on 'N' or 'U' field ignored: '%s'", printable(label).text);
      flags &= ~KA_FF_COLON;
    }
  }
  *type_out = type;
  *flags_out = flags;
  *number_out = number;
  return 0;
}

int parse_format(Handle* h, const char* fmt, ka_field_t* fields, unsigned capacity,
                 ka_field_t** grown) {
  unsigned n = 0;
  bool numbered = false;
  const char* cp = fmt;
  for (; *cp; ++n) {
    if (n + 1 >= capacity) {
      if (!grown) break;
      // Out of room: the fields move to a larger array on the heap.
      unsigned more = capacity * 2;
      auto* p = static_cast<ka_field_t*>(
          allocate(*grown, static_cast<size_t>(more) * sizeof(ka_field_t)));
      if (!p) return -1;
      if (!*grown) memcpy(p, fields, n * sizeof(ka_field_t));
      *grown = fields = p;
      capacity = more;
    }
    ka_field_t* f = &fields[n];
    memset(f, 0, sizeof *f);
    f->start = cp;
    if (*cp == '\n') {
      f->type = KA_FIELD_NEWLINE;
      f->length = 1;
      f->next = cp + 1;
      cp = f->next;
      continue;
    }
    if (*cp != '{') {
      const char* e = AsciiTextStops::scan(cp);
      if (static_cast<unsigned char>(*e) >= 0x80)
        e = TextStops::scan(e);
      else
        f->flags = kFieldAscii;
      f->type = KA_FIELD_TEXT;
      f->content = cp;
      f->content_length = f->length = static_cast<unsigned>(e - cp);
      f->next = e;
      cp = e;
      continue;
    }
    if (cp[1] == '{') {
      const char* close = strstr(cp + 2, "}}");
      if (!close) {
        failure(h, "missing closing '}}': '%s'", printable(fmt).text);
        return -1;
      }
      f->type = KA_FIELD_BRACES;
      f->start = cp + 1;
      f->length = static_cast<unsigned>(close - f->start + 1);
      f->next = close + 2;
      cp = f->next;
      continue;
    }
    // A field descriptor.
    const char* sp = cp + 1;
    unsigned type = 0;
    uint32_t flags = 0;
    unsigned number = 0;
    if (*sp != ':') {
      // (sp itself stays a register for the scans below)
      const char* rp = sp;
      if (parse_roles(h, rp, &type, &flags, &number, fmt) < 0) return -1;
      sp = rp;
    }
    if (!type) type = 'V';
    if (*sp != ':') {
      failure(h, "missing content (':'): '%s'", printable(fmt).text);
      return -1;
    }
    // Content, then "/" format, then "/" encoding, in one walk over the
    // bytes that end a part or keep the content from being plain.  A
    // backslash protects the next character of the first two parts.
    const char* content = ++sp;
    const char* format = nullptr;
    const char* encoding = nullptr;
    size_t content_len, format_len = 0, encoding_len = 0;
    StopWalker<ContentStops> walk(content);
    bool plain = true;
    const char* skip_to = nullptr;  // stops before it are protected or done
    // The end of the content or the format: the next '/', '}' or NUL that
    // no backslash protects; nullptr for a backslash at the very end.
    auto part_end = [&](bool in_content) -> const char* {
      for (;;) {
        const char* q = walk.next();
        if (q < skip_to) continue;
        char c = *q;
        if (c == '/' || c == '}' || c == '\0') return q;
        if (in_content) plain = false;
        if (c == '\\') {
          if (!q[1]) return nullptr;
          skip_to = q + 2;
        }
      }
    };
    if (!(sp = part_end(true))) {
      failure(h, "backslash at the end of string");
      return -1;
    }
    content_len = static_cast<size_t>(sp - content);
    if (plain && content_len) flags |= kFieldPlainName;
    if (*sp == '/') {
      format = sp + 1;
      if (!(sp = part_end(false))) {
        failure(h, "backslash at the end of string");
        return -1;
      }
      format_len = static_cast<size_t>(sp - format);
      if (*sp == '/') {
        encoding = sp + 1;
        do {
          sp = walk.next();
        } while (*sp != '}' && *sp != '\0');
        encoding_len = static_cast<size_t>(sp - encoding);
      }
    }
    if (*sp != '}') {
      failure(h, "missing closing '}': %s", printable(fmt).text);
      return -1;
    }
    f->type = type;
    f->flags = flags;
    f->number = number;
    if (number) numbered = true;
    if (content_len) {
      f->content = content;
      f->content_length = static_cast<unsigned>(content_len);
    }
    if (format) {
      f->format = format;
      f->format_length = static_cast<unsigned>(format_len);
    }
    if (encoding) {
      f->encoding = encoding;
      f->encoding_length = static_cast<unsigned>(encoding_len);
    }
    bool no_default = type == 'C' || type == 'G' || type == '[' || type == ']';
    if (!f->format && !no_default && (f->content || (flags & KA_FF_ARGUMENT))) {
      f->format = "%s";
      f->format_length = 2;
    }
    f->next = sp + 1;
    f->length = static_cast<unsigned>(f->next - f->start);
    cp = f->next;
  }
  memset(&fields[n], 0, sizeof fields[n]);
  if (numbered) {
    uint64_t seen = 0;
    for (unsigned i = 0; i < n; ++i) {
      ka_field_t* f = &fields[i];
      if (!f->number) f->number = i + 1;
      if (f->number > n) {
        failure(h, "field number exceeds number of fields: '%s'", fmt);
        return -1;
      }
      if (f->number <= 64) {
        uint64_t bit = 1ULL << (f->number - 1);
        if (seen & bit) {
          failure(h, "field number %u reused: '%s'", f->number, fmt);
          return -1;
        }
        seen |= bit;
      }
    }
  }
  return static_cast<int>(n);
}

int format_value(Handle* h, Buffer* dest, const char* fmt, size_t len, uint32_t flags) {
  Buffer& b = dest ? *dest : h->data;
  bool out = output_on(h, flags);
  size_t start = b.len();
  int cols = 0;
  if (flags & kFieldLiteral) {
    if (out) {
      append_escaped(h, b, fmt, len, flags);
      if (&b == &h->data) add_columns(h, display_width(fmt, len));
    }
    return 0;
  }
  const char* cp = fmt;
  const char* ep = fmt + len;
  if (fast_paths_on() && !h->formatter) {
    // A retained field whose format is one common conversion.
    const FormatPlan* plan = plan_for(h, fmt, len);
    if (plan && plan->simple) {
      int r = render_simple(h, b, plan->conv, out, flags);
      if (r < 0) return -1;
      cols = r;
      cp = ep;
    }
  }
  while (cp < ep) {
    if (*cp == '%' && cp + 1 < ep && cp[1] == '%') {
      if (out) {
        b.append_char('%');
        ++cols;
      }
      cp += 2;
      continue;
    }
    if (*cp == '\\') {
      if (cp + 1 < ep) {
        if (out) {
          append_escaped(h, b, cp + 1, 1, flags);
          cols += display_width(cp + 1, 1);
        }
        cp += 2;
      } else {
        ++cp;
      }
      continue;
    }
    if (*cp != '%') {
      const char* s = cp;
      while (cp < ep && *cp != '%' && *cp != '\\') ++cp;
      size_t n = static_cast<size_t>(cp - s);
      if (out) {
        append_escaped(h, b, s, n, flags);
        cols += display_width(s, n);
      }
      continue;
    }
    ++cp;
    if (fast_paths_on() && !h->formatter) {
      Simple sc;
      if (const char* next = parse_simple(cp, ep, &sc)) {
        int r = render_simple(h, b, sc, out, flags);
        if (r < 0) return -1;
        cols += r;
        cp = next;
        continue;
      }
    }
    // A conversion: build its text in the work buffer.
    Conversion c{};
    c.width[0] = c.width[1] = c.width[2] = -1;
    Buffer& work = h->fmt;
    work.clear();
    work.append_char('%');
    if (cp < ep && *cp == '@') {
      const char* e = cp + 1;
      while (e < ep && *e != '@') {
        if (*e == '*') star_argument(h);
        ++e;
      }
      cp = e < ep ? e + 1 : e;
    }
    int pos = 0;
    bool in_number = false;
    bool ended = false;
    for (; cp < ep; ++cp) {
      char ch = *cp;
      if (is_conversion_char(ch)) {
        ended = true;
        break;
      }
      // '$' (a positional argument) would let the C library pick arguments
      // from the list that is consumed here field by field.
      if (ch == 'n' || ch == 'v' || ch == '$') {
        failure(h, "unsupported format: '%s'", printable(fmt, len).text);
        return -1;
      }
      switch (ch) {
        case 'l':
          ++c.lcount;
          work.append_char(ch);
          break;
        case 'h':
          c.h = true;
          work.append_char(ch);
          break;
        case 'j':
          c.j = true;
          work.append_char(ch);
          break;
        case 't':
          c.t = true;
          work.append_char(ch);
          break;
        case 'z':
          c.z = true;
          work.append_char(ch);
          break;
        case 'q':
          c.q = true;
          work.append_char(ch);
          break;
        case 'L':
          c.big_l = true;
          work.append_char(ch);
          break;
        case '.':
          if (++pos > 2) {
            failure(h, "Too many dots in format: '%s'", printable(fmt, len).text);
            return -1;
          }
          in_number = false;
          if (pos == 1) work.append_char('.');
          if (c.width[pos] < 0) c.width[pos] = 0;
          break;
        case '-':
          c.left = true;
          work.append_char(ch);
          break;
        case '*': {
          ++c.stars;
          int v = star_argument(h);
          if (pos == 0 && v < 0) {
            c.left = true;
            v = -v;
          }
          c.width[pos] = v;
          if (h->flags & KA_FLAG_NO_VA_ARG) {
            if (pos < 2) work.append_char('*');
          } else if (pos < 2) {
            char num[16];
            int k = snprintf(num, sizeof num, "%s%d", pos == 0 && c.left ? "-" : "", v);
            work.append(num, static_cast<size_t>(k));
          }
          break;
        }
        default:
          if (ch >= '0' && ch <= '9') {
            if (ch == '0' && pos == 0 && !in_number && c.width[0] < 0) {
              c.zero = true;
              if (pos < 2) work.append_char(ch);
              break;
            }
            if (!in_number) c.width[pos] = 0;
            in_number = true;
            // A run of digits stops growing at the largest int.
            int d = ch - '0';
            c.width[pos] = c.width[pos] > (INT_MAX - d) / 10 ? INT_MAX : c.width[pos] * 10 + d;
            if (pos < 2) work.append_char(ch);
          } else {
            in_number = false;     // the next digits start a number of their own
            work.append_char(ch);  // '#', '+', ' ', '\'' and the like
          }
          break;
      }
    }
    if (!ended) {
      failure(h, "field format missing format character: %s", printable(fmt, len).text);
      break;
    }
    c.type = *cp++;
    if (c.type == 'D' || c.type == 'O' || c.type == 'U') ++c.lcount;
    int r;
    if ((c.type == 's' || c.type == 'S' || c.type == 'm') && !h->formatter) {
      r = format_string(h, b, c, out, flags);
    } else {
      char t = c.type;
      if (t == 'D' || t == 'O' || t == 'U') {
        work.append_char('l');
        t = static_cast<char>(t - 'A' + 'a');
      }
      work.append_char(t);
      r = out ? format_decimal(h, b, work.base, work.len(), flags) : -1;
      if (r == -2) return -1;
      if (r < 0) {
        r = format_printf(h, b, work.c_str(), out, flags);
        if (r < 0) return -1;
        consume_argument(h, c);
      }
    }
    cols += r;
  }
  if (!out) return 0;
  if (flags & (KA_FF_GT_FIELD | KA_FF_GT_PLURAL)) {
    apply_gettext(h, b, start, flags, fmt);
    cols = display_width(b.base + start, b.len() - start);
  }
  if (&b == &h->data) add_columns(h, cols);
  return 0;
}

void set_fast_paths_for_testing(bool on) { g_fast_paths.store(on, std::memory_order_relaxed); }

bool fast_paths_on() { return g_fast_paths.load(std::memory_order_relaxed); }

int render_planned(Handle* h, const SimpleConversion& sc, uint32_t flags) {
  if (sc.type == 's' && sc.width < 0 && sc.precision < 0 && is_encoding_style(h->style) &&
      !(h->flags & (KA_FLAG_NO_VA_ARG | KA_FLAG_COLUMNS)) && !(h->iflags & kIflagAnchor) &&
      !(flags & KA_FF_TRIM_WS)) {
    // A string as it stands: its plain bytes up to the NUL are found and
    // copied in one pass; one that needs escaping is escaped as a whole.
    const char* s = va_arg(h->args, const char*);
    if (!s) s = null_string(h, flags);
    size_t i = 0;
    while (!StringStops::table[static_cast<unsigned char>(s[i])]) ++i;
    if (s[i])
      append_escaped(h, h->data, s, i + strlen(s + i), flags);
    else
      h->data.append(s, i);
    return 0;
  }
  int cols = render_simple(h, h->data, sc, true, flags);
  if (cols < 0) return -1;
  add_columns(h, cols);
  return 0;
}

void encoding_format(const ka_field_t* f, char* derived, size_t room, const char** efmt,
                     size_t* elen) {
  const char* fmt = f->format;
  size_t flen = f->format_length;
  *efmt = f->encoding;
  *elen = f->encoding_length;
  if (*efmt || !fmt) return;
  *efmt = fmt;
  *elen = flen;
  size_t i = 1;
  while (i < flen && fmt[i] >= '0' && fmt[i] <= '9') ++i;
  if (flen && fmt[0] == '%' && i > 1 && flen - i + 1 < room) {
    derived[0] = '%';
    memcpy(derived + 1, fmt + i, flen - i);
    *efmt = derived;
    *elen = flen - i + 1;
  }
}

bool plain_text(const char* s, size_t n) { return StringStops::scan(s, n) == s + n; }

bool plainly_encodable(const ka_field_t* f, bool name_plain) {
  // Modifiers that only the display styles act on.
  constexpr uint32_t kDisplayModifiers = KA_FF_COLON | KA_FF_COMMA | KA_FF_WS | KA_FF_QUOTE |
                                         KA_FF_NOQUOTE | KA_FF_ENCODE_ONLY | KA_FF_HUMANIZE |
                                         KA_FF_HN_SPACE | KA_FF_HN_DECIMAL | KA_FF_HN_1000;
  return f->type == 'V' && name_plain && f->content_length &&
         !(f->flags & ~(kDisplayModifiers | kFieldPlainName));
}

bool encoding_conversion(const ka_field_t* f, SimpleConversion* c) {
  const char* efmt;
  size_t elen;
  char derived[256];
  encoding_format(f, derived, sizeof derived, &efmt, &elen);
  return simple_conversion(efmt, elen, c);
}

bool shows_plainly(const ka_field_t* f, SimpleConversion* c) {
  if (f->type == KA_FIELD_TEXT) {
    if (f->flags & KA_FF_ARGUMENT) return false;
    if (f->flags & kFieldAscii) return true;
    for (unsigned i = 0; i < f->content_length; ++i)
      if (static_cast<unsigned char>(f->content[i]) >= 0x80) return false;
    return true;
  }
  constexpr uint32_t kTextModifiers =
      KA_FF_COLON | KA_FF_WS | KA_FF_QUOTE | KA_FF_NOQUOTE | KA_FF_DISPLAY_ONLY | kFieldPlainName;
  if (f->type != 'V' || !f->content_length || (f->flags & ~kTextModifiers)) return false;
  return simple_conversion(f->format, f->format_length, c);
}

void plan_field(const ka_field_t* f, FieldPlan* plan) {
  SimpleConversion shown;
  plan->shows_plainly = shows_plainly(f, &shown);
  plan->name = f->content;
  plan->name_len = f->content_length;
  plan->name_plain = f->content && plain_text(f->content, f->content_length);
  memset(plan->name_block, 0, sizeof plan->name_block);
  if (plan->name_plain && f->content_length <= kNameBlock)
    memcpy(plan->name_block, f->content, f->content_length);
  plan->encodes_plainly = false;
  plan->encoding = {};
  plan_format(f->format, f->format_length, &plan->value);
  const char* efmt;
  size_t elen;
  char derived[256];
  encoding_format(f, derived, sizeof derived, &efmt, &elen);
  if (efmt == derived) {
    if (elen >= sizeof plan->derived) return;  // not kept: derived again per call
    memcpy(plan->derived, derived, elen);
    efmt = plan->derived;
  }
  plan_format(efmt, elen, &plan->encoding);
  plan->encodes_plainly =
      plainly_encodable(f, plan->name_plain) && plan->encoding.text && plan->encoding.simple;
}

void apply_gettext(Handle* h, Buffer& b, size_t start, uint32_t flags, const char* label) {
  if (!(flags & KA_FF_GT_PLURAL)) return;  // no translation is performed
  char* s = b.base + start;
  size_t n = b.len() - start;
  char* comma = n != 0 ? static_cast<char*>(memchr(s, ',', n)) : nullptr;
  if (!comma) {
    failure(h, "no comma in plural gettext field: '%s'", printable(label).text);
    return;
  }
  if (comma == s) {
    failure(h, "nothing before comma in plural gettext field: '%s'", printable(label).text);
    return;
  }
  if (comma + 1 == s + n) {
    failure(h, "nothing after comma in plural gettext field: '%s'", printable(label).text);
    return;
  }
  // The last number written before this field decides.
  const Buffer& d = h->data;
  size_t end = &b == &h->data ? start : d.len();
  size_t i = end;
  while (i > 0 && !(d.base[i - 1] >= '0' && d.base[i - 1] <= '9')) --i;
  size_t digits_end = i;
  while (i > 0 && d.base[i - 1] >= '0' && d.base[i - 1] <= '9') --i;
  bool one = digits_end - i == 1 && d.base[i] == '1';
  if (digits_end > i) {
    // Leading zeros do not change the value.
    size_t k = i;
    while (k + 1 < digits_end && d.base[k] == '0') ++k;
    one = digits_end - k == 1 && d.base[k] == '1';
  }
  if (one) {
    b.cur = comma;
  } else {
    size_t pl = static_cast<size_t>(s + n - comma - 1);
    memmove(s, comma + 1, pl);
    b.cur = s + pl;
  }
}

}  // namespace ka

using namespace ka;

extern "C" {

KA_EXPORT char* ka_simplify_format(ka_handle_t* handle, const char* format, int with_numbers,
                                   ka_simplify_field_fn field_callback) {
  Handle* h = resolve(handle);
  h->columns = 0;
  h->saved_errno = errno;
  if (!format) return nullptr;
  unsigned cap = field_capacity(format);
  ka_field_t local[32];
  ka_field_t* fields = local;
  if (cap > 32) {
    fields = static_cast<ka_field_t*>(allocate(nullptr, cap * sizeof(ka_field_t)));
    if (!fields) return nullptr;
  }
  char* result = nullptr;
  if (parse_format(h, format, fields, cap) >= 0) {
    if (with_numbers) {
      uint64_t used = 0;
      int considered = 0;
      for (ka_field_t* f = fields; f->type && considered < 63; ++f) {
        if (f->type == KA_FIELD_TEXT || f->type == KA_FIELD_NEWLINE || f->type == KA_FIELD_BRACES ||
            f->type == 'G')
          continue;
        ++considered;
        if (f->number && f->number <= 64) used |= 1ULL << (f->number - 1);
      }
      considered = 0;
      for (ka_field_t* f = fields; f->type && considered < 63; ++f) {
        if (f->type == KA_FIELD_TEXT || f->type == KA_FIELD_NEWLINE || f->type == KA_FIELD_BRACES ||
            f->type == 'G')
          continue;
        ++considered;
        if (f->number) continue;
        unsigned k = 0;
        while (k < 64 && (used & (1ULL << k))) ++k;
        if (k < 64) {
          used |= 1ULL << k;
          f->number = k + 1;
        }
      }
    }
    Buffer out{};
    for (ka_field_t* f = fields; f->type; ++f) {
      switch (f->type) {
        case 'G':
          break;
        case KA_FIELD_NEWLINE:
          out.append_char('\n');
          break;
        case KA_FIELD_TEXT:
          out.append(f->content, f->content_length);
          break;
        case KA_FIELD_BRACES:
          out.append_char('{');
          out.append(f->start + 1, f->length > 2 ? f->length - 2 : 0);
          out.append_char('}');
          break;
        default: {
          if ((f->flags & KA_FF_GT_FIELD) && f->content && f->type != 'V' && field_callback) {
            field_callback(f->content, static_cast<int>(f->content_length),
                           (f->flags & KA_FF_GT_PLURAL) ? 1 : 0);
          }
          out.append_char('{');
          if (f->type != 'V') out.append_char(static_cast<char>(f->type));
          if (f->number) {
            char num[16];
            int k = snprintf(num, sizeof num, "%u", f->number);
            out.append(num, static_cast<size_t>(k));
          }
          out.append_char(':');
          if (f->content) out.append(f->content, f->content_length);
          out.append_char('}');
          break;
        }
      }
    }
    if (out.has_room(0)) {
      *out.cur = '\0';
      result = out.base;
    } else {
      out.release();
    }
  }
  if (fields != local) ka_free(fields);
  return result;
}

KA_EXPORT void ka_dump_fields(const ka_field_t* fields) {
  if (!fields) return;
  for (unsigned long i = 0; fields[i].type; ++i) {
    const ka_field_t* f = &fields[i];
    int c = f->type < 0x7f && f->type >= 0x20 ? static_cast<int>(f->type) : ' ';
    printf("%lu(%u): %lx [%c/%u] [%.*s] [%.*s] [%.*s]\n", i, f->number,
           static_cast<unsigned long>(f->flags), c, f->type,
           static_cast<int>(f->content ? f->content_length : 0), f->content ? f->content : "",
           static_cast<int>(f->format ? f->format_length : 0), f->format ? f->format : "",
           static_cast<int>(f->encoding ? f->encoding_length : 0), f->encoding ? f->encoding : "");
  }
}

}  // extern "C"
