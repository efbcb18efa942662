// A test bed of real remote-shell peers: Debian's in.rshd (rsh-redone) under
// inetd, each peer in its own mount namespace (and, on request, its own
// network namespace reached over a veth pair), trusting root of this host.
//
// What a peer owns:
//  - a host name (UTS namespace) and tmpfs over /run and /root, with a
//    /root/.rhosts that trusts this host's addresses;
//  - the test bed's hosts file bind-mounted over /etc/hosts (the same file
//    serves the client as ZEL_TNP_HOSTS, and lists every address in play,
//    so the server's reverse look-ups never leave the machine);
//  - tmpfs over each of its own directories, filled from the config, so
//    its files are really its own while this host sees its own copy at the
//    same paths (/proc/PID/root gives the test a view of the peer's side);
//  - its own environment.  in.rshd gives commands a fixed environment
//    (PATH=/usr/bin:/bin, HOME=/root), so the peer's settings reach them
//    two ways: /root/.bashrc, which root's bash reads when started by the
//    server, exports PATH, ZEL_ROOT, ZEL_SYSCTL_FILE and the extra
//    variables; and, independent of the login shell, ZEL_ROOT/sbin/sysctl
//    is a script that exports the same and execs `zel sysctl`, so
//    "$ZEL_ROOT/sbin/sysctl NAME" run there reads the peer's own store.
//
// Addresses: each peer takes a slot S (1..250) under an advisory lock in
// /tmp/zel-rsh-slots, so test programs running at once never collide.  A
// loopback peer listens on 127.77.S.1; a namespace peer on 10.200.S.2, this
// host being 10.200.S.1 on the veth "zrsSh" (namespace "zelrshS").  Nothing
// else is ever addressed.  The default port is 514 (each peer has its own
// address), so the library's default port setting reaches them.
//
// Stopping kills the peer's processes (by its process group and its mount
// namespace), reaps the server, deletes the namespace and waits until the
// veth is gone.  A peer also dies with the process that started it; a new
// test bed clears the namespaces such a process left behind.
//
// Typical use (a later worker's tests): a fixture derived from
// RshTestbedTest lists peers whose zel_root is the ZEL_ROOT the test sets
// for itself, so "$ZEL_ROOT/sbin/sysctl NAME" formed here runs the peer's
// own attribute reader there; a SilentPeer (AddSilentPeer: a name, its own
// loopback address, port 514) stands for a peer that hangs.
#ifndef ZEL_TESTS_SUPPORT_RSH_TESTBED_H
#define ZEL_TESTS_SUPPORT_RSH_TESTBED_H

#include <stdint.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zel::test {

class SilentPeer;

struct RshPeerConfig {
  std::string hostname = "re1";
  bool own_netns = false;  // false: a loopback address of this namespace
  uint16_t port = 514;
  // Directories the peer owns (tmpfs in its mount namespace; created when
  // missing).  Paths hold no white space.
  std::vector<std::string> own_dirs;
  // The peer's ZEL_ROOT (owned; "" for none) and its attribute store: file
  // (default ZEL_ROOT/etc/zel/sysctl.conf) and initial text.
  std::string zel_root;
  std::string sysctl_file;
  std::string sysctl_text;
  std::string zel_tool;  // the zel tool the sysctl script runs ("" = zel)
  std::string path = "/usr/bin:/bin";
  std::vector<std::pair<std::string, std::string>> env;
  // Files of the peer: absolute path inside an owned directory, contents
  // (a file starting with "#!" is made executable).
  std::vector<std::pair<std::string, std::string>> files;
};

class RshPeer {
 public:
  RshPeer() = default;
  RshPeer(const RshPeer&) = delete;
  RshPeer& operator=(const RshPeer&) = delete;
  ~RshPeer() { Stop(); }

  const std::string& hostname() const { return config_.hostname; }
  const std::string& address() const { return address_; }
  // This host's address as the peer sees it.
  const std::string& client_address() const { return client_address_; }
  uint16_t port() const { return config_.port; }
  pid_t pid() const { return pid_; }
  const RshPeerConfig& config() const { return config_; }
  std::string sysctl_file() const;
  // PATH as seen from this host in the peer's own file system.
  std::string OnPeer(const std::string& path) const;
  void Stop();

 private:
  friend class RshTestbed;
  bool Start(const std::string& workdir, const std::string& hosts_file, std::string* error);
  bool MakeNetns(std::string* error);

  RshPeerConfig config_;
  int slot_ = -1;
  int lock_fd_ = -1;
  pid_t pid_ = -1;
  std::string address_, client_address_, netns_, veth_;
};

class RshTestbed {
 public:
  RshTestbed();
  RshTestbed(const RshTestbed&) = delete;
  RshTestbed& operator=(const RshTestbed&) = delete;
  ~RshTestbed();

  // Why this machine cannot host peers ("" when it can): not root, missing
  // programs, no mount (or, with NETNS, network) namespaces.
  static std::string Unavailable(bool netns);

