// One remote command round trip to a loopback rsh peer: the library's
// transport, and the remote command call built on it (a child process per
// call), beside Debian's rsh client (netkit-rsh), in the same run.  Prints
// the medians and their ratios to the plain client; the goal is a ratio
// within 1.5.
#include <zel/os_rsh.h>
#include <zel/replicate.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/rsh_testbed.h"

namespace {

constexpr int kWarmUp = 2;
constexpr int kRounds = 21;  // each call holds a few reserved ports for 60 s (4 calls a round)
constexpr char kCommand[] = "echo hello";
constexpr char kAnswer[] = "hello\n";

double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int append(void* arg, const char* data, size_t len) {
  static_cast<std::string*>(arg)->append(data, len);
  return 0;
}

// The library: connection with an error channel, both channels read.
bool library_round_trip(const std::string& host, unsigned flags) {
  char* h = const_cast<char*>(host.c_str());
  int fd2 = -1;
  int fd = zel_rcmd_ex(&h, static_cast<unsigned short>(zel_getservbyname_port("shell", "rdp")),
                       "root", "root", kCommand, &fd2, ZEL_AF_TNP, 1, flags);
  if (fd < 0) {
    fprintf(stderr, "rsh_bench: zel_rcmd_ex: %s\n", strerror(errno));
    return false;
  }
  std::string out;
  int status = -1;
  int r = zel_rcmd_collect(fd, fd2, append, nullptr, &out,
                           (flags & ZEL_RCMD_STATUS) ? &status : nullptr);
  close(fd);
  close(fd2);
  return r == 0 && out == kAnswer;
}

// The library's remote command call: child process, alarm, exit status.
bool command_round_trip(const std::string& host) {
  char buf[64];
  unsigned capacity = sizeof buf;
  int r = mchassis_re_command_execute_status(kCommand, buf, &capacity, 5, host.c_str(), 1);
  return r == 0 && std::string(buf, capacity) == kAnswer;
}

// The plain client: rsh ADDRESS COMMAND, its output read through a pipe.
bool client_round_trip(const std::string& rsh, const std::string& address) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) < 0) return false;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(p[1], 1);
    execl(rsh.c_str(), "rsh", address.c_str(), kCommand, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(p[1]);
  std::string out = zel::test::read_fd(p[0]);
  close(p[0]);
  int status = -1;
  if (pid > 0) waitpid(pid, &status, 0);
  return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && out == kAnswer;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  std::string why = zel::test::RshTestbed::Unavailable(false);
  const char* rsh = access("/usr/bin/netkit-rsh", X_OK) == 0 ? "/usr/bin/netkit-rsh" : nullptr;
  if (why.empty() && rsh == nullptr) why = "no netkit-rsh (package rsh-client)";
  if (!why.empty()) {
    printf("rsh_bench: skipped: %s\n", why.c_str());
    return 0;
  }
  zel::test::RshTestbed bed;
  zel::test::RshPeerConfig config;
  config.hostname = "bench-re";
  std::string error;
  zel::test::RshPeer* peer = bed.AddPeer(config, &error);
  if (peer == nullptr) {
    fprintf(stderr, "rsh_bench: peer: %s\n", error.c_str());
    return 1;
  }
  setenv("ZEL_TNP_HOSTS", bed.hosts_file().c_str(), 1);
  unsetenv("ZEL_RSH_PORT");  // the plain client always uses 514

  std::vector<double> lib, status, command, client;
  for (int i = 0; i < kWarmUp + kRounds; ++i) {
    double t0 = now();
    bool ok = library_round_trip("bench-re", 0);
    double t1 = now();
    ok = ok && library_round_trip("bench-re", ZEL_RCMD_STATUS);
    double t2 = now();
    ok = ok && client_round_trip(rsh, peer->address());
    double t3 = now();
    ok = ok && command_round_trip("bench-re");
    double t4 = now();
    if (!ok) {
      fprintf(stderr, "rsh_bench: round trip %d failed\n", i);
      return 1;
    }
    if (i < kWarmUp) continue;
    lib.push_back(t1 - t0);
    status.push_back(t2 - t1);
    client.push_back(t3 - t2);
    command.push_back(t4 - t3);
  }
  double l = median(lib), s = median(status), m = median(command), c = median(client);
  printf("remote command round trip, median of %d (\"%s\" on a loopback rsh peer)\n", kRounds,
         kCommand);
  printf("  zel_rcmd_ex                 %8.3f ms  ratio %.2f\n", l * 1e3, l / c);
  printf("  zel_rcmd_ex, exit status    %8.3f ms  ratio %.2f\n", s * 1e3, s / c);
  printf("  mchassis_re_command_execute %8.3f ms  ratio %.2f\n", m * 1e3, m / c);
  printf("  netkit rsh client           %8.3f ms  (reference)\n", c * 1e3);
  printf("  goal: ratio within 1.5: %s\n", std::max({l, s, m}) / c <= 1.5 ? "met" : "NOT met");
  return 0;
}
