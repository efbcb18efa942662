// Replication end to end: this process is RE0 (its own store and files),
// re1 a real remote-shell peer in its own network and mount namespaces with
// its own files and store.  Copies go through the shipped rcp and rsh
// stand-ins over netkit rcp/rsh.
#include <sys/stat.h>
#include <syslog.h>

#include <zel/os.h>

#include <zel/replicate.h>

#include "fake_root.h"
#include "support/files.h"
#include "support/rsh_testbed.h"

namespace zel::replicate_test {
namespace {

using zel::test::RshPeerConfig;

// Registering from a namespace-scope initializer puts the check in place before main runs.
// googletest takes ownership of the environment and deletes it, so nothing here may.
[[maybe_unused]] auto* const g_resources =
    ::testing::AddGlobalTestEnvironment(new zel::test::ResourceCheck);

// Shared by both REs at the same path: on re1 it is a file system of its own.
const std::string& Dir() {
  // The pid keeps runs on the same machine apart. The string is built once, so a process forked
  // after the first call still gets its parent's path and not one with its own pid.
  static const std::string dir = "/tmp/zel-repl-e2e-" + std::to_string(getpid());
  return dir;
}
std::string Root() { return Dir() + "/root"; }
std::string D(const std::string& name) { return Dir() + "/" + name; }

using zel::test::read_file;

// Children of this process other than the test bed's peers.
std::vector<pid_t> StrayChildren(const std::vector<pid_t>& peers) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    // atoi gives 0 for entries such as "self" or "meminfo", so the test below leaves just the
    // process directories.
    pid_t pid = atoi(e.path().filename().c_str());
    if (pid <= 0) continue;
    std::string stat = read_file(e.path().string() + "/stat");
    // The command name stands in parentheses and may itself hold spaces or a ')', so the search
    // runs from the end. For "123 (a) b) S 45 1" the text after the last ')' and its space is "S
    // 45 1": state S, parent 45.
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    // A child that has exited but was not waited for keeps its /proc entry and its parent, so
    // zombies are reported as well as running processes.
    if (ppid == getpid() && std::find(peers.begin(), peers.end(), pid) == peers.end())
      out.push_back(pid);
  }
  return out;
}

// Empties this RE's side of Dir().  Dir() itself stays: removing a
// directory that re1 has mounted over would take re1's file system away.
void ClearLocalDir() {
  std::error_code ec;
  fs::create_directories(Dir(), ec);
  // Removal errors land in ec and are dropped; an entry that cannot be removed simply stays.
  for (const auto& e : fs::directory_iterator(Dir())) fs::remove_all(e.path(), ec);
}

