// The remote operations over OpenSSH beside the remote shell, against one
// peer in its own network namespace that runs both servers, in one run:
//  - a remote command round trip (mchassis_re_command_execute) over ssh
//    through the shared master connection, against the same call over rsh;
//    goal: within 2x the rsh round trip;
//  - a 100 MB push with the waiting copy (rcp_wait_file) over ssh, against
//    plain scp with the same key and pinned host key; goal: within 1.5x.
// Prints the medians and the ratios.
#include <zel/replicate.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/rsh_testbed.h"
#include "support/sshd_testbed.h"

namespace {

// Warm-up rounds run in full but aren't recorded, which keeps first-call costs such as opening the
// ssh master out of the medians.
constexpr int kWarmUp = 2;
constexpr int kCommandRounds = 21;
constexpr int kPushRounds = 5;
// 104857600 bytes, reported as 100 MB.
constexpr size_t kPushBytes = 100u << 20;
constexpr char kCommand[] = "echo hello";
constexpr char kAnswer[] = "hello\n";

double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Sorts its own copy and takes the middle element: index 10 of 21 or 2 of 5. The list must not be
// empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Sets the transport before each call because the rounds alternate between the two. The capacity
// goes in as the buffer size and is read back as the answer's length, so a truncated or extended
// answer counts as a failure.
bool command_round_trip(const char* transport) {
  setenv("ZEL_TRANSPORT", transport, 1);
  char buf[64];
  unsigned capacity = sizeof buf;
  int r = mchassis_re_command_execute_status(kCommand, buf, &capacity, 10, "bench-re", 1);
  return r == 0 && std::string(buf, capacity) == kAnswer;
}

// Plain scp of SOURCE to DESTINATION, a fresh connection each time.
bool plain_scp(const zel::test::SshdSet& keys, const std::string& source,
               const std::string& destination) {
  // An empty configuration keeps the host's ssh settings, including any connection sharing, out of
  // the comparison. Batch mode fails instead of prompting, and the alias finds the pinned key
  // under bench-re although the destination is an address.
  std::vector<std::string> argv = {"/usr/bin/scp",
                                   "-F",
                                   "/dev/null",
                                   "-o",
                                   "BatchMode=yes",
                                   "-o",
                                   "UserKnownHostsFile=" + keys.known_hosts(),
                                   "-o",
                                   "HostKeyAlias=bench-re",
                                   "-o",
                                   "IdentitiesOnly=yes",
                                   "-i",
                                   keys.client_key(),
                                   source,
                                   destination};
  // These pointers refer into argv's strings, so argv must stay unchanged until execv; the null
  // entry ends the list.
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    execv(args[0], args.data());
    // Reached only if execv fails. _exit skips the exit handlers and stdio buffers inherited from
    // the parent, and 127 makes the parent report failure.
    _exit(127);
  }
  int status = -1;
  if (pid > 0) waitpid(pid, &status, 0);
  return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
  std::string why = zel::test::RshTestbed::Unavailable(true);
  if (why.empty()) why = zel::test::SshdSet::Unavailable();
  // Missing prerequisites count as a skip with exit code 0, not as a failed benchmark.
  if (!why.empty()) {
    printf("ssh_bench: skipped: %s\n", why.c_str());
    return 0;
  }
  // The process id keeps runs at the same time apart.
  const std::string dir = "/tmp/zel-ssh-bench-" + std::to_string(getpid());
  zel::test::RshTestbed bed;
  zel::test::RshPeerConfig config;
  config.hostname = "bench-re";
  config.own_netns = true;
  config.own_dirs = {dir + "/peer"};
  std::string error;
  zel::test::RshPeer* peer = bed.AddPeer(config, &error);
  // Declared after the testbed, so it is destroyed first, while the peer's namespace is still held
  // by bed.
  zel::test::SshdSet sshd;
  if (peer == nullptr || !sshd.Start(bed, {"bench-re"}, &error)) {
    fprintf(stderr, "ssh_bench: peer: %s\n", error.c_str());
    return 1;
  }
  setenv("ZEL_TNP_HOSTS", bed.hosts_file().c_str(), 1);
  setenv("ZEL_SSH_KEY", sshd.client_key().c_str(), 1);
  setenv("ZEL_SSH_KNOWN_HOSTS", sshd.known_hosts().c_str(), 1);
  setenv("ZEL_SSH_PERSIST", "60", 1);

