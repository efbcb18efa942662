// The number humanizer shared by the display styles.
#ifndef KA_HUMANIZE_H
#define KA_HUMANIZE_H

#include <stddef.h>
#include <stdint.h>

#include "ka/buffer.h"
#include "ka/handle.h"

namespace ka {

// Options.
inline constexpr int kHnDecimal = 0x01;
inline constexpr int kHnSpace = 0x02;  // a space between number and prefix
inline constexpr int kHnB = 0x04;      // "B" at scale 0
inline constexpr int kHnDivisor1000 = 0x08;
// Scale requests.
inline constexpr int kHnGetscale = 0x10;
inline constexpr int kHnAutoscale = 0x20;

// Writes the humanized text; its length, or -1 when it does not fit or the
// scale is refused.  REQUIRES: buf not null, scale not negative.
int humanize_number(char* buf, size_t len, int64_t quotient, const char* suffix, int scale,
                    int flags);

// humanize.cc
void humanize_step(Handle* h, Buffer& b, size_t start, int saved_columns, int saved_anchor,
                   uint32_t flags);

}  // namespace ka

#endif  // KA_HUMANIZE_H
