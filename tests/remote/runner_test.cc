// The copy runners: argument vectors on every kind of platform, the
// waiting runner's exit codes, time-out, events and restored signal state,
// and the detached runner.
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <syslog.h>

#include <zel/platform.h>
#include <zel/replicate.h>

#include "fake_root.h"
#include "remote/copy_runner.h"

// C linkage keeps the name unmangled, so the definition has to have C linkage too.
// ReplicateTags.SeenFromC expects it to return 1.
extern "C" int replicate_from_c(void);

namespace zel::replicate_test {
namespace {

using zel::remote::Copy;
using zel::remote::kAfInet;
using zel::remote::kAfTnp;
using Args = std::vector<std::string>;

// One row of the argument table. `expected` holds only the options; the test itself puts "rcp"
// before them and the two paths after.
struct ArgCase {
  const char* platform;  // profile, then an optional model id after ':'
  int af;
  bool recursive, l_flag, private_instance;
  Args expected;  // between the flags and the paths
};

class RunnerTest : public FakeRoot {
 protected:
  // "standalone-dual-re:84" loads the profile standalone-dual-re and then sets hw.product.model to
  // 84 inside double quotes. Without a colon, substr(0, npos) is the whole string and the model is
  // not touched here.
  void UsePlatform(const std::string& platform) {
    size_t colon = platform.find(':');
    zel::test::use_profile(platform.substr(0, colon));
    if (colon != std::string::npos)
      Set("hw.product.model", ("\"" + platform.substr(colon + 1) + "\"").c_str());
  }
};

TEST_F(RunnerTest, ArgumentVectorsFollowFamilyAndPlatform) {
  const ArgCase cases[] = {
      // AF_INET: private instances on the kv-series virtual chassis only
      {"mcvc-router", kAfInet, true, false, true, {"-r", "-JU", "__velmora_private3__"}},
      {"mcvc-router", kAfInet, false, false, false, {"-JU", "__velmora_private1__"}},
      {"mcvc-switch", kAfInet, false, true, true, {"-l", "-Ji"}},
      {"standalone-dual-re", kAfInet, false, false, true, {"-Ji"}},
      // AF_TNP: "-Ji" on the switch virtual chassis, ob-ng, dw-ng and model 169
      {"standalone-dual-re", kAfTnp, false, false, false, {"-T"}},
      {"mcvc-router", kAfTnp, false, false, true, {"-T"}},
      {"mcvc-switch", kAfTnp, true, true, false, {"-l", "-r", "-Ji"}},
      {"standalone-dual-re:84", kAfTnp, false, false, false, {"-Ji"}},
      {"standalone-dual-re:140", kAfTnp, false, false, false, {"-Ji"}},
      {"standalone-dual-re:169", kAfTnp, false, false, false, {"-Ji"}},
      // other families: no transport option
      {"mcvc-router", 0, true, true, true, {"-l", "-r"}},
      {"standalone-dual-re", 10, false, false, false, {}},
  };
  // The first row must give exactly rcp -r -JU __velmora_private3__ /a re1:/a. The vectors are
  // compared element by element, so the order counts as well: -l, then -r, then the transport
  // option.
  for (const ArgCase& c : cases) {
    UsePlatform(c.platform);
    Args want{"rcp"};
    want.insert(want.end(), c.expected.begin(), c.expected.end());
    want.push_back("/a");
    want.push_back("re1:/a");
    EXPECT_EQ(zel::remote::rcp_arguments(
                  Copy{"/a", "re1:/a", c.recursive, c.l_flag, c.af, c.private_instance}),
              want)
        << c.platform << " af " << c.af;
  }
  // The platform rows above are what they claim to be.
  UsePlatform("standalone-dual-re:84");
  EXPECT_TRUE(product_is_obseries_ng());
  UsePlatform("standalone-dual-re:140");
  EXPECT_TRUE(product_is_dwseries_ng());
  UsePlatform("standalone-dual-re:1");
  // Model 1 is the counter-example: it shows that the two predicates depend on the model and do
  // not simply hold for the whole profile.
  EXPECT_FALSE(product_is_obseries_ng() || product_is_dwseries_ng());
}

TEST_F(RunnerTest, WaitingCopySucceedsAndAddsMinusLWithoutTimeout) {
  std::string src = File("a");
  Copy copy{src.c_str(), "re1:/x", false, false, kAfTnp, false};
  // After the copy come the time-out in seconds (0 for none), whether to replace the calling
  // process, and whether to log a failure.
  EXPECT_EQ(zel::remote::run_copy_waiting(copy, 0, false, true), 0);
  EXPECT_EQ(zel::remote::run_copy_waiting(copy, 5, false, true), 0);
  auto calls = Calls("rcp");
  ASSERT_EQ(calls.size(), 2u);
  // Sorting makes the check independent of the order in which the calls are listed. 'T' sorts
  // before 'l' in ASCII, so calls[0] is the run with the 5 s time-out although it was started
  // second.
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls[0], (Args{"-T", src, "re1:/x"}));
  EXPECT_EQ(calls[1], (Args{"-l", "-T", src, "re1:/x"}));
  EXPECT_TRUE(Events().empty());
}

TEST_F(RunnerTest, FailedCopyLogsCommandLineAndOutput) {
  setenv("FAKE_OUTPUT", "re1:/x: No such file or directory\n", 1);
  setenv("FAKE_EXIT", "1", 1);
  Copy copy{"re1:/x", "/tmp/x", false, true, kAfTnp, false};
  // Here -l comes from the copy's own l_flag, since a run with a time-out does not add it.
  EXPECT_EQ(zel::remote::run_copy_waiting(copy, 5, false, true), 1);
  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].priority, LOG_INFO);
  EXPECT_EQ(events[0].tag, "LIBZEL_REPLICATE_RCP_ERROR");
  EXPECT_EQ(events[0].names, "operation,operational-status");
  EXPECT_EQ(events[0].text,
            "LIBZEL_REPLICATE_RCP_ERROR: rcp -l -T re1:/x /tmp/x : "
            "re1:/x: No such file or directory\n");

  // Without the log flag the failure is only the result.
  EXPECT_EQ(zel::remote::run_copy_waiting(copy, 5, false, false), 1);
  // The one event is still that of the first run; the second added none.
  EXPECT_EQ(Events().size(), 1u);
}

