// Remote commands and remote attribute reads against real remote-shell
// peers: RE0 on loopback and RE1 in its own network namespace, each with
// its own attribute store read by the real `zel sysctl`.
#include <zel/os.h>
#include <zel/replicate.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "support/rsh_testbed.h"
#include "support/scoped_env.h"

namespace {

using zel::test::RshPeerConfig;

// Serves as ZEL_ROOT for this process and for both peers, so a path below it means the same on
// each side.
const std::string kPeerRoot = std::string(ZEL_TEST_BINARY_DIR) + "/remote-ops-root";

using zel::test::ScopedEnv;

class RemoteOpsTest : public zel::test::RshTestbedTest {
 protected:
  std::vector<RshPeerConfig> Peers() const override {
    RshPeerConfig re0;
    re0.hostname = "re0";
    re0.zel_root = kPeerRoot;
    re0.sysctl_text = "hw.re.slotid = 0\n";
    // The copy has to be made before re0 gets its special reader and script below, or re1 would
    // inherit them.
    RshPeerConfig re1 = re0;
    // RE0's reader cuts its first answer for each name short, then answers
    // 17 (its store is not read).
    re0.zel_tool = kPeerRoot + "/bin/flaky-reader";
    // The first request for a name creates the marker seen-NAME and prints "NAME: 1" without a
    // newline; once the marker exists the answer is "NAME: 17" with one. The marker is kept per
    // name, so each new name starts with a short answer again.
    re0.files = {{re0.zel_tool,
                  "#!/bin/sh\n"
                  "seen=\"$ZEL_ROOT/seen-$2\"\n"
                  "if [ -e \"$seen\" ]; then printf '%s: 17\\n' \"$2\"; "
                  "else : > \"$seen\"; printf '%s: 1' \"$2\"; fi\n"}};
    re1.hostname = "re1";
    re1.own_netns = true;
    // The values cover the conversions tested below: a plain number, text, digits followed by
    // letters, a negative number and two numbers in one value.
    re1.sysctl_text =
        "hw.re.slotid = 1\n"
        "hw.test.seventeen = 17\n"
        "hw.test.text = hello\n"
        "hw.test.mixed = 12abc\n"
        "hw.test.negative = -5\n"
        "hw.test.pair = 1 2\n";
    return {re0, re1};
  }

  void SetUp() override {
    RshTestbedTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The peers run "$ZEL_ROOT/sbin/sysctl", each in its own file system.
    root_ = std::make_unique<ScopedEnv>("ZEL_ROOT", kPeerRoot);
    zel_store_load(nullptr);  // this RE: the built-in dual-RE profile
  }
  void TearDown() override {
    // Destroying the ScopedEnv puts ZEL_ROOT back. After a skipped SetUp the pointer is empty and
    // reset() does nothing.
    root_.reset();
    zel_store_reset();
    RshTestbedTest::TearDown();
  }

  std::unique_ptr<ScopedEnv> root_;
};

// Holds one call's results; capacity is the buffer size on the way in and the output length on the
// way out.
struct Outcome {
  int rc;
  int err;
  unsigned capacity;
  std::string out;
};

// The local buffer has 4096 bytes, so capacity must not exceed that when with_buffer is set. With
// keep_status the remote exit status becomes the return value instead of an error.
Outcome execute(const char* host, const char* cmd, unsigned capacity, bool keep_status = false,
            bool with_buffer = true) {
  char buf[4096];
  Outcome r{};
  r.capacity = capacity;
  errno = 0;
  r.rc = mchassis_re_command_execute_status(cmd, with_buffer ? buf : nullptr, &r.capacity, 10,
                                            host, keep_status ? 1 : 0);
  // Saved before the string is filled, since the allocation could change errno.
  r.err = errno;
  if (with_buffer && r.rc >= 0) r.out.assign(buf, r.capacity);
  return r;
}

TEST_F(RemoteOpsTest, OutputMustFitTheBuffer) {
  // Ten bytes of output fail with a capacity of 10 and fit with 11: one byte more than the output
  // is needed. On failure the reported length is 0, not the part that was read.
  Outcome r = execute("re1", "printf 0123456789", 10);
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.err, ENOMEM);
  EXPECT_EQ(r.capacity, 0u);
  r = execute("re1", "printf 0123456789", 11);
  ASSERT_EQ(r.rc, 0) << strerror(r.err);
  EXPECT_EQ(r.out, "0123456789");
  // Output far larger than the buffer does not hang the call.
  r = execute("re0", "head -c 200000 /dev/zero", 100);
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.err, ENOMEM);
}