  // Starts a peer; null with *ERROR on failure.  Owned by the test bed.
  RshPeer* AddPeer(const RshPeerConfig& config, std::string* error);
  RshPeer* peer(const std::string& hostname) const;
  // Adds "ADDRESS NAME" to the hosts file.
  bool AddHost(const std::string& address, const std::string& name, std::string* error);
  // Starts a SilentPeer named HOSTNAME on its own loopback address, port
  // 514; null with *ERROR on failure.  Owned by the test bed.
  SilentPeer* AddSilentPeer(const std::string& hostname, std::string* error);
  SilentPeer* silent_peer(const std::string& hostname) const;
  const std::string& hosts_file() const { return hosts_file_; }
  const std::string& workdir() const { return workdir_; }
  void Stop();

 private:
  bool WriteHosts(std::string* error) const;

  std::string workdir_, hosts_file_;
  std::vector<std::unique_ptr<RshPeer>> peers_;
  std::vector<std::string> extra_hosts_;
  std::vector<std::unique_ptr<SilentPeer>> silent_;
};

// A listening socket that completes connections and never answers them: a
// peer that hangs.  Connections are held open until Stop.
class SilentPeer {
 public:
  SilentPeer() = default;
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;
  ~SilentPeer() { Stop(); }
  // Listens on ADDRESS:PORT (0: any free port).
  bool Start(std::string* error, const std::string& address = "127.0.0.1", uint16_t port = 0);
  void Stop();
  const char* address() const { return address_.c_str(); }
  uint16_t port() const { return port_; }
  const std::string& hostname() const { return hostname_; }  // "" unless named
  // Connections made to it so far (taken off the queue, never answered).
  int Connections();

 private:
  friend class RshTestbed;
  int fd_ = -1;
  int lock_fd_ = -1;
  uint16_t port_ = 0;
  std::string address_, hostname_;
  std::vector<int> held_;
};

// "FD -> target" for each open descriptor of this process.
std::vector<std::string> OpenDescriptors();
// True when this process has any child, live or a zombie.
bool HasChildren();

}  // namespace zel::test

#ifndef ZEL_RSH_TESTBED_NO_GTEST
#include <syslog.h>

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace zel::test {

// One test bed per suite, started by the suite's first test: derived
// fixtures list their peers in Peers().  Tests skip with the reason when
// the machine cannot host peers; a peer that fails to start fails the
// test.  While a test runs, ZEL_TNP_HOSTS names the test bed's hosts file.
class RshTestbedTest : public ::testing::Test {
 protected:
  virtual std::vector<RshPeerConfig> Peers() const = 0;
  // Names of silent peers (RshTestbed::AddSilentPeer) the suite needs.
  virtual std::vector<std::string> SilentPeers() const { return {}; }

  void SetUp() override {
    std::vector<RshPeerConfig> peers = Peers();
    bool netns = false;
    for (const RshPeerConfig& c : peers) netns = netns || c.own_netns;
    std::string why = RshTestbed::Unavailable(netns);
    if (!why.empty()) GTEST_SKIP() << why;
    if (!bed()) {
      auto b = std::make_unique<RshTestbed>();
      for (RshPeerConfig& c : peers) {
#ifdef ZEL_TOOL_PATH
        if (c.zel_tool.empty()) c.zel_tool = ZEL_TOOL_PATH;
#endif
        std::string error;
        if (b->AddPeer(c, &error) == nullptr) FAIL() << "peer " << c.hostname << ": " << error;
      }
      for (const std::string& name : SilentPeers()) {
        std::string error;
        if (b->AddSilentPeer(name, &error) == nullptr)
          FAIL() << "silent peer " << name << ": " << error;
      }
      bed() = std::move(b);
    }
    hosts_ = std::make_unique<ScopedEnv>("ZEL_TNP_HOSTS", bed()->hosts_file());
  }

  void TearDown() override { hosts_.reset(); }

  static void TearDownTestSuite() { bed().reset(); }

  static RshTestbed& testbed() { return *bed(); }
  static RshPeer& peer(const std::string& hostname) { return *bed()->peer(hostname); }
  static SilentPeer& silent_peer(const std::string& hostname) {
    return *bed()->silent_peer(hostname);
  }

 private:
  static std::unique_ptr<RshTestbed>& bed() {
    static std::unique_ptr<RshTestbed> b;
    return b;
  }
  std::unique_ptr<ScopedEnv> hosts_;
};

// Checks, after every suite has run, that the process holds the same
// descriptors as before and has no child left.  Register it once per test
// program: ::testing::AddGlobalTestEnvironment(new ResourceCheck).
// The syslog connection, opened on first use, is not counted.
class ResourceCheck : public ::testing::Environment {
 public:
  void SetUp() override {
    closelog();
    before_ = OpenDescriptors();
  }
  void TearDown() override {
    closelog();
    EXPECT_EQ(before_, OpenDescriptors()) << "descriptors left open";
    EXPECT_FALSE(HasChildren()) << "child processes left behind";
  }

 private:
  std::vector<std::string> before_;
};

}  // namespace zel::test
#endif  // ZEL_RSH_TESTBED_NO_GTEST

#endif  // ZEL_TESTS_SUPPORT_RSH_TESTBED_H