TEST_F(RunnerTest, LongOutputAndCommandLineAreCut) {
  setenv("FAKE_OUTPUT", std::string(5000, 'o').c_str(), 1);
  // The copy's exit status is not passed through: 2 still comes back as 1.
  setenv("FAKE_EXIT", "2", 1);
  std::string long_path = "/" + std::string(1500, 'p');
  Copy copy{long_path.c_str(), "re1:/x", false, false, kAfTnp, false};
  EXPECT_EQ(zel::remote::run_copy_waiting(copy, 5, false, true), 1);
  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  std::string prefix = "LIBZEL_REPLICATE_RCP_ERROR: ";
  std::string body = events[0].text.substr(prefix.size());
  // Command line and output are cut separately, each to 1023 characters. The full line has 7 for
  // "rcp -T " plus 1501 for the path. An uncut line ends in a space, which is why other tests
  // expect " : "; here that space is cut off and ": " follows directly.
  EXPECT_EQ(body, ("rcp -T " + long_path).substr(0, 1023) + ": " + std::string(1023, 'o'));
}

TEST_F(RunnerTest, HangingCopyIsKilledAndSignalStateRestored) {
  setenv("FAKE_HANG", "30", 1);
  // The caller's own SIGALRM action, mask and timer must survive.
  struct sigaction mine = {};
  // An ignored and blocked SIGALRM interrupts nothing, so a time-out built on it must replace the
  // action, the mask and the timer for its own use and then put all three back.
  mine.sa_handler = SIG_IGN;
  struct sigaction before;
  sigaction(SIGALRM, &mine, &before);
  sigset_t block, mask_before, mask_after;
  sigemptyset(&block);
  sigaddset(&block, SIGALRM);
  sigprocmask(SIG_BLOCK, &block, &mask_before);
  itimerval caller_timer = {};
  caller_timer.it_value.tv_sec = 100;
  setitimer(ITIMER_REAL, &caller_timer, nullptr);

  Copy copy{"re1:/big", "/tmp/big", false, false, kAfTnp, false};
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(zel::remote::run_copy_waiting(copy, 1, false, true), 1);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The lower bound shows that the 1 s time-out was given its time. The upper one lies far below
  // the 30 of FAKE_HANG, so the copy was ended and not waited out.
  EXPECT_GE(took, 0.9);
  EXPECT_LT(took, 10.0);
  // No child may stay on record once the run is over: its pid could by then belong to another
  // process, and a late kill would hit that one.
  EXPECT_EQ(zel::remote::timed_copy_pid(), -1);

  struct sigaction after;
  // One call does two jobs: it reinstalls the action from before the test and reports in `after`
  // the one the runner left behind. The sigprocmask call below does the same for the mask.
  sigaction(SIGALRM, &before, &after);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
  sigprocmask(SIG_SETMASK, &mask_before, &mask_after);
  EXPECT_TRUE(sigismember(&mask_after, SIGALRM));
  itimerval left;
  getitimer(ITIMER_REAL, &left);
  // With 100 s armed and about one second spent, roughly 99 s should be left. A timer the runner
  // had cleared would read 0, and the lower bound leaves room for a slow machine.
  EXPECT_GT(left.it_value.tv_sec, 90);
  EXPECT_LE(left.it_value.tv_sec, 99);
  // The timer must be disarmed, or SIGALRM would arrive in a later test, where the original action
  // and mask are back in force.
  itimerval off = {};
  setitimer(ITIMER_REAL, &off, nullptr);

  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  // The killed copy wrote nothing, so the text ends right after the separator.
  EXPECT_EQ(events[0].text, "LIBZEL_REPLICATE_RCP_ERROR: rcp -T re1:/big /tmp/big : ");
}

