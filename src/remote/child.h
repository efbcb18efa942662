// Child processes of the copy and remote-shell runners.
//
// ChildProcess is the one owner of a forked child: its pid and the pipe
// that carries the child's output back.  It is move-only; its destructor
// ends (SIGKILL) and reaps a child that was not waited for, so a runner
// that returns early or unwinds never leaves a zombie or a descriptor.
// Everything here that runs after a fork uses only async-signal-safe calls,
// except the exec-failure callbacks, which log.
#ifndef ZEL_REMOTE_CHILD_H
#define ZEL_REMOTE_CHILD_H

#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "os/unique_fd.h"
#include "util/guard.h"

namespace zel::remote {

// An argument vector in the form exec wants, built before forking.
class ArgVector {
 public:
  explicit ArgVector(std::vector<std::string> words);
  char* const* argv() const { return ptrs_.data(); }
  const std::vector<std::string>& words() const { return words_; }

 private:
  std::vector<std::string> words_;
  std::vector<char*> ptrs_;
};

// The platform path PATH under ZEL_ROOT; empty when it does not fit.
std::string platform_path(const char* path);

// In a child: closes every descriptor but KEEP (-1: none) and gives the
// standard streams that would be left closed /dev/null.  When KEEP is one of
// 0..2 it is moved out of the way first; returns KEEP's new number.
int reset_descriptors(int keep, bool keep_output_streams);

// In a child: empty signal mask, default action for SIGCHLD and SIGALRM.
void reset_signals();

// waitpid that retries on EINTR; false when it failed otherwise.
bool reap(pid_t pid, int* status);

class ChildProcess {
 public:
  // Receives output as it arrives while the child is awaited.
  using OutputSink = void (*)(void* arg, const char* data, size_t len);

  ChildProcess() = default;
  ChildProcess(ChildProcess&& o) noexcept;
  ChildProcess& operator=(ChildProcess&& o) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { end(); }

  enum class Start { kStarted, kNoPipe, kNoFork };

  // Forks a child whose output pipe (close-on-exec ends) is handed to BODY
  // as its write end; BODY runs in the child and must not return.  Should
  // it throw, the child ends with exit code ON_THROW instead of unwinding
  // into its copy of the caller.  FORK_FN stands in for fork() in tests.
  // errno tells why when no pipe could be made or the fork failed.
  template <class Body>
  Start start(Body&& body, int on_throw, pid_t (*fork_fn)() = fork) {
    end();
    if (!open_pipe()) return Start::kNoPipe;
    pid_t pid = fork_fn();
    if (pid < 0) {
      close_pipe();
      return Start::kNoFork;
    }
    if (pid == 0) util::child_guard(on_throw, [&] { body(write_end_.get()); });
    pid_ = pid;
    write_end_.reset();
    return Start::kStarted;
  }

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }
  int output() const { return read_end_.get(); }

  // Reads output into BUF until the child closes its end or CAP bytes are
  // in; the count read, or -1 with errno (what was read is in BUF).
  ssize_t read_output(char* buf, size_t cap);

  // Closes the caller's end: a child with more to say ends on the closed
  // pipe instead of blocking until its alarm.
  void close_output() { read_end_.reset(); }

  // Reaps the child, retrying on EINTR; false, with errno, when waitpid
  // failed (the child is given up either way).
  bool wait(int* status);

  // Waits for the child to end, passing what it writes to SINK meanwhile,
  // and kills it after TIMEOUT seconds (0: no limit).  The time-out is a
  // SIGALRM of ITIMER_REAL: while it is armed the thread's signal mask lets
  // SIGALRM through; afterwards the mask, the SIGALRM action and a timer the
  // caller had armed (less the time spent here) are the caller's again.
  // The child is not reaped, so that the alarm can never signal a reused
  // pid: wait() does that.
  void await(unsigned int timeout, OutputSink sink, void* arg);

  // Passes what output is there now to SINK, without waiting for more
  // (after await(), whose pipe is non-blocking).
  void drain_output(OutputSink sink, void* arg);

  // Pid of the child being timed by await(), -1 when none.  For tests.
  static pid_t timed_pid();

 private:
  bool open_pipe();
  void close_pipe();
  void end();

  pid_t pid_ = -1;
  os::UniqueFd read_end_;
  os::UniqueFd write_end_;
};

// Runs PROGRAM as a grandchild of the caller (double fork): the caller
// reaps the intermediate child at once and nothing is left to reap.
// KEEP_OUTPUT keeps the caller's standard output and error for the program
// (standard input is /dev/null; other descriptors are closed).  When exec
// fails, ON_EXEC_FAILURE(errno) runs in the grandchild before it ends.
// A LIMIT of seconds (0: none) ends the program by SIGALRM.
// False when the first fork failed.
bool spawn_detached(const std::string& program, const ArgVector& args, bool keep_output,
                    void (*on_exec_failure)(int err), unsigned limit = 0);

}  // namespace zel::remote

#endif  // ZEL_REMOTE_CHILD_H
