// The byte scanners: sets of bytes, and the SIMD walks that find the first
// byte of a set in literal text, in values and in descriptors.
#ifndef KA_SCAN_H
#define KA_SCAN_H

#include <stddef.h>
#include <stdint.h>

#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ka {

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

inline bool is_conversion_char(char c) { return kConversionChars[static_cast<unsigned char>(c)]; }
inline bool may_escape(char c) { return kMayEscape[static_cast<unsigned char>(c)]; }

// Index of the first byte of s[0..n) that some style escapes, or n.
inline size_t plain_run(const char* s, size_t n) {
  size_t i = 0;
  while (i < n && !kMayEscape[static_cast<unsigned char>(s[i])]) ++i;
  return i;
}

}  // namespace ka

#endif  // KA_SCAN_H
