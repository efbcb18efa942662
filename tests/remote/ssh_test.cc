// The remote operations over OpenSSH against a real sshd: re1 in its own
// network and mount namespaces runs both an rsh and an ssh server, with its
// own files and attribute store; re2 (loopback) speaks only rsh.  This
// process is RE0, master, of a dual-RE router.
#include <sys/stat.h>
#include <syslog.h>

#include <zel/os.h>
#include <zel/replicate.h>

#include <algorithm>
#include <functional>

#include "fake_root.h"
#include "remote/ssh.h"
#include "support/files.h"
#include "support/rsh_testbed.h"
#include "support/sshd_testbed.h"

namespace zel::replicate_test {
namespace {

using zel::test::read_file;
using zel::test::RshPeerConfig;

// Registration happens during static initialisation, before any test runs. GoogleTest owns the
// environment and deletes it, so nothing here may do so.
[[maybe_unused]] auto* const g_resources =
    ::testing::AddGlobalTestEnvironment(new zel::test::ResourceCheck);

// The pid keeps concurrent runs of this program apart. The string is built once, on first use, so
// all later calls give the same path.
const std::string& Dir() {
  static const std::string dir = "/tmp/zel-ssh-e2e-" + std::to_string(getpid());
  return dir;
}
std::string Root() { return Dir() + "/root"; }
std::string D(const std::string& name) { return Dir() + "/" + name; }

// Looks every 10 ms, so the default allows 1000 tries. The last call after the loop catches a
// condition that came true during the final sleep. Time spent inside `cond` is not counted, so the
// real wait can be longer than `ms`.
bool WaitFor(const std::function<bool()>& cond, int ms = 10000) {
  for (int i = 0; i < ms / 10; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

// Processes of this process's ssh transport: masters and clients.
std::vector<std::string> SshProcesses() {
  // With no control directory there can be no such processes, and an empty search string is never
  // passed on.
  std::string dir = zel::remote::ssh_control_dir();
  return dir.empty() ? std::vector<std::string>{} : zel::test::ProcessesMentioning(dir);
}

// An OpenSSH master retitles itself to its socket path followed by "[mux]". That mark tells it
// from the clients, which mention the same directory.
size_t Masters() {
  auto all = SshProcesses();
  return static_cast<size_t>(std::count_if(all.begin(), all.end(), [](const std::string& p) {
    return p.find("[mux]") != std::string::npos;
  }));
}

// Children of this process other than EXPECTED (the servers).
std::vector<pid_t> StrayChildren(const std::vector<pid_t>& expected) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    // atoi gives 0 for entries such as "self" or "meminfo", which are not processes and are
    // skipped.
    pid_t pid = atoi(e.path().filename().c_str());
    if (pid <= 0) continue;
    std::string stat = read_file(e.path().string() + "/stat");
    // The name in parentheses may itself hold spaces and parentheses, so the fields are counted
    // from the last ')'. For "12 (a) b) S 7" the rest is "S 7": the state, then the parent's pid.
    size_t close = stat.rfind(')');
    // A process may end between the listing and the read; without a usable stat line it is passed
    // over.
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    // A zombie still has its stat entry and its parent, so a child that ended but was never reaped
    // is reported as well.
    if (ppid == getpid() && std::find(expected.begin(), expected.end(), pid) == expected.end())
      out.push_back(pid);
  }
  return out;
}

// Syslog's copy on standard error while BODY runs.
std::string Logged(const std::function<void()>& body) {
  // LOG_PERROR makes syslog write each message to standard error too, where the capture picks it
  // up. Both are undone after `body`. GoogleTest allows one such capture at a time, so calls must
  // not be nested.
  openlog("ssh_test", LOG_PERROR, LOG_USER);
  ::testing::internal::CaptureStderr();
  body();
  std::string log = ::testing::internal::GetCapturedStderr();
  closelog();
  openlog(nullptr, 0, LOG_USER);
  return log;
}

// Fixture for the tests that need peers. The ssh server is started once and shared by the suite,
// while the local files, environment and event log are set up afresh for each test. SetUp and
// TearDown together also check that a test leaves no process, socket or descriptor behind.
class SshPeerTest : public zel::test::RshTestbedTest {
 protected:
  std::vector<RshPeerConfig> Peers() const override {
    RshPeerConfig re1;
    re1.hostname = "re1";
    re1.own_netns = true;
    // Having its own copy of Dir() means that one path names different files here and on re1. That
    // is how the tests tell a real transfer from a file that was merely written locally.
    re1.own_dirs = {Dir()};
    re1.zel_root = Root();
    re1.sysctl_text = PeerStore("1");
    re1.files = {
        {D("master.conf"), "on re1\n"}, {D("logs/a1"), "a1 of re1\n"},
        {D("logs/a2"), "a2 of re1\n"},  {D("logs/b1"), "b1 of re1\n"},
        {D("conf/db/x"), "x of re1\n"}, {D("conf/top"), "top of re1\n"},
        {D("old"), "stale\n"},
    };
    RshPeerConfig re2;
    re2.hostname = "re2";
    re2.zel_root = Root() + "2";
    return {re1, re2};
  }

