// zel re exec|push|pull|sysctl: the library's remote operations on the
// other routing engines, from the command line.
//
// Words reach the peer's shell only quoted; names and paths are checked
// as the library checks them.  Inside a lab (ZEL_LAB_DIR, see lab.h) the
// peers share this machine's file system outside their own directories, so
// copies are kept to the lab's replicated-files directory, and a peer the
// lab knows to be stopped is reported as such at once.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <zel/hostname.h>
#include <zel/logging.h>
#include <zel/mastership.h>
#include <zel/replicate.h>

#include "commands.h"
#include "lab.h"
#include "tool.h"

namespace {

constexpr unsigned kCommandTimeout = 30;
constexpr unsigned kCopyTimeout = 60;
constexpr size_t kOutputMax = 1 << 20;
// The peers' remote-shell server drops longer command lines.
constexpr size_t kCommandMax = 900;

void usage(FILE* out) {
  fprintf(out,
          "usage: zel re exec RE COMMAND [ARGUMENT...]  run a command on RE: its standard output\n"
          "                                             and exit status\n"
          "       zel re sysctl RE NAME                 read attribute NAME of RE\n"
          "       zel re push FILE [RE]                 copy FILE to the same path on RE\n"
          "                                             (default: the other RE)\n"
          "       zel re pull FILE [RE]                 copy FILE from RE (default: the other RE)\n"
          "Needs root (the remote shell uses a reserved port).  Inside a lab, FILE must be\n"
          "under $ZEL_LAB_DIR/files.\n");
}

const char* kCmd = "re";

int fail(const char* sub, const std::string& what) {
  fprintf(stderr, "zel re %s: %s\n", sub, what.c_str());
  return 1;
}

std::string errno_text(int err) {
  const char* name = zel_tool::errno_name(err);
  return std::string(zel_tool::errno_text(err)) +
         (name != nullptr ? std::string(" (") + name + ")" : "");
}

// The lab this shell is in, when there is one.
bool in_lab(std::string* dir, zel_lab::LabRecord* record) {
  const char* env = getenv("ZEL_LAB_DIR");
  std::string why;
  return env != nullptr && *env != '\0' && zel_lab::lab_dir(dir, &why) &&
         zel_lab::read_record(*dir, record);
}

// False, after saying so, when RE is a peer of this shell's lab whose
// server is not running.
bool lab_peer_up(const char* sub, const std::string& re) {
  std::string dir;
  zel_lab::LabRecord r;
  if (!in_lab(&dir, &r)) return true;
  for (const zel_lab::PeerRecord& p : r.peers) {
    if (p.name != re || zel_lab::peer_listens(p)) continue;
    fail(sub, re + " is down: its remote-shell server does not run (zel lab status)");
    return false;
  }
  return true;
}

int re_exec(int argc, char** argv) {
  if (argc < 3) return zel_tool::bad_input("re exec", usage, "needs an RE and a command");
  const char* re = argv[1];
  if (!zel_lab::is_host_name(re))
    return zel_tool::bad_input("re exec", nullptr, "'%s' is not a routing-engine name", re);
  std::string command;
  for (int i = 2; i < argc; ++i) {
    if (i > 2) command += ' ';
    command += zel_lab::shell_quote(argv[i]);
  }
  if (command.size() > kCommandMax)
    return zel_tool::bad_input("re exec", nullptr, "the command is longer than %zu bytes",
                               kCommandMax);
  if (!lab_peer_up("exec", re)) return 1;
  std::vector<char> out(kOutputMax);
  unsigned len = static_cast<unsigned>(out.size());
  int rc =
      mchassis_re_command_execute_status(command.c_str(), out.data(), &len, kCommandTimeout, re, 1);
  if (rc < 0) {
    int err = errno;
    if (err == ENOMEM) return fail("exec", "the output of the command is longer than 1 MiB");
    return fail("exec", std::string(re) + ": the command could not be run: " + errno_text(err));
  }
  fwrite(out.data(), 1, len, stdout);
  fflush(stdout);
  if (rc == 0) return 0;
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : 1;
}

int re_sysctl(int argc, char** argv) {
  if (argc != 3)
    return zel_tool::bad_input("re sysctl", usage, "needs an RE and an attribute name");
  const char* re = argv[1];
  const char* name = argv[2];
  if (!zel_lab::is_host_name(re))
    return zel_tool::bad_input("re sysctl", nullptr, "'%s' is not a routing-engine name", re);
  if (!lab_peer_up("sysctl", re)) return 1;
  char value[4096];
  size_t len = sizeof value;
  if (rhost_sysctlbyname_get(name, value, &len, re) != 0) {
    int err = errno;
    if (err == EINVAL)
      return zel_tool::bad_input("re sysctl", nullptr,
                                 "'%s' is not an attribute name (letters, digits, . _ -)", name);
    if (err == ENOENT)
      return fail("sysctl",
                  std::string(re) + ": " + name + ": no such attribute there, or no answer");
    return fail("sysctl", std::string(re) + ": " + name + ": " + errno_text(err));
  }
  printf("%s: %.*s\n", name, static_cast<int>(strnlen(value, len)), value);
  return 0;
}

// A copy between this RE and RE (null: the other RE, as the library
// chooses it); PULL copies from there.
int re_copy(const char* sub, int argc, char** argv, bool pull) {
  if (argc < 2 || argc > 3)
    return zel_tool::bad_input(pull ? "re pull" : "re push", usage,
                               "needs a file and at most an RE");
  const char* file = argv[1];
  const char* re = argc == 3 ? argv[2] : nullptr;
  const std::string cmd = std::string("re ") + sub;
  if (!zel_lab::is_plain_path(file))
    return zel_tool::bad_input(cmd.c_str(), nullptr,
                               "'%s' is not a plain absolute path (no white space, quotes or "
                               "shell characters)",
                               file);
  if (re != nullptr && !zel_lab::is_host_name(re))
    return zel_tool::bad_input(cmd.c_str(), nullptr, "'%s' is not a routing-engine name", re);
  std::string dir;
  zel_lab::LabRecord r;
  if (in_lab(&dir, &r)) {
    std::string files = zel_lab::files_dir(dir) + "/";
    std::string path = std::string(file) + "/";
    if (path.compare(0, files.size(), files) != 0 || path.find("/../") != std::string::npos ||
        path.find("/./") != std::string::npos || path.size() == files.size() + 1)
      return zel_tool::bad_input(cmd.c_str(), nullptr,
                                 "in the lab only files under %s are copied (the REs share the "
                                 "rest of this machine's files)",
                                 files.c_str());
  }
  std::string peer;
  if (re != nullptr) {
    peer = re;
  } else {
    const char* other = other_re_name();
    if (other == nullptr || !other_re_present()) return fail(sub, "this RE has no other RE");
    peer = other;
  }
  if (!lab_peer_up(sub, peer)) return 1;
  if (!pull && access(file, F_OK) != 0)
    return fail(sub, std::string(file) + ": " + errno_text(errno));
  int rc;
  if (re == nullptr) {
    errno = 0;
    rc = rcopy_wait_file(file, nullptr, pull ? 1 : 0, 1, kCopyTimeout, 1, 0);
  } else {
    std::string remote = peer + ":" + file;
    rc = pull ? rcp_wait_file(remote.c_str(), file, 0, kCopyTimeout, 1, 0)
              : rcp_wait_file(file, remote.c_str(), 0, kCopyTimeout, 1, 0);
  }
  if (rc == 0) {
    printf(pull ? "pulled %s from %s\n" : "pushed %s to %s\n", file, peer.c_str());
    return 0;
  }
  if (re == nullptr && errno == EHOSTDOWN) return fail(sub, "the other RE " + peer + " is down");
  return fail(sub, std::string(pull ? "pull of " : "push of ") + file + (pull ? " from " : " to ") +
                       peer + " failed" + (pull ? " (is it there?)" : ""));
}

}  // namespace

int cmd_re(int argc, char** argv) {
  if (argc < 2) {
    usage(stderr);
    return 2;
  }
  const char* sub = argv[1];
  // "zel re SUB --help" is the same question as "zel re --help".
  if (zel_tool::asks_help(sub) || strcmp(sub, "help") == 0 ||
      (argc > 2 && zel_tool::asks_help(argv[2]))) {
    usage(stdout);
    return 0;
  }
  if (geteuid() != 0) {
    fprintf(stderr, "zel re: needs root (the remote shell uses a reserved port)\n");
    return 2;
  }
  // The library's diagnostics go to the system log; this command says
  // what happened itself.
  logging_set_mode(2);
  signal(SIGPIPE, SIG_IGN);
  if (strcmp(sub, "exec") == 0) return re_exec(argc - 1, argv + 1);
  if (strcmp(sub, "sysctl") == 0) return re_sysctl(argc - 1, argv + 1);
  if (strcmp(sub, "push") == 0) return re_copy("push", argc - 1, argv + 1, false);
  if (strcmp(sub, "pull") == 0) return re_copy("pull", argc - 1, argv + 1, true);
  return zel_tool::bad_input(kCmd, usage, "unknown subcommand '%s'", sub);
}
