#include "remote/copy_runner.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include <zel/hostname.h>
#include <zel/logging.h>
#include <zel/platform.h>
#include <zel/replicate.h>

#include "os/unique_fd.h"
#include "remote/child.h"

namespace zel::remote {
namespace {

constexpr const char* kCopyProgram = "/bin/rcp";
constexpr const char* kPrivateInstance1 = "__velmora_private1__";
constexpr const char* kPrivateInstance3 = "__velmora_private3__";
constexpr int kInternalModel = 169;
constexpr size_t kTextSize = 1024;

volatile sig_atomic_t g_timed_pid = -1;
pid_t (*g_fork)() = fork;

extern "C" void on_copy_alarm(int) {
  int saved = errno;
  pid_t pid = g_timed_pid;
  if (pid != -1) kill(pid, SIGKILL);
  g_timed_pid = -1;
  errno = saved;
}

void log_exec_failed(int err) {
  logging_event(LOG_ERR, "LIBZEL_REPLICATE_RCP_EXEC_FAILED", errmsg_norvo_replicate_file_tags[2],
                "LIBZEL_REPLICATE_RCP_EXEC_FAILED: rcp failed: %s", strerror(err));
}

// In the copy's process: output to WRITE_FD, then the program; never returns.
[[noreturn]] void exec_copy(const std::string& program, const ArgVector& args, int write_fd) {
  write_fd = reset_descriptors(write_fd, false);
  if (write_fd >= 0) {
    dup2(write_fd, STDOUT_FILENO);
    dup2(write_fd, STDERR_FILENO);
    close(write_fd);
  }
  reset_signals();
  execv(program.c_str(), args.argv());
  log_exec_failed(errno);
  _exit(1);
}

// SIGALRM armed to kill PID after SECONDS, for the life of the object: the
// thread's signal mask, the SIGALRM action and the interval timer are the
// caller's again afterwards (a timer the caller had armed keeps running
// with what was left of it).
class CopyAlarm {
 public:
  CopyAlarm(pid_t pid, unsigned int seconds) {
    sigset_t alarm_only;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    pthread_sigmask(SIG_UNBLOCK, &alarm_only, &old_mask_);
    struct sigaction action = {};
    action.sa_handler = on_copy_alarm;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, &old_action_);
    g_timed_pid = pid;
    clock_gettime(CLOCK_MONOTONIC, &start_);
    struct itimerval timer = {};
    timer.it_value.tv_sec = seconds;
    setitimer(ITIMER_REAL, &timer, &old_timer_);
  }
  CopyAlarm(const CopyAlarm&) = delete;
  CopyAlarm& operator=(const CopyAlarm&) = delete;

  ~CopyAlarm() {
    struct itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    g_timed_pid = -1;
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    sigaction(SIGALRM, &old_action_, nullptr);
    restore_caller_timer();
  }

 private:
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

// Keeps the first 1023 bytes the program writes and drops the rest, so a
// program with much to say never blocks on a full pipe.
class OutputKeeper {
 public:
  explicit OutputKeeper(int fd) : fd_(fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  }
  // Reads what is there now; false once every writer has gone.
  bool drain() {
    char buf[4096];
    for (;;) {
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n > 0) {
        size_t room = kTextSize - 1 - text_.size();
        text_.append(buf, std::min(room, static_cast<size_t>(n)));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return n < 0 && errno == EAGAIN;
    }
  }
  const std::string& text() const { return text_; }

 private:
  int fd_;
  std::string text_;
};

bool has_ended(pid_t pid, int flags) {
  for (;;) {
    siginfo_t info = {};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | flags) == 0)
      return info.si_pid == pid;
    if (errno != EINTR) return true;  // nothing left to wait for
  }
}

// Waits until PID has ended, without reaping it so that the alarm can never
// signal a reused pid, and keeps what it writes to FD meanwhile.
void wait_for_copy(pid_t pid, int fd, OutputKeeper* output) {
  constexpr int kPollMs = 50;
  bool writers = true;
  while (writers) {
    pollfd p = {fd, POLLIN, 0};
    int n = poll(&p, 1, kPollMs);
    if (n > 0) {
      writers = output->drain();
    } else if (n < 0 && errno != EINTR) {
      break;
    }
    if (has_ended(pid, WNOHANG)) return;
  }
  has_ended(pid, 0);  // the pipe is closed: just wait (the alarm still ends it)
}

std::string command_line(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) {
    text += w;
    text += ' ';
  }
  if (text.size() > kTextSize - 1) text.resize(kTextSize - 1);
  return text;
}

}  // namespace

