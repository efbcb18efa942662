/*
 * Checks the parser for sysctl answers of the form "name: value" and the conversions of the value
 * text to numbers. A table of answers goes through an in-memory byte source that cuts reads short
 * or fails at a chosen byte, and the result, error, length, buffer and message are compared. One
 * more test feeds the parser from a pipe, and two tables cover the 32-bit and 64-bit conversions.
 */
#include "remote/sysctl_answer.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

namespace {

using zel::remote::AnswerOutcome;
using zel::remote::AnswerProblem;

// A byte source handing out at most CHUNK bytes a read, failing with EIO
// once FAIL_AT bytes have gone out (never when negative).
struct Source {
  std::string data;
  size_t chunk;
  long fail_at;
  size_t pos = 0;
};

ssize_t read_source(void* arg, void* buf, size_t len) {
  Source* s = static_cast<Source*>(arg);
  if (s->fail_at >= 0 && s->pos >= static_cast<size_t>(s->fail_at)) {
    errno = EIO;
    return -1;
  }
  // At the end of the data this is 0, which a reader takes as the end of the input.
  size_t n = std::min({len, s->chunk, s->data.size() - s->pos});
  // Hands out the bytes before the failure point first. With fail_at 4 and "x: 17", the 3 header
  // bytes and the "1" arrive, then the next read fails, hence off=1 in the value's message.
  if (s->fail_at >= 0) n = std::min(n, static_cast<size_t>(s->fail_at) - s->pos);
  memcpy(buf, s->data.data() + s->pos, n);
  s->pos += n;
  return static_cast<ssize_t>(n);
}

TEST(SysctlAnswer, ParsesLikeALocalRead) {
  struct Case {
    const char* what;
    std::string answer;
    size_t capacity;  // 0: size query
    long fail_at;
    int result, error;
    long length;  // -1: not set
    const char* value;
    const char* message;
  };
  // Longer than the 1024-byte reads of a size query, so the length has to add up over several of
  // them: 3000 characters plus one make 3001.
  const std::string long_value(3000, 'a');
  // The value needs one byte beyond its text. "17" fits a capacity of 3, where the newline's place
  // becomes the terminator; a capacity of 2 gives ENOMEM but still fills in "17" and the length 2.
  // A size query answers 3 for the same value. 0x37 in the messages is the last byte read, the
  // character '7'.
  const Case cases[] = {
      {"fits", "x: 17\n", 16, -1, 0, 0, 2, "17", ""},
      {"fits exactly with its newline", "x: 17\n", 3, -1, 0, 0, 2, "17", ""},
      {"too small a buffer", "x: 17\n", 2, -1, -1, ENOMEM, 2, "17",
       "f:458 unterminated sysctl (0x37)\n"},
      {"size query", "x: 17\n", 0, -1, 0, 0, 3, nullptr, ""},
      {"size query over several chunks", "x: " + long_value + "\n", 0, -1, 0, 0, 3001, nullptr, ""},
      {"another attribute", "y: 17\n", 16, -1, -1, ENOENT, -1, nullptr,
       "f:417 name mismatch, off=3, len=3, buf='y: '\n"},
      {"no space after the colon", "x:17\n", 16, -1, -1, ENOENT, -1, nullptr,
       "f:417 name mismatch, off=3, len=3, buf='x:1'\n"},
      {"no answer", "", 16, -1, -1, ENOENT, -1, nullptr, ""},
      {"header cut", "x:", 16, -1, -1, ENOENT, -1, nullptr,
       "f:404: name incomplete, off=2, len=3, buf='x:'\n"},
      {"empty value", "x: ", 16, -1, -1, ENOENT, -1, nullptr,
       "f:444 value incomplete, off=0, len=16\n"},
      {"empty value, size query", "x: ", 0, -1, -1, ENOENT, -1, nullptr,
       "f:489 value incomplete, off=0, len=1024\n"},
      {"unterminated, size query", "x: 17", 0, -1, -1, ENOENT, -1, nullptr,
       "f:508 unterminated sysctl (0x37)\n"},
      {"read error in the header", "x: 17\n", 16, 1, -1, EIO, -1, nullptr,
       "f:391 read failed, off=1, len=3, errno=5\n"},
      {"read error in the value", "x: 17\n", 16, 4, -1, EIO, -1, nullptr,
       "f:433 read failed, off=1, len=16, errno=5\n"},
      {"read error in a size query", "x: 17\n", 0, 4, -1, EIO, -1, nullptr,
       "f:477 read failed, off=1, len=1024, errno=5\n"},
  };
  for (const Case& c : cases) {
    // Every answer parses the same however the bytes arrive.
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}}) {
      SCOPED_TRACE(std::string(c.what) + ", reads of " + std::to_string(chunk));
      Source src{c.answer, chunk, c.fail_at};
      char buf[32];
      // The filler shows which bytes the parser touched. The buffer is larger than the largest
      // capacity in the table, so the byte just past the capacity can be checked too.
      memset(buf, 'Z', sizeof buf);
      AnswerOutcome o = zel::remote::parse_sysctl_answer("x", c.capacity ? buf : nullptr,
                                                         c.capacity, read_source, &src);
      EXPECT_EQ(o.result, c.result);
      EXPECT_EQ(o.error, c.error);
      EXPECT_EQ(o.has_length, c.length >= 0);
      if (c.length >= 0) {
        EXPECT_EQ(o.length, static_cast<size_t>(c.length));
      }
      if (c.value != nullptr) {
        // Compares a counted number of bytes, as the value that fills its buffer completely has no
        // terminator.
        EXPECT_EQ(std::string(buf, strlen(c.value)), c.value);
        // The rest of the buffer was cleared, never left as it was.
        for (size_t i = strlen(c.value); i < c.capacity; ++i) EXPECT_EQ(buf[i], '\0') << i;
        EXPECT_EQ(buf[c.capacity], 'Z') << "written past the capacity";
      }
      EXPECT_EQ(zel::remote::sysctl_answer_message("f", o), c.message);
    }
  }
}

