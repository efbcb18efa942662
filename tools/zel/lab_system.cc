// What the lab does to the machine: programs run, namespaces and veths
// made and removed, peer servers started and stopped.
//
// A peer's server is started as `ip netns exec NS unshare -m -u ... sh
// DIR/peer.sh DIR/peers/NAME`, detached (its own session, reparented to
// init), and ends as inetd.  Its processes are found again by their network
// namespace and, for one not yet inside it, by the lab's own files named
// in its command line; nothing else of the machine is ever signalled.
#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "lab.h"

namespace zel_lab {
namespace {

namespace fs = std::filesystem;

// Makes a lab's network and servers on this machine and takes them away again. For a peer,
// make_link builds the namespace and the veth pair, then start_peer launches the detached server
// and polls until its sockets listen. Nothing started is kept in memory: clear_lab finds
// processes, links and namespaces again by name prefix, command line and namespace, so it also
// works from a later command. External programs run through run(), except for the server, which
// must outlive its parent. LabLock serializes whoever holds one, through a lock on a directory.
constexpr const char kSearchPath[] = "/usr/sbin:/usr/bin:/sbin:/bin";
// Lab operations lock /run itself, so that no lock file is left behind.
constexpr const char kLockDir[] = "/run";
// "ip netns add" leaves one entry per namespace here, so a listing of this directory gives their
// names.
constexpr const char kNetnsDir[] = "/run/netns";

// Runs inside the peer's new mount and UTS namespaces, with the directory
// of its staged files as argument: they are copied into the lab directory
// of its own /run, so the peer's paths are this host's paths.
constexpr const char kPeerScript[] = R"(set -e
PATH=/usr/sbin:/usr/bin:/sbin:/bin
cd "$1"
. ./peer.env
mount -t tmpfs -o mode=755 zel-lab-run /run
mkdir -p "$LAB_DIR"
cp -a . "$LAB_DIR/"
cd /
hostname "$PEER_NAME"
mount --bind "$LAB_DIR/hosts" /etc/hosts
mount -t tmpfs -o mode=700 zel-lab-root /root
cp "$LAB_DIR/rhosts" /root/.rhosts
chmod 600 /root/.rhosts
cp "$LAB_DIR/bashrc" /root/.bashrc
if [ -f "$LAB_DIR/sshd_config" ]; then
  mkdir -p -m 755 /run/sshd
  /usr/sbin/sshd -f "$LAB_DIR/sshd_config"
fi
exec inetd -i "$LAB_DIR/inetd.conf"
)";

struct Need {
  const char* program;
  const char* package;
};
// unavailable() reports the first entry that find_program cannot find, together with the package
// to install.
constexpr Need kNeeds[] = {
    {"ip", "iproute2"},           {"unshare", "util-linux"},        {"mount", "mount"},
    {"inetd", "openbsd-inetd"},   {"in.rshd", "rsh-redone-server"}, {"netkit-rcp", "rsh-client"},
    {"netkit-rsh", "rsh-client"},
};

// The monotonic clock keeps the deadlines right when the wall clock is set meanwhile.
double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// ms must stay below 1000, since tv_nsec has to be less than one second. A signal may cut the
// sleep short; the callers loop and look again.
void sleep_ms(int ms) {
  timespec ts{0, ms * 1000000L};
  nanosleep(&ts, nullptr);
}

// The character after the number keeps instances apart: "zellab1-" does not match "zellab10-re1",
// nor does "zl1v" match "zl10v1h".
std::string instance_prefix(int instance) { return "zellab" + std::to_string(instance) + "-"; }
std::string veth_prefix(int instance) { return "zl" + std::to_string(instance) + "v"; }

bool starts_with(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// A directory that cannot be opened gives an empty list, the same as one without matches.
std::vector<std::string> names_in(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (starts_with(e->d_name, prefix)) out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}

// Signal 0 tests for existence without sending anything, and EPERM means that the process exists
// but belongs to someone else. Zero and negative pids are kept out because kill would take them as
// process groups.
bool process_alive(long pid) {
  return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// A failing ip command gives an empty list, just like a namespace without processes. Pid 1 is left
// out because kill_processes signals what is returned here.
std::vector<pid_t> netns_pids(const std::string& netns) {
  std::vector<pid_t> pids;
  std::string out;
  if (run({"ip", "netns", "pids", netns}, &out) != 0) return pids;
  std::istringstream in(out);
  long pid;
  while (in >> pid)
    if (pid > 1) pids.push_back(static_cast<pid_t>(pid));
  return pids;
}

// Processes that run one of the lab's own start-up or server files.
std::vector<pid_t> processes_of(const std::string& dir) {
  // Whole arguments are compared, so the files of a lab in DIR-two do not match those of DIR.
  const std::set<std::string> marks = {dir + "/peer.sh", dir + "/inetd.conf"};
  std::vector<pid_t> pids;
  DIR* d = opendir("/proc");
  if (d == nullptr) return pids;
  while (dirent* e = readdir(d)) {
    char* end;
    long pid = strtol(e->d_name, &end, 10);
    // Skips the entries of /proc that are not numbers, as well as init and this process itself.
    if (*end != '\0' || pid <= 1 || pid == getpid()) continue;
    std::ifstream in(std::string("/proc/") + e->d_name + "/cmdline");
    std::string arg;
    // The arguments in cmdline are separated by NUL bytes.
    while (std::getline(in, arg, '\0')) {
      if (marks.count(arg) != 0) {
        pids.push_back(static_cast<pid_t>(pid));
        break;
      }
    }
  }
  closedir(d);
  return pids;
}

// Kills every process of the lab until none is left (5 s at most).
bool kill_processes(const std::string& dir, int instance) {
  // The list is made afresh in each round, since a process may fork between the listing and the
  // kill. A pid found both ways is merely signalled twice. Inside the lab's namespaces every
  // process counts, whoever started it.
  for (double end = now() + 5;;) {
    std::vector<pid_t> pids = processes_of(dir);
    if (instance >= 0)
      for (const std::string& ns : names_in(kNetnsDir, instance_prefix(instance)))
        for (pid_t pid : netns_pids(ns)) pids.push_back(pid);
    if (pids.empty()) return true;
    if (now() > end) return false;
    for (pid_t pid : pids) kill(pid, SIGKILL);
    sleep_ms(10);
  }
}

}  // namespace

// Searches kSearchPath and not the caller's PATH. A name with a slash is returned unchecked, and
// "" means not found.
std::string find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  std::istringstream dirs(kSearchPath);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string p = dir + "/" + name;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

// Runs argv, which must not be empty, and waits for it. The result is the exit status, or -1 when
// the program is not found, the pipe or fork fails, or a signal ends it. Output holds stdout and
// stderr together, without the trailing newlines.
int run(const std::vector<std::string>& argv, std::string* output) {
  std::string program = find_program(argv[0]);
  if (program.empty()) {
    if (output != nullptr) *output = argv[0] + ": not found";
    return -1;
  }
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
    execv(program.c_str(), args.data());
    // _exit leaves the stdio buffers copied from the parent unflushed, so pending output is not
    // printed twice.
    _exit(127);
  }
  // While the parent held this write end open, the read loop below would never see the end of the
  // output.
  close(fds[1]);
  std::string out;
  char buf[4096];
  // The pipe is drained before waitpid; a child that filled it would otherwise block while the
  // parent waited for its exit.
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = -1;
  if (pid > 0)
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  if (output != nullptr) *output = out;
  if (pid < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string program_dir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  // readlink adds no terminating NUL, so the length has to come from n.
  std::string path(buf, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

// The installed tree wins over the source tree. *flat tells the caller whether rcp lies directly
// in the returned directory or under bin/, and it is left unset when "" is returned.
std::string standin_dir(bool* flat) {
  std::string installed = program_dir() + "/../libexec/zel/root";
  if (access((installed + "/bin/rcp").c_str(), X_OK) == 0) {
    *flat = false;
    return installed;
  }
  std::string source = std::string(ZEL_SOURCE_PROFILE_DIR) + "/../tools/standins";
  if (access((source + "/rcp").c_str(), R_OK) == 0) {
    *flat = true;
    return source;
  }
  return "";
}

std::string unavailable() {
  if (geteuid() != 0) return "the lab needs root (network namespaces, reserved ports)";
  for (const Need& n : kNeeds)
    if (find_program(n.program).empty())
      return std::string("the lab needs ") + n.program + " (package " + n.package + ")";
  std::string out;
  // Being root is not enough in some containers, so namespaces are really made once; they vanish
  // when "true" exits.
  if (run({"unshare", "-n", "-m", "-u", "true"}, &out) != 0)
    return "cannot make namespaces here: " + (out.empty() ? std::string("unshare failed") : out);
  return "";
}

// Waits until another holder lets go. On failure fd_ stays -1 and nothing is locked.
LabLock::LabLock() {
  fd_ = open(kLockDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

LabLock::~LabLock() {
  if (fd_ >= 0) close(fd_);
}

// After a reboot the recorded pids mean nothing. Within one boot, a finished lab stays valid
// though up_pid has ended; an unfinished one is stale once that process is gone.
bool record_is_stale(const LabRecord& r) {
  return r.boot_id != current_boot_id() || (!r.complete && !process_alive(r.up_pid));
}

// The default directory has instance 0 to itself; others get the lowest free number from 1 up, or
// -1 when none is left. With 1 and 3 taken the answer is 2. Stale labs met on the way are removed.
int free_instance(const std::string& dir) {
  if (dir == kDefaultDir) return 0;
  std::set<int> taken;
  const std::string base = std::string(kDefaultDir) + "-";
  for (const std::string& name : names_in("/run", "zel-lab-")) {
    std::string other = "/run/" + name;
    LabRecord r;
    if (other == dir || !read_record(other, &r) || r.instance < 1) continue;
    std::string ignored;
    // The error can be dropped: a namespace or link that survives the clearing still blocks its
    // number in the loop below.
    if (record_is_stale(r))
      clear_lab(other, r.instance, &ignored);
    else
      taken.insert(r.instance);
  }
  for (int i = 1; i <= kMaxInstance; ++i)
    if (taken.count(i) == 0 && names_in(kNetnsDir, instance_prefix(i)).empty() &&
        names_in("/sys/class/net", veth_prefix(i)).empty())
      return i;
  return -1;
}

bool make_link(const PeerRecord& p, std::string* error) {
  // The last letter of the host's end is replaced: zl0v1h gives zl0v1p. Both names keep the
  // instance's prefix, by which clear_lab finds them.
  std::string peer_end = p.veth.substr(0, p.veth.size() - 1) + "p";
  // The order matters: the namespace must exist before an end can move into it, and the peer's
  // address comes after the move because a device loses its addresses when it changes namespace.
  const std::vector<std::vector<std::string>> steps = {
      {"ip", "netns", "add", p.netns},
      {"ip", "link", "add", p.veth, "type", "veth", "peer", "name", peer_end},
      {"ip", "link", "set", peer_end, "netns", p.netns},
      {"ip", "addr", "add", p.host_address + "/24", "dev", p.veth},
      {"ip", "link", "set", p.veth, "up"},
      {"ip", "-n", p.netns, "addr", "add", p.address + "/24", "dev", peer_end},
      {"ip", "-n", p.netns, "link", "set", peer_end, "up"},
      {"ip", "-n", p.netns, "link", "set", "lo", "up"},
  };
  // Stops at the first failure and undoes nothing; clear_lab removes what was already made.
  for (const auto& step : steps) {
    std::string out;
    if (run(step, &out) != 0) {
      *error = "";
      for (const std::string& w : step) *error += (error->empty() ? "" : " ") + w;
      *error += ": " + out;
      return false;
    }
  }
  return true;
}

bool peer_listens(const PeerRecord& p, int port) {
  in_addr a;
  if (inet_pton(AF_INET, p.address.c_str(), &a) != 1) return false;
  char want[32];
  snprintf(want, sizeof want, "%08X:%04X", a.s_addr, port);
  for (pid_t pid : netns_pids(p.netns)) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/net/tcp");
    std::string line;
    while (std::getline(f, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      // 0A is the kernel's code for the LISTEN state.
      if (local == want && state == "0A") return true;
    }
    break;  // one process shows the namespace's sockets
  }
  return false;
}

std::string ssh_unavailable() {
  for (const char* prog : {"/usr/sbin/sshd", "/usr/bin/ssh-keygen", "/usr/bin/ssh", "/usr/bin/scp"})
    if (access(prog, X_OK) != 0)
      return std::string("no ") + prog + " (packages openssh-server, openssh-client)";
  return "";
}

// Needs the namespace from make_link and the peer's staged files in DIR/peers/NAME. A failure
// leaves whatever was started in place for clear_lab.
bool start_peer(const std::string& dir, const PeerRecord& p, std::string* error, bool ssh) {
  std::string script = dir + "/peer.sh";
  {
    // The stream is closed at the end of this block, so the script is written out before a shell
    // can read it.
    std::ofstream out(script);
    out << kPeerScript;
    if (!out) {
      *error = script + ": cannot be written";
      return false;
    }
  }
  std::string staged = dir + "/peers/" + p.name;
  std::string log = staged + ".log";
  // Private propagation keeps the script's mounts from reaching the host. The script's path among
  // the arguments is what processes_of looks for.
  std::vector<std::string> argv = {find_program("ip"),
                                   "netns",
                                   "exec",
                                   p.netns,
                                   find_program("unshare"),
                                   "-m",
                                   "-u",
                                   "--propagation",
                                   "private",
                                   "/bin/sh",
                                   script,
                                   staged};
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log_fd < 0) {
    *error = log + ": " + strerror(errno);
    return false;
  }
  pid_t pid = fork();
  if (pid == 0) {
    // A grandchild in a session of its own: nothing to reap here, and no
    // terminal signal of this command reaches the server.
    if (fork() != 0) _exit(0);
    setsid();
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(log_fd, 1);
    dup2(log_fd, 2);
    // A flock lasts while a copy of its descriptor is open, so a lock inherited by the long-lived
    // server would outlast this command.
    close_range(3, ~0u, 0);
    // An ignored signal stays ignored across exec, so the default is restored for the server.
    signal(SIGPIPE, SIG_DFL);
    execv(args[0], args.data());
    _exit(127);
  }
  close(log_fd);
  if (pid < 0) {
    *error = std::string("fork: ") + strerror(errno);
    return false;
  }
  // This reaps the short-lived first child. Its status says nothing about the server, which is
  // judged by its sockets below.
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const double start = now();
  for (double end = start + 10; now() < end; sleep_ms(5)) {
    if (peer_listens(p) && (!ssh || peer_listens(p, 22))) return true;
    // A start-up that failed leaves its complaint in the log and no process.
    // (Under load the server may take a while to show up: give it 3 s.)
    if (now() > start + 3 && netns_pids(p.netns).empty()) break;
  }
  std::ifstream in(log);
  std::stringstream said;
  said << in.rdbuf();
  std::string text = said.str();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  *error = p.name + (ssh ? ": its remote-shell or ssh server does not start"
                         : ": its remote-shell server does not start") +
           (text.empty() ? "" : ": " + text);
  return false;
}

// Carries on after a failure, to remove as much as it can, and reports the first error. The
// directory with the record goes last, so a clearing cut short can be repeated.
bool clear_lab(const std::string& dir, int instance, std::string* error) {
  bool ok = kill_processes(dir, instance);
  if (!ok) *error = "processes of the lab do not end";
  if (instance >= 0) {
    // Deleting one end of a veth deletes the pair, at once; a namespace
    // would take its end with it only some time after it goes.
    for (const std::string& link : names_in("/sys/class/net", veth_prefix(instance)))
      run({"ip", "link", "del", link});
    for (const std::string& ns : names_in(kNetnsDir, instance_prefix(instance))) {
      std::string out;
      if (run({"ip", "netns", "del", ns}, &out) != 0 && ok) {
        ok = false;
        *error = "ip netns del " + ns + ": " + out;
      }
    }
    // The results of "ip link del" are not looked at, since removing one end may already have
    // removed the next name in the list; what is still here now decides.
    for (const std::string& link : names_in("/sys/class/net", veth_prefix(instance))) {
      if (ok) *error = "link " + link + " does not go away";
      ok = false;
    }
  }
  std::error_code ec;
  // With an error_code remove_all reports instead of throwing, and a directory that does not exist
  // is no error.
  fs::remove_all(dir, ec);
  if (ec && ok) {
    ok = false;
    *error = dir + ": " + ec.message();
  }
  return ok;
}

}  // namespace zel_lab
