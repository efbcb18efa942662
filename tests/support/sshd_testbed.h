// OpenSSH servers for the peers of a remote-shell test bed (rsh_testbed.h).
//
// Each named peer also runs Debian's sshd, entered into the peer's own
// namespaces (mount, UTS, network) with nsenter, listening on the peer's
// address, port 22: so one peer speaks both transports and a peer left
// out speaks only rsh.  sshd runs in the foreground (-D -e -f CONFIG), without
// PAM, with one pinned authorized-keys file and StrictModes off (its files
// sit in a temporary directory), and gives sessions the peer's ZEL_ROOT,
// ZEL_SYSCTL_FILE and extra variables.
//
// Keys, made with ssh-keygen in a mkdtemp directory: one client key that
// every peer accepts, a stranger key that none accepts, a host key per
// peer; known-hosts files that pin each peer's host key by its name, that
// pin another key for each peer (a changed key), and that pin nothing.
//
// Stop kills each sshd and reaps it (the peer's own Stop ends whatever
// sessions are left in its namespace); the directory goes with the object.
#ifndef ZEL_TESTS_SUPPORT_SSHD_TESTBED_H
#define ZEL_TESTS_SUPPORT_SSHD_TESTBED_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/rsh_testbed.h"

namespace zel::test {

class SshdSet {
 public:
  SshdSet() = default;
  SshdSet(const SshdSet&) = delete;
  SshdSet& operator=(const SshdSet&) = delete;
  ~SshdSet();

  // Why sshd peers cannot run here ("" when they can): missing programs.
  static std::string Unavailable();

  // Makes the keys and starts sshd for each of HOSTS (peers of BED).
  bool Start(const RshTestbed& bed, const std::vector<std::string>& hosts, std::string* error);
  void Stop();

  const std::string& dir() const { return dir_; }
  std::string client_key() const { return dir_ + "/client"; }
  std::string stranger_key() const { return dir_ + "/stranger"; }
  std::string known_hosts() const { return dir_ + "/known_hosts"; }
  std::string changed_known_hosts() const { return dir_ + "/known_hosts.changed"; }
  std::string empty_known_hosts() const { return dir_ + "/known_hosts.empty"; }
  std::string log(const std::string& host) const { return dir_ + "/sshd-" + host + ".log"; }
  // The servers' processes (children of this process).
  std::vector<pid_t> pids() const;

 private:
  struct Server {
    std::string host;
    pid_t pid = -1;
  };
  bool StartOne(const RshPeer& peer, std::string* error);

  std::string dir_;
  std::vector<Server> servers_;
};

// Processes whose command line mentions TEXT (the masters of a control
// directory), as "PID CMDLINE".
std::vector<std::string> ProcessesMentioning(const std::string& text);

}  // namespace zel::test

#endif  // ZEL_TESTS_SUPPORT_SSHD_TESTBED_H