TEST_F(RunnerTest, MissingProgramFailsTheWaitingCopy) {
  fs::remove(root_ / "bin/rcp");
  Copy copy{"/a", "re1:/a", false, false, kAfTnp, false};
  EXPECT_EQ(zel::remote::run_copy_waiting(copy, 5, false, true), 1);
  auto events = Events();
  // The child logs the failed exec before it exits, and the parent logs the failed copy only after
  // waiting for it, so the order of the two events is fixed.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].tag, "LIBZEL_REPLICATE_RCP_EXEC_FAILED");  // from the child
  EXPECT_EQ(events[0].priority, LOG_ERR);
  EXPECT_EQ(events[0].names, "error-message");
  EXPECT_EQ(events[0].text,
            "LIBZEL_REPLICATE_RCP_EXEC_FAILED: rcp failed: No such file or directory");
  EXPECT_EQ(events[1].tag, "LIBZEL_REPLICATE_RCP_ERROR");
}

TEST_F(RunnerTest, ReplaceProcessRunsTheCopyInTheCaller) {
  setenv("FAKE_EXIT", "7", 1);
  // A successful run with the replace flag never returns, so it needs a process of its own;
  // otherwise the test program itself would turn into the copy.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Copy copy{"/a", "re1:/a", false, false, kAfTnp, false};
    zel::remote::run_copy_waiting(copy, 0, true, true);
    _exit(99);  // not reached: the process became the copy
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // The parent sees the copy's own status 7, not the 1 that a waiting run would make of it.
  EXPECT_EQ(WEXITSTATUS(status), 7);
  auto calls = Calls("rcp");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (Args{"-l", "-T", "/a", "re1:/a"}));

  // Without the program the caller ends with a failure status.
  fs::remove(root_ / "bin/rcp");
  pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Copy copy{"/a", "re1:/a", false, false, kAfTnp, false};
    zel::remote::run_copy_waiting(copy, 0, true, true);
    // Status 0 would expose a runner that wrongly returned to its caller, because the check below
    // demands a nonzero one.
    _exit(0);
  }
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
  auto events = Events();
  // Only the exec failure is logged: no runner is left waiting that could add
  // LIBZEL_REPLICATE_RCP_ERROR.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].tag, "LIBZEL_REPLICATE_RCP_EXEC_FAILED");
}

