// Humanized numbers ("1.5K") for the display styles.
#include <errno.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ka/handle.h"
#include "ka/humanize.h"

namespace ka {
namespace {

// Rewrites a whole number as a short one with a prefix letter, dividing by powers of 1000 or 1024.
// humanize_step takes digits that already stand in the buffer, reads them back as a number,
// chooses the scale and has humanize_number print over them in place. When that refuses, the saved
// copy of the digits goes back. The prefix tables are indexed by the scale, so each needs
// kMaxScale entries.
constexpr const char* kPrefix1024[] = {"", "K", "M", "G", "T", "P", "E"};
constexpr const char* kPrefix1000[] = {"", "k", "M", "G", "T", "P", "E"};
constexpr const char* kPrefix1024B[] = {"B", "K", "M", "G", "T", "P", "E"};
constexpr const char* kPrefix1000B[] = {"B", "k", "M", "G", "T", "P", "E"};
constexpr int kMaxScale = 7;

}  // namespace

int humanize_number(char* buf, size_t len, int64_t quotient, const char* suffix, int scale,
                    int flags) {
  if (!buf || scale < 0) return -1;
  bool automatic = scale & (kHnAutoscale | kHnGetscale);
  if (!automatic && scale >= kMaxScale) return -1;
  if (len) buf[0] = '\0';
  if (!suffix) suffix = "";
  bool b_units = flags & kHnB;
  bool thousand = flags & kHnDivisor1000;
  const char* const* prefixes =
      thousand ? (b_units ? kPrefix1000B : kPrefix1000) : (b_units ? kPrefix1024B : kPrefix1024);
  long double divisor = thousand ? 1000 : 1024;
  const char* sign = "";
  size_t baselen;
  long double value;
  if (quotient < 0) {
    sign = "-";
    // The cast comes before the minus sign, so INT64_MIN does not overflow. The value is kept in
    // hundredths, which leaves room for rounding and one decimal.
    value = -static_cast<long double>(quotient) * 100;
    baselen = 3;
  } else {
    value = static_cast<long double>(quotient) * 100;
    baselen = 2;
  }
  const char* sep = "";
  if (flags & kHnSpace) {
    sep = " ";
    ++baselen;
  }
  baselen += strlen(suffix);
  if (len < baselen + 1) return -1;
  int i = 0;
  if (automatic) {
    long double max = 100;
    // The space left sets how many digits may stand: len 5 with baselen 2 allows three, so max is
    // 100000 hundredths. The 50 taken off in the loop below covers rounding: 99950 would print as
    // 1000, so it is divided once more.
    for (size_t k = 0; k < len - baselen && k < 20; ++k) max *= 10;
    while (value >= max - 50 && i < kMaxScale - 1 + 1 && i < 6) {
      value /= divisor;
      ++i;
    }
    if (scale & kHnGetscale) return i;
  } else {
    for (i = 0; i < scale && i < kMaxScale - 1; ++i) value /= divisor;
  }
  // Below 9.95 one decimal is shown: 1536 at scale 1 gives 150, then b = 15 and "1.5K". From 995
  // on, rounding would give "10.0", so the whole number is printed instead.
  if (value < 995 && i > 0 && (flags & kHnDecimal)) {
    if (len < baselen + 3) return -1;
    int b = (static_cast<int>(value) + 5) / 10;
    const char* point = localeconv()->decimal_point;
    return snprintf(buf, len, "%s%d%s%d%s%s%s", sign, b / 10, point, b % 10, sep, prefixes[i],
                    suffix);
  }
  return snprintf(buf, len, "%s%lld%s%s%s", sign, static_cast<long long>((value + 50) / 100), sep,
                  prefixes[i], suffix);
}

void humanize_step(Handle* h, Buffer& b, size_t start, int saved_columns, int saved_anchor,
                   uint32_t flags) {
  if (h->flags & KA_FLAG_NO_HUMANIZE) return;
  size_t n = b.len() - start;
  if (!n || n > 63) return;
  char text[64];
  memcpy(text, b.base + start, n);
  text[n] = '\0';
  char* end;
  errno = 0;
  // Base 0 also reads "0x" as hexadecimal and a leading 0 as octal. errno is cleared first because
  // strtoull sets it only on overflow and leaves it alone on success.
  unsigned long long v = strtoull(text, &end, 0);
  if (end == text || errno == ERANGE) return;
  // strtoull negates a signed text ("-5", " -5") into a huge value; such a
  // text and a value beyond the signed range of the routine stay as written.
  const char* digits = text + strspn(text, " \t\n\v\f\r");
  if (*digits == '-' || v > static_cast<unsigned long long>(INT64_MAX)) return;
  if (!b.has_room(10)) return;
  int divisor = (flags & KA_FF_HN_1000) ? 1000 : 1024;
  int scale = 0;
  // Counts the divisions until nothing is left, less one: 1536 goes to 1, then 0, so the scale is
  // 1. A 63-bit value reaches 6 at most, which stays below kMaxScale.
  if (v) {
    unsigned long long t = v;
    while (t) {
      t /= static_cast<unsigned long long>(divisor);
      ++scale;
    }
    --scale;
  }
  int opts = 0;
  if (flags & KA_FF_HN_SPACE) opts |= kHnSpace;
  if (flags & KA_FF_HN_DECIMAL) opts |= kHnDecimal;
  if (flags & KA_FF_HN_1000) opts |= kHnDivisor1000;
  size_t room = b.size - start;
  int rc = humanize_number(b.base + start, room, static_cast<int64_t>(v), "", scale, opts);
  // humanize_number may have ended the buffer's text at its first byte before it refused, so the
  // digits are copied back.
  if (rc < 0) {
    memcpy(b.base + start, text, n);
    return;
  }
  b.cur = b.base + start + rc;
  h->columns = saved_columns + rc;
  h->anchor_columns = saved_anchor + rc;
}

}  // namespace ka