TEST_F(RemoteOpsTest, ScratchBufferForTheStatusOnly) {
  // A null buffer is allowed: the output is dropped, but its length, 3 for "abc", is still
  // reported.
  Outcome r = execute("re0", "printf abc", 5, false, false);
  ASSERT_EQ(r.rc, 0) << strerror(r.err);
  EXPECT_EQ(r.capacity, 3u);
  r = execute("re0", "head -c 1024 /dev/zero", 5, false, false);
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.err, ENOMEM);
  unsigned zero = 0;
  // A capacity of 0 is refused even when no buffer is given.
  EXPECT_EQ(mchassis_re_command_execute("true", nullptr, &zero, 5, "re0"), -1);
  EXPECT_EQ(errno, EINVAL);
  // A refused call reports no output either.
  char buf[16];
  unsigned capacity = sizeof buf;
  EXPECT_EQ(mchassis_re_command_execute(nullptr, buf, &capacity, 5, "re0"), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(capacity, 0u);
}

TEST_F(RemoteOpsTest, RemoteExitStatus) {
  Outcome r = execute("re1", "echo hi; exit 3", 64);
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.capacity, 0u);
  r = execute("re1", "echo hi; exit 3", 64, true);
  // 768 is 3 * 256, the exit code 3 in the form that wait() reports, so callers need WEXITSTATUS
  // or a shift by 8 to get 3.
  EXPECT_EQ(r.rc, 768);
  EXPECT_EQ(r.out, "hi\n");
  r = execute("re1", "hostname", 64, true);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "re1\n");
  r = execute("no-such-re", "true", 64);
  EXPECT_EQ(r.rc, -1);
}

TEST_F(RemoteOpsTest, TheOtherRe) {
  char buf[64];
  unsigned capacity = sizeof buf;
  // The caller names no host here; the answer "re1" shows which peer was chosen.
  ASSERT_EQ(other_re_command_execute("hostname", buf, &capacity, 10), 0);
  EXPECT_EQ(std::string(buf, capacity), "re1\n");
  // Without the other RE nothing runs and the capacity stays.
  zel_store_set("hw.ore.present", "0");
  // 17 is neither the buffer size nor the length of the earlier answer, so an untouched value can
  // be told from a rewritten one. The return value is 0 although nothing ran.
  capacity = 17;
  EXPECT_EQ(other_re_command_execute("hostname", buf, &capacity, 10), 0);
  EXPECT_EQ(capacity, 17u);
}

TEST_F(RemoteOpsTest, RemoteAttributeReads) {
  char buf[16];
  size_t len = sizeof buf;
  ASSERT_EQ(rhost_sysctlbyname_get("hw.test.seventeen", buf, &len, "re1"), 0) << strerror(errno);
  // The length leaves out the terminating zero, which is written nonetheless.
  EXPECT_EQ(len, 2u);
  EXPECT_STREQ(buf, "17");
  // "17" needs three bytes with its terminator, so 2 is too small; the failed call leaves len as
  // it was.
  len = 2;
  EXPECT_EQ(rhost_sysctlbyname_get("hw.test.seventeen", buf, &len, "re1"), -1);
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_EQ(len, 2u);
  // A null buffer asks for the size needed, and that answer counts the terminator: 3 here, where
  // the read itself reported 2.
  len = 0;
  ASSERT_EQ(rhost_sysctlbyname_get("hw.test.seventeen", nullptr, &len, "re1"), 0);
  EXPECT_EQ(len, 3u);
  len = sizeof buf;
  ASSERT_EQ(other_re_sysctlbyname_get("hw.test.text", buf, &len), 0);
  EXPECT_STREQ(buf, "hello");
  len = sizeof buf;
  EXPECT_EQ(rhost_sysctlbyname_get("hw.test.absent", buf, &len, "re1"), -1);
  EXPECT_EQ(errno, ENOENT);
  len = sizeof buf;
  // EINVAL instead of the ENOENT above shows that the name is refused rather than looked up.
  EXPECT_EQ(rhost_sysctlbyname_get("hw.test;reboot", buf, &len, "re1"), -1);
  EXPECT_EQ(errno, EINVAL);

  int32_t v = 0;
  EXPECT_EQ(rhost_sysctlbyname_int32_t_get("hw.test.mixed", &v, "re1"), -1);
  EXPECT_EQ(errno, EINVAL);
  // The leading digits are stored even though the call fails, so a caller must check the result
  // before using the value.
  EXPECT_EQ(v, 12);
  EXPECT_EQ(rhost_sysctlbyname_int32_t_get("hw.test.negative", &v, "re1"), 0);
  EXPECT_EQ(v, -5);
  EXPECT_EQ(other_re_sysctlbyname_byiri_int32_t_get("hw.re.slotid", &v, 1), 0);
  EXPECT_EQ(v, 1);
  uint64_t wide = 0;
  EXPECT_EQ(rhost_sysctlbyname_uint64_get("hw.test.pair", &wide, "re1"), 0);
  // The first number becomes the upper 32 bits and the second the lower: "1 2" gives 4294967298.
  EXPECT_EQ(wide, (uint64_t{1} << 32) + 2);

  // The older reader goes by the presence bitmap first.
  len = sizeof buf;
  EXPECT_EQ(mchassis_re_sysctlbyname_get("hw.re.slotid", buf, &len, 0x10000, "re1"), 0);
  EXPECT_STREQ(buf, "1");
  len = sizeof buf;
  // With this mask the call returns 0 and no data, so callers have to look at the length as well
  // as the result.
  EXPECT_EQ(mchassis_re_sysctlbyname_get("hw.re.slotid", buf, &len, 0x4, "re1"), 0);
  EXPECT_EQ(len, 0u);

  zel_store_set("hw.ore.alive", "0");
  len = sizeof buf;
  // An absent RE is no error either: result 0, length 0 and an empty string.
  EXPECT_EQ(other_re_sysctlbyname_get("hw.test.text", buf, &len), 0);
  EXPECT_EQ(len, 0u);
  EXPECT_STREQ(buf, "");
  // A buffer of no capacity is not written.
  buf[0] = 'x';
  len = 0;
  EXPECT_EQ(other_re_sysctlbyname_get("hw.test.text", buf, &len), 0);
  EXPECT_EQ(buf[0], 'x');
}

