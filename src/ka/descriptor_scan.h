// The byte set that ends a descriptor's content or keeps it from being
// plain, tested with fewer compares: pairs of its bytes that differ in one
// bit are found with one.
#ifndef KA_DESCRIPTOR_SCAN_H
#define KA_DESCRIPTOR_SCAN_H

#include "ka/scan.h"

namespace ka {

// The same bytes as ContentStops: NUL and the control characters, '/',
// '}', and '"' '&', '<' '>', '\\' ']' (each pair one compare, the bit that
// tells them apart set first).
struct DescriptorStops {
  static constexpr ByteSet table = ContentStops::table;

#if defined(__SSE2__)
  static unsigned hits(__m128i x) {
    __m128i m = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1f)), x);
    m = _mm_or_si128(m, _mm_cmpeq_epi8(x, _mm_set1_epi8('/')));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(x, _mm_set1_epi8('}')));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(_mm_or_si128(x, _mm_set1_epi8(0x04)),
                                       _mm_set1_epi8('&')));  // '"' '&'
    m = _mm_or_si128(m, _mm_cmpeq_epi8(_mm_or_si128(x, _mm_set1_epi8(0x02)),
                                       _mm_set1_epi8('>')));  // '<' '>'
    m = _mm_or_si128(m, _mm_cmpeq_epi8(_mm_or_si128(x, _mm_set1_epi8(0x01)),
                                       _mm_set1_epi8(']')));  // '\\' ']'
    return static_cast<unsigned>(_mm_movemask_epi8(m));
  }
#endif
};

}  // namespace ka

#endif  // KA_DESCRIPTOR_SCAN_H