TEST_F(RunnerTest, DetachedCopyLeavesNothingToReap) {
  Copy copy{"/a", "re1:/a", true, false, kAfTnp, true};
  EXPECT_EQ(zel::remote::run_copy_detached(copy), 0);
  auto calls = Calls("rcp", 1);
  ASSERT_EQ(calls.size(), 1u);
  // There is no time-out here either, yet -l is not added as it is for a waiting run.
  EXPECT_EQ(calls[0], (Args{"-r", "-T", "/a", "re1:/a"}));

  fs::remove(root_ / "bin/rcp");
  // The result is 0 even without the program: it tells that the copy was started, not how it
  // ended. The failure shows up only as an event, which may come later.
  EXPECT_EQ(zel::remote::run_copy_detached(copy), 0);
  ASSERT_TRUE(WaitForEvent("LIBZEL_REPLICATE_RCP_EXEC_FAILED"));
  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].names, "error-message");
}

TEST_F(RunnerTest, ChattyFailingCopyDoesNotBlockOnAFullPipe) {
  // Far more than a pipe holds, and no time-out to rescue a stuck wait.
  setenv("FAKE_SPAM", "300000", 1);
  setenv("FAKE_EXIT", "1", 1);
  Copy copy{"re1:/x", "/tmp/x", false, false, kAfTnp, false};
  // A runner that waited for the exit before reading would hang here, with the child stuck in
  // write and the parent stuck in wait.
  EXPECT_EQ(zel::remote::run_copy_waiting(copy, 0, false, true), 1);
  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].text,
            "LIBZEL_REPLICATE_RCP_ERROR: rcp -l -T re1:/x /tmp/x : " + std::string(1023, 'e'));
}

// Fails the way the real fork does, with -1 and errno set.
pid_t failing_fork() {
  errno = EAGAIN;
  return -1;
}

TEST_F(RunnerTest, NoForkOrNoPipe) {
  Copy copy{"/a", "re1:/a", false, false, kAfTnp, false};
  zel::remote::set_fork_for_testing(failing_fork);
  EXPECT_EQ(zel::remote::run_copy_waiting(copy, 5, false, true), 1);
  // The real fork must be back before the first ASSERT, which could leave the test early and pass
  // the failing one on to later tests.
  zel::remote::set_fork_for_testing(nullptr);
  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].priority, LOG_ERR);
  EXPECT_EQ(events[0].tag, "LIBZEL_REPLICATE_RCP_FORK_ERROR");
  EXPECT_EQ(events[0].names, "");
  EXPECT_EQ(events[0].text, "LIBZEL_REPLICATE_RCP_FORK_ERROR: can't fork for RCP");

  // Out of descriptors: no pipe, -1, nothing started.
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  // Only the soft limit drops, so it can be raised again without privilege. Descriptors already
  // open keep working, but no new one can be made.
  tight.rlim_cur = 0;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  int rc = zel::remote::run_copy_waiting(copy, 5, false, true);
  // The limit is restored before the checks, because reading the recorded calls needs a
  // descriptor.
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(rc, -1);
  EXPECT_TRUE(Calls("rcp").empty());
}

TEST(ReplicateTags, SeenFromC) { EXPECT_EQ(replicate_from_c(), 1); }

// Every list ends in a null pointer, and a list that starts with one names no attributes. Lists 1
// and 2 hold the same names, in the same order, that the runner tests see on the RCP_ERROR and
// RCP_EXEC_FAILED events.
TEST(ReplicateTags, ExportedListsMatchTheEvents) {
  EXPECT_EQ(errmsg_norvo_replicate_file_tags[0], errmsg_norvo_replicate_file_tags_0);
  EXPECT_EQ(errmsg_norvo_replicate_file_tags[4], errmsg_norvo_replicate_file_tags_4);
  EXPECT_EQ(errmsg_norvo_replicate_file_tags_0[0], nullptr);
  EXPECT_STREQ(errmsg_norvo_replicate_file_tags[1][0], "operation");
  EXPECT_STREQ(errmsg_norvo_replicate_file_tags[1][1], "operational-status");
  EXPECT_EQ(errmsg_norvo_replicate_file_tags[1][2], nullptr);
  EXPECT_STREQ(errmsg_norvo_replicate_file_tags[2][0], "error-message");
  EXPECT_EQ(errmsg_norvo_replicate_file_tags[2][1], nullptr);
  EXPECT_EQ(errmsg_norvo_replicate_file_tags[3][0], nullptr);
}

}  // namespace
}  // namespace zel::replicate_test