bool tnp_takes_internal_option() {
  const product_info_t* rec = product_info_data();
  int model = rec != nullptr ? rec->model_id : 0;
  return nmchassis_is_mc_dw_virtual_chassis() || product_is_obseries_ng() ||
         model == kInternalModel || product_is_dwseries_ng();
}

std::vector<std::string> rcp_arguments(const Copy& copy) {
  std::vector<std::string> args{"rcp"};
  if (copy.l_flag) args.emplace_back("-l");
  if (copy.recursive) args.emplace_back("-r");
  if (copy.af == kAfInet) {
    if (nmchassis_is_mc_kv_virtual_chassis()) {
      args.emplace_back("-JU");
      args.emplace_back(copy.private_instance ? kPrivateInstance3 : kPrivateInstance1);
    } else {
      args.emplace_back("-Ji");
    }
  } else if (copy.af == kAfTnp) {
    args.emplace_back(tnp_takes_internal_option() ? "-Ji" : "-T");
  }
  args.emplace_back(copy.source != nullptr ? copy.source : "");
  args.emplace_back(copy.destination != nullptr ? copy.destination : "");
  return args;
}

int run_copy_detached(const Copy& copy) {
  ArgVector args(rcp_arguments(copy));
  spawn_detached(platform_path(kCopyProgram), args, false, log_exec_failed);
  return 0;
}

int run_copy_waiting(const Copy& copy, unsigned int timeout, bool replace_process,
                     bool log_failure) {
  Copy c = copy;
  c.l_flag = copy.l_flag || timeout == 0;
  ArgVector args(rcp_arguments(c));
  std::string program = platform_path(kCopyProgram);

  int ends[2] = {-1, -1};
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  os::UniqueFd read_end(ends[0]);
  os::UniqueFd write_end(ends[1]);

  if (replace_process) exec_copy(program, args, write_end.release());
  pid_t pid = g_fork();
  if (pid < 0) {
    logging_event(LOG_ERR, "LIBZEL_REPLICATE_RCP_FORK_ERROR", errmsg_norvo_replicate_file_tags[3],
                  "LIBZEL_REPLICATE_RCP_FORK_ERROR: can't fork for RCP");
    return 1;
  }
  if (pid == 0) exec_copy(program, args, write_end.release());
  write_end.reset();
  // Should keeping the output run out of memory, the copy is ended and
  // reaped on the way out: the failed call leaves no child behind.
  struct EndOnUnwind {
    pid_t pid;
    ~EndOnUnwind() {
      if (pid <= 0) return;
      kill(pid, SIGKILL);
      reap(pid, nullptr);
      g_timed_pid = -1;
    }
  } end_on_unwind{pid};

  OutputKeeper output(read_end.get());
  {
    std::optional<CopyAlarm> alarm;
    if (timeout != 0) alarm.emplace(pid, timeout);
    wait_for_copy(pid, read_end.get(), &output);
  }
  int status = 0;
  bool reaped = reap(pid, &status);
  end_on_unwind.pid = -1;
  g_timed_pid = -1;
  if (reaped && WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;

  output.drain();
  if (log_failure) {
    std::string text = command_line(args.words());
    logging_event(LOG_INFO, "LIBZEL_REPLICATE_RCP_ERROR", errmsg_norvo_replicate_file_tags[1],
                  "LIBZEL_REPLICATE_RCP_ERROR: %s: %s", text.c_str(), output.text().c_str());
  }
  return 1;
}

int timed_copy_pid() { return g_timed_pid; }

void set_fork_for_testing(pid_t (*fork_fn)()) { g_fork = fork_fn != nullptr ? fork_fn : fork; }

}  // namespace zel::remote

extern "C" {

const char* errmsg_norvo_replicate_file_tags_0[] = {nullptr};
const char* errmsg_norvo_replicate_file_tags_1[] = {"operation", "operational-status", nullptr};
const char* errmsg_norvo_replicate_file_tags_2[] = {"error-message", nullptr};
const char* errmsg_norvo_replicate_file_tags_3[] = {nullptr};
const char* errmsg_norvo_replicate_file_tags_4[] = {nullptr};
const char** const errmsg_norvo_replicate_file_tags[5] = {
    errmsg_norvo_replicate_file_tags_0, errmsg_norvo_replicate_file_tags_1,
    errmsg_norvo_replicate_file_tags_2, errmsg_norvo_replicate_file_tags_3,
    errmsg_norvo_replicate_file_tags_4};

}  // extern "C"
