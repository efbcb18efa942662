// Remote attribute reads: the peer's attribute reader runs over the
// remote-shell transport in a forked child, and its one-line answer is
// parsed into the caller's buffer as a local sysctlbyname would fill it.
#include <zel/hostname.h>
#include <zel/mastership.h>
#include <zel/os.h>
#include <zel/os_rsh.h>
#include <zel/replicate.h>

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>

#include "capabilities/attr.h"
#include "remote/child.h"
#include "remote/names.h"
#include "remote/rcmd.h"
#include "remote/ssh.h"
#include "remote/sysctl_answer.h"
#include "util/guard.h"
#include "util/status.h"

namespace zel::remote {
namespace {

// Reads a named attribute on another host by running sysctl there and parsing the text that comes
// back through a pipe. The retrying path checks the arguments, prepares the transport in the
// parent and forks a child that connects and copies the stream; the parent then parses, closes the
// pipe and reaps the child, in that order. Timeout and retry count are process-wide settings,
// while the single-attempt path has its own fixed five seconds. Success is judged by the parsed
// answer, not by the child's exit status. For the other RE, a peer that is not alive counts as
// success with an empty answer.
constexpr char kPrivate[] = "rhost_sysctlbyname_get_private";
constexpr size_t kCommandSize = 1024;

// Exit codes of the reading child.
constexpr int kExitAlarm = 93;
constexpr int kExitService = 94;
constexpr int kExitCommand = 95;
constexpr int kExitPipe = 96;
// Set in the exit code when the connection itself failed, so that its errno can be told from the
// errno of a later read.
constexpr int kRcmdFailedBit = 128;

// Shared by every thread of the process; each read takes the value in
// force at that moment.
struct Settings {
  std::atomic<int> timeout{5};
  // Attempts made after the first one: 0 means a single try, 2 means up to three.
  std::atomic<int> retries{0};
};

// The object is built on first use, which the language makes safe between threads. A forked child
// works on its own copy, so a later change in the parent does not reach a read in progress.
Settings& settings() {
  static Settings s;
  return s;
}

// Letters, digits, '.', '_' and '-': the name reaches the peer's shell as
// one word.
bool plain_attribute_name(const char* name) {
  if (*name == '\0') return false;
  for (const char* p = name; *p != '\0'; ++p) {
    // The cast matters: isalnum is undefined for a negative char, which a byte above 127 can be.
    unsigned char c = static_cast<unsigned char>(*p);
    if (!isalnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

util::Status check_arguments(const char* name, const char* buf, const size_t* len,
                             const char* host) {
  // A null BUF is allowed and passes a capacity of 0 to the parser, but a buffer with *LEN 0 is
  // refused. The name is inspected last because plain_attribute_name dereferences it. Bad
  // arguments give EINVAL even to a caller who is not root; EPERM comes after.
  if (name == nullptr || len == nullptr || (buf != nullptr && *len == 0) || host == nullptr ||
      !plain_attribute_name(name))
    return util::Status(EINVAL);
  if (geteuid() != 0) return util::Status(EPERM);
  return util::Status();
}

bool reader_command(const char* name, char (&cmd)[kCommandSize]) {
  std::string reader = platform_path("/sbin/sysctl");
  if (reader.empty()) return false;
  int n = snprintf(cmd, sizeof cmd, "%s %s", reader.c_str(), name);
  // A result of 1024 or more means that snprintf cut the text, and a cut name could ask for a
  // different attribute. With the 12 characters of "/sbin/sysctl" and a blank, names of up to 1010
  // characters fit.
  return n >= 0 && static_cast<size_t>(n) < sizeof cmd;
}

// Must be _exit: it may be called from a signal handler, and exit would also run the parent's
// inherited exit handlers and flush its buffered output a second time.
void exit_on_alarm(int) { _exit(kExitAlarm); }

// The reading child of the retrying reader.
[[noreturn]] void reader_child(const char* name, const char* hostname, int iri, int pipe_w) {
  child_alarm_only(exit_on_alarm);
  int out = reset_descriptors(pipe_w, false);
  int port = zel_getservbyname_port("shell", "rdp");
  if (port < 0) _exit(kExitService);
  char cmd[kCommandSize];
  if (!reader_command(name, cmd)) _exit(kExitCommand);
  // Armed only now, so the limit covers the connection and the copying. When it runs out,
  // exit_on_alarm ends the child with the code that explain_exit knows.
  alarm(static_cast<unsigned>(settings().timeout));
  bool inet = use_inet_transport();
  char* host = const_cast<char*>(hostname);
  // IRI counts only over AF_INET; the AF_TNP connection is given 0.
  int rem = zel_rcmd_rt(&host, static_cast<unsigned short>(port), "root", "root", cmd, nullptr,
                        inet ? AF_INET : ZEL_AF_TNP, inet ? iri : 0);
  // Only eight bits of an exit status reach the parent, hence the mask. The top one is the flag
  // and the lower seven are left for errno.
  if (rem < 0) _exit((errno | kRcmdFailedBit) & 0xff);
  int rc = copy_stream(rem, out);
  _exit(rc < 0 ? kExitPipe : rc & 0xff);
}

// The reading child over OpenSSH: ARGS run the reader on the peer.
[[noreturn]] void ssh_reader_child(const ArgVector& args, const SshSettings& s,
                                   const SshReason& why, const char* hostname, unsigned timeout,
                                   int alarm_exit, int pipe_w) {
  child_alarm_only(nullptr);
  why.into_child_stderr();
  int out = reset_descriptors(pipe_w, true);
  run_ssh_in_child(args, out, hostname, s.known_hosts, timeout, alarm_exit);
}

// Prepares a read over OpenSSH when ZEL_TRANSPORT asks for it: *ARGS stays
// empty for the remote shell.
util::Status prepare_transport(const char* name, const char* hostname, unsigned timeout,
                               SshSettings* s, SshReason* why, std::optional<ArgVector>* args) {
  // Runs in the parent before the fork, so that a failure comes back as a Status and not as a
  // child's exit code. ARGS is filled as the last step; callers choose the child by whether it
  // holds a value, so they must test the Status first.
  Transport via = transport();
  if (via == Transport::kUnknown) return util::Status(EINVAL);
  if (via == Transport::kRsh) return util::Status();
  if (!is_plain_name(hostname)) return util::Status(EINVAL);
  util::Status st = ssh_settings(kPrivate, s);
  if (!st.ok()) return st;
  char cmd[kCommandSize];
  if (!reader_command(name, cmd)) return util::Status(EINVAL);
  if (!why->open()) return util::Status::last_error();
  args->emplace(ssh_command_arguments(*s, hostname, timeout, cmd));
  return util::Status();
}

// What each exit code of the reading child reports, with its line mark.
struct ExitReason {
  int code;
  int line;
  const char* text;
};
constexpr ExitReason kExitReasons[] = {
    {kExitAlarm, 546, "child exited by alarm."},
    {kExitService, 549, "child exited by failure of getservbyname()."},
    {kExitCommand, 552, "child exited by failure of snprintf()."},
    {kExitPipe, 555, "child exited by failure of pipe write to parent."},
};

// Undoes the packing done in reader_child. If the connection failed with errno 61, the child exits
// with 61 | 128 = 189; here 189 is taken from the second byte of STATUS, c becomes 61, no table
// entry matches, and the set flag selects the rcmd_rt message.
void explain_exit(int status) {
  int code = (status >> 8) & 0xff;
  int c = code & ~kRcmdFailedBit;
  for (const ExitReason& r : kExitReasons) {
    if (r.code == c) {
      syslog(LOG_ERR, "%s:%d %s\n", kPrivate, r.line, r.text);
      return;
    }
  }
  if (code & kRcmdFailedBit)
    syslog(LOG_ERR, "%s:%d child exited: rcmd_rt failed with errno %d \n", kPrivate, 562, c);
  else
    syslog(LOG_ERR, "%s:%d child exited: read rem failed with errno %d \n", kPrivate, 565, c);
}

// One attempt of the retrying reader.
util::Status read_once(const char* name, char* buf, size_t* len, const char* hostname, int iri) {
  util::Status checked = check_arguments(name, buf, len, hostname);
  if (!checked.ok()) return checked;
  const unsigned timeout = static_cast<unsigned>(settings().timeout);
  SshSettings ssh;
  SshReason why;
  std::optional<ArgVector> ssh_args;
  util::Status prepared = prepare_transport(name, hostname, timeout, &ssh, &why, &ssh_args);
  if (!prepared.ok()) return prepared;
  ChildProcess child;
  auto body = [&](int pipe_w) {
    // ssh_reader_child does not return, so the remote-shell child below runs only when ssh_args is
    // empty.
    if (ssh_args) ssh_reader_child(*ssh_args, ssh, why, hostname, timeout, kExitAlarm, pipe_w);
    reader_child(name, hostname, iri, pipe_w);
  };
  switch (child.start(body, kExitCommand)) {
    case ChildProcess::Start::kNoPipe:
      return util::Status::last_error();
    case ChildProcess::Start::kNoFork:
      syslog(LOG_ERR, "%s:%d. fork failed with errno=%d\n", kPrivate, 518, errno);
      return util::Status::last_error();
    case ChildProcess::Start::kStarted:
      break;
  }
  // The child holds its own copy of this end. While the parent kept one open too, a reader of the
  // pipe could not see its end.
  why.close_write();

  int from = child.output();
  // Parsing must come before the wait. A child whose output fills the pipe blocks until someone
  // reads, and a parent already waiting for it would block as well.
  AnswerOutcome answer =
      parse_sysctl_answer(name, buf, buf != nullptr ? *len : 0, read_answer_fd, &from);
  std::string message = sysctl_answer_message(kPrivate, answer);
  if (!message.empty()) syslog(LOG_ERR, "%s", message.c_str());
  // A failed answer can change *LEN too, which is why read_with_retries restores the capacity
  // before each attempt.
  if (answer.has_length) *len = answer.length;
  // A child with more to say ends on a closed pipe rather than its alarm.
  child.close_output();

  pid_t pid = child.pid();
  int status = 0;
  pid_t waited = child.wait(&status) ? pid : -1;
  // ECHILD only means that the child was already reaped, for example because the process ignores
  // SIGCHLD, so it is not reported.
  if (waited < 0 && errno != ECHILD) perror("rhost_sysctlbyname_get waitpid");
  if (ssh_args) log_ssh_reason(kPrivate, hostname, why.take());
  if (status != 0) {
    syslog(LOG_ERR, "%s:%d name=%s, hostname=%s, waitpid(%d)=%d status=%02x. terrno=%d rc=%d\n",
           kPrivate, 537, name, hostname, pid, waited, status, answer.error, answer.result);
    if (waited > 0) explain_exit(status);
  }
  // A child that ended badly is logged above but does not fail a read whose answer was parsed. A
  // failed answer without an error number becomes EIO, so that the caller does not see a failure
  // with errno 0.
  if (answer.result == 0) return util::Status();
  return util::Status(answer.error != 0 ? answer.error : EIO);
}

int read_with_retries(const char* name, char* buf, size_t* len, const char* hostname, int iri) {
  util::Status s;
  // Every attempt gets the caller's capacity, whatever a failed one left.
  const size_t capacity = len != nullptr ? *len : 0;
  // The count is loaded again on each pass, so a change made by another thread takes effect during
  // the loop. No failure is singled out: even refused arguments are tried again.
  for (int attempt = 0; attempt <= settings().retries; ++attempt) {
    if (len != nullptr) *len = capacity;
    s = read_once(name, buf, len, hostname, iri);
    if (s.ok()) break;
  }
  // errno is 0 after a success.
  errno = s.error();
  return s.ok() ? 0 : -1;
}

// The other RE's name, or null with errno set.
const char* other_name() {
  const char* name = other_re_name();
  // An errno that is already set is kept; only a zero is replaced, so that the -1 of other_read
  // comes with a reason.
  if (name == nullptr && errno == 0) errno = EHOSTDOWN;
  return name;
}

int other_read(const char* name, char* buf, size_t* len, int iri) {
  // A dead peer is not an error: the caller gets 0 with *LEN 0 and must look at the length to tell
  // this from a real answer.
  if (!other_re_alive()) {
    // An empty answer; a buffer of no capacity is left alone.
    if (buf != nullptr && len != nullptr && *len > 0) buf[0] = '\0';
    if (len != nullptr) *len = 0;
    return 0;
  }
  const char* host = other_name();
  if (host == nullptr) return -1;
  return read_with_retries(name, buf, len, host, iri);
}

template <typename Read>
int read_int32(int32_t* out, Read read) {
  // The longest value, "-2147483648", has 11 characters, so 16 bytes hold it with its closing
  // null.
  char text[16] = {};
  size_t len = sizeof text;
  int rc = read(text, &len);
  if (rc != 0) return rc;
  // OUT is looked at only after the read, so a failed read reports its own error even when OUT is
  // null as well.
  if (out == nullptr) {
    errno = EINVAL;
    return -1;
  }
  return sysctl_answer_int32(text, len, out);
}

// The older single attempt, silent.
int read_single(const char* name, char* buf, size_t* len, uint32_t presence_mask,
                const char* hostname) {
  util::Status checked = check_arguments(name, buf, len, hostname);
  if (!checked.ok()) return util::c_result(checked);
  int32_t bitmap = 0;
  if (!capabilities::read_int("net.tnp.re_presence_bitmap", &bitmap)) return -1;
  // No common bit means that the wanted RE is not present, which gives an empty answer and 0. With
  // mask 2, a bitmap of 1 ends here and a bitmap of 3 goes on to read. buf[0] may be written
  // because check_arguments has refused a buffer of size 0.
  if ((presence_mask & static_cast<uint32_t>(bitmap)) == 0) {
    *len = 0;
    if (buf != nullptr) buf[0] = '\0';
    return 0;
  }
  SshSettings ssh;
  SshReason why;
  std::optional<ArgVector> ssh_args;
  util::Status prepared = prepare_transport(name, hostname, 5, &ssh, &why, &ssh_args);
  if (!prepared.ok()) return util::c_result(prepared);
  ChildProcess child;
  auto body = [&](int pipe_w) {
    // The limit of 5 and the exit code 1 are fixed; the settings of the retrying reader are not
    // consulted. SIGALRM keeps its default action in this child, so a timeout kills it without a
    // code of its own.
    if (ssh_args) ssh_reader_child(*ssh_args, ssh, why, hostname, 5, 1, pipe_w);
    child_alarm_only(nullptr);
    int out = reset_descriptors(pipe_w, false);
    int port = zel_getservbyname_port("shell", "rdp");
    char cmd[kCommandSize];
    if (port < 0 || !reader_command(name, cmd)) _exit(1);
    alarm(5);
    char* host = const_cast<char*>(hostname);
    // Over AF_INET the routing instance is fixed at 1. The other call has no such parameter.
    int rem = use_inet_transport() ? zel_rcmd_rt(&host, static_cast<unsigned short>(port), "root",
                                                 "root", cmd, nullptr, AF_INET, 1)
                                   : zel_rcmd_af(&host, static_cast<unsigned short>(port), "root",
                                                 "root", cmd, nullptr, ZEL_AF_TNP);
    _exit(rem < 0 || copy_stream(rem, out) != 0 ? 1 : 0);
  };
  if (child.start(body, 1) != ChildProcess::Start::kStarted) return -1;
  why.close_write();
  int from = child.output();
  // As in read_once, the answer is read and the pipe closed before the wait, or a child blocked on
  // a full pipe would never end.
  AnswerOutcome answer =
      parse_sysctl_answer(name, buf, buf != nullptr ? *len : 0, read_answer_fd, &from);
  if (answer.has_length) *len = answer.length;
  child.close_output();
  if (!child.wait(nullptr) && errno != ECHILD) perror("mchassis_re_sysctlbyname_get waitpid");
  // Set after the wait so that errno tells about the answer and not about waiting for the child.
  errno = answer.error;
  return answer.result;
}

}  // namespace
}  // namespace zel::remote

using namespace zel::remote;
using zel::util::guard;

extern "C" {

ZEL_EXPORT int rhost_sysctlbyname_byiri_get(const char* name, void* buf, size_t* len,
                                            const char* hostname, int iri) {
  return guard(-1, ENOMEM, [&] {
    return read_with_retries(name, static_cast<char*>(buf), len, hostname, iri);
  });
}

// Same as the byiri variant with the instance fixed at 1; the value has no effect when the peer is
// reached over AF_TNP.
ZEL_EXPORT int rhost_sysctlbyname_get(const char* name, void* buf, size_t* len,
                                      const char* hostname) {
  return guard(-1, ENOMEM,
               [&] { return read_with_retries(name, static_cast<char*>(buf), len, hostname, 1); });
}

ZEL_EXPORT int other_re_sysctlbyname_byiri_get(const char* name, void* buf, size_t* len,
                                               int iri) {
  return guard(-1, ENOMEM, [&] { return other_read(name, static_cast<char*>(buf), len, iri); });
}

ZEL_EXPORT int other_re_sysctlbyname_get(const char* name, void* buf, size_t* len) {
  return guard(-1, ENOMEM, [&] { return other_read(name, static_cast<char*>(buf), len, 1); });
}

ZEL_EXPORT int rhost_sysctlbyname_int32_t_get(const char* name, int32_t* out,
                                              const char* hostname) {
  return guard(-1, ENOMEM, [&] {
    return read_int32(out, [&](char* text, size_t* len) {
      return read_with_retries(name, text, len, hostname, 1);
    });
  });
}

ZEL_EXPORT int other_re_sysctlbyname_byiri_int32_t_get(const char* name, int32_t* out, int iri) {
  return guard(-1, ENOMEM, [&] {
    return read_int32(out,
                      [&](char* text, size_t* len) { return other_read(name, text, len, iri); });
  });
}

ZEL_EXPORT int rhost_sysctlbyname_uint64_get(const char* name, uint64_t* out,
                                             const char* hostname) {
  return guard(-1, ENOMEM, [&] {
    // The largest value has 20 digits, so 64 bytes leave ample room.
    char text[64] = {};
    size_t len = sizeof text;
    int rc = read_with_retries(name, text, &len, hostname, 1);
    if (rc != 0) return rc;
    if (out == nullptr) {
      errno = EINVAL;
      return -1;
    }
    return sysctl_answer_uint64(text, len, out);
  });
}

ZEL_EXPORT int rhost_sysctl_timeout_set(int seconds) {
  syslog(LOG_INFO, "%s: timeout %d\n", "rhost_sysctl_timeout_set", seconds);
  // Returns the previous value, so a caller can put it back later. Relaxed order is enough because
  // the number guards no other data.
  return settings().timeout.exchange(seconds, std::memory_order_relaxed);
}

ZEL_EXPORT int rhost_sysctl_retry_count_set(int count) {
  syslog(LOG_INFO, "%s: count %d\n", "rhost_sysctl_retry_count_set", count);
  // A negative count is refused.
  if (count < 0) return settings().retries.load(std::memory_order_relaxed);
  return settings().retries.exchange(count, std::memory_order_relaxed);
}

// rhost_sysctl_timeout_set and rhost_sysctl_retry_count_set have no effect on this reader.
ZEL_EXPORT int mchassis_re_sysctlbyname_get(const char* name, void* buf, size_t* len,
                                            uint32_t presence_mask, const char* hostname) {
  return guard(-1, ENOMEM, [&] {
    return read_single(name, static_cast<char*>(buf), len, presence_mask, hostname);
  });
}

}  // extern "C"
