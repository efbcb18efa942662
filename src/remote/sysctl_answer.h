// Parsing of a remote attribute read: the one-line answer of the peer's
// attribute reader, "NAME: VALUE\n", read from a byte source into the
// caller's buffer with the length conventions of a local sysctlbyname, and
// the integer conversions of the typed readers.
//
// The parser does no I/O of its own and logs nothing: it reads through the
// given function and describes what went wrong in its outcome, whose
// message a verbose caller logs (sysctl_answer_message) and a quiet caller
// ignores.
#ifndef ZEL_REMOTE_SYSCTL_ANSWER_H
#define ZEL_REMOTE_SYSCTL_ANSWER_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>

namespace zel::remote {

// Reads up to LEN bytes into BUF: the count, 0 at end of stream, or -1
// with errno.  Retries EINTR itself.
using AnswerReadFn = ssize_t (*)(void* arg, void* buf, size_t len);

// An AnswerReadFn over the descriptor *static_cast<int*>(ARG).
ssize_t read_answer_fd(void* arg, void* buf, size_t len);

// Size of the scratch chunks of a size query.
inline constexpr size_t kAnswerChunk = 1024;

// Where a parse stopped, with the number that tags its message.
enum class AnswerProblem {
  kNone = 0,
  kHeaderReadFailed = 391,
  kNameIncomplete = 404,
  kNameMismatch = 417,
  kValueReadFailed = 433,
  kValueIncomplete = 444,
  kValueUnterminated = 458,
  kSizeReadFailed = 477,
  kSizeIncomplete = 489,
  kSizeUnterminated = 508,
};

struct AnswerOutcome {
  int result = -1;  // 0 or -1
  int error = 0;    // errno to report; 0 on success
  bool has_length = false;
  size_t length = 0;  // new *oldlenp, when has_length
  AnswerProblem problem = AnswerProblem::kNone;
  bool logged = false;     // false: a failure that carries no message
  size_t off = 0;          // bytes read at the failure
  size_t want = 0;         // bytes wanted there
  int read_errno = 0;      // errno of a failed read
  unsigned char last = 0;  // last byte of an unterminated value
  std::string text;        // header bytes read (incomplete or mismatched)
};

// Parses the answer for attribute NAME.  With BUF (CAPACITY > 0) the value
// lands in BUF: cleared first, filled up to CAPACITY bytes; a final newline
// becomes the terminating zero and length counts the text without it.  A
// value that fills BUF without a final newline gives length = bytes read
// and ENOMEM.  Without BUF (size query) the answer after the header is
// counted, newline included.  No answer, a wrong header, an empty value or
// an unterminated size query give ENOENT; a failed read keeps its errno.
AnswerOutcome parse_sysctl_answer(const char* name, char* buf, size_t capacity, AnswerReadFn read,
                                  void* arg);

// The log line of OUTCOME, attributed to FUNC, newline included; "" when
// the outcome carries no message.
std::string sysctl_answer_message(const char* func, const AnswerOutcome& outcome);

// Value text of LEN bytes (NUL-terminated) as a 32-bit integer.  LEN 0:
// answers 0 and leaves *OUT alone.  Otherwise *OUT receives the decimal
// number the text starts with; text left after it fails with EINVAL, and a
// number outside the 32-bit range with ERANGE (*OUT written either way).
int sysctl_answer_int32(const char* text, size_t len, int32_t* out);

// Value text of two decimal integers separated by white space, the high
// and the low 32 bits of *OUT.  Each may be negative (its 32-bit two's
// complement is taken) or up to 4294967295; text after the second is
// ignored.  LEN 0: answers 0 and leaves *OUT alone; otherwise EINVAL when
// the text does not hold two such numbers.
int sysctl_answer_uint64(const char* text, size_t len, uint64_t* out);

}  // namespace zel::remote

#endif  // ZEL_REMOTE_SYSCTL_ANSWER_H