  // Only the readiness value varies. The readiness test replaces the whole file, so the other
  // attributes have to be written again with it.
  static std::string PeerStore(const std::string& ready) {
    return "hw.re.slotid = 1\nhw.re.mastership = 0\nhw.test.seventeen = 17\n"
           "hw.test.negative = -5\nhw.re.ksyncd_error = 0\nhw.re.is_slave_peer_gres_ready = " +
           ready + "\n";
  }

  void SetUp() override {
    RshTestbedTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // checked here. peer_ then stays null, which tells TearDown to leave its own part out.
    if (IsSkipped() || HasFatalFailure()) return;
    // As root (the test bed skipped otherwise) a missing sshd is a failure:
    // make test installs it.
    std::string why = zel::test::SshdSet::Unavailable();
    ASSERT_TRUE(why.empty()) << why;
    if (!sshd()) {
      auto s = std::make_unique<zel::test::SshdSet>();
      std::string error;
      // The set moves into the shared holder only after a good start. If the start fails the
      // holder stays empty, and the next test tries again.
      ASSERT_TRUE(s->Start(testbed(), {"re1"}, &error)) << error;
      sshd() = std::move(s);
    }
    std::error_code ec;
    // Clears what earlier tests left but keeps Dir() itself, which re1 was given as one of its own
    // directories. Errors are ignored here.
    for (const auto& e : fs::directory_iterator(Dir(), ec)) fs::remove_all(e.path(), ec);
    fs::create_directories(D("logs"));
    fs::create_directories(D("conf"));
    fs::create_directories(Root());
    env_.set("ZEL_ROOT", Root());
    env_.set("ZEL_TRANSPORT", "ssh");
    env_.set("ZEL_SSH_KEY", sshd()->client_key());
    env_.set("ZEL_SSH_KNOWN_HOSTS", sshd()->known_hosts());
    zel::test::use_profile("standalone-dual-re");
    event_file() = D("events");
    logging_register_logfunc(log_to_file);
    logging_set_mode(2);
    peer_ = &peer("re1");
    // Must stay last: whatever the set-up itself opened has to be in the snapshot, or TearDown
    // would report it as left open.
    fds_ = zel::test::OpenDescriptors();
  }

  void TearDown() override {
    if (peer_ != nullptr) {
      // The masters outlive the commands that started them, so they must be closed before the
      // checks for processes, sockets and children below.
      zel_ssh_close_masters();
      EXPECT_TRUE(WaitFor([] { return SshProcesses().empty(); }, 3000))
          << "ssh left running: " << ::testing::PrintToString(SshProcesses());
      std::string dir = zel::remote::ssh_control_dir();
      if (!dir.empty()) {
        EXPECT_TRUE(fs::is_empty(dir)) << "master sockets left in " << dir;
      }
      // The ssh servers and the two peers are expected children of this process; any other child
      // was left by the test.
      std::vector<pid_t> servers = sshd()->pids();
      for (const char* name : {"re1", "re2"}) servers.push_back(peer(name).pid());
      EXPECT_EQ(StrayChildren(servers), std::vector<pid_t>{}) << "child left behind";
      EXPECT_EQ(zel::test::OpenDescriptors(), fds_) << "descriptor left open";
      logging_set_mode(1);
      logging_register_logfunc(nullptr);
      zel_store_reset();
      zel::test::reset_caches();
      env_.restore();
    }
    // Runs even when the set-up was skipped or failed, since the base SetUp was called in any
    // case.
    RshTestbedTest::TearDown();
  }

  static void TearDownTestSuite() {
    // The ssh server was started on the test bed, so it has to stop before the test bed is taken
    // down.
    sshd().reset();
    RshTestbedTest::TearDownTestSuite();
    std::error_code ec;
    fs::remove_all(Dir(), ec);
  }

