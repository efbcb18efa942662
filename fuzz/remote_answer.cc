// The remote attribute answer ("NAME: VALUE\n") read from any bytes, in
// pieces of any size, into a buffer of any capacity or as a size query,
// with an optional read error part way; checked against a direct reading
// of the answer.  The value then goes through the integer conversions.
//
// Input: capacity byte (0: size query), chunking byte, error byte, then
// the attribute name, a NUL byte and the answer.
#include <errno.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "remote/sysctl_answer.h"

namespace {

using zel::remote::AnswerOutcome;

struct Source {
  std::string data;
  size_t at = 0;
  uint8_t chunking = 0;
  size_t fail_at = SIZE_MAX;  // a read starting at or after this fails
  unsigned calls = 0;
  bool failed = false;
};

ssize_t ReadSource(void* arg, void* buf, size_t len) {
  Source* s = static_cast<Source*>(arg);
  ++s->calls;
  if (s->at >= s->fail_at) {
    s->failed = true;
    errno = EIO;
    return -1;
  }
  size_t left = s->data.size() - s->at;
  size_t piece = s->chunking == 0 ? len : 1 + (s->calls * s->chunking) % 7;
  size_t n = std::min({len, left, piece});
  memcpy(buf, s->data.data() + s->at, n);
  s->at += n;
  return static_cast<ssize_t>(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  size_t capacity = data[0];
  Source src;
  src.chunking = data[1] & 0x0f;
  if (data[2] & 0x80) src.fail_at = data[2] & 0x7f;
  std::vector<std::string> parts = zel::fuzz::SplitInput(data + 3, size - 3, 2);
  std::string name = parts[0].empty() ? std::string("hw.re.slotid") : parts[0];
  src.data = parts[1];
  const std::string& answer = src.data;
  const size_t header = name.size() + 2;

  std::vector<char> buf(capacity + 1, '\x7f');
  AnswerOutcome o = zel::remote::parse_sysctl_answer(name.c_str(), capacity ? buf.data() : nullptr,
                                                     capacity, ReadSource, &src);
  FUZZ_CHECK(o.result == 0 || o.result == -1);
  FUZZ_CHECK((o.result == 0) == (o.error == 0));
  zel::remote::sysctl_answer_message("fuzz", o);
  FUZZ_CHECK(buf[capacity] == '\x7f');

  // A failed read is reported with its errno.
  FUZZ_CHECK(src.failed == (o.error == EIO));
  if (src.failed) return 0;

  bool header_ok = answer.size() >= header && answer.compare(0, name.size(), name) == 0 &&
                   answer[name.size()] == ':' && answer[name.size() + 1] == ' ';
  if (!header_ok) {
    FUZZ_CHECK(o.result == -1 && o.error == ENOENT && !o.has_length);
    return 0;
  }
  std::string rest = answer.substr(header);
  if (capacity == 0) {
    bool ok = !rest.empty() && rest.back() == '\n';
    FUZZ_CHECK(o.result == (ok ? 0 : -1));
    if (ok)
      FUZZ_CHECK(o.has_length && o.length == rest.size());
    else
      FUZZ_CHECK(o.error == ENOENT);
    return 0;
  }
  std::string value = rest.substr(0, capacity);
  if (value.empty()) {
    FUZZ_CHECK(o.result == -1 && o.error == ENOENT);
    return 0;
  }
  FUZZ_CHECK(o.has_length);
  if (value.back() == '\n') {
    FUZZ_CHECK(o.result == 0 && o.length == value.size() - 1);
    FUZZ_CHECK(memcmp(buf.data(), value.data(), value.size() - 1) == 0);
    FUZZ_CHECK(buf[value.size() - 1] == '\0');
    for (size_t i = value.size(); i < capacity; ++i) FUZZ_CHECK(buf[i] == '\0');
    int32_t i32 = 0;
    zel::remote::sysctl_answer_int32(buf.data(), o.length, &i32);
    uint64_t u64 = 0;
    zel::remote::sysctl_answer_uint64(buf.data(), o.length, &u64);
  } else {
    FUZZ_CHECK(o.result == -1 && o.error == ENOMEM && o.length == value.size());
    FUZZ_CHECK(memcmp(buf.data(), value.data(), value.size()) == 0);
  }
  return 0;
}
