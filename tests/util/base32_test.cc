/*
 * Checks lower-case base32 coding without padding, and a bounded formatter. The two helpers hand a
 * string and its length to the coder and cut the output to the returned count, so a refused call
 * shows up as an empty string. Refusals are tested on the raw calls instead, where errno and the
 * untouched destination can be seen.
 */
#include <zel/base32.h>

#include <errno.h>

#include <random>
#include <string>

#include <gtest/gtest.h>

namespace {

std::string encode(const std::string& in, size_t dst_size = 64) {
  char out[64] = {};
  size_t n = string_encode32(in.data(), in.size(), out, dst_size);
  return std::string(out, n);
}

std::string decode(const std::string& in, size_t dst_size = 64) {
  char out[64] = {};
  size_t n = string_decode32(in.data(), in.size(), out, dst_size);
  return std::string(out, n);
}

TEST(Base32, EncodesRfc4648VectorsWithoutPadding) {
  // Lengths are passed explicitly, so the single zero byte is data and gives "aa". Four bytes are
  // 32 bits, hence seven characters, the last filled up with zero bits.
  const std::pair<std::string, std::string> cases[] = {
      {"f", "my"},         {"fo", "mzxq"},         {"foo", "mzxw6"},
      {"foob", "mzxw6yq"}, {"fooba", "mzxw6ytb"},  {"foobar", "mzxw6ytboi"},
      {"abc", "mfrgg"},    {std::string(1, '\0'), "aa"},
  };
  for (const auto& [plain, coded] : cases) {
    EXPECT_EQ(encode(plain), coded) << plain;
    EXPECT_EQ(decode(coded), plain) << coded;
  }
}

TEST(Base32, DecoderIsLenient) {
  EXPECT_EQ(decode("MFRGG"), "abc");
  EXPECT_EQ(decode("mf-r g\ng"), "abc");
  EXPECT_EQ(decode("o0"), decode("oO"));
  EXPECT_EQ(decode("l1"), decode("LL"));
}

TEST(Base32, RefusesBadArgumentsWithEinvalAndLeavesDestination) {
  char dst[8] = "keep";
  // A count of 0 alone proves nothing, since input without valid characters also gives 0 but
  // leaves errno alone.
  auto refused = [&](size_t n) {
    bool ok = n == 0 && errno == EINVAL && std::string(dst) == "keep";
    errno = 0;
    return ok;
  };
  EXPECT_TRUE(refused(string_encode32("a", 1, dst, 1)));  // needs two
  EXPECT_TRUE(refused(string_encode32(nullptr, 1, dst, 8)));
  EXPECT_TRUE(refused(string_encode32("a", 0, dst, 8)));
  EXPECT_TRUE(refused(string_encode32("a", 1, nullptr, 8)));
  EXPECT_TRUE(refused(string_encode32("a", 1, dst, 0)));
  // Remainders 1, 3 and 6 of the valid-character count are impossible.
  for (const char* text : {"m", "mfr", "mzxw6y", "mfrggmfrg"})
    EXPECT_TRUE(refused(string_decode32(text, strlen(text), dst, 8))) << text;
  EXPECT_TRUE(refused(string_decode32("mfrgg", 5, dst, 2)));  // needs three
  errno = 0;
  EXPECT_EQ(string_decode32("----", 4, dst, 8), 0u);  // nothing valid: nothing written
  EXPECT_EQ(errno, 0);
  // Accepted remainders 0, 2, 4, 5, 7.
  for (const char* text : {"my", "mzxq", "mzxw6", "mzxw6yq", "mzxw6ytb"})
    EXPECT_GT(string_decode32(text, strlen(text), dst, 8), 0u) << text;
}

// The fixed seed repeats the same bytes on each run. The longest input, 30 bytes, needs 240 / 5 =
// 48 characters and fits the helpers' 64.
TEST(Base32, RoundTripsRandomBytes) {
  std::mt19937 rng(7);
  for (int len = 1; len <= 30; ++len) {
    std::string in(len, '\0');
    for (char& c : in) c = static_cast<char>(rng());
    EXPECT_EQ(decode(encode(in)), in) << len;
  }
}

TEST(SnprintfSafe, AnswersWhatWasStored) {
  char buf[16];
  // Cut output answers the buffer size, terminator included: 4 for "012". Output that fits answers
  // its length without it, also 4 for "42-x".
  EXPECT_EQ(snprintf_safe(buf, 4, "%s", "0123456789"), 4);
  EXPECT_STREQ(buf, "012");
  EXPECT_EQ(snprintf_safe(buf, sizeof buf, "%d-%s", 42, "x"), 4);
  EXPECT_STREQ(buf, "42-x");
  EXPECT_EQ(snprintf_safe(buf, 0, "x"), 0);
  EXPECT_EQ(snprintf_safe(nullptr, 8, "x"), 0);
  EXPECT_EQ(snprintf_safe(buf, static_cast<size_t>(-1), "x"), 0);
}

}  // namespace
