// The child-process owner: no path leaves a zombie or a descriptor.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "remote/child.h"

namespace {

using zel::remote::ChildProcess;

// True when PID is no child of this process any more (reaped).
bool gone(pid_t pid) {
  errno = 0;
  // With WNOHANG, waitpid answers 0 for a running child and the pid for a zombie, which it then
  // reaps itself. Only -1 with ECHILD shows that the owner had already reaped it.
  return waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

bool open_fd(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

// Child body that never returns. pause comes back after a handled signal, hence the loop.
[[noreturn]] void sleep_forever(int) {
  for (;;) pause();
}

TEST(ChildProcessTest, DestructorKillsAndReapsAChildNotWaitedFor) {
  // Kept outside the block, so that both can be checked after the destructor has run.
  pid_t pid;
  int out;
  {
    ChildProcess child;
    ASSERT_EQ(child.start(sleep_forever, 1), ChildProcess::Start::kStarted);
    pid = child.pid();
    out = child.output();
    EXPECT_TRUE(open_fd(out));
  }
  EXPECT_TRUE(gone(pid));
  EXPECT_FALSE(open_fd(out));
}

TEST(ChildProcessTest, MovedOwnerIsTheOnlyOneToReap) {
  ChildProcess first;
  ASSERT_EQ(first.start(sleep_forever, 1), ChildProcess::Start::kStarted);
  pid_t pid = first.pid();
  ChildProcess second(std::move(first));
  // first stays in scope to the end of the test, so it must hold neither pid nor descriptor, or
  // two owners would clean up the same child.
  EXPECT_FALSE(first.running());
  EXPECT_EQ(first.output(), -1);
  { ChildProcess third = std::move(second); }
  EXPECT_TRUE(gone(pid));
}

TEST(ChildProcessTest, ReadsTheWholeOutputThenReapsWithTheExitStatus) {
  ChildProcess child;
  ASSERT_EQ(child.start(
                [](int fd) {
                  static const char kText[] = "first line\nsecond line\n";
                  // Code 2 tells a failed write from the expected 7. _exit skips the exit handlers
                  // and stdio buffers inherited from the test process.
                  if (write(fd, kText, sizeof kText - 1) < 0) _exit(2);
                  _exit(7);
                },
                1),
            ChildProcess::Start::kStarted);
  char buf[64];
  ssize_t n = child.read_output(buf, sizeof buf);
  ASSERT_GE(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "first line\nsecond line\n");
  pid_t pid = child.pid();
  int status = 0;
  ASSERT_TRUE(child.wait(&status));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_FALSE(child.running());
  EXPECT_TRUE(gone(pid));
}

TEST(ChildProcessTest, AwaitEndsAHangingChildAtItsTimeOutAndRestoresTheAlarm) {
  struct sigaction before {};
  sigaction(SIGALRM, nullptr, &before);
  ChildProcess child;
  ASSERT_EQ(child.start(sleep_forever, 1), ChildProcess::Start::kStarted);
  std::string seen;
  child.await(
      1, [](void* arg, const char* d, size_t n) { static_cast<std::string*>(arg)->append(d, n); },
      &seen);
  // The timed pid is shared by the whole class, so it has to be back at -1 once await is over.
  EXPECT_EQ(ChildProcess::timed_pid(), -1);
  int status = 0;
  ASSERT_TRUE(child.wait(&status));
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  struct sigaction after {};
  sigaction(SIGALRM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST(ChildProcessTest, AThrowInTheChildEndsItWithTheGivenCode) {
  ChildProcess child;
  // The second argument of start is the exit code for a body that throws; 42 can't be confused
  // with the 1 used above.
  ASSERT_EQ(child.start([](int) { throw std::bad_alloc(); }, 42), ChildProcess::Start::kStarted);
  int status = 0;
  ASSERT_TRUE(child.wait(&status));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 42);
}

}  // namespace
