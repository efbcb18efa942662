/*
 * Starts, times and reaps child processes. spawn_detached forks twice and leaves the program to
 * run by itself, while a ChildProcess holds a pid and the pipe ends for its output. await passes
 * that output to a sink while a ChildAlarm may kill the child at its deadline; it leaves the ended
 * child unreaped, so wait or end must still collect it. The timed pid is one global, so only one
 * child per process can be timed at once.
 */
#include "remote/child.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <optional>
#include <utility>

#include <zel/os.h>

#include "os/fd_io.h"
#include "util/errno_keeper.h"

namespace zel::remote {

ArgVector::ArgVector(std::vector<std::string> words) : words_(std::move(words)) {
  // The pointers refer to the strings in words_, so those must not change afterwards; execv needs
  // the closing null.
  ptrs_.reserve(words_.size() + 1);
  for (std::string& w : words_) ptrs_.push_back(w.data());
  ptrs_.push_back(nullptr);
}

std::string platform_path(const char* path) {
  char buf[PATH_MAX];
  return zel_os_path(path, buf, sizeof buf) != nullptr ? std::string(buf) : std::string();
}

namespace {

void close_from(unsigned int first, unsigned int last) {
  if (first > last) return;
#ifdef SYS_close_range
  if (syscall(SYS_close_range, first, last, 0) == 0) return;
#endif
  long max = sysconf(_SC_OPEN_MAX);
  if (max < 0 || max > 65536) max = 65536;
  for (long fd = first; fd < max && static_cast<unsigned long>(fd) <= last; ++fd)
    close(static_cast<int>(fd));
}

}  // namespace

int reset_descriptors(int keep, bool keep_output_streams) {
  // Descriptors 0 to 2 are closed or refilled below, so KEEP is first moved to 3 or above, and
  // callers must use the returned number. With 5 kept, 3 to 4 and everything from 6 are closed.
  if (keep >= 0 && keep <= 2) keep = fcntl(keep, F_DUPFD, 3);
  close(0);
  if (!keep_output_streams) {
    close(1);
    close(2);
  }
  if (keep >= 3) {
    close_from(3, static_cast<unsigned int>(keep) - 1);
    close_from(static_cast<unsigned int>(keep) + 1, ~0U);
  } else {
    close_from(3, ~0U);
  }
  // Standard streams left closed would be taken by the program's first
  // opened files, and its diagnostics would land in them.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    int n = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (n >= 0 && n != fd) {
      dup2(n, fd);
      close(n);
    }
  }
  return keep;
}

// An ignored signal and the signal mask survive exec, so without this the program would start with
// the SIGCHLD setting made in spawn_detached.
void reset_signals() {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGCHLD, SIG_DFL);
  signal(SIGALRM, SIG_DFL);
}

bool reap(pid_t pid, int* status) {
  int st = 0;
  while (waitpid(pid, &st, 0) < 0) {
    if (errno != EINTR) return false;
  }
  if (status != nullptr) *status = st;
  return true;
}

// The middle process exits at once and is reaped here, so the program never becomes a zombie of
// the caller. True tells only that the first fork worked; on_exec_failure runs in the grandchild,
// out of the caller's memory.
bool spawn_detached(const std::string& program, const ArgVector& args, bool keep_output,
                    void (*on_exec_failure)(int err), unsigned limit) {
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    signal(SIGCHLD, SIG_IGN);
    pid_t grandchild = fork();
    if (grandchild != 0) _exit(0);
    reset_descriptors(-1, keep_output);
    reset_signals();
    if (limit > 0) alarm(limit);  // kept across exec; SIGALRM's default ends it
    execv(program.c_str(), args.argv());
    int err = errno;
    if (on_exec_failure != nullptr) on_exec_failure(err);
    _exit(1);
  }
  util::ErrnoKeeper keep;
  reap(pid, nullptr);
  return true;
}

// ---- ChildProcess -----------------------------------------------------------

namespace {

// The child await() is timing: what the alarm kills.  One at a time per
// process, as there is one real-time interval timer.
volatile sig_atomic_t g_timed_pid = -1;

extern "C" void on_child_alarm(int) {
  util::ErrnoKeeper keep;
  pid_t pid = g_timed_pid;
  if (pid != -1) kill(pid, SIGKILL);
  g_timed_pid = -1;
}

// SIGALRM armed to kill PID after SECONDS, for the life of the object: the
// thread's signal mask, the SIGALRM action and the interval timer are the
// caller's again afterwards (a timer the caller had armed keeps running
// with what was left of it).
class ChildAlarm {
 public:
  ChildAlarm(pid_t pid, unsigned int seconds) {
    sigset_t alarm_only;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    pthread_sigmask(SIG_UNBLOCK, &alarm_only, &old_mask_);
    struct sigaction action = {};
    action.sa_handler = on_child_alarm;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, &old_action_);
    // Set before the timer starts: an alarm finding -1 here would kill nothing, and the timer
    // fires only once.
    g_timed_pid = pid;
    clock_gettime(CLOCK_MONOTONIC, &start_);
    struct itimerval timer = {};
    timer.it_value.tv_sec = seconds;
    setitimer(ITIMER_REAL, &timer, &old_timer_);
  }
  ChildAlarm(const ChildAlarm&) = delete;
  ChildAlarm& operator=(const ChildAlarm&) = delete;

