// Base32: any bytes encode and decode back to themselves; any text decodes
// to the advertised byte count, or fails leaving the destination as it was.
#include <errno.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <zel/base32.h>

#include "fuzz_util.h"

namespace {

constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";

bool is_valid(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '7');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;

  // Encode, then decode.
  size_t chars = (size * 8 + 4) / 5;
  std::string text(chars + 1, '\x7f');
  FUZZ_CHECK(string_encode32(data, size, text.data(), chars) == chars);
  FUZZ_CHECK(text[chars] == '\x7f');
  for (size_t i = 0; i < chars; ++i) FUZZ_CHECK(strchr(kAlphabet, text[i]) != nullptr);
  std::vector<uint8_t> back(size + 1, 0xa5);
  FUZZ_CHECK(string_decode32(text.data(), chars, back.data(), size) == size);
  FUZZ_CHECK(memcmp(back.data(), data, size) == 0);
  FUZZ_CHECK(back[size] == 0xa5);
  // One character short of room is refused.
  errno = 0;
  FUZZ_CHECK(string_encode32(data, size, text.data(), chars - 1) == 0 && errno == EINVAL);

  // The input as text.
  const char* src = reinterpret_cast<const char*>(data);
  size_t valid = 0;
  for (size_t i = 0; i < size; ++i) valid += is_valid(data[i]);
  size_t need = valid * 5 / 8;
  std::vector<uint8_t> out(need + 2, 0x5a);
  errno = 0;
  size_t n = string_decode32(src, size, out.data(), need + 1);
  switch (valid % 8) {
    case 1:
    case 3:
    case 6:
      FUZZ_CHECK(n == 0 && errno == EINVAL);
      for (uint8_t b : out) FUZZ_CHECK(b == 0x5a);
      return 0;
    default:
      break;
  }
  if (need == 0) {
    FUZZ_CHECK(n == 0);
    return 0;
  }
  FUZZ_CHECK(n == need);
  FUZZ_CHECK(out[need] == 0x5a);
  // The decoded bytes encode to the valid characters, up to case and the
  // 0/1 spellings, and with the dropped trailing bits cleared.
  std::string again((need * 8 + 4) / 5, '\0');
  FUZZ_CHECK(string_encode32(out.data(), need, again.data(), again.size()) == again.size());
  std::vector<uint8_t> twice(need, 0);
  FUZZ_CHECK(string_decode32(again.data(), again.size(), twice.data(), need) == need);
  FUZZ_CHECK(memcmp(twice.data(), out.data(), need) == 0);
  // Too small a destination is refused and left untouched.
  std::vector<uint8_t> small(need, 0x5a);
  errno = 0;
  FUZZ_CHECK(string_decode32(src, size, small.data(), need - 1) == 0 && errno == EINVAL);
  for (uint8_t b : small) FUZZ_CHECK(b == 0x5a);
  return 0;
}
