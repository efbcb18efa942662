/*
 * Reads an answer of the form "name: value" plus a newline through a caller-supplied read function
 * and turns it into a result, a log text or a number. parse_sysctl_answer() first checks the
 * header, then either stores the value in the caller's buffer or, given a null buffer, counts its
 * bytes. It logs nothing itself: the AnswerOutcome carries the problem and its details, from which
 * sysctl_answer_message() builds the text. The two converters at the end work on the stored value
 * and report through errno.
 */
#include "remote/sysctl_answer.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace zel::remote {
namespace {

AnswerOutcome failure(AnswerProblem problem, int error, bool logged) {
  AnswerOutcome o;
  o.result = -1;
  o.error = error;
  o.problem = problem;
  o.logged = logged;
  return o;
}

// OFF and WANT say how far the read came; the errno of the read is both the caller's error and
// part of the message.
AnswerOutcome read_failure(AnswerProblem problem, size_t off, size_t want, int err) {
  AnswerOutcome o = failure(problem, err, true);
  o.off = off;
  o.want = want;
  o.read_errno = err;
  return o;
}

// Reads until LEN bytes, end of stream or an error: the count, or -1.
ssize_t read_full(AnswerReadFn read, void* arg, char* buf, size_t len, size_t* got) {
  *got = 0;
  // A pipe or socket may deliver the bytes in pieces. GOT is kept current, so it is right even
  // when a later piece fails.
  while (*got < len) {
    ssize_t n = read(arg, buf + *got, len - *got);
    if (n < 0) return -1;
    if (n == 0) break;
    *got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(*got);
}

// One decimal field of the 64-bit form: [-2^31, 2^32 - 1], low 32 bits.
bool half(const char** p, uint32_t* out) {
  const char* s = *p;
  while (isspace(static_cast<unsigned char>(*s))) ++s;
  // strtoll reports no error for text without digits, it just answers 0, so a digit is demanded up
  // front.
  if (!(isdigit(static_cast<unsigned char>(*s)) ||
        ((*s == '-' || *s == '+') && isdigit(static_cast<unsigned char>(s[1])))))
    return false;
  char* end = nullptr;
  errno = 0;
  long long v = strtoll(s, &end, 10);
  // Signed and unsigned spellings are both taken: -1 and 4294967295 give the same 32 bits,
  // 4294967296 is refused.
  if (errno == ERANGE || v < INT32_MIN || v > static_cast<long long>(UINT32_MAX)) return false;
  *out = static_cast<uint32_t>(v);
  *p = end;
  return true;
}

}  // namespace

// ARG points to an int holding the descriptor. Interrupted reads are repeated here, so the parser
// does not see EINTR.
ssize_t read_answer_fd(void* arg, void* buf, size_t len) {
  int fd = *static_cast<int*>(arg);
  for (;;) {
    ssize_t n = ::read(fd, buf, len);
    if (n >= 0 || errno != EINTR) return n;
  }
}

AnswerOutcome parse_sysctl_answer(const char* name, char* buf, size_t capacity, AnswerReadFn read,
                                  void* arg) {
  // Header: exactly the name, ':' and ' '.
  size_t name_len = strlen(name);
  // Exactly this many bytes are read, so that the value stays in the stream: a name of 6
  // characters takes 8.
  size_t want = name_len + 2;
  std::string header(want, '\0');
  size_t got = 0;
  if (read_full(read, arg, header.data(), want, &got) < 0)
    return read_failure(AnswerProblem::kHeaderReadFailed, got, want, errno);
  // A stream that ends at once gives ENOENT without a log message; one that ends inside the name
  // is logged.
  if (got < want) {
    AnswerOutcome o = failure(AnswerProblem::kNameIncomplete, ENOENT, got > 0);
    o.off = got;
    o.want = want;
    o.text = header.substr(0, got);
    return o;
  }
  // Testing the ':' at its place also refuses a longer name with the same start: asked for "a.b",
  // the answer "a.bc: 1" has 'c' there.
  if (memcmp(header.data(), name, name_len) != 0 || header[name_len] != ':' ||
      header[name_len + 1] != ' ') {
    AnswerOutcome o = failure(AnswerProblem::kNameMismatch, ENOENT, true);
    o.off = got;
    o.want = want;
    o.text = header;
    return o;
  }

  if (buf != nullptr) {
    memset(buf, 0, capacity);
    if (read_full(read, arg, buf, capacity, &got) < 0)
      return read_failure(AnswerProblem::kValueReadFailed, got, capacity, errno);
    if (got == 0) {
      AnswerOutcome o = failure(AnswerProblem::kValueIncomplete, ENOENT, true);
      o.want = capacity;
      return o;
    }
    AnswerOutcome o;
    o.has_length = true;
    // The newline becomes the terminating NUL: "42" and a newline in a buffer of 16 give length 2.
    // With a capacity of 2 the newline is not reached, and the outcome is ENOMEM with length 2.
    if (buf[got - 1] == '\n') {
      buf[got - 1] = '\0';
      o.result = 0;
      o.length = got - 1;
      return o;
    }
    o.result = -1;
    o.error = ENOMEM;
    o.length = got;
    o.problem = AnswerProblem::kValueUnterminated;
    o.logged = true;
    o.last = static_cast<unsigned char>(buf[got - 1]);
    return o;
  }

  // Size query: count the rest in scratch chunks.
  char chunk[kAnswerChunk];
  size_t total = 0;
  unsigned char last = 0;
  for (;;) {
    ssize_t n = read(arg, chunk, sizeof chunk);
    if (n < 0) return read_failure(AnswerProblem::kSizeReadFailed, total, kAnswerChunk, errno);
    if (n == 0) break;
    total += static_cast<size_t>(n);
    last = static_cast<unsigned char>(chunk[n - 1]);
  }
  if (total == 0) {
    AnswerOutcome o = failure(AnswerProblem::kSizeIncomplete, ENOENT, true);
    o.want = kAnswerChunk;
    return o;
  }
  if (last != '\n') {
    AnswerOutcome o = failure(AnswerProblem::kSizeUnterminated, ENOENT, true);
    o.last = last;
    return o;
  }
  AnswerOutcome o;
  o.result = 0;
  o.has_length = true;
  // Counts the newline, so "42" gives 3, which is just the capacity that storing the value needs.
  o.length = total;
  return o;
}

std::string sysctl_answer_message(const char* func, const AnswerOutcome& o) {
  if (!o.logged || o.problem == AnswerProblem::kNone) return "";
  // The number of the problem is printed where the message shows a line.
  const int line = static_cast<int>(o.problem);
  const int off = static_cast<int>(o.off), want = static_cast<int>(o.want);
  char text[2048];
  switch (o.problem) {
    case AnswerProblem::kHeaderReadFailed:
    case AnswerProblem::kValueReadFailed:
    case AnswerProblem::kSizeReadFailed:
      snprintf(text, sizeof text, "%s:%d read failed, off=%d, len=%d, errno=%d\n", func, line, off,
               want, o.read_errno);
      break;
    case AnswerProblem::kNameIncomplete:
      snprintf(text, sizeof text, "%s:%d: name incomplete, off=%d, len=%d, buf='%s'\n", func, line,
               off, want, o.text.c_str());
      break;
    case AnswerProblem::kNameMismatch:
      snprintf(text, sizeof text, "%s:%d name mismatch, off=%d, len=%d, buf='%s'\n", func, line,
               off, want, o.text.c_str());
      break;
    case AnswerProblem::kValueIncomplete:
    case AnswerProblem::kSizeIncomplete:
      snprintf(text, sizeof text, "%s:%d value incomplete, off=%d, len=%d\n", func, line, off,
               want);
      break;
    case AnswerProblem::kValueUnterminated:
    case AnswerProblem::kSizeUnterminated:
      snprintf(text, sizeof text, "%s:%d unterminated sysctl (0x%02x)\n", func, line, o.last);
      break;
    case AnswerProblem::kNone:
      return "";
  }
  return text;
}

// An empty value is a success that leaves OUT alone. TEXT must end in NUL, as strtol does not heed
// LEN. Trailing characters are tested before the range, so "99999999999x" gives EINVAL, not
// ERANGE.
int sysctl_answer_int32(const char* text, size_t len, int32_t* out) {
  if (len == 0) return 0;
  char* end = nullptr;
  errno = 0;
  long v = strtol(text, &end, 10);
  bool range = errno == ERANGE || v < INT32_MIN || v > INT32_MAX;
  *out = static_cast<int32_t>(v);
  if (*end != '\0') {
    errno = EINVAL;
    return -1;
  }
  if (range) {
    errno = ERANGE;
    return -1;
  }
  return 0;
}

// Two decimal fields, the high half first: "1 2" gives 4294967296 + 2 = 4294967298. OUT is written
// only when both parse.
int sysctl_answer_uint64(const char* text, size_t len, uint64_t* out) {
  if (len == 0) return 0;
  const char* p = text;
  uint32_t hi, lo;
  if (!half(&p, &hi) || !half(&p, &lo)) {
    errno = EINVAL;
    return -1;
  }
  *out = (static_cast<uint64_t>(hi) << 32) | lo;
  return 0;
}

}  // namespace zel::remote
