#include "remote/child.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zel/os.h>

namespace zel::remote {

ArgVector::ArgVector(std::vector<std::string> words) : words_(std::move(words)) {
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

bool spawn_detached(const std::string& program, const ArgVector& args, bool keep_output,
                    void (*on_exec_failure)(int err)) {
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    signal(SIGCHLD, SIG_IGN);
    pid_t grandchild = fork();
    if (grandchild != 0) _exit(0);
    reset_descriptors(-1, keep_output);
    reset_signals();
    execv(program.c_str(), args.argv());
    int err = errno;
    if (on_exec_failure != nullptr) on_exec_failure(err);
    _exit(1);
  }
  int saved = errno;
  reap(pid, nullptr);
  errno = saved;
  return true;
}

}  // namespace zel::remote
