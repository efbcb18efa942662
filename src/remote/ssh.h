// The OpenSSH transport of the remote operations, beside the remote shell.
//
// ZEL_TRANSPORT chooses it ("ssh"; "rsh" or unset is the remote shell).
// Every run of the client is in batch mode (never a prompt), checks the
// peer's host key against the pinned known-hosts file alone, proves this
// host with one key, and shares one master connection per peer through a
// socket in a private 0700 directory of this process.  The masters end on
// their own once idle, and at exit (ssh -O exit) in the process that made
// the directory.
//
// Settings (environment, read at each operation): ZEL_SSH_KEY,
// ZEL_SSH_KNOWN_HOSTS, ZEL_SSH_USER, ZEL_SSH_PORT, ZEL_SSH_PERSIST.
#ifndef ZEL_REMOTE_SSH_H
#define ZEL_REMOTE_SSH_H

#include <string>
#include <vector>

#include "os/unique_fd.h"
#include "remote/child.h"
#include "util/status.h"

namespace zel::remote {

enum class Transport { kRsh, kSsh, kUnknown };

// The transport ZEL_TRANSPORT names; kUnknown (logged) for any other text,
// which the operations refuse rather than fall back to the remote shell.
Transport transport();

inline constexpr const char* kSshProgram = "/usr/bin/ssh";
inline constexpr const char* kScpProgram = "/usr/bin/scp";

struct SshSettings {
  std::string key;          // ZEL_SSH_KEY, default ~/.ssh/id_ed25519
  std::string known_hosts;  // ZEL_SSH_KNOWN_HOSTS, default ~/.ssh/known_hosts
  std::string user;         // ZEL_SSH_USER, default root
  unsigned port = 22;       // ZEL_SSH_PORT
  unsigned persist = 10;    // ZEL_SSH_PERSIST: idle seconds of a master
};

// Reads the settings and checks them: the key and the known-hosts file
// readable, a plain user name, a port of 1..65535.  A failure is logged
// under WHO with its reason (EINVAL, or the errno of the files' check).
util::Status ssh_settings(const char* who, SshSettings* out);

// The client options of one run towards HOST ("" when not known: a copy
// between two remote sides), ConnectTimeout TIMEOUT seconds (0: none).
// The host key is looked up under HOST's name, and HOST is reached at the
// address the internal host table (ZEL_TNP_HOSTS) gives it, if any.
std::vector<std::string> ssh_options(const SshSettings& s, const std::string& host,
                                     unsigned timeout);

// Arguments of ssh running COMMAND (one word for the remote shell) on HOST.
std::vector<std::string> ssh_command_arguments(const SshSettings& s, const std::string& host,
                                               unsigned timeout, const std::string& command);

// Arguments of scp copying SOURCE to DESTINATION ("host:path" on the remote
// side).  A recursive copy of "host:dir/" fills DESTINATION with the
// directory's contents, as the remote copy program does.
std::vector<std::string> scp_arguments(const SshSettings& s, const char* source,
                                       const char* destination, bool recursive, unsigned timeout);

// Carries the reason of an ssh failure from the child that ran ssh to the
// caller, which logs it: the child's own log would be lost with its closed
// standard streams.  Open it before the fork; the child writes the reason
// on its standard error (into_child_stderr), the caller takes it once the
// child has been reaped.
class SshReason {
 public:
  bool open();
  // In the child: the write end becomes the standard error.
  void into_child_stderr() const;
  // In the caller, once the child runs: closes the caller's write end.
  void close_write() { write_.reset(); }
  // In the caller, once the child ended: the reason ("" for none).
  std::string take();

 private:
  os::UniqueFd read_, write_;
};

// In a forked child whose signals are blocked but SIGALRM, whose standard
// error is an SshReason's: runs ssh with ARGS, its standard output on OUT,
// and waits for it, ALARM_SECONDS at most (0: no limit).  When ssh itself
// failed (exit 255 with its own diagnostics) the reason goes to the
// standard error (naming KNOWN_HOSTS for a refused host key) and the child
// exits with 1; otherwise with the remote command's exit code.  A SIGALRM
// ends ssh before the child: the child then exits with ALARM_EXIT, or
// (ALARM_EXIT < 0) dies of SIGALRM.  Never returns.
[[noreturn]] void run_ssh_in_child(const ArgVector& args, int out, const std::string& host,
                                   const std::string& known_hosts, unsigned alarm_seconds,
                                   int alarm_exit);

// Logs REASON (when not empty) at error priority under WHO for HOST.
void log_ssh_reason(const char* who, const char* host, const std::string& reason);

// The one peer of a copy from SOURCE to DESTINATION ("" when neither or
// both sides are remote).
std::string copy_peer(const char* source, const char* destination);

// Why ssh failed, from its diagnostics TEXT: a line naming HOST and, for a
// refused host key, KNOWN_HOSTS; empty when TEXT holds no ssh failure.
std::string ssh_failure_reason(const std::string& text, const std::string& host,
                               const std::string& known_hosts);

// The private directory of this process's master sockets ("" before the
// first ssh operation).
std::string ssh_control_dir();

// Asks every master of this process to exit and waits for them (a few
// seconds at most).  Answers the number of masters asked.
int close_ssh_masters();

}  // namespace zel::remote

#endif  // ZEL_REMOTE_SSH_H
