// The remote-shell transport against real rsh peers (tests/support/rsh_testbed.h)
// and against small in-process fakes for the exchanges a real server never
// produces.
#include <zel/os_rsh.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "os/rsh.h"
#include "remote/sysctl_answer.h"
#include "support/files.h"
#include "support/rsh_testbed.h"
#include "support/scoped_env.h"

// Runs commands on remote peers through the zel_rcmd calls and checks the output, error text, exit
// status and errno that come back. Remote() does the usual sequence: connect, drain both channels
// into a Streams, close, and hand the outcome back as a Result; tests that need another entry
// point or order make the calls themselves. Real peers come from the RshTransportTest fixture,
// while FakeServer plays one scripted connection on loopback. Whatever would disturb the test
// process, such as closing descriptors, dropping root or dying of a signal, happens in a forked
// child, which the parent judges by wait status or by a report through a pipe.
extern "C" int rsh_from_c(const char* host);

namespace {

using zel::test::RshPeerConfig;
using zel::test::ScopedEnv;

// Registered during static initialization, so before the tests run. googletest owns the
// environment and deletes it; the variable only gives the registration a place to happen.
[[maybe_unused]] auto* const g_resources =
    ::testing::AddGlobalTestEnvironment(new zel::test::ResourceCheck);

// The same path is used on this host and inside remote commands, yet it names different files on
// each peer; PeersOwnTheirFilesAndSettings depends on that.
const std::string kRoot = std::string(ZEL_TEST_BINARY_DIR) + "/remote-peer-root";

// The defaults mark what did not happen: fd stays -1 without a connection, and status stays -1
// when none was asked for or reported. Remote() has closed both descriptors by the time it
// returns, so afterwards they only serve to be compared with -1.
struct Result {
  int fd = -1;
  int fd2 = -1;
  int err = 0;
  std::string host;
  std::string out, errtext;
  int status = -1;
  int collected = 0;
};

int append(void* arg, const char* data, size_t len) {
  static_cast<std::string*>(arg)->append(data, len);
  return 0;
}

// The collector hands one argument to both sinks, so both texts live in one struct and each sink
// picks its own member.
struct Streams {
  std::string out, err;
};
// Appends by length, not as a C string: output arrives in pieces and may hold zero bytes, as the
// /dev/zero commands produce.
int to_out(void* arg, const char* data, size_t len) {
  static_cast<Streams*>(arg)->out.append(data, len);
  return 0;
}
int to_err(void* arg, const char* data, size_t len) {
  static_cast<Streams*>(arg)->err.append(data, len);
  return 0;
}

// One remote command through the transport: connection, collection, close.
Result Remote(const char* host, const char* cmd, unsigned flags = ZEL_RCMD_STATUS,
              bool with_fd2 = true, int af = ZEL_AF_TNP) {
  Result r;
  char* h = const_cast<char*>(host);
  // Already in network byte order, so it is passed on without htons.
  int port = zel_getservbyname_port("shell", "rdp");
  r.fd = zel_rcmd_ex(&h, static_cast<unsigned short>(port), "root", "root", cmd,
                     with_fd2 ? &r.fd2 : nullptr, af, 1, flags);
  // Saved before another library call can change errno. It means something only when fd is
  // negative.
  r.err = errno;
  if (r.fd < 0) return r;
  r.host = h;
  // Both descriptors must be close-on-exec, or a program started by the caller would inherit them
  // and hold the connection open.
  EXPECT_TRUE(fcntl(r.fd, F_GETFD) & FD_CLOEXEC);
  if (r.fd2 >= 0) {
    EXPECT_TRUE(fcntl(r.fd2, F_GETFD) & FD_CLOEXEC);
  }
  Streams s;
  // Without ZEL_RCMD_STATUS the command sends no status report, so the collector gets a null
  // pointer and status keeps its -1.
  r.collected = zel_rcmd_collect(r.fd, r.fd2, to_out, to_err, &s,
                                 (flags & ZEL_RCMD_STATUS) ? &r.status : nullptr);
  r.out = s.out;
  r.errtext = s.err;
  close(r.fd);
  if (r.fd2 >= 0) close(r.fd2);
  return r;
}

class RshTransportTest : public zel::test::RshTestbedTest {
 protected:
  std::vector<RshPeerConfig> Peers() const override {
    RshPeerConfig re0;
    re0.hostname = "re0";
    re0.zel_root = kRoot;
    re0.sysctl_text = "hw.re.slotid = 0\n";
    // A copy, so re1 shares zel_root with re0 and differs only in what is set below. Equal paths
    // with different answers are what shows the two are separate.
    RshPeerConfig re1 = re0;
    re1.hostname = "re1";
    re1.own_netns = true;
    re1.sysctl_text = "hw.re.slotid = 1\nkern.norvo_hostname = re1-peer\n";
    // The apostrophe is deliberate: the value has to survive shell quoting on its way into the
    // peer's environment.
    re1.env = {{"ZEL_PEER_MARK", "it's re1"}};
    re1.path = "/usr/sbin:/usr/bin:/bin";
    RshPeerConfig other;
    other.hostname = "re-other-port";
    // Not the default port, so this peer is reached only while ZEL_RSH_PORT says 5140.
    other.port = 5140;
    return {re0, re1, other};
  }
  std::vector<std::string> SilentPeers() const override { return {"re-hung"}; }
};

TEST_F(RshTransportTest, RoundTripCarriesOutputErrorsAndStatus) {
  struct Case {
    const char* host;
    const char* cmd;
    const char* out;
    const char* err;  // null: not checked
    // The exit code, or 128 plus the signal number when the shell is killed: "kill -9 $$" gives
    // 137. It has to arrive even when the command has closed its own standard error, as the "exec
    // 2>&-" case does.
    int status;
  };
  const Case cases[] = {
      {"re0", "hostname; echo oops >&2", "re0\n", "oops\n", 0},
      {"re1", "hostname; echo oops >&2", "re1\n", "oops\n", 0},
      {"re0", "echo partial >&2; printf x >&2; exit 3", "", "partial\nx", 3},
      {"re1", "exit 3", "", "", 3},
      {"RE1", "true", "", "", 0},
      {"re1", "kill -9 $$", "", "", 128 + 9},
      {"re0", "exec 2>&-; echo gone >&2; exit 8", "", "", 8},
      // Quotes of every kind reach the remote shell unchanged.
      {"re0", "echo 'a  b' \"it's\" \\$HOME", "a  b it's $HOME\n", "", 0},
      // Text that looks like the status report is still the command's.
      {"re1", "echo '__zel_status=9' >&2; exit 4", "", "__zel_status=9\n", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + ": " + c.cmd);
    Result r = Remote(c.host, c.cmd);
    ASSERT_GE(r.fd, 0) << strerror(r.err);
    EXPECT_EQ(r.collected, 0);
    EXPECT_EQ(r.out, c.out);
    if (c.err != nullptr) {
      EXPECT_EQ(r.errtext, c.err);
    }
    EXPECT_EQ(r.status, c.status);
  }
}

TEST_F(RshTransportTest, PlainCallsWithAndWithoutErrorChannel) {
  // zel_rcmd_af / zel_rcmd_rt, both families: the command runs unwrapped.
  for (int af : {ZEL_AF_TNP, AF_INET}) {
    char host[] = "re1";
    char* h = host;
    int fd2 = -1;
    int port = zel_getservbyname_port("shell", "rdp");
    // Each family goes through a different entry point: AF_INET through zel_rcmd_rt, ZEL_AF_TNP
    // through zel_rcmd_af.
    int fd = af == AF_INET ? zel_rcmd_rt(&h, static_cast<unsigned short>(port), "root", "root",
                                         "echo out; echo err >&2", &fd2, af, 1)
                           : zel_rcmd_af(&h, static_cast<unsigned short>(port), "root", "root",
                                         "echo out; echo err >&2", &fd2, af);
    ASSERT_GE(fd, 0) << strerror(errno);
    EXPECT_STREQ(h, "re1");
    Streams s;
    EXPECT_EQ(zel_rcmd_collect(fd, fd2, to_out, to_err, &s, nullptr), 0);
    EXPECT_EQ(s.out, "out\n");
    EXPECT_EQ(s.err, "err\n");
    close(fd);
    close(fd2);
  }
  // No error channel: standard error shares the connection.
  Result r = Remote("re0", "echo out; echo err >&2", 0, false);
  ASSERT_GE(r.fd, 0) << strerror(r.err);
  EXPECT_EQ(r.out, "out\nerr\n");
}

TEST_F(RshTransportTest, PlainCCaller) { EXPECT_EQ(rsh_from_c("re1"), 3); }

TEST_F(RshTransportTest, ReadStatusAfterTheConnection) {
  char host[] = "re1";
  char* h = host;
  int fd2 = -1;
  int fd =
      zel_rcmd_ex(&h, static_cast<unsigned short>(zel_getservbyname_port("shell", "rdp")), "root",
                  "root", "echo hello; echo bad >&2; exit 5", &fd2, ZEL_AF_TNP, 1, ZEL_RCMD_STATUS);
  ASSERT_GE(fd, 0) << strerror(errno);
  std::string out;
  // Drains standard output alone and leaves the error channel for later. That works here because
  // "bad" and the status report are small enough to wait in the socket buffers; a command with
  // much error output would block.
  EXPECT_EQ(zel_rcmd_collect(fd, -1, append, nullptr, &out, nullptr), 0);
  EXPECT_EQ(out, "hello\n");
  char err[3];
  // Capacity going in, text length without the terminator coming out. Three bytes hold "ba" and
  // the terminator, so len becomes 2, and the status is still found behind the text that was cut.
  size_t len = sizeof err;
  int status = -1;
  EXPECT_EQ(zel_rcmd_read_status(fd2, err, &len, &status), 0);
  EXPECT_EQ(status, 5);
  EXPECT_STREQ(err, "ba");  // cut to fit
  EXPECT_EQ(len, 2u);
  close(fd);
  close(fd2);
  // A status needs the error channel.
  errno = 0;
  EXPECT_EQ(zel_rcmd_collect(-1, -1, nullptr, nullptr, nullptr, &status), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(zel_rcmd_read_status(-1, nullptr, nullptr, &status), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(RshTransportTest, BothChannelsDrainTogether) {
  // Far more than the socket buffers on each channel, interleaved: a client
  // that read one channel to its end first would stall the command.
  Result r = Remote("re1",
                    "i=0; while [ $i -lt 8 ]; do head -c 524288 /dev/zero; "
                    "head -c 524288 /dev/zero >&2; i=$((i+1)); done; exit 2");
  ASSERT_GE(r.fd, 0) << strerror(r.err);
  // Eight rounds of 512 KiB make 4 MiB on each channel.
  EXPECT_EQ(r.out.size(), 8u * 524288);
  EXPECT_EQ(r.errtext.size(), 8u * 524288);
  EXPECT_EQ(r.status, 2);
}

TEST_F(RshTransportTest, PeersOwnTheirFilesAndSettings) {
  zel::test::RshPeer& re1 = peer("re1");
  std::string mark = kRoot + "/etc/mark";
  {
    // OnPeer() translates a path as the peer sees it into one this host can open. The plain path
    // must stay absent here, which the access() check below confirms.
    FILE* f = fopen(re1.OnPeer(mark).c_str(), "w");
    ASSERT_NE(f, nullptr) << strerror(errno);
    fputs("only on re1\n", f);
    fclose(f);
  }
  EXPECT_NE(access(mark.c_str(), F_OK), 0) << "the peer's file shows on this host";
  Result r = Remote("re1", ("cat " + mark + "; echo \"$ZEL_PEER_MARK:$PATH\"").c_str());
  EXPECT_EQ(r.out, "only on re1\nit's re1:/usr/sbin:/usr/bin:/bin\n");
  Result r0 = Remote("re0", ("cat " + mark).c_str());
  // cat exits with 1 when it cannot open the file, so this status means the file is missing on
  // re0.
  EXPECT_EQ(r0.status, 1) << "re0 sees re1's file";

  // ZEL_ROOT/sbin/sysctl runs the zel tool on the peer's own store.
  for (const char* host : {"re0", "re1"}) {
    SCOPED_TRACE(host);
    zel::test::RshPeer& p = peer(host);
    EXPECT_NE(access(p.sysctl_file().c_str(), F_OK), 0) << "the store shows on this host";
    Result s = Remote(host, (kRoot + "/sbin/sysctl hw.re.slotid").c_str());
    // host[2] is the digit in "re0" or "re1", which equals the slot number given to that peer.
    EXPECT_EQ(s.out, std::string("hw.re.slotid: ") + (host[2] == '0' ? "0" : "1") + "\n");
    EXPECT_EQ(s.errtext, "");
    EXPECT_EQ(s.status, 0);
  }
}

TEST_F(RshTransportTest, PeerAttributeReaderAnswersWhatTheParserReads) {
  struct Case {
    const char* host;
    const char* name;
    size_t capacity;  // 0: size query
    const char* value;
    // With a buffer, the length of the text: 8 for "re1-peer". For a size query, the room needed
    // with the terminator: 9.
    size_t length;
  };
  const Case cases[] = {
      {"re0", "hw.re.slotid", 16, "0", 1},
      {"re1", "hw.re.slotid", 16, "1", 1},
      {"re1", "kern.norvo_hostname", 16, "re1-peer", 8},
      {"re1", "kern.norvo_hostname", 0, nullptr, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " " + c.name);
    char* h = const_cast<char*>(c.host);
    std::string cmd = kRoot + "/sbin/sysctl " + c.name;
    // No error channel and no status wrapper: the parser reads the tool's answer straight from the
    // connection through read_answer_fd, which gets the descriptor's address as its argument.
    int fd = zel_rcmd_af(&h, static_cast<unsigned short>(zel_getservbyname_port("shell", "rdp")),
                         "root", "root", cmd.c_str(), nullptr, ZEL_AF_TNP);
    ASSERT_GE(fd, 0) << strerror(errno);
    char buf[16];
    zel::remote::AnswerOutcome o = zel::remote::parse_sysctl_answer(
        c.name, c.capacity ? buf : nullptr, c.capacity, zel::remote::read_answer_fd, &fd);
    close(fd);
    EXPECT_EQ(o.result, 0) << zel::remote::sysctl_answer_message("parse", o);
    EXPECT_EQ(o.length, c.length);
    if (c.value != nullptr) {
      EXPECT_STREQ(buf, c.value);
    }
  }
}

TEST_F(RshTransportTest, PortComesFromTheSetting) {
  {
    ScopedEnv port("ZEL_RSH_PORT", "5140");
    Result r = Remote("re-other-port", "echo here");
    ASSERT_GE(r.fd, 0) << strerror(r.err);
    EXPECT_EQ(r.out, "here\n");
  }
  // A null value unsets the variable. The lookup falls back to 514, where this peer does not
  // listen, hence the refused connection.
  ScopedEnv port("ZEL_RSH_PORT", nullptr);
  Result r = Remote("re-other-port", "echo here");
  EXPECT_EQ(r.fd, -1);
  EXPECT_EQ(r.err, ECONNREFUSED);
  EXPECT_EQ(r.fd2, -1);
}

TEST_F(RshTransportTest, FailuresReportErrno) {
  struct Case {
    const char* what;
    const char* host;
    const char* cmd;
    unsigned flags;
    bool with_fd2;
    int af;
    int err;
  };
  const Case cases[] = {
      {"unknown host", "no-such-re.invalid", "true", 0, true, ZEL_AF_TNP, ENOENT},
      {"family", "re0", "true", 0, true, AF_INET6, EAFNOSUPPORT},
      {"status without error channel", "re0", "true", ZEL_RCMD_STATUS, false, AF_INET, EINVAL},
      {"unknown flag", "re0", "true", 0x80, true, AF_INET, EINVAL},
      {"null command", "re0", nullptr, 0, true, AF_INET, EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char* h = const_cast<char*>(c.host);
    // A value the call could not leave by chance: a failure must overwrite it with -1, so that a
    // caller never closes a descriptor it does not own.
    int fd2 = 12345;
    errno = 0;
    int fd = zel_rcmd_ex(&h, htons(514), "root", "root", c.cmd, c.with_fd2 ? &fd2 : nullptr, c.af,
                         0, c.flags);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(errno, c.err);
    if (c.with_fd2) {
      EXPECT_EQ(fd2, -1);
    }
  }
}

// The way a forked worker calls it: every low descriptor closed first, so
// the transport's sockets take descriptors 0, 1 and 2.
TEST_F(RshTransportTest, WorksInAChildWithoutStandardDescriptors) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  pid_t pid = fork();
  if (pid == 0) {
    // Moves the report pipe out of the way first, because the loop below closes descriptors 0 to
    // 62, the pipe's own ends among them.
    int out = dup2(p[1], 63);
    for (int fd = 0; fd < 63; ++fd) close(fd);
    char host[] = "re1";
    char* h = host;
    int fd2 = -1;
    int fd =
        zel_rcmd_ex(&h, static_cast<unsigned short>(zel_getservbyname_port("shell", "rdp")), "root",
                    "root", "echo out; echo err >&2; exit 6", &fd2, ZEL_AF_TNP, 1, ZEL_RCMD_STATUS);
    Streams s;
    int status = -1;
    int r = fd < 0 ? -1 : zel_rcmd_collect(fd, fd2, to_out, to_err, &s, &status);
    std::string report = std::to_string(fd) + "," + std::to_string(fd2) + "," + std::to_string(r) +
                         "," + std::to_string(status) + "," + s.out + s.err;
    (void)!write(out, report.data(), report.size());
    // _exit skips exit handlers and the fixture's teardown, which belong to the parent.
    _exit(0);
  }
  // The parent must drop its own write end, or reading to the end of the pipe would never finish.
  close(p[1]);
  std::string report = zel::test::read_fd(p[0]);
  close(p[0]);
  int status;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // In order: fd 0, fd2 2, collect result 0, status 6, then both texts. Descriptor 0 has to count
  // as a valid connection.
  EXPECT_EQ(report, "0,2,0,6,out\nerr\n");
}

TEST_F(RshTransportTest, ServerTroubleIsAFailure) {
  // rsh-redone answers success before it checks the login, then sends its
  // refusal as output: only the missing status report gives it away.
  char* h = const_cast<char*>("re1");
  int fd2 = -1;
  int fd = zel_rcmd_ex(&h, htons(514), "root", "nobody", "echo hi", &fd2, ZEL_AF_TNP, 1,
                       ZEL_RCMD_STATUS);
  ASSERT_GE(fd, 0) << strerror(errno);
  Streams s;
  int status = -1;
  errno = 0;
  // The refusal text has already gone to the sink when the failure is known, so a caller must
  // check the result before it believes the output.
  EXPECT_EQ(zel_rcmd_collect(fd, fd2, to_out, to_err, &s, &status), -1);
  EXPECT_EQ(errno, EPROTO);
  EXPECT_EQ(status, -1);
  EXPECT_NE(s.out.find("Authentication failure"), std::string::npos) << s.out;
  close(fd);
  close(fd2);

  // The server resets a connection whose command is too long for it: an
  // error result, never SIGPIPE.
  std::string longcmd = "echo " + std::string(5000, 'x');
  Result r = Remote("re1", longcmd.c_str());
  EXPECT_EQ(r.fd, -1);
  // Which of the two errors appears depends on whether the reset is noticed by a read or by a
  // later write.
  EXPECT_TRUE(r.err == ECONNRESET || r.err == EPIPE) << strerror(r.err);
}

TEST(RshPrivilege, UnprivilegedCallerGetsEacces) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  pid_t pid = fork();
  if (pid == 0) {
    // Groups go first: once the user ID is given up, the process may no longer change them. Exit
    // code 2 tells a failed drop from a wrong answer, which is 1.
    if (setresgid(65534, 65534, 65534) < 0 || setresuid(65534, 65534, 65534) < 0) _exit(2);
    char host[] = "127.0.0.1";
    char* h = host;
    int fd2 = 5;
    errno = 0;
    int fd = zel_rcmd_af(&h, htons(514), "root", "root", "true", &fd2, AF_INET);
    _exit(fd == -1 && errno == EACCES && fd2 == -1 ? 0 : 1);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A peer that accepts and never answers: only an alarm ends the call.
TEST_F(RshTransportTest, OnlyTheAlarmEndsACallToASilentPeer) {
  zel::test::SilentPeer* silent = &silent_peer("re-hung");
  // A baseline, because the peer counts connections over its whole life. The difference of 3 at
  // the end shows that each child had connected before its alarm.
  int before = silent->Connections();
  ScopedEnv port("ZEL_RSH_PORT", nullptr);
  for (bool with_fd2 : {false, true, false}) {
    pid_t pid = fork();
    if (pid == 0) {
      // One shot after 200 ms, with no interval. It is set in the child because interval timers do
      // not pass through fork, and SIGALRM keeps its default action, which kills.
      itimerval timer{{0, 0}, {0, 200000}};
      setitimer(ITIMER_REAL, &timer, nullptr);
      char host[] = "re-hung";
      char* h = host;
      int fd2;
      zel_rcmd_af(&h, static_cast<unsigned short>(zel_getservbyname_port("shell", "rdp")), "root",
                  "root", "true", with_fd2 ? &fd2 : nullptr, AF_INET);
      // Reached only if the call returns, which the parent then sees as a normal exit and reports
      // as a failure.
      _exit(0);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) << status;
  }
  EXPECT_EQ(silent->Connections() - before, 3);
}

// Has to be a real handler: SIG_IGN would discard the signal without interrupting anything, and
// the default action would end the process.
void ignore_signal(int) {}

// Starts SIGUSR1 every PERIOD_US microseconds, its handler installed without
// SA_RESTART, so that blocking calls keep failing with EINTR.
void interrupt_often(long period_us) {
  struct sigaction sa {};
  sa.sa_handler = ignore_signal;
  sigaction(SIGUSR1, &sa, nullptr);
  sigevent ev{};
  ev.sigev_notify = SIGEV_SIGNAL;
  ev.sigev_signo = SIGUSR1;
  timer_t timer;
  timer_create(CLOCK_MONOTONIC, &ev, &timer);
  // The interval comes first, then the first expiry; a zero expiry would leave the timer disarmed.
  // The period is turned into nanoseconds, 200 becoming 200000, and must stay below one second to
  // fit tv_nsec.
  itimerspec spec{{0, period_us * 1000}, {0, period_us * 1000}};
  timer_settime(timer, 0, &spec, nullptr);
}

TEST_F(RshTransportTest, InterruptedCallsCarryOn) {
  // A busy exchange under a storm of signals still completes.
  pid_t pid = fork();
  if (pid == 0) {
    // Called after the fork, since POSIX timers are not inherited by a child. The timer is never
    // deleted and ends with the process.
    interrupt_often(200);
    Result r = Remote("re1",
                      "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2; "
                      "sleep 0.05; echo done; exit 4");
    // 300000 zero bytes plus "done\n" make 300005. A byte lost or repeated around an interrupted
    // read would change one of the sizes.
    bool ok = r.fd >= 0 && r.collected == 0 && r.status == 4 && r.out.size() == 300005 &&
              r.errtext.size() == 300000;
    _exit(ok ? 0 : 1);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // Against a silent peer the call keeps waiting until the alarm.
  pid = fork();
  if (pid == 0) {
    itimerval timer{{0, 0}, {0, 300000}};
    setitimer(ITIMER_REAL, &timer, nullptr);
    // A signal each millisecond against a 300 ms alarm: the call must resume its wait hundreds of
    // times and neither return nor give up.
    interrupt_often(1000);
    char host[] = "re-hung";
    char* h = host;
    int fd2;
    zel_rcmd_af(&h, static_cast<unsigned short>(zel_getservbyname_port("shell", "rdp")), "root",
                "root", "true", &fd2, AF_INET);
    _exit(0);
  }
  ASSERT_GT(pid, 0);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) << status;
}

// In-process servers for exchanges that Debian's servers never produce.
class FakeServer {
 public:
  enum Mode { kRefuse, kRefuseBeforeErrorChannel, kHangUp, kErrorChannelFromHighPort, kNotRsh };

  // The socket is listening and its port is known before the thread starts, so a client may
  // connect as soon as the constructor returns.
  explicit FakeServer(Mode mode) : mode_(mode) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    listen(fd_, 4);
    // Binding to port 0 let the kernel choose a free port; this reads it back. It stays in network
    // order, the form zel_rcmd_af takes.
    getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = sa.sin_port;
    thread_ = std::thread([this] { Serve(); });
  }
  // Serve() returns only after one connection has come and gone, so a test must connect once or
  // the join waits forever. The listening socket is closed after the join because the thread uses
  // it.
  ~FakeServer() {
    thread_.join();
    close(fd_);
  }
  unsigned short port() const { return port_; }

 private:
  void Serve() {
    int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    // The first field a client sends is its error port in decimal, ended by a NUL. It is empty
    // when the client wants no error channel.
    std::string port;
    char ch;
    while (read(c, &ch, 1) == 1 && ch != '\0') port += ch;
    int back = -1;
    if (mode_ == kErrorChannelFromHighPort && !port.empty()) {
      // Left unbound, so the kernel gives it an ordinary high source port, which the client has to
      // reject.
      back = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      sa.sin_port = htons(static_cast<uint16_t>(atoi(port.c_str())));
      connect(back, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    }
    // Reads the two user names and the command, each ended by a NUL. Closing with unread data
    // could send a reset, and the client would then see a different error from the orderly close
    // under test.
    if (mode_ == kRefuse || mode_ == kHangUp || mode_ == kNotRsh)  // users and command
      for (int nuls = 0; nuls < 3 && read(c, &ch, 1) == 1;) nuls += ch == '\0';
    if (mode_ == kRefuse || mode_ == kRefuseBeforeErrorChannel) {
      // A nonzero first byte marks a refusal and the line after it is the reason. The client
      // reports that line without the leading byte and the newline.
      static const char kNo[] = "\1Permission denied.\n";
      EXPECT_EQ(write(c, kNo, sizeof kNo - 1), static_cast<ssize_t>(sizeof kNo - 1));
    }
    if (mode_ == kNotRsh) {
      static const char kHttp[] = "HTTP/1.0 400 Bad Request\r\n";
      EXPECT_EQ(write(c, kHttp, sizeof kHttp - 1), static_cast<ssize_t>(sizeof kHttp - 1));
    }
    // Holding the connection open makes sure the client fails over the port of the error channel
    // and not over a hang-up.
    if (mode_ == kErrorChannelFromHighPort)  // until the client gives up
      while (read(c, &ch, 1) > 0) {
      }
    if (back >= 0) close(back);
    close(c);
  }

  Mode mode_;
  int fd_;
  unsigned short port_;
  std::thread thread_;
};

TEST(RshFakeServer, RefusalsAndBrokenExchanges) {
  if (geteuid() != 0) GTEST_SKIP() << "reserved ports need root";
  struct Case {
    const char* what;
    FakeServer::Mode mode;
    bool with_fd2;
    int err;
    const char* message;
  };
  const Case cases[] = {
      {"refusal", FakeServer::kRefuse, false, EACCES, "Permission denied."},
      {"refusal before the error channel", FakeServer::kRefuseBeforeErrorChannel, true, EACCES,
       "Permission denied."},
      {"hang-up before the reply", FakeServer::kHangUp, false, EPROTO,
       "127.0.0.1: connection closed before the reply"},
      {"error channel from an unreserved port", FakeServer::kErrorChannelFromHighPort, true, EPROTO,
       "127.0.0.1: protocol failure in circuit setup"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new server for each case, since one serves a single connection.
    FakeServer server(c.mode);
    char host[] = "127.0.0.1";
    char* h = host;
    int fd2 = 7;
    int fd = zel_rcmd_af(&h, server.port(), "root", "root", "true", c.with_fd2 ? &fd2 : nullptr,
                         AF_INET);
    // Saved at once, before the checks can disturb errno.
    int err = errno;
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(err, c.err);
    EXPECT_STREQ(zel_rcmd_error(), c.message);
    if (c.with_fd2) {
      EXPECT_EQ(fd2, -1);
    }
  }
}

TEST(RshService, PortLookup) {
  struct Case {
    const char* name;
    const char* proto;
    // An empty setting counts as unset and gives 514. Otherwise the whole text must be a number
    // from 1 to 65535: "0", "65536" and "51x" all fail with EINVAL.
    const char* setting;  // ZEL_RSH_PORT, null: unset
    int port;             // host order; -1: fails
    int err;
  };
  const Case cases[] = {
      {"shell", "rdp", nullptr, 514, 0},     {"shell", "tcp", "", 514, 0},
      {"cmd", nullptr, "5140", 5140, 0},     {"shell", "rdp", "65535", 65535, 0},
      {"shell", "rdp", "0", -1, EINVAL},     {"shell", "rdp", "65536", -1, EINVAL},
      {"shell", "rdp", "51x", -1, EINVAL},   {"shell", "udp", nullptr, -1, ENOENT},
      {"login", "rdp", nullptr, -1, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "/" + (c.proto ? c.proto : "null") +
                 " port=" + (c.setting ? c.setting : "unset"));
    ScopedEnv env("ZEL_RSH_PORT", c.setting);
    errno = 0;
    int port = zel_getservbyname_port(c.name, c.proto);
    if (c.port < 0) {
      EXPECT_EQ(port, -1);
      EXPECT_EQ(errno, c.err);
    } else {
      EXPECT_EQ(port, htons(static_cast<uint16_t>(c.port)));
    }
  }
}

TEST(RshHosts, TableLookup) {
  char path[] = "/tmp/zel-rsh-hosts-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const char kTable[] =
      "# internal network\n"
      "128.0.0.1   re0 master  # the first RE\n"
      "::1         re1\n"
      "128.0.0.4\tRe1\tbackup\n"
      "not-an-address re1\n"
      "128.0.0.5   re1\n"
      "\n";
  ASSERT_EQ(write(fd, kTable, sizeof kTable - 1), static_cast<ssize_t>(sizeof kTable - 1));
  close(fd);
  struct Case {
    const char* name;
    std::vector<std::string> addrs;
    const char* canon;
  };
  const Case cases[] = {
      {"re0", {"128.0.0.1"}, "re0"},
      {"MASTER", {"128.0.0.1"}, "re0"},
      {"re1", {"128.0.0.4", "128.0.0.5"}, "Re1"},
      {"backup", {"128.0.0.4"}, "Re1"},
      {"first", {}, ""},
      {"re2", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<in_addr> addrs;
    std::string canon;
    bool found = zel::os::hosts_table_lookup(path, c.name, &addrs, &canon);
    EXPECT_EQ(found, !c.addrs.empty());
    std::vector<std::string> texts;
    // inet_ntoa reuses one static buffer, so each text is copied into a string before the next
    // call.
    for (in_addr a : addrs) texts.push_back(inet_ntoa(a));
    EXPECT_EQ(texts, c.addrs);
    if (found) {
      EXPECT_EQ(canon, c.canon);
    }
  }
  // The table comes first; names it lacks go to the system resolver.
  {
    ScopedEnv table("ZEL_TNP_HOSTS", path);
    std::vector<in_addr> addrs;
    std::string canon;
    ASSERT_EQ(zel::os::resolve_ipv4("backup", &addrs, &canon), 0);
    EXPECT_EQ(canon, "Re1");
    ASSERT_EQ(zel::os::resolve_ipv4("127.0.0.9", &addrs, &canon), 0);
    // The vector still held the address of "backup"; a size of one shows that a lookup replaces
    // old results and does not add to them.
    ASSERT_EQ(addrs.size(), 1u);
    EXPECT_STREQ(inet_ntoa(addrs[0]), "127.0.0.9");
    errno = 0;
    // The .invalid domain is reserved and never resolves, so the failure does not depend on the
    // network.
    EXPECT_EQ(zel::os::resolve_ipv4("first.invalid", &addrs, &canon), -1);
    EXPECT_EQ(errno, ENOENT);
  }
  unlink(path);
}

}  // namespace
