// zel lab and zel re end to end: labs brought up in a lab directory of the
// test's own (so a user's lab and other test programs are never touched),
// used through the settings the lab writes, and taken down; after each, the
// machine must hold nothing the lab made.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/files.h"
#include "support/rsh_testbed.h"
#include "support/sshd_testbed.h"
#include "tool/run_tool.h"

namespace {

namespace fs = std::filesystem;
using zel::test::read_file;
using zel_tool_test::Result;
using Env = std::vector<std::pair<std::string, std::string>>;

// Polls up to 1000 times with 10 ms between tries, so it gives up after ten seconds plus the time
// cond itself takes. It returns at the first success, which keeps the usual case quick.
bool WaitFor(const std::function<bool()>& cond) {
  for (int i = 0; i < 1000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Names in dir that begin with prefix. With the error code overload a directory that does not
// exist gives no entries instead of an exception, which the checks for leftovers count as nothing
// left.
std::vector<std::string> Entries(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::string name = e.path().filename();
    if (name.compare(0, prefix.size(), prefix) == 0) out.push_back(name);
  }
  return out;
}

// Live processes (zombies do not count) with an argument inside DIR.
std::vector<std::string> ProcessesOf(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string pid = e.path().filename();
    // Only entries made of digits are processes; the rest of /proc is passed over.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_file(e.path().string() + "/stat");
    // The command name in stat stands in parentheses and may itself hold spaces or a ")", so the
    // state letter is found from the last one: in "12 (a) b) Z" it is two characters further on.
    size_t close = stat.rfind(')');
    if (close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0) continue;
    std::string cmdline = read_file(e.path().string() + "/cmdline");
    // The slash keeps a directory whose name merely starts the same from matching:
    // /run/zel-lab-test12/ is not found in /run/zel-lab-test123/env.
    if (cmdline.find(dir + "/") != std::string::npos) out.push_back(pid + " " + cmdline);
  }
  return out;
}

// The pids of network namespace NETNS.
std::vector<pid_t> NetnsPids(const std::string& netns) {
  std::vector<pid_t> pids;
  // The command prints one pid per line. If it cannot run, the list is empty, so a caller that
  // needs processes has to check for that.
  FILE* p = popen(("ip netns pids " + netns).c_str(), "r");
  if (p == nullptr) return pids;
  int pid;
  while (fscanf(p, "%d", &pid) == 1) pids.push_back(pid);
  pclose(p);
  return pids;
}

// One lab directory of the test's own.
struct Lab {
  // Runs zel with this test's lab directory and, once the lab is up, the
  // settings it wrote; EXTRA is added last.
  Result Zel(const std::vector<std::string>& args, const Env& extra = {}) const {
    Env env = {{"ZEL_LAB_DIR", dir_}};
    // Read again on each call, so the same method serves before, during and after the life of a
    // lab.
    std::istringstream settings(read_file(dir_ + "/env"));
    // Words are split at white space, so a value with a blank in it would be cut short.
    for (std::string word; settings >> word;) {
      size_t eq = word.find('=');
      // Only words of the form ZEL_NAME=value are taken. The split is at the first "=", so a value
      // may hold others.
      if (eq != std::string::npos && word.compare(0, 4, "ZEL_") == 0)
        env.emplace_back(word.substr(0, eq), word.substr(eq + 1));
    }
    // Coming last lets a test replace a setting of the lab, as the tests with an empty known hosts
    // file and an empty ZEL_LAB_DIR do. This relies on the later of two equal names taking effect.
    env.insert(env.end(), extra.begin(), extra.end());
    return zel_tool_test::run_zel(args, env);
  }

  // A failed ASSERT leaves only this method, not the test, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE.
  void Up(const std::string& profile) {
    Result r = Zel({"lab", "up", profile});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Kept in a member because the state file goes away with the lab, while the checks after "lab
    // down" still need the number to build its names.
    instance_ = Instance();
    ASSERT_GE(instance_, 1) << read_file(dir_ + "/state");
    ASSERT_TRUE(fs::exists(dir_ + "/env"));
  }

  int Instance() const {
    std::string state = read_file(dir_ + "/state");
    size_t at = state.find("instance=");
    // 9 is the length of "instance=". A state without that word gives -1 and one without digits
    // after it gives 0, so callers test for at least 1.
    return at == std::string::npos ? -1 : atoi(state.c_str() + at + 9);
  }

  // The closing dash is needed: without it instance 1 would also match the names of instance 10.
  std::string Prefix() const { return "zellab" + std::to_string(instance_) + "-"; }

