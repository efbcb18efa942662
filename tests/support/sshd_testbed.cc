/*
 * Builds a temporary directory of keys and known-hosts files, then forks one sshd per host inside
 * the namespaces of a peer that is already running. Start makes all key material first, because
 * each configuration written by StartOne names files that must exist when its server starts. Each
 * server's pid goes into servers_, which pids reads and Stop signals, reaps and empties. A failed
 * Start leaves earlier servers running until Stop or the destructor. The peers must outlive the
 * call to Start, since their pids lead to the namespaces.
 */
#include "support/sshd_testbed.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/files.h"

namespace zel::test {
namespace {

// Absolute because execv does no PATH search and sshd refuses to start from a relative path.
constexpr const char* kSshd = "/usr/sbin/sshd";
constexpr const char* kKeygen = "/usr/bin/ssh-keygen";
constexpr const char* kNsenter = "/usr/bin/nsenter";

double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// MS must stay below 1000: it all goes into tv_nsec, and nanosleep rejects a value of 1e9 or more
// without sleeping.
void sleep_ms(int ms) {
  timespec ts{0, ms * 1000000L};
  nanosleep(&ts, nullptr);
}

// Runs ARGV quietly; its exit status, or -1.  Its output goes to *OUTPUT.
int run(const std::vector<std::string>& argv, std::string* output) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close_range(3, ~0u, 0);
    execv(args[0], args.data());
    _exit(127);
  }
  // The parent's copy of the write end must go first, or the pipe would never reach end of file.
  // Reading before waitpid keeps a child with much output from blocking on a full pipe.
  close(fds[1]);
  std::string out = pid > 0 ? read_fd(fds[0]) : "";
  close(fds[0]);
  if (output != nullptr) *output = out;
  int status = -1;
  if (pid > 0)
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  // A child killed by a signal gives -1; one whose execv failed gives 127.
  return pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool keygen(const std::string& file, std::string* error) {
  std::string out;
  if (run({kKeygen, "-q", "-t", "ed25519", "-N", "", "-C", "zel-test", "-f", file}, &out) == 0)
    return true;
  *error = "ssh-keygen " + file + ": " + out;
  return false;
}

// "TYPE BASE64" of a public key file.
std::string public_key(const std::string& file) {
  std::istringstream in(read_file(file + ".pub"));
  // The third word, the key's comment, is dropped.
  std::string type, key;
  in >> type >> key;
  return type + " " + key;
}

bool listening(pid_t pid, const std::string& addr, uint16_t port) {
  in_addr a;
  if (inet_pton(AF_INET, addr.c_str(), &a) != 1) return false;
  char want[32];
  snprintf(want, sizeof want, "%08X:%04X", a.s_addr, port);
  std::ifstream f("/proc/" + std::to_string(pid) + "/net/tcp");
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream ss(line);
    std::string sl, local, remote, st;
    ss >> sl >> local >> remote >> st;
    // State 0A is TCP_LISTEN. The table belongs to PID's network namespace, so a namespace peer's
    // socket shows up once nsenter has switched over.
    if (local == want && st == "0A") return true;
  }
  return false;
}

// " NAME=VALUE" quoted for sshd's configuration.
std::string set_env_word(const std::string& name, const std::string& value) {
  std::string w = " \"";
  w += name;
  w += '=';
  w += value;
  w += '"';
  return w;
}

}  // namespace

SshdSet::~SshdSet() {
  // The servers go first, as they still use files in the directory.
  Stop();
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

std::string SshdSet::Unavailable() {
  for (const char* prog : {kSshd, kKeygen, kNsenter, "/usr/bin/ssh", "/usr/bin/scp"})
    if (access(prog, X_OK) != 0)
      return std::string("no ") + prog + " (packages openssh-server, openssh-client, util-linux)";
  return "";
}

bool SshdSet::Start(const RshTestbed& bed, const std::vector<std::string>& hosts,
                    std::string* error) {
  char tmpl[] = "/tmp/zel-sshd-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    *error = std::string("mkdtemp: ") + strerror(errno);
    return false;
  }
  // Set at once, so the destructor removes the directory even when a later step fails.
  dir_ = tmpl;
  chmod(dir_.c_str(), 0755);
  if (!keygen(client_key(), error) || !keygen(stranger_key(), error) ||
      !keygen(dir_ + "/other_host", error))
    return false;
  write_file(dir_ + "/authorized_keys", public_key(client_key()) + " zel-test\n");
  std::string pinned, changed;
  for (const std::string& host : hosts) {
    if (!keygen(dir_ + "/host_" + host, error)) return false;
    pinned += host + " " + public_key(dir_ + "/host_" + host) + "\n";
    // No server holds the other_host key, so a client using this file sees a mismatch for every
    // host.
    changed += host + " " + public_key(dir_ + "/other_host") + "\n";
  }
  write_file(known_hosts(), pinned);
  write_file(changed_known_hosts(), changed);
  write_file(empty_known_hosts(), "");
  for (const std::string& host : hosts) {
    const RshPeer* peer = bed.peer(host);
    if (peer == nullptr) {
      *error = "no peer " + host;
      return false;
    }
    if (!StartOne(*peer, error)) return false;
  }
  return true;
}