  // Returns a reference so that SetUp can fill the holder and TearDownTestSuite can empty it.
  static std::unique_ptr<zel::test::SshdSet>& sshd() {
    static std::unique_ptr<zel::test::SshdSet> s;
    return s;
  }

  static void Local(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the following copy reads it.
    std::ofstream(D(name)) << text;
  }
  // Reads the peer's file directly through its path and not over ssh, so the check does not depend
  // on the transport under test.
  std::string OnRe1(const std::string& name) const { return read_file(peer_->OnPeer(D(name))); }
  bool Re1Has(const std::string& name) const { return fs::exists(peer_->OnPeer(D(name))); }

  zel::test::RshPeer* peer_ = nullptr;
  std::vector<std::string> fds_;
  zel::test::ScopedEnvs env_;
};

TEST_F(SshPeerTest, CommandsRunOnThePeerWithTheirExitStatus) {
  // With keep_status set, the result is the raw wait status, so exit 3 gives 3 << 8 = 768 and the
  // output is kept. Without it a nonzero exit becomes -1 with EIO and no output. The last two rows
  // show that ten characters need a capacity of 11.
  struct Case {
    const char* command;
    unsigned capacity;
    uint8_t keep_status;
    int result;
    int err;  // checked when the result is -1
    const char* output;
  };
  const Case cases[] = {
      {"hostname", 64, 0, 0, 0, "re1\n"},
      {"printf '%s|' \"a b\" 'c' \"$ZEL_ROOT\"", 256, 0, 0, 0, nullptr},
      {"echo out; exit 3", 64, 1, 3 << 8, 0, "out\n"},
      {"echo out; exit 3", 64, 0, -1, EIO, ""},
      {"printf 0123456789", 10, 0, -1, ENOMEM, ""},
      {"printf 0123456789", 11, 0, 0, 0, "0123456789"},
  };
  for (const Case& c : cases) {
    char buf[256];
    unsigned capacity = c.capacity;
    errno = 0;
    int rc =
        mchassis_re_command_execute_status(c.command, buf, &capacity, 20, "re1", c.keep_status);
    EXPECT_EQ(rc, c.result) << c.command << ": " << strerror(errno);
    if (c.result == -1) {
      EXPECT_EQ(errno, c.err) << c.command;
      EXPECT_EQ(capacity, 0u) << c.command;
    } else {
      // The row without an output has one that depends on the process id. printf repeats its
      // format for each argument, giving "a b|c|" and the root: the quoting survived the trip and
      // the command sees re1's ZEL_ROOT.
      std::string expected = c.output != nullptr ? c.output : "a b|c|" + Root() + "|";
      EXPECT_EQ(std::string(buf, capacity), expected) << c.command;
    }
  }
  // For its status only: the output goes to the scratch buffer.
  unsigned capacity = 5;
  EXPECT_EQ(mchassis_re_command_execute("echo a longer line", nullptr, &capacity, 20, "re1"), 0);
  // "a longer line" and its newline make 14 characters. Without a buffer the capacity of 5 is no
  // limit, and the full length is reported.
  EXPECT_EQ(capacity, 14u);
  // The other RE of this chassis is re1.
  char buf[64];
  capacity = sizeof buf;
  EXPECT_EQ(other_re_command_execute("hostname", buf, &capacity, 20), 0);
  EXPECT_EQ(std::string(buf, capacity), "re1\n");
  // All of them went through one master connection.
  EXPECT_EQ(Masters(), 1u) << ::testing::PrintToString(SshProcesses());
}

TEST_F(SshPeerTest, AttributeReadsAndReadiness) {
  char buf[16];
  size_t len = sizeof buf;
  ASSERT_EQ(rhost_sysctlbyname_get("hw.test.seventeen", buf, &len, "re1"), 0) << strerror(errno);
  // Read into a buffer, "17" has length 2, without the terminator. Asked with a null buffer, the
  // call reports 3, the room needed with it. Since `len` is overwritten, it is set again before
  // each read.
  EXPECT_EQ(len, 2u);
  EXPECT_STREQ(buf, "17");
  len = 0;
  EXPECT_EQ(rhost_sysctlbyname_get("hw.test.seventeen", nullptr, &len, "re1"), 0);
  EXPECT_EQ(len, 3u);
  int32_t v = 0;
  EXPECT_EQ(rhost_sysctlbyname_int32_t_get("hw.test.negative", &v, "re1"), 0);
  EXPECT_EQ(v, -5);
  len = sizeof buf;
  EXPECT_EQ(other_re_sysctlbyname_get("hw.re.slotid", buf, &len), 0);
  EXPECT_STREQ(buf, "1");
  len = sizeof buf;
  EXPECT_EQ(rhost_sysctlbyname_get("hw.test.absent", buf, &len, "re1"), -1);
  // The missing attribute on the peer arrives as ENOENT, so a caller can tell it from a failed
  // command, which gives EIO.
  EXPECT_EQ(errno, ENOENT);

  EXPECT_EQ(other_re_is_gres_ready(), 1);
  // Changing the peer's file between two calls also shows that the first answer is not simply
  // reused.
  std::ofstream(peer_->OnPeer(peer_->sysctl_file())) << PeerStore("0");
  std::string log = Logged([] { EXPECT_EQ(other_re_is_gres_ready(), 0); });
  EXPECT_NE(log.find("other_re_is_slave_peer_gres_ready: slave peer not ready"), std::string::npos)
      << log;
  // Puts back the text from Peers(), for tests that use the same peer later.
  std::ofstream(peer_->OnPeer(peer_->sysctl_file())) << PeerStore("1");
}

TEST_F(SshPeerTest, PushesPullsAndRemovals) {
  // Pushes: waiting, detached, under another name, a binary file.
  Local("state", "pushed by re0\n");
  // Without a second name the file goes to the same path on the other side.
  EXPECT_EQ(rcopy_wait_file(D("state").c_str(), nullptr, 0, 1, 20, 1, 0), 0);
  EXPECT_EQ(OnRe1("state"), "pushed by re0\n");
  Local("state2", "detached\n");
  EXPECT_EQ(replicate_file(D("state2").c_str()), 0);
  // replicate_file returns without waiting for the copy, so its arrival has to be polled for.
  EXPECT_TRUE(WaitFor([&] { return OnRe1("state2") == "detached\n"; }));
  EXPECT_EQ(rcopy_wait_file(D("state").c_str(), D("renamed").c_str(), 0, 1, 20, 1, 0), 0);
  EXPECT_EQ(OnRe1("renamed"), "pushed by re0\n");
  // The new name must appear on re1 alone; a local file would mean that the destination was not
  // taken as a remote path.
  EXPECT_FALSE(fs::exists(D("renamed")));
  std::string blob;
  // The product wraps at 32 bits and its top byte is kept: i = 1 gives 0x9E, i = 2 gives 0x3C. The
  // bytes spread over the whole range, zeros and newlines included, so any text conversion on the
  // way would show.
  for (unsigned i = 0; i < 300000; ++i) blob += static_cast<char>((i * 2654435761u) >> 24);
  Local("blob", blob);
  EXPECT_EQ(rcp_wait_file(D("blob").c_str(), ("re1:" + D("blob")).c_str(), 0, 20, 0, 0), 0);
  EXPECT_EQ(OnRe1("blob"), blob);
  EXPECT_TRUE(logged_events().empty());

  // Pulls on the backup: a file, a pattern, a directory into its parent and
  // a directory's contents into itself.
  zel_store_set("hw.re.mastership", "0");
  EXPECT_EQ(pull_file(D("master.conf").c_str(), 1, 20), 0);
  EXPECT_EQ(read_file(D("master.conf")), "on re1\n");
  EXPECT_EQ(pull_multi_files(D("logs/a*").c_str(), 1, 20), 0);
  EXPECT_EQ(read_file(D("logs/a1")), "a1 of re1\n");
  EXPECT_EQ(read_file(D("logs/a2")), "a2 of re1\n");
  // b1 exists on re1 but does not match a*, so the pattern was applied and not the whole directory
  // copied.
  EXPECT_FALSE(fs::exists(D("logs/b1")));
  EXPECT_EQ(pull_dir(D("conf/db").c_str(), 1, 20), 0);
  EXPECT_EQ(read_file(D("conf/db/x")), "x of re1\n");
  // Without a trailing slash only db itself is fetched; its neighbour on re1 must not come along.
  EXPECT_FALSE(fs::exists(D("conf/top")));
  // The directory is emptied so that everything found after the next pull is known to come from
  // it.
  fs::remove_all(D("conf"));
  fs::create_directories(D("conf"));
  EXPECT_EQ(pull_dir((D("conf") + "/").c_str(), 1, 20), 0);
  EXPECT_EQ(read_file(D("conf/top")), "top of re1\n");
  EXPECT_EQ(read_file(D("conf/db/x")), "x of re1\n");
  // Exactly two entries, db and top. Copying the directory into itself under its own name would
  // have added a third, conf/conf.
  EXPECT_EQ(std::distance(fs::directory_iterator(D("conf")), fs::directory_iterator()), 2);

  // A missing remote file: a failed copy, its event naming the copy program.
  EXPECT_EQ(pull_file(D("nothing").c_str(), 1, 20), 1);
  auto events = logged_events();
  // One event in all, so none of the successful pulls above logged anything.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].tag, "LIBZEL_REPLICATE_RCP_ERROR");
  EXPECT_EQ(events[0].text.rfind("LIBZEL_REPLICATE_RCP_ERROR: scp ", 0), 0u) << events[0].text;
  EXPECT_NE(events[0].text.find("No such file"), std::string::npos) << events[0].text;

  // A removal on the backup, from the master.
  zel_store_set("hw.re.mastership", "1");
  // Checked first, because the disappearance below proves nothing unless the file was there.
  EXPECT_TRUE(Re1Has("old"));
  EXPECT_EQ(remove_backup_re_file(D("old").c_str()), 0);
  EXPECT_TRUE(WaitFor([&] { return !Re1Has("old"); }));
  // The error is the return value itself, not -1 with errno. A ';' would end the command in a
  // remote shell, so such a name is refused.
  EXPECT_EQ(remove_backup_re_file(D("a;b").c_str()), EINVAL);
}

// A peer that cannot prove its host key, or that does not know this host's
// key, runs nothing: neither a command nor a copy.
TEST_F(SshPeerTest, RefusedPeersRunNothing) {
  struct Case {
    const char* what;
    std::string known_hosts;
    std::string key;
    std::string reason;
  };
  const Case cases[] = {
      {"host key not pinned", sshd()->empty_known_hosts(), sshd()->client_key(),
       "host key of 're1' is not pinned: refused (known hosts '" + sshd()->empty_known_hosts() +
           "')"},
      {"host key changed", sshd()->changed_known_hosts(), sshd()->client_key(),
       "host key of 're1' has changed: refused (known hosts '" + sshd()->changed_known_hosts() +
           "')"},
      {"client key not accepted", sshd()->known_hosts(), sshd()->stranger_key(),
       "'re1' does not accept this host's key"},
  };
  Local("pushed", "must not arrive\n");
  // TearDown closes the masters after each test, so none is open here. That matters, as a client
  // that joins a live master goes through no key check of its own.
  for (const Case& c : cases) {
    zel::test::ScopedEnv kh("ZEL_SSH_KNOWN_HOSTS", c.known_hosts);
    zel::test::ScopedEnv key("ZEL_SSH_KEY", c.key);
    // Each row tries all three ways to the peer: a command, an attribute read and a copy. The
    // first two fail with -1, the copy with 1.
    std::string log = Logged([&] {
      char buf[64];
      unsigned capacity = sizeof buf;
      std::string touch = "touch " + D("ran");
      EXPECT_EQ(mchassis_re_command_execute(touch.c_str(), buf, &capacity, 20, "re1"), -1)
          << c.what;
      size_t len = sizeof buf;
      EXPECT_EQ(rhost_sysctlbyname_get("hw.test.seventeen", buf, &len, "re1"), -1) << c.what;
      EXPECT_EQ(rcopy_wait_file(D("pushed").c_str(), nullptr, 0, 1, 20, 1, 0), 1) << c.what;
    });
    // Each log line starts with the operation that failed, so these three searches make sure that
    // each of them gave the reason, not just one.
    EXPECT_NE(
        log.find("mchassis_re_command_execute_status_by_iri:{hostname='re1',transport='ssh'} " +
                 c.reason),
        std::string::npos)
        << c.what << ": " << log;
    EXPECT_NE(
        log.find("rhost_sysctlbyname_get_private:{hostname='re1',transport='ssh'} " + c.reason),
        std::string::npos)
        << c.what << ": " << log;
    EXPECT_NE(log.find("rcp:{hostname='re1',transport='ssh'} " + c.reason), std::string::npos)
        << c.what << ": " << log;
    // A failure result alone could also come from a command that ran and then failed; only the
    // absent files show that nothing ran.
    EXPECT_FALSE(Re1Has("ran")) << c.what;
    EXPECT_FALSE(Re1Has("pushed")) << c.what;
  }
}

// Settings that cannot work, and names that would reach ssh as options, are
// refused before any process starts.
TEST_F(SshPeerTest, UnusableSettingsAndNamesAreRefused) {
  struct Case {
    const char* var;
    const char* value;
    const char* host;
    int err;
    const char* logged;
  };
  // ENOENT stands for a well-formed path with no file behind it, EINVAL for a value that cannot be
  // used at all: a port outside 1 to 65535 or with trailing text, a space, a leading '-', an
  // unknown transport. The last two rows have good settings and a bad host name, for which only
  // errno is checked.
  const Case cases[] = {
      {"ZEL_SSH_KEY", "/nonexistent/key", "re1", ENOENT, "ssh key '/nonexistent/key'"},
      {"ZEL_SSH_KNOWN_HOSTS", "/nonexistent/kh", "re1", ENOENT,
       "ssh known-hosts file '/nonexistent/kh'"},
      {"ZEL_SSH_PORT", "0", "re1", EINVAL, "setting ZEL_SSH_PORT"},
      {"ZEL_SSH_PORT", "70000", "re1", EINVAL, "setting ZEL_SSH_PORT"},
      {"ZEL_SSH_PORT", "22x", "re1", EINVAL, "setting ZEL_SSH_PORT"},
      {"ZEL_SSH_USER", "-oProxyCommand=x", "re1", EINVAL, "setting ZEL_SSH_USER"},
      {"ZEL_SSH_USER", "a b", "re1", EINVAL, "setting ZEL_SSH_USER"},
      {"ZEL_SSH_KEY", "/tmp/a key", "re1", EINVAL, "setting ZEL_SSH_KEY"},
      {"ZEL_TRANSPORT", "telnet", "re1", EINVAL, "ZEL_TRANSPORT='telnet'"},
      {"ZEL_SSH_USER", "root", "-oProxyCommand=touch", EINVAL, nullptr},
      {"ZEL_SSH_USER", "root", "re1 hostname", EINVAL, nullptr},
  };
  for (const Case& c : cases) {
    zel::test::ScopedEnv set(c.var, c.value);
    std::string log = Logged([&] {
      char buf[64];
      unsigned capacity = sizeof buf;
      // Cleared so that a value left by an earlier call cannot pass for the expected one.
      errno = 0;
      EXPECT_EQ(mchassis_re_command_execute("true", buf, &capacity, 20, c.host), -1) << c.value;
      EXPECT_EQ(errno, c.err) << c.value;
      size_t len = sizeof buf;
      errno = 0;
      EXPECT_EQ(rhost_sysctlbyname_get("hw.test.seventeen", buf, &len, c.host), -1) << c.value;
      EXPECT_EQ(errno, c.err) << c.value;
    });
    if (c.logged != nullptr) {
      EXPECT_NE(log.find(c.logged), std::string::npos) << c.value << log;
    }
    EXPECT_TRUE(SshProcesses().empty()) << c.value;
  }
}

// Peers that cannot be reached over ssh fail at once, with the reason.
TEST_F(SshPeerTest, PeersDownOrWithoutSsh) {
  std::string error;
  // Takes re1's address and replaces its last part with 77. The host gets a name on the same
  // network but nobody answers there.
  std::string unused = peer_->address().substr(0, peer_->address().rfind('.')) + ".77";
  ASSERT_TRUE(testbed().AddHost(unused, "re9", &error)) << error;
  struct Case {
    const char* host;
    const char* port;
    unsigned timeout;
    // An unanswered connection ends either with the network's own error or with the time-out,
    // whichever is first, so re9 has two acceptable reasons.
    std::vector<std::string> reasons;  // one of them
  };
  // Port 514 is the rsh port: re2 accepts the connection there but does not answer as an ssh
  // server, unlike port 22, where nothing listens.
  const Case cases[] = {
      {"re2", "22", 20, {"'re2' runs no ssh server (connection refused)"}},
      {"re2", "514", 20, {"'re2' does not speak ssh"}},
      {"re9", "22", 2, {"'re9' is down or unreachable", "'re9' did not answer within 2 s"}},
  };
  for (const Case& c : cases) {
    zel::test::ScopedEnv port("ZEL_SSH_PORT", c.port);
    auto start = std::chrono::steady_clock::now();
    std::string log = Logged([&] {
      char buf[64];
      unsigned capacity = sizeof buf;
      EXPECT_EQ(mchassis_re_command_execute("true", buf, &capacity, c.timeout, c.host), -1)
          << c.host;
    });
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Each row is held to its own time-out plus 3 s for starting and ending the client, so re9
    // must be done within 5 s.
    EXPECT_LT(seconds, c.timeout + 3.0) << c.host;
    bool found = false;
    for (const std::string& r : c.reasons) found = found || log.find(r) != std::string::npos;
    EXPECT_TRUE(found) << c.host << ":" << c.port << ": " << log;
  }
}

TEST_F(SshPeerTest, MastersAreSharedThenClosedWhenIdleOrAsked) {
  char buf[64];
  for (int i = 0; i < 3; ++i) {
    unsigned capacity = sizeof buf;
    ASSERT_EQ(mchassis_re_command_execute("true", buf, &capacity, 20, "re1"), 0);
  }
  EXPECT_EQ(Masters(), 1u) << ::testing::PrintToString(SshProcesses());
  // The result is the number of masters closed. Their processes may need a moment more to go,
  // hence the wait that follows.
  EXPECT_EQ(zel_ssh_close_masters(), 1);
  EXPECT_TRUE(WaitFor([] { return SshProcesses().empty(); }, 3000));

  // An idle master ends by itself.
  zel::test::ScopedEnv persist("ZEL_SSH_PERSIST", "1");
  unsigned capacity = sizeof buf;
  ASSERT_EQ(mchassis_re_command_execute("true", buf, &capacity, 20, "re1"), 0);
  EXPECT_TRUE(WaitFor([] { return SshProcesses().empty(); }, 6000))
      << ::testing::PrintToString(SshProcesses());
  // The idle master removes its socket, while the control directory stays for the next one.
  EXPECT_TRUE(fs::is_empty(zel::remote::ssh_control_dir()));
}

// A program's masters and their directory go when it exits.
TEST_F(SshPeerTest, MastersEndWithTheProcess) {
  // Short: the masters' socket names are made under it.
  char tmpl[] = "/tmp/zst.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string tmp = tmpl;
  zel::test::ScopedEnv dir("TMPDIR", tmp);
  std::string out = D("out");
  // The tool runs as a separate process, because the clean-up under test happens at exit. It
  // inherits TMPDIR from here, so its sockets land in this directory.
  std::string cmd = std::string(ZEL_TOOL_PATH) + " re exec re1 hostname > " + out + " 2>&1";
  EXPECT_EQ(system(cmd.c_str()), 0) << read_file(out);
  EXPECT_EQ(read_file(out), "re1\n");
  EXPECT_TRUE(WaitFor([&] { return zel::test::ProcessesMentioning(tmp).empty(); }, 3000))
      << ::testing::PrintToString(zel::test::ProcessesMentioning(tmp));
  // Nothing at all may remain here, not even the control directory, which a running process keeps.
  EXPECT_TRUE(fs::is_empty(tmp)) << "left in " << tmp;
  std::error_code ec;
  fs::remove_all(tmp, ec);
}

// The client's words, without a peer.
TEST(SshArguments, OptionsAndOperands) {
  zel::remote::SshSettings s;
  s.key = "/k/id";
  s.known_hosts = "/k/known";
  s.user = "root";
  s.port = 2222;
  s.persist = 0;
  auto has = [](const std::vector<std::string>& a, const std::string& w) {
    return std::find(a.begin(), a.end(), w) != a.end();
  };
  auto cmd = zel::remote::ssh_command_arguments(s, "re1", 7, "echo 'a b'");
  // BatchMode stops ssh from prompting, which would hang a program. Strict checking with the
  // global file set to /dev/null leaves the given known-hosts file as the only source of host
  // keys, and HostKeyAlias looks the key up by peer name instead of address.
  for (const char* w : {"BatchMode=yes", "StrictHostKeyChecking=yes", "UserKnownHostsFile=/k/known",
                        "GlobalKnownHostsFile=/dev/null", "IdentityFile=/k/id", "User=root",
                        "Port=2222", "ConnectTimeout=7", "HostKeyAlias=re1", "ControlMaster=no"})
    EXPECT_TRUE(has(cmd, w)) << w;
  ASSERT_GE(cmd.size(), 3u);
  // "--" ends the options, so nothing after it can be read as one. The command stays a single
  // word, quotes included, and is split by the shell on the peer.
  EXPECT_EQ(std::vector<std::string>(cmd.end() - 3, cmd.end()),
            (std::vector<std::string>{"--", "re1", "echo 'a b'"}));

  struct Case {
    const char* source;
    const char* destination;
    bool recursive;
    unsigned timeout;
    std::vector<std::string> tail;
    const char* alias;  // null: none
  };
  // A recursive pull of re1:/d/ asks for re1:/d/. so that the contents and not the directory land
  // in /d/; a push of /d/ is passed as it is. In the last row both sides are remote, and one alias
  // cannot fit two hosts, so none is given.
  const Case cases[] = {
      {"/a", "re1:/a", false, 5, {"--", "/a", "re1:/a"}, "HostKeyAlias=re1"},
      {"re1:/d/", "/d/", true, 5, {"-r", "--", "re1:/d/.", "/d/"}, "HostKeyAlias=re1"},
      {"re1:/d", "/", true, 0, {"-r", "--", "re1:/d", "/"}, "HostKeyAlias=re1"},
      {"re1:/l/a*", "/l", false, 0, {"--", "re1:/l/a*", "/l"}, "HostKeyAlias=re1"},
      {"/d/", "root@re2:/d/", true, 0, {"-r", "--", "/d/", "root@re2:/d/"}, "HostKeyAlias=re2"},
      {"re1:/x", "re2:/x", false, 0, {"--", "re1:/x", "re2:/x"}, nullptr},
  };
  for (const Case& c : cases) {
    auto a = zel::remote::scp_arguments(s, c.source, c.destination, c.recursive, c.timeout);
    ASSERT_GE(a.size(), c.tail.size()) << c.source;
    // Only the end of the vector is compared, which fixes the operands and what stands directly
    // before them; the options further ahead are looked up singly.
    EXPECT_EQ(std::vector<std::string>(a.end() - static_cast<long>(c.tail.size()), a.end()), c.tail)
        << c.source;
    EXPECT_EQ(a[0], "scp");
    // The rows use a time-out of 5 or 0, and with 0 the option must not appear with a 5.
    EXPECT_EQ(has(a, "ConnectTimeout=5"), c.timeout == 5) << c.source;
    if (c.alias != nullptr) {
      EXPECT_TRUE(has(a, c.alias)) << c.source;
    } else {
      EXPECT_TRUE(std::none_of(a.begin(), a.end(), [](const std::string& w) {
        return w.rfind("HostKeyAlias=", 0) == 0;
      })) << c.source;
    }
  }
}

// What ssh said, read as the reason of its failure.
TEST(SshArguments, FailureReasons) {
  struct Case {
    const char* said;
    const char* reason;
  };
  // The first two texts end in the same "Host key verification failed", so the reason has to come
  // from the lines before it. The first uses "\r\n" and the second "\n"; both must be understood.
  // Text that fits no known reason is passed on after the host's name, and empty text gives an
  // empty reason.
  const Case cases[] = {
      {"No ED25519 host key is known for re1 and you have requested strict checking.\r\n"
       "Host key verification failed.\r\n",
       "host key of 're1' is not pinned: refused (known hosts '/k/known')"},
      {"@@@ WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED! @@@\nHost key for re1 has changed and "
       "you have requested strict checking.\nHost key verification failed.\n",
       "host key of 're1' has changed: refused (known hosts '/k/known')"},
      {"root@10.0.0.2: Permission denied (publickey).\n", "'re1' does not accept this host's key"},
      {"ssh: connect to host 10.0.0.2 port 22: Connection refused\n",
       "'re1' runs no ssh server (connection refused)"},
      {"ssh: connect to host 10.0.0.2 port 22: Connection timed out\n",
       "'re1' is down or unreachable"},
      {"ssh: connect to host 10.0.0.2 port 22: No route to host\n", "'re1' is down or unreachable"},
      {"kex_exchange_identification: Connection closed by remote host\n",
       "'re1' does not speak ssh"},
      {"ssh: Could not resolve hostname re1: Name or service not known\n", "'re1' has no address"},
      {"ssh: cannot run ssh: No such file or directory",
       "'re1': ssh: cannot run ssh: No such file or directory"},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zel::remote::ssh_failure_reason(c.said, "re1", "/k/known"), c.reason) << c.said;
}

}  // namespace
}  // namespace zel::replicate_test