  // Down, then nothing of the lab is left on the machine.
  void DownLeavesNothing() {
    Result r = Zel({"lab", "down"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ExpectNothingLeft();
  }

  // Looks for each kind of thing a lab makes: its directory and lock, network namespaces,
  // interfaces, processes and mounts. The names come from instance_, so it must still hold the
  // number of the lab that was taken down.
  void ExpectNothingLeft() const {
    EXPECT_FALSE(fs::exists(dir_));
    EXPECT_FALSE(fs::exists("/run/zel-lab.lock"));
    EXPECT_EQ(Entries("/run/netns", Prefix()), std::vector<std::string>{});
    EXPECT_EQ(Entries("/sys/class/net", "zl" + std::to_string(instance_) + "v"),
              std::vector<std::string>{});
    EXPECT_EQ(ProcessesOf(dir_), std::vector<std::string>{});
    std::string mounts = read_file("/proc/self/mountinfo");
    EXPECT_EQ(mounts.find(dir_), std::string::npos) << mounts;
    EXPECT_EQ(mounts.find(Prefix()), std::string::npos) << mounts;
  }

  std::string Files() const { return dir_ + "/files"; }

  std::string dir_;
  int instance_ = -1;
};

// Being a Lab itself, the fixture lets test bodies call Zel and Up directly; a test that needs a
// second lab makes a separate Lab object.
class LabTest : public ::testing::Test, public Lab {
 protected:
  void SetUp() override {
    std::string why = zel::test::RshTestbed::Unavailable(true);
    if (why.empty() && access("/usr/bin/netkit-rcp", X_OK) != 0)
      why = "no netkit-rcp (package rsh-client)";
    if (!why.empty()) GTEST_SKIP() << why;
    // The pid keeps test programs that run at the same time apart.
    dir_ = "/run/zel-lab-test" + std::to_string(getpid());
    // A dead process with the same pid may have left a lab here. The result is ignored, since
    // normally there is nothing to take down.
    Zel({"lab", "down"});
  }

  void TearDown() override {
    // Runs after failed and skipped tests too. After a skip dir_ is still empty, and the check
    // keeps "lab down" from running without a directory of the test's own.
    if (!dir_.empty()) Zel({"lab", "down"});
  }
};

// One remote read: on RE re, the variable name must print as "name: value".
struct RemoteRead {
  const char* re;
  const char* name;
  const char* value;
};

TEST_F(LabTest, DualReLabRunsTheRemoteOperations) {
  ASSERT_NO_FATAL_FAILURE(Up("standalone-dual-re"));
  EXPECT_EQ(Zel({"lab", "status"}).status, 0);

  // Each RE reads its own store: the peer sees itself as RE1, backup.
  for (const RemoteRead& c :
       {RemoteRead{"re1", "kern.norvo_hostname", "re1"}, RemoteRead{"re1", "hw.re.slotid", "1"},
        RemoteRead{"re1", "hw.re.mastership", "0"}, RemoteRead{"re1", "hw.ore.slotid", "0"}}) {
    Result r = Zel({"re", "sysctl", c.re, c.name});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(c.name) + ": " + c.value + "\n");
  }
  // The same variable read locally gives 1 where re1 gave 0, so the two reads did not come from
  // one store.
  EXPECT_EQ(Zel({"sysctl", "hw.re.mastership"}).out, "hw.re.mastership: 1\n");

  // Words arrive as they were given; the exit status comes back.
  Result r = Zel({"re", "exec", "re1", "hostname"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "re1\n");
  // For sh -c the x becomes $0 and the two words after it $1 and $2. printf repeats its format for
  // each argument, so the bars show where words end: a second shell on the way would split "a
  // b;$c" or act on its special characters.
  r = Zel({"re", "exec", "re1", "sh", "-c", "printf '%s|' \"$@\"; exit 7", "x", "a b;$c", "'q'"});
  EXPECT_EQ(r.status, 7) << r.err;
  EXPECT_EQ(r.out, "a b;$c|'q'|");

  // A push and a pull, contents compared on both sides.
  const std::string file = Files() + "/conf";
  zel::test::write_file(file, "pushed from re0\n");
  r = Zel({"re", "push", file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "pushed " + file + " to re1\n");
  EXPECT_EQ(Zel({"re", "exec", "re1", "cat", file}).out, "pushed from re0\n");
  // The redirection is inside the one word given to sh -c, so re1's shell opens the file, not the
  // local one.
  ASSERT_EQ(Zel({"re", "exec", "re1", "sh", "-c", "echo changed on re1 > " + file}).status, 0);
  // Without this check the pull below would also pass if both sides shared one directory.
  EXPECT_EQ(read_file(file), "pushed from re0\n") << "re1's files are its own";
  r = Zel({"re", "pull", file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(file), "changed on re1\n");
  r = Zel({"re", "pull", Files() + "/absent"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("failed"), std::string::npos) << r.err;

  // Readiness reads the other RE's attributes over the remote shell.
  r = Zel({"show", "gres-ready", "--libka", "json"});
  // ASSERT, because parse throws on text that is not JSON.
  ASSERT_EQ(r.status, 0) << r.err;
  auto json = nlohmann::json::parse(r.out);
  const auto& other = json["gres-information"]["other-re"];
  EXPECT_EQ(other["ready"], false) << r.out;
  // It answered: not ready, rather than out of reach.
  EXPECT_NE(other.dump().find("the other RE is not ready yet"), std::string::npos) << r.out;

  // A second "up" must be refused with status 1 and leave the running lab usable, since it is
  // taken down normally right after.
  r = Zel({"lab", "up"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("already running"), std::string::npos) << r.err;

  ASSERT_NO_FATAL_FAILURE(DownLeavesNothing());
}

// The same operations over OpenSSH: each peer also runs sshd with a host key
// made for the lab, and the lab's settings choose ssh.
TEST_F(LabTest, SshLabRunsTheRemoteOperations) {
  // The fixture skipped where no lab can be made; a missing sshd is a
  // failure (make test installs it).
  std::string why = zel::test::SshdSet::Unavailable();
  ASSERT_TRUE(why.empty()) << why;
  // Up takes only a profile, so this test passes the transport itself and has to record instance_
  // as Up does.
  Result r = Zel({"lab", "up", "standalone-dual-re", "--transport", "ssh"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("is up over OpenSSH"), std::string::npos) << r.out;
  instance_ = Instance();
  ASSERT_GE(instance_, 1);
  std::string env = read_file(dir_ + "/env");
  EXPECT_NE(env.find("ZEL_TRANSPORT=ssh"), std::string::npos) << env;
  EXPECT_NE(env.find("ZEL_SSH_KNOWN_HOSTS=" + dir_ + "/ssh/known_hosts"), std::string::npos)
      << env;
  // Short: the masters' sockets are made under it, and must be gone after
  // each command.
  char tmpl[] = "/tmp/zlt.XXXXXX";
  // mkdtemp writes the final name into tmpl, which is why it is a writable array and not a pointer
  // to a literal.
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const Env tmp = {{"TMPDIR", tmpl}};

  r = Zel({"lab", "status"}, tmp);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("over OpenSSH"), std::string::npos) << r.out;
  r = Zel({"re", "exec", "re1", "hostname"}, tmp);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "re1\n");
  r = Zel({"re", "exec", "re1", "sh", "-c", "printf '%s|' \"$@\"; exit 7", "x", "a b;$c", "'q'"},
          tmp);
  EXPECT_EQ(r.status, 7) << r.err;
  EXPECT_EQ(r.out, "a b;$c|'q'|");
  r = Zel({"re", "sysctl", "re1", "hw.re.mastership"}, tmp);
  EXPECT_EQ(r.out, "hw.re.mastership: 0\n") << r.err;

  const std::string file = Files() + "/conf";
  zel::test::write_file(file, "pushed over ssh\n");
  r = Zel({"re", "push", file}, tmp);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Zel({"re", "exec", "re1", "cat", file}, tmp).out, "pushed over ssh\n");
  ASSERT_EQ(Zel({"re", "exec", "re1", "sh", "-c", "echo changed on re1 > " + file}, tmp).status, 0);
  r = Zel({"re", "pull", file}, tmp);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(file), "changed on re1\n");

  // A host key that is not pinned: refused, and nothing runs there.
  zel::test::write_file(std::string(tmpl) + "/empty", "");
  Env unpinned = tmp;
  // Added after the lab's own setting, so ssh is pointed at an empty list that knows no host key.
  unpinned.emplace_back("ZEL_SSH_KNOWN_HOSTS", std::string(tmpl) + "/empty");
  r = Zel({"re", "exec", "re1", "touch", Files() + "/ran"}, unpinned);
  EXPECT_NE(r.status, 0);
  // The failed status above does not prove that touch never ran. This asks over the accepted
  // connection, where test -e exits with 1 when the file is absent.
  EXPECT_EQ(Zel({"re", "exec", "re1", "sh", "-c", "test -e " + Files() + "/ran"}, tmp).status, 1);

  // Background ssh processes may take a moment to end, so they are waited for before the directory
  // is examined.
  EXPECT_TRUE(WaitFor([&] { return ProcessesOf(tmpl).empty(); }));
  std::error_code ec;
  // The test's own file goes first, so that whatever is_empty still finds was left by zel.
  fs::remove(std::string(tmpl) + "/empty", ec);
  EXPECT_TRUE(fs::is_empty(tmpl)) << "masters left in " << tmpl;
  fs::remove_all(tmpl, ec);
  ASSERT_NO_FATAL_FAILURE(DownLeavesNothing());
}

TEST_F(LabTest, BadWordsAreRefusedBeforeAnythingRuns) {
  ASSERT_NO_FATAL_FAILURE(Up("standalone-dual-re"));
  // Words a shell would act on, a name that looks like an option, a path that is relative, lies
  // outside the lab's files or climbs out of them with "..", and an unknown profile. That last row
  // must give 2 even though a lab is running, so the profile is judged before the "already
  // running" check, which gives 1.
  const std::vector<std::vector<std::string>> bad = {
      {"re", "exec", "re1;touch /tmp/x", "true"},
      {"re", "exec", "-re1", "true"},
      {"re", "sysctl", "re1", "hw.re.slotid;id"},
      {"re", "push", Files() + "/a b"},
      {"re", "push", Files() + "/$(id)"},
      {"re", "push", "relative"},
      {"re", "push", "/etc/passwd"},
      {"re", "pull", Files() + "/../state"},
      {"re", "push", Files() + "/a", "re1;x"},
      {"lab", "up", "no-such-profile"},
  };
  for (const auto& args : bad) {
    Result r = Zel(args);
    // 2 stands for a refused command line, apart from the 1 of an operation that was tried and
    // failed. Rows need at least three words, because the message reads args[2].
    EXPECT_EQ(r.status, 2) << args[1] << " " << args[2] << ": " << r.err;
    // Exactly one newline means a one-line message, with no usage text after it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  ASSERT_NO_FATAL_FAILURE(DownLeavesNothing());
}

TEST_F(LabTest, MultiChassisLabGivesEachReItsOwnView) {
  ASSERT_NO_FATAL_FAILURE(Up("mc-scc"));
  Result r = Zel({"lab", "status"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 10) << r.out;  // title and 9 REs

  // The LCC chassis ids are one above the number in the name: lcc0 has 1 and lcc3 has 4, while the
  // SCC has 16. Mastership is held per chassis and not always by re0: lcc1-re1 reads 1 while
  // scc-re1 reads 0.
  for (const RemoteRead& c :
       {RemoteRead{"scc-re1", "net.tnp.cid", "16"}, RemoteRead{"scc-re1", "hw.re.mastership", "0"},
        RemoteRead{"lcc0-re0", "net.tnp.cid", "1"}, RemoteRead{"lcc0-re0", "hw.re.mastership", "1"},
        RemoteRead{"lcc1-re1", "hw.re.slotid", "1"},
        RemoteRead{"lcc1-re1", "hw.re.mastership", "1"}, RemoteRead{"lcc3-re1", "net.tnp.cid", "4"},
        RemoteRead{"lcc3-re1", "hw.ore.present", "0"},
        RemoteRead{"lcc2-re1", "kern.norvo_hostname", "lcc2-re1"}}) {
    r = Zel({"re", "sysctl", c.re, c.name});
    EXPECT_EQ(r.out, std::string(c.name) + ": " + c.value + "\n") << c.re << ": " << r.err;
  }
  // The library on an LCC RE, run there, knows where it is.
  r = Zel({"re", "exec", "lcc2-re1", "zel", "show", "system"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Chassis id:         3"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("RE protocol mode:   lcc (3)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("This RE:            lcc2-re1"), std::string::npos) << r.out;

  const std::string file = Files() + "/to-lcc";
  zel::test::write_file(file, "for lcc1-re1\n");
  r = Zel({"re", "push", file, "lcc1-re1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Zel({"re", "exec", "lcc1-re1", "cat", file}).out, "for lcc1-re1\n");
  // A push to one named RE must not reach the others; test -e exits with 1 for a missing file.
  EXPECT_EQ(Zel({"re", "exec", "lcc0-re0", "test", "-e", file}).status, 1)
      << "only lcc1-re1 has it";
  EXPECT_EQ(Zel({"show", "gres-ready"}).status, 0);

  ASSERT_NO_FATAL_FAILURE(DownLeavesNothing());
}

TEST_F(LabTest, VirtualChassisLabHasThreeMembers) {
  ASSERT_NO_FATAL_FAILURE(Up("vc-normal"));
  EXPECT_EQ(Zel({"lab", "status"}).status, 0);
  Result r = Zel({"show", "system"});
  EXPECT_NE(r.out.find("Other RE name:      fpc0"), std::string::npos) << r.out;
  // Two members are asked, so an answer that always came from the same store would fail one of the
  // rows.
  for (const RemoteRead& c :
       {RemoteRead{"fpc0", "hw.vc.member_id", "0"}, RemoteRead{"fpc2", "hw.vc.member_id", "2"},
        RemoteRead{"fpc2", "kern.norvo_hostname", "fpc2"}}) {
    r = Zel({"re", "sysctl", c.re, c.name});
    EXPECT_EQ(r.out, std::string(c.name) + ": " + c.value + "\n") << c.re << ": " << r.err;
  }
  ASSERT_NO_FATAL_FAILURE(DownLeavesNothing());
}

TEST_F(LabTest, StoppedPeerIsReportedDown) {
  ASSERT_NO_FATAL_FAILURE(Up("standalone-dual-re"));
  std::vector<pid_t> pids = NetnsPids(Prefix() + "re1");
  ASSERT_FALSE(pids.empty());
  // SIGKILL cannot be caught, so the peer gets no chance to sign off and its loss has to be
  // noticed from outside.
  for (pid_t pid : pids) kill(pid, SIGKILL);
  // Status goes from 0 to 1 only once the processes are really gone, hence the wait before the
  // checks below.
  ASSERT_TRUE(WaitFor([&] { return Zel({"lab", "status"}).status == 1; }));

  Result r = Zel({"lab", "status"});
  EXPECT_NE(r.out.find("re1        10.201."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("down"), std::string::npos) << r.out;
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"re", "exec", "re1", "true"}, {"re", "sysctl", "re1", "hw.re.slotid"}}) {
    r = Zel(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("re1 is down"), std::string::npos) << r.err;
  }
  // The library alone, without the lab's knowledge, fails at once too.
  r = Zel({"re", "sysctl", "re1", "hw.re.slotid"}, {{"ZEL_LAB_DIR", ""}});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("re1: hw.re.slotid"), std::string::npos) << r.err;
  r = Zel({"show", "gres-ready"});
  EXPECT_NE(r.out.find("the other RE cannot be reached"), std::string::npos) << r.out;
  r = Zel({"show", "gres-ready", "--verbose"});
  EXPECT_NE(r.out.find("errno 111"), std::string::npos) << r.out;  // connection refused

  ASSERT_NO_FATAL_FAILURE(DownLeavesNothing());
}

// A killed `up` leaves a half-made lab; the next `down` or `up` clears it.
TEST_F(LabTest, KilledUpIsClearedByTheNextCommand) {
  // Both rounds use the same directory; the first ends with nothing left, so the second starts
  // afresh.
  for (const char* next : {"down", "up"}) {
    SCOPED_TRACE(next);
    // Forked by hand, because Zel returns only when the command has ended and this one must be
    // killed midway.
    pid_t pid = fork();
    if (pid == 0) {
      std::string dir = "ZEL_LAB_DIR=" + dir_;
      // putenv keeps the pointer and makes no copy, so dir must live until execl replaces the
      // process.
      putenv(dir.data());
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execl(ZEL_TOOL_PATH, "zel", "lab", "up", "mc-scc", static_cast<char*>(nullptr));
      // Reached only if execl fails. _exit leaves without running the exit handlers copied from
      // the test program.
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    // Killed once some of its peers run.
    bool started = WaitFor([&] {
      // Read anew on each try: until "up" has written its state this gives -1, and Prefix has no
      // valid number to work with.
      instance_ = Instance();
      return instance_ >= 1 && Entries("/run/netns", Prefix()).size() >= 3;
    });
    // Killed and reaped before started is checked, so that a failed wait does not leave "up"
    // running behind the test.
    kill(pid, SIGKILL);
    int status;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(started);
    // Makes sure the kill did leave something behind; otherwise the next command would have
    // nothing to prove.
    ASSERT_FALSE(Entries("/run/netns", Prefix()).empty());

    Result r = Zel({"lab", "status"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("killed"), std::string::npos) << r.err;
    r = Zel({"lab", next});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    if (std::string(next) == "up") {
      EXPECT_EQ(Zel({"lab", "status"}).status, 0);
      ASSERT_NO_FATAL_FAILURE(DownLeavesNothing());
    } else {
      // "down" has just run as the command under test, so only its result is examined.
      ExpectNothingLeft();
    }
  }
}

// Two labs at once, in two lab directories, share nothing; neither uses
// the names or addresses of the remote tests' peers.
TEST_F(LabTest, TwoLabsDoNotCollide) {
  ASSERT_NO_FATAL_FAILURE(Up("standalone-dual-re"));
  Lab other;
  // The name of the first directory is also the beginning of this one, which makes it a hard case
  // for checks that search by name.
  other.dir_ = dir_ + "b";
  // The fixture clears only its own directory, so the second one is cleared here.
  other.Zel({"lab", "down"});
  ASSERT_NO_FATAL_FAILURE(other.Up("standalone-dual-re"));
  EXPECT_EQ(Zel({"lab", "status"}).status, 0);
  // Namespace and interface names are built from the instance number, so different numbers keep
  // them apart.
  EXPECT_NE(other.instance_, instance_);
  std::string a = read_file(dir_ + "/hosts"), b = read_file(other.dir_ + "/hosts");
  EXPECT_NE(a, b);
  for (const std::string& hosts : {a, b}) {
    EXPECT_NE(hosts.find("10.201."), std::string::npos) << hosts;
    EXPECT_EQ(hosts.find("10.200."), std::string::npos) << hosts;
  }
  EXPECT_EQ(Zel({"re", "exec", "re1", "hostname"}).out, "re1\n");
  EXPECT_EQ(other.Zel({"re", "exec", "re1", "hostname"}).out, "re1\n");
  // The second lab goes first: the search of the mounts for dir_ would also match those under the
  // longer name of the other lab.
  ASSERT_NO_FATAL_FAILURE(other.DownLeavesNothing());
  EXPECT_EQ(Zel({"lab", "status"}).status, 0) << "the first lab is untouched";
  // Taking down a lab that is already gone is no error, only a message, which is what SetUp and
  // TearDown count on.
  Result r = other.Zel({"lab", "down"});
  EXPECT_EQ(r.out, "zel lab: no lab is running\n");
  ASSERT_NO_FATAL_FAILURE(DownLeavesNothing());
}

}  // namespace

namespace {

// Exit status 2 and one line when the lab cannot be had: without root (the
// test drops to nobody when it is root), or with a lab directory elsewhere.
TEST(LabRefusal, SaysWhyInOneLine) {
  struct Case {
    bool drop_root;
    const char* lab_dir;
    std::vector<const char*> args;
    const char* says;
  };
  const std::vector<Case> cases = {
      {true, "", {"lab", "up"}, "needs root"},
      {true, "", {"lab", "down"}, "needs root"},
      {true, "", {"re", "sysctl", "re1", "hw.re.slotid"}, "needs root"},
      {false, "/tmp/elsewhere", {"lab", "up"}, "ZEL_LAB_DIR must be"},
      {false, "/run/zel-lab-a/b", {"lab", "status"}, "ZEL_LAB_DIR must be"},
  };
  for (const Case& c : cases) {
    // A row with drop_root runs for any user, while the rows about the directory run only as root.
    if (!c.drop_root && geteuid() != 0) continue;
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    pid_t pid = fork();
    if (pid == 0) {
      // The group is changed first, because after setuid the process no longer has the right to do
      // it. If either call fails, 99 makes the test fail instead of passing for a refusal.
      if (c.drop_root && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
      setenv("ZEL_LAB_DIR", c.lab_dir, 1);
      // Only stderr goes to the pipe; stdout is discarded, so a reason printed there would not
      // count.
      dup2(err[1], 2);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      std::vector<char*> argv = {const_cast<char*>("zel")};
      for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
      // execv finds the end of the arguments by this null pointer.
      argv.push_back(nullptr);
      execv(ZEL_TOOL_PATH, argv.data());
      _exit(127);
    }
    // The parent must close its copy of the write end, or the read below would never see the end
    // of the input.
    close(err[1]);
    std::string said = zel::test::read_fd(err[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A tool ended by a signal fails here too, because the status is looked at only after a normal
    // exit.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << c.args[0] << ": " << said;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  }
}

}  // namespace
