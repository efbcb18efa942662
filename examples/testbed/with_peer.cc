// Runs a program with another routing engine to talk to: a remote-shell
// peer "re1" on a loopback address of this host (the test suite's test
// bed), whose attribute store holds the attributes given with -a.  The
// program gets ZEL_TNP_HOSTS naming the peer and ZEL_ROOT pointing at the
// peer's tree, so "$ZEL_ROOT/sbin/sysctl" reads the peer's own store there.
//
//   with_peer [-a NAME=VALUE]... PROGRAM [ARG]...
//
// Exit status: the program's; 77 (skipped) when this machine cannot host
// a peer (not root, or the rsh server packages are missing); 1 when the
// peer did not start.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#define ZEL_RSH_TESTBED_NO_GTEST
#include "support/files.h"
#include "support/rsh_testbed.h"

int main(int argc, char** argv) {
  std::string store;
  int first = 1;
  while (first + 1 < argc && strcmp(argv[first], "-a") == 0) {
    std::string entry = argv[first + 1];
    size_t eq = entry.find('=');
    if (eq == std::string::npos) {
      fprintf(stderr, "with_peer: -a takes NAME=VALUE\n");
      return 2;
    }
    store += entry.substr(0, eq) + " = " + entry.substr(eq + 1) + "\n";
    first += 2;
  }
  if (first >= argc) {
    fprintf(stderr, "usage: with_peer [-a NAME=VALUE]... PROGRAM [ARG]...\n");
    return 2;
  }
  std::string why = zel::test::RshTestbed::Unavailable(false);
  if (!why.empty()) {
    printf("skipped: %s\n", why.c_str());
    return 77;
  }

  zel::test::TempDir root("zel-example-peer");
  zel::test::RshPeerConfig config;
  config.hostname = "re1";
  config.zel_root = root.path().string();
  config.sysctl_text = store;
  config.zel_tool = ZEL_TOOL_PATH;
  zel::test::RshTestbed bed;
  std::string error;
  if (root.path().empty() || bed.AddPeer(config, &error) == nullptr) {
    fprintf(stderr, "with_peer: the peer did not start: %s\n", error.c_str());
    return 1;
  }

  fflush(stdout);
  pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    setenv("ZEL_TNP_HOSTS", bed.hosts_file().c_str(), 1);
    setenv("ZEL_ROOT", config.zel_root.c_str(), 1);
    execv(argv[first], argv + first);
    perror(argv[first]);
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return 1;
  bed.Stop();
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