// Polls up to 1000 times with 10 ms between tries, so it gives up after about ten seconds plus the
// time cond itself takes. Detached operations need it because their calls return before the work
// on re1 is done.
bool WaitFor(const std::function<bool()>& cond) {
  for (int i = 0; i < 1000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Each test starts with a fresh local directory tree and a log file for events, and ends with a
// check that no child process or descriptor is left. Since Dir() names different file systems on
// the two REs, the same path can hold different content on each, which is how the tests tell a
// real copy from a local file.
class ReplicatePeerTest : public zel::test::RshTestbedTest {
 protected:
  std::vector<RshPeerConfig> Peers() const override {
    RshPeerConfig re1;
    re1.hostname = "re1";
    re1.own_netns = true;
    // Gives re1 its own file system at Dir(). Without it both REs would see the same files and a
    // copy that never happened would look successful.
    re1.own_dirs = {Dir()};
    re1.zel_root = Root();
    re1.sysctl_text = "hw.re.slotid = 1\nhw.re.mastership = 0\nhw.ore.present = 1\n";
    // The script stands in for the lease clean-up program: it appends each argument it gets as one
    // line to "cleaned", which RemovalsAndLeaseCleanUp reads back. The other entries have texts
    // naming re1, so a pulled file cannot be mistaken for one written here.
    re1.files = {
        {Root() + "/usr/sbin/cleanup_lease_entries",
         "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " + D("cleaned") + "\n"},
        {D("master.conf"), "on re1\n"},
        {D("logs/a1"), "a1 of re1\n"},
        {D("logs/a2"), "a2 of re1\n"},
        {D("logs/b1"), "b1 of re1\n"},
        {D("conf/db/x"), "x of re1\n"},
        {D("conf/top"), "top of re1\n"},
        {D("old"), "stale\n"},
    };
    return {re1};
  }

  void SetUp() override {
    RshTestbedTest::SetUp();
    // Leaving here keeps peer_ null, and TearDown takes that as the sign that there is nothing of
    // this class to check or undo.
    if (IsSkipped() || HasFatalFailure()) return;
    // This RE: ZEL_ROOT with the shipped stand-ins, the default profile
    // (RE0, master, re1 present and alive), its own files.
    ClearLocalDir();
    fs::create_directories(Root() + "/bin");
    fs::create_directories(Root() + "/usr/bin");
    fs::create_directories(D("logs"));
    fs::create_directories(D("conf"));
    // create_symlink throws if the link already exists, so the local tree has to be cleared before
    // this point.
    fs::create_symlink(std::string(ZEL_TEST_SOURCE_DIR) + "/tools/standins/rcp",
                       Root() + "/bin/rcp");
    fs::create_symlink(std::string(ZEL_TEST_SOURCE_DIR) + "/tools/standins/rsh",
                       Root() + "/usr/bin/rsh");
    env_.set("ZEL_ROOT", Root());
    zel::test::use_profile("standalone-dual-re");
    event_file() = D("events");
    logging_register_logfunc(log_to_file);
    logging_set_mode(2);
    peer_ = &peer("re1");
    // Taken last, so that whatever the setup itself opened belongs to the baseline that TearDown
    // compares with.
    fds_ = zel::test::OpenDescriptors();
  }

  void TearDown() override {
    if (peer_ != nullptr) {
      // Comparing with an empty list instead of testing for emptiness makes a failure print the
      // pids. The peer is a child of this process too and has to be excluded.
      EXPECT_EQ(StrayChildren({peer_->pid()}), std::vector<pid_t>{}) << "child left behind";
      EXPECT_EQ(zel::test::OpenDescriptors(), fds_) << "descriptor left open";
      logging_set_mode(1);
      logging_register_logfunc(nullptr);
      zel_store_reset();
      zel::test::reset_caches();
      env_.restore();
      ClearLocalDir();
    }
    RshTestbedTest::TearDown();
  }

  static void TearDownTestSuite() {
    RshTestbedTest::TearDownTestSuite();
    std::error_code ec;
    // Dir() itself goes here, once the base class has finished with the suite, because during the
    // tests it is re1's mount point.
    fs::remove_all(Dir(), ec);
  }

  static void Local(const std::string& name, const std::string& text) {
    std::ofstream(D(name)) << text;
  }
  // OnPeer turns the path into one that reaches re1's file from this process; reading D(name)
  // directly would give RE0's file of the same name.
  std::string OnRe1(const std::string& name) const { return read_file(peer_->OnPeer(D(name))); }
  bool Re1Has(const std::string& name) const { return fs::exists(peer_->OnPeer(D(name))); }

  static std::vector<LoggedEvent> Events() { return logged_events(); }

  zel::test::RshPeer* peer_ = nullptr;
  std::vector<std::string> fds_;
  zel::test::ScopedEnvs env_;
};

TEST_F(ReplicatePeerTest, MasterPushesToTheBackup) {
  Local("state", "pushed by re0\n");
  // The return value 0 says nothing about the copy's result yet, so the content on re1 has to be
  // polled for.
  EXPECT_EQ(replicate_file(D("state").c_str()), 0);  // detached
  EXPECT_TRUE(WaitFor([&] { return OnRe1("state") == "pushed by re0\n"; }));

  Local("state2", "waited for\n");
  // This variant returns after the copy has ended, so the next line may check re1 without polling.
  EXPECT_EQ(replicate_rcopy_wait_file_to_peer_re(D("state2").c_str(), 1, 20, 1, 0), 0);
  EXPECT_EQ(OnRe1("state2"), "waited for\n");
  EXPECT_EQ(rcopy_wait_file_af(D("state2").c_str(), D("renamed").c_str(), 0, 1, 20, 1, 0, 2), 0);
  EXPECT_EQ(OnRe1("renamed"), "waited for\n");
  EXPECT_FALSE(fs::exists(D("renamed")));  // only on re1
  // Successful copies, detached or waited for, log no event.
  EXPECT_TRUE(Events().empty());
}

TEST_F(ReplicatePeerTest, BackupPullsFileAndPatternAndDirectory) {
  // Turns this RE into the backup, so that copies run from re1 to here.
  zel_store_set("hw.re.mastership", "0");
  EXPECT_FALSE(fs::exists(D("master.conf")));
  EXPECT_EQ(pull_file(D("master.conf").c_str(), 1, 20), 0);
  EXPECT_EQ(read_file(D("master.conf")), "on re1\n");

  // The local logs directory is empty, so a* can match something on re1 alone; expanding it here
  // would find no files.
  EXPECT_EQ(pull_multi_files(D("logs/a*").c_str(), 1, 20), 0);
  EXPECT_EQ(read_file(D("logs/a1")), "a1 of re1\n");
  EXPECT_EQ(read_file(D("logs/a2")), "a2 of re1\n");
  EXPECT_FALSE(fs::exists(D("logs/b1")));

  EXPECT_EQ(pull_dir(D("conf/db").c_str(), 1, 20), 0);  // into its parent
  EXPECT_EQ(read_file(D("conf/db/x")), "x of re1\n");
  EXPECT_FALSE(fs::exists(D("conf/top")));
  // Starts from an empty directory again, otherwise the db/x left by the pull above would satisfy
  // the check below.
  fs::remove_all(D("conf"));
  fs::create_directories(D("conf"));
  EXPECT_EQ(pull_dir((D("conf") + "/").c_str(), 1, 20), 0);  // its contents, into itself
  EXPECT_EQ(read_file(D("conf/top")), "top of re1\n");
  EXPECT_EQ(read_file(D("conf/db/x")), "x of re1\n");
  // Exactly db and top: a copy that put the directory inside itself would show up as a further
  // entry conf/conf.
  EXPECT_EQ(std::distance(fs::directory_iterator(D("conf")), fs::directory_iterator()), 2);

  // A missing remote file is a failed copy, logged with the program's words.
  EXPECT_EQ(pull_file(D("nothing").c_str(), 1, 20), 1);
  auto events = Events();
  // The successful pulls above must have logged nothing for the count to be one.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].tag, "LIBZEL_REPLICATE_RCP_ERROR");
  // rfind with position 0 can match at the start alone, so this is a prefix test; what follows the
  // colon is the copy program's own wording.
  EXPECT_EQ(events[0].text.rfind("LIBZEL_REPLICATE_RCP_ERROR: rcp -l -T re1:" + D("nothing") + " " +
                                     D("nothing") + " : ",
                                 0),
            0u)
      << events[0].text;
  EXPECT_NE(events[0].text.find("No such file"), std::string::npos) << events[0].text;
}

TEST_F(ReplicatePeerTest, RemovalsAndLeaseCleanUp) {
  EXPECT_TRUE(Re1Has("old"));
  // The removal may still be running when the call returns, hence the polling.
  EXPECT_EQ(remove_backup_re_file(D("old").c_str()), 0);
  EXPECT_TRUE(WaitFor([&] { return !Re1Has("old"); }));

  Local("leases", "lease table of re0\n");
  // The file is copied to re1 under its own name before the call returns, and re1's
  // cleanup_lease_entries then gets that path as its argument. The clean-up may finish later, so
  // its trace is polled for, and the exact match shows one run with one argument.
  EXPECT_EQ(remove_files_from_backup_re(D("leases").c_str()), 0);
  EXPECT_EQ(OnRe1("leases"), "lease table of re0\n");
  EXPECT_TRUE(WaitFor([&] { return OnRe1("cleaned") == D("leases") + "\n"; }));
  // The local lease file stays: the call takes nothing away on this side.
  EXPECT_EQ(read_file(D("leases")), "lease table of re0\n");
}

TEST_F(ReplicatePeerTest, HangingCopyIsKilledByTheTimeout) {
  // Reading a FIFO that nobody writes blocks re1's side of the copy.
  ASSERT_EQ(mkfifo(peer_->OnPeer(D("fifo")).c_str(), 0644), 0);
  zel_store_set("hw.re.mastership", "0");
  auto start = std::chrono::steady_clock::now();
  // The last argument is the limit in seconds, 2 here against 20 in the other tests. A copy killed
  // at the limit returns 1, the same as one that failed by itself.
  EXPECT_EQ(pull_file(D("fifo").c_str(), 1, 2), 1);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The lower bound sits just under the two seconds to show that the limit was waited for; the
  // wide upper one leaves room for a loaded machine.
  EXPECT_GE(took, 1.9);
  EXPECT_LT(took, 15.0);
  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].priority, LOG_INFO);
  EXPECT_EQ(events[0].names, "operation,operational-status");
  // Nothing follows the last colon, because the killed copy had printed no message.
  EXPECT_EQ(events[0].text,
            "LIBZEL_REPLICATE_RCP_ERROR: rcp -l -T re1:" + D("fifo") + " " + D("fifo") + " : ");
}

