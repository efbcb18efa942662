// Remote command execution: a shell command runs on another routing engine
// through the remote-shell transport, in a forked child that an alarm
// bounds, and its standard output comes back through a pipe.
#include "remote/rcmd.h"

#include <zel/hostname.h>
#include <zel/mastership.h>
#include <zel/os_rsh.h>
#include <zel/replicate.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <optional>
#include <string_view>

#include "os/fd_io.h"
#include "platform/model_sets.h"
#include "remote/child.h"
#include "remote/names.h"
#include "remote/ssh.h"
#include "topology/deps.h"
#include "util/guard.h"

namespace zel::remote {
namespace {

constexpr size_t kScratchSize = 1024;
constexpr char kWorker[] = "mchassis_re_command_execute_status_by_iri";

// Returns 1 when the pipe cannot be written; run_child logs a positive result of the collect call
// as a write error and a negative one as a read error.
int pipe_sink(void* arg, const char* data, size_t len) {
  return os::write_all(*static_cast<int*>(arg), std::string_view(data, len)) ? 0 : 1;
}

// The child: connects, copies the command's output into the pipe and ends
// with the remote command's exit code (1 for its own failures).
[[noreturn]] void run_child(const char* command, const char* hostname, int iri, unsigned timeout,
                            int pipe_w) {
  int fd2 = 0;
  // Signals come first: the default SIGALRM action must be in place and unblocked before alarm()
  // is armed, or the time limit might not end the child.
  child_alarm_only(nullptr);
  // The pipe may have been given a new number, so only out is valid from here on.
  int out = reset_descriptors(pipe_w, false);
  int port = zel_getservbyname_port("shell", "rdp");
  if (port < 0) _exit(1);
  // A timeout of 0 arms nothing, and the child may then run without limit. Connecting and reading
  // share the one alarm.
  alarm(timeout);

  char* host = const_cast<char*>(hostname);
  int rem;
  // The iri matters only over AF_INET; the other branch passes 0 whatever the caller gave.
  if (use_inet_transport()) {
    syslog(LOG_INFO,
           "%s:{hostname='%s',iri=%d,net='AF_INET'} VC chassis rcmd_rt with explicit iri\n",
           kWorker, hostname, iri);
    rem = zel_rcmd_ex(&host, static_cast<unsigned short>(port), "root", "root", command, &fd2,
                      AF_INET, iri, ZEL_RCMD_STATUS);
  } else {
    syslog(LOG_INFO, "%s:{hostname='%s',net='AF_TNP'} LEGACY NORVO rcmd_rt\n", kWorker, hostname);
    rem = zel_rcmd_ex(&host, static_cast<unsigned short>(port), "root", "root", command, &fd2,
                      ZEL_AF_TNP, 0, ZEL_RCMD_STATUS);
  }
  if (rem < 0 || fd2 < 0) {
    syslog(LOG_ERR, "%s:{errno=%d,rem=%d,fd=%d} (rem or fd) < 0\n", kWorker, errno, rem, fd2);
    _exit(1);
  }
  // The error channel is read alongside the output: it carries the remote
  // command's exit status after the command's own error text.
  int status = 0;
  int rc = zel_rcmd_collect(rem, fd2, pipe_sink, nullptr, &out, &status);
  if (rc > 0) {
    syslog(LOG_ERR, "%s:{errno=%d} Child error write to stream\n", kWorker, errno);
    _exit(1);
  }
  if (rc < 0) {
    syslog(LOG_ERR, "%s:{errno=%d} Child error reading stream\n", kWorker, errno);
    _exit(1);
  }
  // An exit status carries eight bits. A remote exit code of 3 reaches the parent as wait status
  // 768, that is 3 in the high byte.
  _exit(status & 0xff);
}

// The child over OpenSSH: the remote exit code comes from ssh itself.
[[noreturn]] void run_ssh_child(const ArgVector& args, const SshSettings& s, const SshReason& why,
                                const char* hostname, unsigned timeout, int pipe_w) {
  child_alarm_only(nullptr);
  // This must precede reset_descriptors, which closes everything but the pipe and, because of its
  // true argument, the output streams: the reason survives only as standard error.
  why.into_child_stderr();
  int out = reset_descriptors(pipe_w, true);
  run_ssh_in_child(args, out, hostname, s.known_hosts, timeout, -1);
}

// Checks the arguments, prepares everything the child needs, forks, reads the output to its end,
// reaps the child and only then judges the result. Returns 0 with the output's length in
// *capacity, a raw wait status when keep_status is set and the command exited non-zero, or -1 with
// errno.
int execute_unguarded(const char* command, char* buffer, unsigned* capacity, unsigned timeout,
                      const char* hostname, int iri, bool keep_status) {
  char scratch[kScratchSize];
  // Every failure leaves no output behind: the capacity becomes 0.
  auto fail = [capacity](int err) {
    if (capacity != nullptr) *capacity = 0;
    errno = err;
    return -1;
  };
  // These checks stand before the log line, which formats both strings. A null buffer is accepted
  // only with a non-zero capacity.
  if (command == nullptr || capacity == nullptr || (buffer == nullptr && *capacity == 0) ||
      hostname == nullptr)
    return fail(EINVAL);
  // The output is read and thrown away, but its limit is now that of the scratch buffer, whatever
  // capacity the caller passed.
  if (buffer == nullptr) {
    buffer = scratch;
    *capacity = kScratchSize;
  }
  if (geteuid() != 0) return fail(EPERM);
  syslog(LOG_INFO, "%s:{hostname='%s',iri=%d,cmdbuf='%s'}\n", kWorker, hostname, iri, command);

  Transport via = transport();
  if (via == Transport::kUnknown) return fail(EINVAL);
  SshSettings ssh;
  SshReason why;
  std::optional<ArgVector> ssh_args;
  if (via == Transport::kSsh) {
    // The name reaches ssh and the peer's host-key check as one plain word.
    if (!is_plain_name(hostname)) return fail(EINVAL);
    util::Status s = ssh_settings(kWorker, &ssh);
    if (!s.ok()) return fail(s.error());
    if (!why.open()) return fail(errno);
    // Built before the fork, since building it allocates memory, which is not async-signal-safe in
    // a forked child. Its presence also tells the body below which transport to run.
    ssh_args.emplace(ssh_command_arguments(ssh, hostname, timeout, command));
    syslog(LOG_INFO, "%s:{hostname='%s',net='ssh'} OpenSSH\n", kWorker, hostname);
  }

  ChildProcess child;
  // Neither child function returns, so the ssh branch cannot run on into the other one.
  auto body = [&](int pipe_w) {
    if (ssh_args) run_ssh_child(*ssh_args, ssh, why, hostname, timeout, pipe_w);
    run_child(command, hostname, iri, timeout, pipe_w);
  };
  if (child.start(body, 1) != ChildProcess::Start::kStarted) return fail(errno);
  why.close_write();

  const size_t cap = *capacity;
  ssize_t n = child.read_output(buffer, cap);
  // Saved at once, because closing, waiting and logging below may change errno.
  int read_error = n < 0 ? errno : 0;
  size_t got = n < 0 ? 0 : static_cast<size_t>(n);
  // Closing the read end first lets a child with more output end instead
  // of blocking on the pipe until its alarm.
  child.close_output();
  pid_t pid = child.pid();
  int status = 0;
  // The child is reaped before any of the results is examined, so the error returns below need no
  // clean-up of their own.
  bool reaped = child.wait(&status);
  int wait_errno = errno;
  // Done on success as well as on failure, once the child has ended.
  if (ssh_args) log_ssh_reason(kWorker, hostname, why.take());

  if (read_error != 0) {
    syslog(LOG_ERR, "%s:{errno=%d} Error reading stream\n", kWorker, read_error);
    return fail(read_error);
  }
  // A full buffer cannot be told from a cut-off output, so it counts as too small: a capacity of
  // 1024 holds at most 1023 bytes. No terminating null is added; the caller must go by *capacity.
  if (got == cap) {
    syslog(LOG_ERR, "%s:{errno=%d} Insufficient buffer space allocated to store output\n", kWorker,
           ENOMEM);
    return fail(ENOMEM);
  }
  if (!reaped) {
    syslog(LOG_ERR, "%s:{errno=%d,pid=%d,status=%d} Unknown child exit status\n", kWorker,
           wait_errno, pid, status);
    return fail(wait_errno);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    *capacity = static_cast<unsigned>(got);
    return 0;
  }
  // The value returned is the wait status, not the exit code: for exit code 3 the caller gets 768
  // and needs WEXITSTATUS. The output is kept too. A child ended by a signal, such as its alarm,
  // does not come here but fails with EIO.
  if (WIFEXITED(status) && keep_status) {
    *capacity = static_cast<unsigned>(got);
    return status;
  }
  syslog(LOG_ERR,
         "%s:{errno=%d,pid=%d,status=%d} Child did not exit cleanly. Remote command failed\n",
         kWorker, errno, pid, status);
  // The remote side failed (unreachable, refused, timed out or the command
  // itself failed); nothing more specific is known here.
  return fail(EIO);
}

// A failure of any kind, running out of memory included, leaves no output
// behind.
int fail_without_output(unsigned* capacity, int err) {
  if (capacity != nullptr) *capacity = 0;
  errno = err;
  return -1;
}

int execute(const char* command, char* buffer, unsigned* capacity, unsigned timeout,
            const char* hostname, int iri, bool keep_status) {
  return util::guard_or([capacity] { return fail_without_output(capacity, ENOMEM); },
                        [&] {
                          return execute_unguarded(command, buffer, capacity, timeout, hostname,
                                                   iri, keep_status);
                        });
}

int other_re_execute(const char* command, char* buffer, unsigned* capacity, unsigned timeout,
                     int iri) {
  // Returns 0 without running the command when there is no live other RE; buffer and *capacity
  // stay as the caller set them.
  if (!other_re_present() || !other_re_alive()) return 0;
  const char* name = other_re_name();
  if (name == nullptr) {
    // The other RE is present but cannot be named: a failure of this call,
    // not of the calling process.
    if (capacity != nullptr) *capacity = 0;
    // Keeps a reason already left in errno and supplies one only when there is none, so that -1
    // never comes with errno 0.
    if (errno == 0) errno = EHOSTDOWN;
    return -1;
  }
  syslog(LOG_INFO, "%s:{other_re='%s',iri=%d}\n", "other_re_command_execute_by_iri", name, iri);
  return mchassis_re_command_execute_by_iri(command, buffer, capacity, timeout, name, iri);
}

}  // namespace

// Copies until the end of FROM. The result tells which side failed: a positive errno for reading,
// -1 for writing, 0 when all was copied.
int copy_stream(int from, int to) {
  char chunk[1024];
  for (;;) {
    ssize_t n = os::read_retry(from, chunk, sizeof chunk);
    if (n < 0) return errno;
    if (n == 0) return 0;
    if (!os::write_all(to, std::string_view(chunk, static_cast<size_t>(n)))) return -1;
  }
}

bool use_inet_transport() {
  // These two chassis kinds settle the answer; the model table is consulted only for the rest.
  if (nmchassis_is_mc_dw_virtual_chassis() || nmchassis_is_mc_kv_virtual_chassis()) return true;
  return platform::kInetTransportModels.has(static_cast<int>(topology::product_facts().model_id));
}

// Meant for a forked child, as it replaces the whole signal mask. A null handler restores the
// default action, which ends the process. SIGPIPE is among the blocked signals, so writing to a
// pipe whose reader has gone fails with EPIPE and the caller can still log it.
void child_alarm_only(void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler != nullptr ? handler : SIG_DFL;
  sigemptyset(&sa.sa_mask);
  // The action is installed before SIGALRM is unblocked, so an alarm already pending meets the new
  // handler.
  sigaction(SIGALRM, &sa, nullptr);
  sigset_t all;
  sigfillset(&all);
  sigdelset(&all, SIGALRM);
  sigprocmask(SIG_SETMASK, &all, nullptr);
}

}  // namespace zel::remote