// The peer opens its configuration and keys by the same /tmp paths as this host, so its own_dirs
// must not cover dir_. The log is opened here and inherited as a descriptor.
bool SshdSet::StartOne(const RshPeer& peer, std::string* error) {
  const std::string& host = peer.hostname();
  const RshPeerConfig& c = peer.config();
  std::string config = dir_ + "/sshd_config-" + host;
  std::string text = "ListenAddress " + peer.address() + ":22\n" + "HostKey " + dir_ + "/host_" +
                     host + "\n" + "AuthorizedKeysFile " + dir_ + "/authorized_keys\n" +
                     "PidFile none\n"
                     "UsePAM no\n"
                     "StrictModes no\n"
                     "PasswordAuthentication no\n"
                     "KbdInteractiveAuthentication no\n"
                     "PubkeyAuthentication yes\n"
                     "PermitRootLogin prohibit-password\n"
                     "MaxSessions 64\n"
                     "MaxStartups 64\n"
                     "Subsystem sftp internal-sftp\n";
  std::string env;
  if (!c.zel_root.empty()) env += set_env_word("ZEL_ROOT", c.zel_root);
  if (!peer.sysctl_file().empty()) env += set_env_word("ZEL_SYSCTL_FILE", peer.sysctl_file());
  for (const auto& kv : c.env) env += set_env_word(kv.first, kv.second);
  // All variables share one SetEnv line, because sshd keeps only the first value given for a
  // keyword.
  if (!env.empty()) text += "SetEnv" + env + "\n";
  write_file(config, text);

  std::string log = this->log(host);
  int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log_fd < 0) {
    *error = log + ": " + strerror(errno);
    return false;
  }
  // The peer's /run is a tmpfs of its own, so sshd's privilege separation directory has to be made
  // there. nsenter and the shell both exec without forking, so the forked pid ends up being sshd
  // itself.
  std::string script = "mkdir -p /run/sshd && chmod 755 /run/sshd && exec ";
  script += kSshd;
  script += " -D -e -f ";
  script += config;
  std::vector<std::string> argv = {
      kNsenter, "-t", std::to_string(peer.pid()), "-m", "-u", "-n", "--", "/bin/sh", "-c", script};
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would ever come; a changed
    // parent pid reveals that case.
    if (getppid() != parent) _exit(1);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(log_fd, 1);
    dup2(log_fd, 2);
    close_range(3, ~0u, 0);
    execv(args[0], args.data());
    _exit(127);
  }
  close(log_fd);
  if (pid < 0) {
    *error = std::string("fork: ") + strerror(errno);
    return false;
  }
  // Recorded before the wait, so a server that times out is still reaped by Stop.
  servers_.push_back({host, pid});
  for (double end = now() + 10; now() < end; sleep_ms(5)) {
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      // Already reaped: the pid may be reused, so Stop must not signal it.
      servers_.back().pid = -1;
      *error = "sshd of " + host + " exited during start-up: " + read_file(log);
      return false;
    }
    if (listening(pid, peer.address(), 22)) return true;
  }
  *error = "sshd of " + host + " does not listen after 10 s: " + read_file(log);
  return false;
}

std::vector<pid_t> SshdSet::pids() const {
  std::vector<pid_t> out;
  for (const Server& s : servers_)
    if (s.pid > 0) out.push_back(s.pid);
  return out;
}

void SshdSet::Stop() {
  for (Server& s : servers_) {
    if (s.pid <= 0) continue;
    // The group exists only once the child has run setpgid, so the pid is signalled separately
    // too. Each server gets 5 seconds to exit before SIGKILL.
    kill(-s.pid, SIGTERM);
    kill(s.pid, SIGTERM);
    int status;
    bool reaped = false;
    for (double end = now() + 5; !reaped && now() < end; sleep_ms(2))
      reaped = waitpid(s.pid, &status, WNOHANG) == s.pid;
    if (!reaped) {
      kill(s.pid, SIGKILL);
      while (waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    s.pid = -1;
  }
  servers_.clear();
}

std::vector<std::string> ProcessesMentioning(const std::string& text) {
  std::vector<std::string> found;
  DIR* d = opendir("/proc");
  if (d == nullptr) return found;
  while (dirent* e = readdir(d)) {
    char* end;
    long pid = strtol(e->d_name, &end, 10);
    // Skips entries that are not numbers, pid 1 and this process.
    if (*end != '\0' || pid <= 1 || pid == getpid()) continue;
    std::string cmd = read_file("/proc/" + std::string(e->d_name) + "/cmdline");
    // Arguments are separated by NUL bytes; as spaces, they let TEXT span several arguments.
    for (char& c : cmd)
      if (c == '\0') c = ' ';
    if (cmd.find(text) != std::string::npos) found.push_back(std::to_string(pid) + " " + cmd);
  }
  closedir(d);
  return found;
}

}  // namespace zel::test