TEST_F(ReplicatePeerTest, NamesNeverBecomeCommands) {
  Local("safe", "x\n");
  const std::string owned = D("owned");
  // Given to a shell, each of the first three would run touch and create "owned"; the last would
  // split into two words.
  const std::string names[] = {D("a;touch ") + owned, D("$(touch ") + owned + ")",
                               D("`touch ") + owned + "`", D("a b")};
  for (const std::string& n : names) {
    // EINVAL shows that the name is turned down as an argument, where a copy that was tried and
    // failed gives 1.
    EXPECT_EQ(rcp_wait_file(D("safe").c_str(), ("re1:" + n).c_str(), 0, 20, 0, 0), EINVAL) << n;
    EXPECT_EQ(rcopy_wait_file(D("safe").c_str(), n.c_str(), 0, 1, 20, 0, 0), EINVAL) << n;
    EXPECT_EQ(remove_backup_re_file(n.c_str()), EINVAL) << n;
  }
  // Absence cannot be polled for, so a command wrongly started in the background gets a little
  // time to leave its file.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(Re1Has("owned"));
  EXPECT_FALSE(fs::exists(owned));
}

TEST_F(ReplicatePeerTest, DetachedCopyWithoutTheCopyProgram) {
  fs::remove(Root() + "/bin/rcp");
  Local("unsent", "never sent\n");
  // Still 0, since the detached copy fails after the call has returned its result; the log event
  // is the caller's sole sign of it.
  EXPECT_EQ(replicate_file(D("unsent").c_str()), 0);
  EXPECT_TRUE(WaitFor([&] {
    for (const LoggedEvent& e : Events())
      if (e.tag == "LIBZEL_REPLICATE_RCP_EXEC_FAILED") return true;
    return false;
  }));
  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].priority, LOG_ERR);
  EXPECT_EQ(events[0].text,
            "LIBZEL_REPLICATE_RCP_EXEC_FAILED: rcp failed: No such file or directory");
  EXPECT_FALSE(Re1Has("unsent"));
}