  ~ChildAlarm() {
    struct itimerval off = {};
    // The timer stops before the caller's SIGALRM action returns, so the child's deadline does not
    // run the caller's handler.
    setitimer(ITIMER_REAL, &off, nullptr);
    g_timed_pid = -1;
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    sigaction(SIGALRM, &old_action_, nullptr);
    restore_caller_timer();
  }

 private:
  // With 10 s left at the start and 3 s used, the caller's timer is set to 7 s, its interval
  // unchanged. A value of zero would disarm it, hence the floor of 1 microsecond.
  void restore_caller_timer() {
    const timeval& left = old_timer_.it_value;
    if (left.tv_sec == 0 && left.tv_usec == 0) return;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long used_us =
        (now.tv_sec - start_.tv_sec) * 1000000LL + (now.tv_nsec - start_.tv_nsec) / 1000;
    long long left_us = left.tv_sec * 1000000LL + left.tv_usec - used_us;
    if (left_us < 1) left_us = 1;  // overdue: let it fire now
    itimerval timer = old_timer_;
    timer.it_value.tv_sec = left_us / 1000000;
    timer.it_value.tv_usec = left_us % 1000000;
    setitimer(ITIMER_REAL, &timer, nullptr);
  }

  sigset_t old_mask_;
  struct sigaction old_action_;
  itimerval old_timer_ = {};
  timespec start_;
};

// WNOWAIT leaves the ended child to be reaped later, so its pid cannot be reused while the alarm
// may still kill it. With WNOHANG a running child leaves si_pid at 0, which answers false.
bool has_ended(pid_t pid, int flags) {
  for (;;) {
    siginfo_t info = {};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | flags) == 0)
      return info.si_pid == pid;
    if (errno != EINTR) return true;  // nothing left to wait for
  }
}

// Reads what FD holds now into SINK; false once every writer has gone.
bool drain(int fd, ChildProcess::OutputSink sink, void* arg) {
  // Relies on a nonblocking descriptor: EAGAIN then means empty with a writer still there, while
  // end of file and other errors answer false.
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      sink(arg, buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      read_end_(std::move(o.read_end_)),
      write_end_(std::move(o.write_end_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    end();
    pid_ = std::exchange(o.pid_, -1);
    read_end_ = std::move(o.read_end_);
    write_end_ = std::move(o.write_end_);
  }
  return *this;
}

bool ChildProcess::open_pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end_.reset(fds[0]);
  write_end_.reset(fds[1]);
  return true;
}

void ChildProcess::close_pipe() {
  read_end_.reset();
  write_end_.reset();
}

void ChildProcess::end() {
  close_pipe();
  // kill with 0 or -1 would signal many processes at once, so only a real pid goes on.
  if (pid_ <= 0) return;
  util::ErrnoKeeper keep;
  kill(pid_, SIGKILL);
  reap(pid_, nullptr);
  if (g_timed_pid == pid_) g_timed_pid = -1;
  pid_ = -1;
}

// Reads until CAP bytes or end of file, so a smaller count means the writers are gone. An error
// answers -1 even after some bytes arrived.
ssize_t ChildProcess::read_output(char* buf, size_t cap) {
  size_t got = 0;
  while (got < cap) {
    ssize_t n = os::read_retry(read_end_.get(), buf + got, cap - got);
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

bool ChildProcess::wait(int* status) {
  // The pid is given up first, so a later end() does not kill or reap it again.
  pid_t pid = std::exchange(pid_, -1);
  return reap(pid, status);
}

void ChildProcess::await(unsigned int timeout, OutputSink sink, void* arg) {
  int fd = read_end_.get();
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  std::optional<ChildAlarm> alarm;
  if (timeout != 0) alarm.emplace(pid_, timeout);
  constexpr int kPollMs = 50;
  bool writers = true;
  // The 50 ms limit lets the loop notice the child's end even when a descendant holds the pipe
  // open. Output may still be in the pipe then, which drain_output can collect.
  while (writers) {
    pollfd p = {fd, POLLIN, 0};
    int n = poll(&p, 1, kPollMs);
    if (n > 0) {
      writers = drain(fd, sink, arg);
    } else if (n < 0 && errno != EINTR) {
      break;
    }
    if (has_ended(pid_, WNOHANG)) return;
  }
  has_ended(pid_, 0);  // the pipe is closed: just wait (the alarm still ends it)
}

void ChildProcess::drain_output(OutputSink sink, void* arg) { drain(read_end_.get(), sink, arg); }

pid_t ChildProcess::timed_pid() { return g_timed_pid; }

}  // namespace zel::remote