  int rc = 0;
  std::vector<double> rsh, ssh;
  // Each round times both transports back to back, so a drift in machine load affects both. A
  // failure sets rc, which ends the loop and later prevents any report.
  for (int i = 0; i < kWarmUp + kCommandRounds && rc == 0; ++i) {
    double t0 = now();
    bool ok = command_round_trip("rsh");
    double t1 = now();
    ok = ok && command_round_trip("ssh");
    double t2 = now();
    if (!ok) {
      fprintf(stderr, "ssh_bench: round trip %d failed\n", i);
      rc = 1;
    }
    if (i < kWarmUp) continue;
    rsh.push_back(t1 - t0);
    ssh.push_back(t2 - t1);
  }

  std::vector<double> push, scp;
  std::string blob = dir + "/blob";
  if (rc == 0) {
    std::filesystem::create_directories(dir);
    std::string data(kPushBytes, '\0');
    // Gives varied but repeatable bytes, starting 0, 158, 60, so misplaced or missing blocks would
    // show in the comparison below.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 24);
    zel::test::write_file(blob, data);
    setenv("ZEL_TRANSPORT", "ssh", 1);
    // Separate target names keep the two copies from overwriting each other.
    std::string to_lib = "bench-re:" + dir + "/peer/by-zel";
    std::string to_scp = "root@" + peer->address() + ":" + dir + "/peer/by-scp";
    // The extra first push is the warm-up and isn't recorded.
    for (int i = 0; i < 1 + kPushRounds && rc == 0; ++i) {
      double t0 = now();
      bool ok = rcp_wait_file(blob.c_str(), to_lib.c_str(), 0, 60, 0, 0) == 0;
      double t1 = now();
      ok = ok && plain_scp(sshd, blob, to_scp);
      double t2 = now();
      if (!ok) {
        fprintf(stderr, "ssh_bench: push %d failed\n", i);
        rc = 1;
      }
      if (i < 1) continue;
      push.push_back(t1 - t0);
      scp.push_back(t2 - t1);
    }
    // Compared once, after the timed pushes, so a copy that reports success but delivers wrong
    // data still fails the run.
    if (rc == 0 && zel::test::read_file(peer->OnPeer(dir + "/peer/by-zel")) != data) {
      fprintf(stderr, "ssh_bench: the pushed file differs\n");
      rc = 1;
    }
  }
  // Runs after failures too, before the servers are torn down; the masters would otherwise be left
  // to their persist time.
  zel_ssh_close_masters();
  // With an error code, a failed clean-up doesn't throw and hide the result.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  // Must precede the medians, whose lists may be empty after a failure.
  if (rc != 0) return rc;

  double r = median(rsh), s = median(ssh);
  printf("remote command round trip, median of %d (\"%s\" on a peer in its own namespace)\n",
         kCommandRounds, kCommand);
  printf("  mchassis_re_command_execute over ssh (shared master) %8.3f ms  ratio %.2f\n", s * 1e3,
         s / r);
  printf("  mchassis_re_command_execute over rsh                 %8.3f ms  (reference)\n", r * 1e3);
  // A ratio of exactly 2 still meets the goal: 12 ms over ssh against 8 ms over rsh gives 1.50. A
  // missed goal is only printed and leaves the exit code at 0.
  printf("  goal: ratio within 2: %s\n", s / r <= 2.0 ? "met" : "NOT met");
  double p = median(push), c = median(scp);
  printf("100 MB push, median of %d\n", kPushRounds);
  printf("  rcp_wait_file over ssh    %8.1f ms  ratio %.2f\n", p * 1e3, p / c);
  printf("  plain scp                 %8.1f ms  (reference)\n", c * 1e3);
  printf("  goal: ratio within 1.5: %s\n", p / c <= 1.5 ? "met" : "NOT met");
  return 0;
}