using zel::remote::execute;
using zel::remote::other_re_execute;

extern "C" {

ZEL_EXPORT int mchassis_re_command_execute_status_by_iri(const char* command, char* buffer,
                                                         unsigned* capacity, unsigned timeout,
                                                         const char* hostname, int iri,
                                                         uint8_t keep_status) {
  return execute(command, buffer, capacity, timeout, hostname, iri, keep_status != 0);
}

// Without keep_status a non-zero remote exit code is reported as -1 with EIO, and its output is
// dropped.
ZEL_EXPORT int mchassis_re_command_execute_by_iri(const char* command, char* buffer,
                                                  unsigned* capacity, unsigned timeout,
                                                  const char* hostname, int iri) {
  return execute(command, buffer, capacity, timeout, hostname, iri, false);
}

ZEL_EXPORT int mchassis_re_command_execute(const char* command, char* buffer, unsigned* capacity,
                                           unsigned timeout, const char* hostname) {
  // The host is checked for null only later, in execute, so the log line has to cope with it here.
  syslog(LOG_INFO, "%s:{hostname='%s',iri=%d}\n", "mchassis_re_command_execute",
         hostname != nullptr ? hostname : "(null)", 1);
  return mchassis_re_command_execute_by_iri(command, buffer, capacity, timeout, hostname, 1);
}

ZEL_EXPORT int mchassis_re_command_execute_status(const char* command, char* buffer,
                                                  unsigned* capacity, unsigned timeout,
                                                  const char* hostname, uint8_t keep_status) {
  syslog(LOG_INFO, "%s:{hostname='%s',iri=%d}\n", "mchassis_re_command_execute_status",
         hostname != nullptr ? hostname : "(null)", 1);
  return execute(command, buffer, capacity, timeout, hostname, 1, keep_status != 0);
}

ZEL_EXPORT int other_re_command_execute_by_iri(const char* command, char* buffer,
                                               unsigned* capacity, unsigned timeout, int iri) {
  // The call further down has a guard of its own; this one covers the steps before it, finding and
  // naming the other RE.
  return zel::util::guard_or(
      [capacity] { return zel::remote::fail_without_output(capacity, ENOMEM); },
      [&] { return other_re_execute(command, buffer, capacity, timeout, iri); });
}

ZEL_EXPORT int other_re_command_execute(const char* command, char* buffer, unsigned* capacity,
                                        unsigned timeout) {
  return other_re_command_execute_by_iri(command, buffer, capacity, timeout, 1);
}

}  // extern "C"