TEST(SysctlAnswer, ReadsFromADescriptor) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  const char kAnswer[] = "hw.re.ksyncd_error: 0\n";
  ASSERT_EQ(write(p[1], kAnswer, sizeof kAnswer - 1), static_cast<ssize_t>(sizeof kAnswer - 1));
  // The read end reports the end of the input only once the last write end is closed. The answer
  // is short enough to wait in the pipe without a reader.
  close(p[1]);
  char buf[16];
  AnswerOutcome o = zel::remote::parse_sysctl_answer("hw.re.ksyncd_error", buf, sizeof buf,
                                                     zel::remote::read_answer_fd, &p[0]);
  close(p[0]);
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.length, 1u);
  EXPECT_STREQ(buf, "0");
}

TEST(SysctlAnswer, Int32Values) {
  struct Case {
    const char* text;
    int result, error;
    int32_t out;  // 99: left alone
  };
  // A failed conversion still stores what it got: 12 for "12abc", and for 3000000000 the low 32
  // bits, -1294967296. Empty text succeeds and leaves the output alone.
  const Case cases[] = {
      {"17", 0, 0, 17},
      {"-5", 0, 0, -5},
      {"2147483647", 0, 0, INT32_MAX},
      {"-2147483648", 0, 0, INT32_MIN},
      {"12abc", -1, EINVAL, 12},
      {"abc", -1, EINVAL, 0},
      {"3000000000", -1, ERANGE, static_cast<int32_t>(3000000000LL - 4294967296LL)},
      {"", 0, 0, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int32_t out = 99;
    // Cleared so that an error left by the case before cannot pass for this one.
    errno = 0;
    EXPECT_EQ(zel::remote::sysctl_answer_int32(c.text, strlen(c.text), &out), c.result);
    if (c.result != 0) {
      EXPECT_EQ(errno, c.error);
    }
    EXPECT_EQ(out, c.out);
  }
}

TEST(SysctlAnswer, Uint64Values) {
  struct Case {
    const char* text;
    int result;
    uint64_t out;  // 99: left alone
  };
  // The first number becomes the high 32 bits and the second the low ones, so "1 2" is 4294967296
  // + 2. Negative halves wrap to 32 bits, a sign can start the second number without a blank, and
  // text after it is ignored. A half above 4294967295 or a missing number fails with the output
  // untouched.
  const Case cases[] = {
      {"1 2", 0, (uint64_t{1} << 32) + 2},
      {" 0\t4294967295 and more", 0, 0xffffffffu},
      {"-1 -1", 0, UINT64_MAX},
      {"1-2", 0, (uint64_t{1} << 32) | 0xfffffffeu},
      {"7", -1, 99},
      {"a b", -1, 99},
      {"4294967296 0", -1, 99},
      {"", 0, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint64_t out = 99;
    errno = 0;
    EXPECT_EQ(zel::remote::sysctl_answer_uint64(c.text, strlen(c.text), &out), c.result);
    if (c.result != 0) {
      EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_EQ(out, c.out);
  }
}

}  // namespace