TEST_F(ReplicatePeerTest, ReadinessOfTheOtherRe) {
  // re1's own store holds the flags; this RE reads them over the remote shell.
  const std::string store = peer_->OnPeer(peer_->sysctl_file());
  // Opening the store for writing truncates it, so each case has to write these lines again along
  // with its own.
  const std::string base = "hw.re.slotid = 1\nhw.re.mastership = 0\n";
  struct Case {
    const char* what;
    const char* local_mastership;
    std::string peer_store;
    int ready;
    const char* message;  // null: nothing about readiness logged
    int err;              // errno afterwards, -1: not checked
  };
  // The order of the checks shows in the values: with errors on re1 the result is 0 although the
  // ready flag is 1, and with this RE as backup the error value 1 is not looked at and the flag
  // alone decides.
  const Case cases[] = {
      {"ready", "1", "hw.re.ksyncd_error = 0\nhw.re.is_slave_peer_gres_ready = 1\n", 1, nullptr,
       -1},
      {"errors on re1", "1", "hw.re.ksyncd_error = 65537\nhw.re.is_slave_peer_gres_ready = 1\n", 0,
       "other_re_is_slave_peer_state_sync_ok: slave peer has errors init_err replication_err "
       "soft_mask_err",
       -1},
      {"not a number", "1", "hw.re.ksyncd_error = 12abc\nhw.re.is_slave_peer_gres_ready = 1\n", 0,
       "other_re_is_slave_peer_state_sync_ok: could not convert string", EINVAL},
      {"not ready", "1", "hw.re.ksyncd_error = 0\nhw.re.is_slave_peer_gres_ready = 0\n", 0,
       "other_re_is_slave_peer_gres_ready: slave peer not ready", -1},
      {"flag missing", "1", "hw.re.ksyncd_error = 0\n", 0,
       "other_re_is_slave_peer_gres_ready: get failed, ret:-1, size:", -1},
      {"this RE backup: only the flag", "0",
       "hw.re.ksyncd_error = 1\nhw.re.is_slave_peer_gres_ready = 1\n", 1, nullptr, -1},
  };
  // LOG_PERROR copies each message to stderr, where CaptureStderr can collect it.
  openlog("gres_peer_test", LOG_PERROR, LOG_USER);
  int mask = setlogmask(LOG_UPTO(LOG_ERR));
  // A loaded machine (a sanitizer build, a busy CI host) can take more than
  // the default five seconds for one remote read.
  int old_timeout = rhost_sysctl_timeout_set(30);
  for (const Case& c : cases) {
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before re1 reads it.
    std::ofstream(store) << base << c.peer_store;
    zel_store_set("hw.re.mastership", c.local_mastership);
    ::testing::internal::CaptureStderr();
    errno = 0;
    int ready = other_re_is_gres_ready();
    // Saved at once, because fetching the captured output may change errno.
    int err = errno;
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ready, c.ready) << c.what << ": " << log;
    if (c.message != nullptr) {
      EXPECT_NE(log.find(c.message), std::string::npos) << c.what << ": " << log;
    } else {
      EXPECT_EQ(log.find("ready"), std::string::npos) << c.what << ": " << log;
    }
    if (c.err >= 0) {
      EXPECT_EQ(err, c.err) << c.what;
    }
  }
  // The other RE down: nothing is asked.
  zel_store_set("hw.re.mastership", "1");
  // The read then succeeds with no data, which counts as not ready; the message below therefore
  // shows ret:0 and size:0.
  zel_store_set("hw.ore.alive", "0");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(other_re_is_gres_ready(), 0);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("other_re_is_slave_peer_state_sync_ok: get failed, ret:0, size:0"),
            std::string::npos)
      << log;
  // The mask, the timeout and the log connection belong to the whole process, so they are put back
  // for the tests that follow.
  setlogmask(mask);
  rhost_sysctl_timeout_set(old_timeout);
  closelog();
}

}  // namespace
}  // namespace zel::replicate_test