TEST_F(RemoteOpsTest, RetriesKeepTheCallersCapacity) {
  // One retry, hence two attempts: the first gets the short answer and the second the full one. If
  // the length of the first answer were used as the capacity of the second, "17" would no longer
  // fit.
  int old_retries = rhost_sysctl_retry_count_set(1);
  char buf[16];
  size_t len = sizeof buf;
  EXPECT_EQ(rhost_sysctlbyname_get("hw.test.flaky", buf, &len, "re0"), 0) << strerror(errno);
  EXPECT_EQ(len, 2u);
  EXPECT_STREQ(buf, "17");
  rhost_sysctl_retry_count_set(old_retries);
}

// A peer that accepts and never answers: each attempt ends by the alarm.
TEST(RemoteSilentPeer, AttemptsEndByTheAlarm) {
  if (geteuid() != 0) GTEST_SKIP() << "reserved ports need root";
  zel::test::SilentPeer silent;
  std::string error;
  ASSERT_TRUE(silent.Start(&error)) << error;
  // Sends the remote-shell client to the silent peer's port until the end of this test.
  ScopedEnv port("ZEL_RSH_PORT", std::to_string(silent.port()));
  openlog("remote_ops_test", LOG_PERROR, LOG_USER);
  int old_timeout = rhost_sysctl_timeout_set(1);
  int old_retries = rhost_sysctl_retry_count_set(2);

  ::testing::internal::CaptureStderr();
  auto start = std::chrono::steady_clock::now();
  char buf[16];
  size_t len = sizeof buf;
  EXPECT_EQ(rhost_sysctlbyname_get("hw.re.slotid", buf, &len, silent.address()), -1);
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::string log = ::testing::internal::GetCapturedStderr();
  size_t alarms = 0;
  for (size_t at = log.find("child exited by alarm."); at != std::string::npos;
       at = log.find("child exited by alarm.", at + 1))
    ++alarms;
  // Two retries after the first attempt make three attempts, each ended by its one-second alarm.
  EXPECT_EQ(alarms, 3u) << log;
  // Three one-second attempts take about three seconds; the bound is a little lower to allow for
  // timer rounding.
  EXPECT_GE(seconds, 2.5);

  unsigned capacity = 16;
  EXPECT_EQ(mchassis_re_command_execute("true", buf, &capacity, 1, silent.address()), -1);
  EXPECT_EQ(capacity, 0u);

  rhost_sysctl_timeout_set(old_timeout);
  // The setter returns the value in force before the call, so the 2 set above comes back.
  EXPECT_EQ(rhost_sysctl_retry_count_set(-1), 2);  // refused
  rhost_sysctl_retry_count_set(old_retries);
  closelog();
  openlog(nullptr, 0, LOG_USER);  // later messages go to syslog alone again
  // The child of each timed-out attempt must have been waited for as well, not just killed.
  EXPECT_FALSE(zel::test::HasChildren());
}

}  // namespace
