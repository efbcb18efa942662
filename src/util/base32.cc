// Base32 (lower-case RFC 4648 alphabet, no padding) and snprintf_safe.
#include <zel/base32.h>

#include <errno.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include <array>

namespace zel::util {
namespace {

constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
constexpr uint8_t kInvalid = 0xff;

// Decoding table: one entry per byte, kInvalid for bytes that are skipped.
constexpr std::array<uint8_t, 256> make_decode_table() {
  std::array<uint8_t, 256> t{};
  for (auto& e : t) e = kInvalid;
  for (int i = 0; i < 26; ++i) {
    t['A' + i] = static_cast<uint8_t>(i);
    t['a' + i] = static_cast<uint8_t>(i);
  }
  for (int i = 0; i < 6; ++i) t['2' + i] = static_cast<uint8_t>(26 + i);
  t['0'] = 14;  // read as "O"
  t['1'] = 11;  // read as "L"
  return t;
}
constexpr std::array<uint8_t, 256> kDecode = make_decode_table();

// Encoding non-empty input gives at least one character, so 0 from the encoder means failure; the
// decoder can also return 0 for text made up only of skipped bytes, and then errno is left alone.
size_t fail() {
  errno = EINVAL;
  return 0;
}

}  // namespace
}  // namespace zel::util

extern "C" {

ZEL_EXPORT size_t string_encode32(const void* src, size_t src_len, char* dst,
                                  size_t dst_size) {
  if (src == nullptr || src_len == 0 || dst == nullptr || dst_size == 0) return zel::util::fail();
  size_t bits = src_len * 8;
  // Rounds up: 1 byte is 8 bits and needs 2 characters, 5 bytes need exactly 8. No terminating NUL
  // is counted or written.
  size_t needed = bits / 5 + (bits % 5 != 0 ? 1 : 0);
  if (dst_size < needed) return zel::util::fail();

  const auto* in = static_cast<const uint8_t*>(src);
  uint32_t acc = 0;
  int have = 0;
  size_t out = 0;
  for (size_t i = 0; i < src_len; ++i) {
    // At most 4 bits wait here, so 12 are live after the shift; older ones drop off the top
    // harmlessly.
    acc = (acc << 8) | in[i];
    have += 8;
    while (have >= 5) {
      have -= 5;
      dst[out++] = zel::util::kAlphabet[(acc >> have) & 0x1f];
    }
  }
  // Zero bits fill the last character on the right: the byte 0xff gives "7", then 111 becomes
  // 11100, which is "4".
  if (have > 0) dst[out++] = zel::util::kAlphabet[(acc << (5 - have)) & 0x1f];
  return out;
}

ZEL_EXPORT size_t string_decode32(const char* src, size_t src_len, void* dst,
                                  size_t dst_size) {
  if (src == nullptr || src_len == 0 || dst == nullptr || dst_size == 0) return zel::util::fail();
  const auto* text = reinterpret_cast<const uint8_t*>(src);
  size_t count = 0;
  // Counting first means a bad length or a small buffer fails before anything is written.
  for (size_t i = 0; i < src_len; ++i)
    if (zel::util::kDecode[text[i]] != zel::util::kInvalid) ++count;
  // Whole bytes leave a tail of 2, 4, 5 or 7 characters, never 1, 3 or 6.
  switch (count % 8) {
    case 1:
    case 3:
    case 6:
      return zel::util::fail();
    default:
      break;
  }
  size_t needed = count * 5 / 8;
  if (dst_size < needed) return zel::util::fail();

  auto* out = static_cast<uint8_t*>(dst);
  uint32_t acc = 0;
  int have = 0;
  size_t n = 0;
  for (size_t i = 0; i < src_len; ++i) {
    uint8_t v = zel::util::kDecode[text[i]];
    if (v == zel::util::kInvalid) continue;
    acc = (acc << 5) | v;
    have += 5;
    // At most 7 bits are left over, so adding 5 completes one byte at most.
    if (have >= 8) {
      have -= 8;
      out[n++] = static_cast<uint8_t>(acc >> have);
    }
  }
  return n;
}

ZEL_EXPORT int snprintf_safe(char* buf, size_t size, const char* fmt, ...) {
  if (buf == nullptr || size == 0 || static_cast<ssize_t>(size) < 0) return 0;
  va_list ap;
  va_start(ap, fmt);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int n = vsnprintf(buf, size, fmt, ap);
#pragma GCC diagnostic pop
  va_end(ap);
  if (n < 0) {
    buf[0] = '\0';
    return 0;
  }
  // On truncation the answer is size itself: "hello" with size 4 stores "hel" and returns 4. The
  // cast fits because size is no larger than n here.
  return static_cast<size_t>(n) < size ? n : static_cast<int>(size);
}

}  // extern "C"
