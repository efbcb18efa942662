/*
 * Simulates remote-shell hosts on one machine. Each RshPeer is an inetd serving in.rshd in its own
 * mount and host name namespaces, on an address derived from a numbered slot. The test bed owns
 * the peers, a work directory and the hosts file they share. Starting a peer locks a slot, builds
 * a network namespace if asked, stages the peer's files, forks the server and waits until it
 * listens; stopping undoes this and frees the slot last. The slot locks are what keeps test
 * programs running at the same time off each other's addresses. A SilentPeer accepts connections
 * but sends nothing.
 */
#include "support/rsh_testbed.h"

#include "support/files.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace zel::test {
namespace {

// A slot number, 1 to 250, becomes the third part of an IPv4 address, so this must stay below 256.
constexpr int kSlots = 250;
constexpr const char kSearchPath[] = "/usr/sbin:/usr/bin:/sbin:/bin";

// Runs inside the peer's fresh mount (and UTS) namespace: argument 1 is
// the peer's directory of the test bed.
constexpr const char kPeerScript[] = R"(set -e
PATH=/usr/sbin:/usr/bin:/sbin:/bin
mount -t tmpfs -o mode=755 zel-run /run
d=/run/zelpeer
mkdir "$d"
cp -a "$1/." "$d/"
. "$d/peer.env"
hostname "$PEER_HOSTNAME"
mount --bind "$PEER_HOSTS" /etc/hosts
mount -t tmpfs -o mode=700 zel-root /root
cp "$d/rhosts" /root/.rhosts
chmod 600 /root/.rhosts
cp "$d/bashrc" /root/.bashrc
for dir in $PEER_OWN_DIRS; do
  mkdir -p "$dir"
  mount -t tmpfs -o mode=755 zel-own "$dir"
  if [ -d "$d/stage$dir" ]; then cp -a "$d/stage$dir/." "$dir/"; fi
done
exec inetd -i "$d/inetd.conf"
)";

// Monotonic, so a change of the wall clock cannot stretch or cut the deadlines built on it.
double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void sleep_ms(int ms) {
  // MS must stay below 1000: a larger nanosecond part is invalid and nanosleep would return at
  // once.
  timespec ts{0, ms * 1000000L};
  nanosleep(&ts, nullptr);
}

std::string quote(const std::string& s) {
  std::string q = "'";
  // A quote inside closes the string, adds an escaped quote and opens it again: it's becomes
  // 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string find_program(const char* name) {
  std::string path = kSearchPath;
  const char* env = getenv("PATH");
  // The caller's PATH is searched first; the fixed folders still find system programs when it
  // lacks the sbin ones.
  if (env != nullptr) path = std::string(env) + ":" + path;
  std::stringstream ss(path);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    std::string p = dir + "/" + name;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

bool write_file(const std::string& path, const std::string& text, mode_t mode, std::string* error) {
  // In place (no rename): a bind mount of the file sees the new text.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  // A short write counts as a failure as well.
  bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (!ok && error != nullptr) *error = path + ": " + strerror(errno);
  if (fd >= 0) close(fd);
  // The mode given to open is cut by the umask and ignored for an existing file, so it is set
  // again here.
  if (ok) chmod(path.c_str(), mode);
  return ok;
}

bool make_dirs(const std::string& path) {
  // Makes each leading part in turn: for "/tmp/a" first "/tmp", then "/tmp/a". Starting at 1 skips
  // the root, and parts that exist are accepted.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    std::string p = path.substr(0, i);
    if (mkdir(p.c_str(), 0755) < 0 && errno != EEXIST) return false;
  }
  return true;
}

// Runs ARGV (absolute program path first) with its output in *OUTPUT;
// answers its exit status, or -1.
int run(const std::vector<std::string>& argv, std::string* output = nullptr) {
  // Output goes to a file rather than a pipe, so the program can write any amount while this
  // process just waits for it.
  char tmpl[] = "/tmp/zel-rsh-run-XXXXXX";
  int out = mkostemp(tmpl, O_CLOEXEC);
  if (out < 0) return -1;
  // The open descriptor keeps the nameless file alive, and nothing is left in /tmp however the
  // test ends.
  unlink(tmpl);
  // Built before the fork, so the child has no memory to allocate before execv. The pointers refer
  // to the strings of ARGV, which outlive the call.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out, 1);
    dup2(out, 2);
    close_range(3, ~0u, 0);  // nothing of the test's reaches the program
    execv(args[0], args.data());
    // _exit leaves out the exit handlers and buffered output inherited from the test program.
    _exit(127);
  }
  // If no wait succeeds, this value does not count as a normal exit, and the answer is -1.
  int status = -1;
  if (pid > 0)
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  if (output != nullptr) {
    // The child shares this descriptor's file offset, which stands at the end of what it wrote.
    lseek(out, 0, SEEK_SET);
    *output = read_fd(out);
  }
  close(out);
  if (pid < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string slot_lock_path(int slot);

// Takes a free slot: an advisory lock held for the peer's lifetime.
int take_slot(int* lock_fd) {
  mkdir("/tmp/zel-rsh-slots", 0755);
  // Starting at a place taken from the process id spreads programs over the slots. Process 1249
  // begins at slot 250 and goes on with slot 1.
  int first = static_cast<int>(getpid() % kSlots);
  for (int i = 0; i < kSlots; ++i) {
    int slot = (first + i) % kSlots + 1;
    int fd = open(slot_lock_path(slot).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) continue;
    // The lock belongs to this open file, so a second open in the same process is refused too and
    // two peers never share a slot. The kernel drops it when the descriptor closes, also when the
    // program dies.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      *lock_fd = fd;
      return slot;
    }
    close(fd);
  }
  return -1;
}

bool link_exists(const std::string& name) {
  return access(("/sys/class/net/" + name).c_str(), F_OK) == 0;
}

bool wait_link_gone(const std::string& name) {
  // The kernel takes a network namespace and its links down in the background, so a deleted link
  // can stay visible for a while.
  for (double end = now() + 10; now() < end; sleep_ms(10))
    if (!link_exists(name)) return true;
  return false;
}

// Removes what a test program that died left in SLOT: the processes in
// its namespace, the namespace, the veth.  REQUIRES: the slot's lock held,
// so whatever still runs there belongs to that dead program.
bool clear_stale_slot(const std::string& ip, int slot) {
  std::string netns = "zelrsh" + std::to_string(slot);
  std::string veth = "zrs" + std::to_string(slot) + "h";
  // The processes go first, because a namespace lives on, with its end of the link, while one of
  // them is still inside.
  if (access(("/run/netns/" + netns).c_str(), F_OK) == 0) {
    std::string pids;
    if (run({ip, "netns", "pids", netns}, &pids) == 0) {
      std::stringstream ss(pids);
      for (long pid; ss >> pid;)
        if (pid > 1) kill(static_cast<pid_t>(pid), SIGKILL);
    }
    run({ip, "netns", "del", netns});
  }
  // Catches a link whose set-up stopped before its other end moved into the namespace.
  if (link_exists(veth)) run({ip, "link", "del", veth});
  return wait_link_gone(veth);
}

std::string slot_lock_path(int slot) {
  return "/tmp/zel-rsh-slots/" + std::to_string(slot) + ".lock";
}

// The inode number identifies a namespace. PID 0 means this process, and the answer 0 means it
// could not be read.
ino_t ns_inode(pid_t pid, const char* kind) {
  struct stat st;
  std::string p = pid > 0 ? "/proc/" + std::to_string(pid) + "/ns/" + kind
                          : std::string("/proc/self/ns/") + kind;
  return stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Kills every process in mount namespace NS (never this process's own).
void kill_namespace(ino_t ns) {
  // Zero stands for an unknown namespace, which would match each process that cannot be read; the
  // own one would take the test program down.
  if (ns == 0 || ns == ns_inode(0, "mnt")) return;
  DIR* d = opendir("/proc");
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    char* end;
    long pid = strtol(e->d_name, &end, 10);
    // Skips entries of /proc that are not process numbers, such as "self", and the init process.
    if (*end != '\0' || pid <= 1) continue;
    if (ns_inode(static_cast<pid_t>(pid), "mnt") == ns) kill(static_cast<pid_t>(pid), SIGKILL);
  }
  closedir(d);
}

// True once /proc/PID/net/tcp shows a listener on ADDR:PORT.
bool listening(pid_t pid, const std::string& addr, uint16_t port) {
  in_addr a;
  inet_pton(AF_INET, addr.c_str(), &a);
  char want[32];
  snprintf(want, sizeof want, "%08X:%04X", a.s_addr, port);
  // This file shows the network namespace of PID, so the check works for peers with a network of
  // their own as well.
  std::ifstream f("/proc/" + std::to_string(pid) + "/net/tcp");
  std::string line;
  while (std::getline(f, line)) {
    std::stringstream ss(line);
    std::string sl, local, remote, st;
    ss >> sl >> local >> remote >> st;
    // 0A is the kernel's code for the listening state.
    if (local == want && st == "0A") return true;
  }
  return false;
}

}  // namespace

// An explicit file wins, then the default place under ZEL_ROOT; an empty answer means the peer
// gets no store file.
std::string RshPeer::sysctl_file() const {
  if (!config_.sysctl_file.empty()) return config_.sysctl_file;
  return config_.zel_root.empty() ? "" : config_.zel_root + "/etc/zel/sysctl.conf";
}

std::string RshPeer::OnPeer(const std::string& path) const {
  // This link leads into the peer's own mount namespace, where its private directories are
  // visible. It resolves only while the peer runs.
  return "/proc/" + std::to_string(pid_) + "/root" + path;
}

bool RshPeer::MakeNetns(std::string* error) {
  std::string ip = find_program("ip");
  if (ip.empty()) {
    *error = "no ip program";
    return false;
  }
  // Start has locked the slot by now, so whatever still bears its names belongs to no live
  // program.
  if (!clear_stale_slot(ip, slot_)) {
    *error = "stale link " + veth_ + " does not go away";
    return false;
  }
  std::string s = std::to_string(slot_);
  std::string peer_end = "zrs" + s + "p";
  const std::vector<std::vector<std::string>> steps = {
      {ip, "netns", "add", netns_},
      {ip, "link", "add", veth_, "type", "veth", "peer", "name", peer_end},
      {ip, "link", "set", peer_end, "netns", netns_},
      {ip, "addr", "add", client_address_ + "/24", "dev", veth_},
      {ip, "link", "set", veth_, "up"},
      {ip, "-n", netns_, "addr", "add", address_ + "/24", "dev", peer_end},
      {ip, "-n", netns_, "link", "set", peer_end, "up"},
      {ip, "-n", netns_, "link", "set", "lo", "up"},
  };
  for (const auto& step : steps) {
    std::string out;
    if (run(step, &out) != 0) {
      *error = "ip";
      for (size_t i = 1; i < step.size(); ++i) *error += " " + step[i];
      *error += ": " + out;
      return false;
    }
  }
  return true;
}

// On failure, what was taken so far stays recorded in the members, and Stop releases it.
bool RshPeer::Start(const std::string& workdir, const std::string& hosts_file, std::string* error) {
  slot_ = take_slot(&lock_fd_);
  if (slot_ < 0) {
    *error = "no free test-bed slot";
    return false;
  }
  std::string s = std::to_string(slot_);
  if (config_.own_netns) {
    address_ = "10.200." + s + ".2";
    client_address_ = "10.200." + s + ".1";
    netns_ = "zelrsh" + s;
    veth_ = "zrs" + s + "h";
    if (!MakeNetns(error)) return false;
  } else {
    address_ = "127.77." + s + ".1";
    client_address_ = "127.0.0.1";
  }

  // The peer's own directories: the configured ones, plus ZEL_ROOT and the
  // store's directory when no owned directory holds them.
  std::vector<std::string> own = config_.own_dirs;
  // Matches whole path components: "/var/db" holds "/var/db/x" but not "/var/dbx".
  auto owned = [&own](const std::string& path) {
    for (const std::string& d : own)
      if (path == d || path.compare(0, d.size() + 1, d + "/") == 0) return true;
    return false;
  };
  std::string store = sysctl_file();
  // ZEL_ROOT comes before the store, so a store inside it counts as owned and gets no second
  // mount.
  if (!config_.zel_root.empty() && !owned(config_.zel_root)) own.push_back(config_.zel_root);
  if (!store.empty() && !owned(store)) own.push_back(store.substr(0, store.rfind('/')));

  std::vector<std::pair<std::string, std::string>> files = config_.files;
  // The same settings go into the peer's bashrc and the sysctl wrapper, so the wrapper finds the
  // store even when started without that bashrc.
  std::string exports = "export PATH=" + quote(config_.path);
  if (!config_.zel_root.empty()) exports += " ZEL_ROOT=" + quote(config_.zel_root);
  if (!store.empty()) exports += " ZEL_SYSCTL_FILE=" + quote(store);
  for (const auto& kv : config_.env) exports += " " + kv.first + "=" + quote(kv.second);
  if (!store.empty()) files.emplace_back(store, config_.sysctl_text);
  if (!config_.zel_root.empty()) {
    std::string tool = config_.zel_tool.empty() ? "zel" : config_.zel_tool;
    files.emplace_back(config_.zel_root + "/sbin/sysctl",
                       "#!/bin/sh\n" + exports + "\nexec " + quote(tool) + " sysctl \"$@\"\n");
  }

  std::string dir = workdir + "/peer-" + config_.hostname;
  // Mirrors the peer's absolute paths. The start script copies each part over the fresh mount of
  // its directory.
  std::string stage = dir + "/stage";
  if (!make_dirs(stage)) {
    *error = dir + ": " + strerror(errno);
    return false;
  }
  for (const auto& f : files) {
    // The script fills just the directories in this list, so a file elsewhere would silently be
    // absent on the peer.
    if (f.first.empty() || f.first[0] != '/' || !owned(f.first)) {
      *error = "peer file outside its own directories: " + f.first;
      return false;
    }
    std::string path = stage + f.first;
    mode_t mode = f.second.compare(0, 2, "#!") == 0 ? 0755 : 0644;
    if (!make_dirs(path.substr(0, path.rfind('/'))) || !write_file(path, f.second, mode, error))
      return false;
  }
  std::string own_list;
  // The script splits this list at blanks, so no directory name may contain one. It mounts them in
  // this order; a parent listed after its child would hide the child's mount.
  for (const std::string& d : own) own_list += (own_list.empty() ? "" : " ") + d;
  // Lets root in without a password from the peer itself and from the address the test calls from.
  std::string rhosts = "127.0.0.1 root\nlocalhost root\n" + address_ + " root\n";
  if (client_address_ != "127.0.0.1") rhosts += client_address_ + " root\n";
  char inetd[256];
  // The number after nowait is inetd's limit on server starts per minute; with a low one, many
  // calls in a row would make it suspend the service.
  snprintf(inetd, sizeof inetd,
           "%s:%u\tstream\ttcp4\tnowait.10000\troot\t/usr/sbin/in.rshd\tin.rshd\n",
           address_.c_str(), config_.port);
  if (!write_file(dir + "/peer.env",
                  "PEER_HOSTNAME=" + quote(config_.hostname) + "\nPEER_HOSTS=" + quote(hosts_file) +
                      "\nPEER_OWN_DIRS=" + quote(own_list) + "\n",
                  0644, error) ||
      !write_file(dir + "/rhosts", rhosts, 0600, error) ||
      !write_file(dir + "/bashrc", exports + "\n", 0644, error) ||
      !write_file(dir + "/inetd.conf", inetd, 0644, error) ||
      !write_file(workdir + "/peer.sh", kPeerScript, 0644, error))
    return false;

  std::vector<std::string> argv;
  if (config_.own_netns) argv = {find_program("ip"), "netns", "exec", netns_};
  std::string unshare = find_program("unshare");
  // unshare replaces itself with the shell, and the script ends in exec, so the process forked
  // below becomes inetd and its id stays valid for signals. Private propagation keeps the peer's
  // mounts from appearing outside.
  std::vector<std::string> tail = {
      "-m", "-u", "--propagation", "private", "/bin/sh", workdir + "/peer.sh", dir};
  argv.push_back(unshare);
  argv.insert(argv.end(), tail.begin(), tail.end());
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::string log = dir + "/log";
  // Truncated, so an error message quotes the latest attempt alone.
  int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log_fd < 0) {
    *error = log + ": " + strerror(errno);
    return false;
  }
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // A group of its own lets Stop signal the server and its children together. Parent and child
    // both set it, so it holds whichever runs first.
    setpgid(0, 0);
    // Kills the server when the thread that forked it ends, so Start belongs on a thread that
    // outlives the peer.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Covers a parent that died before the request above took effect, as no signal would come
    // then.
    if (getppid() != parent) _exit(1);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(log_fd, 1);
    dup2(log_fd, 2);
    // The server outlives this call: it must hold no descriptor of the test
    // (a pipe's write end held there would keep the pipe from ending).
    close_range(3, ~0u, 0);
    execv(args[0], args.data());
    _exit(127);
  }
  close(log_fd);
  if (pid < 0) {
    *error = std::string("fork: ") + strerror(errno);
    return false;
  }
  pid_ = pid;
  setpgid(pid, pid);
  for (double end = now() + 10; now() < end; sleep_ms(2)) {
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The process is reaped and its number may be used again, so Stop must not signal it.
      pid_ = -1;
      *error = "peer exited during start-up: " + read_file(log);
      return false;
    }
    // Reads the kernel's table instead of connecting, which would make inetd start a server for
    // the probe.
    if (listening(pid_, address_, config_.port)) return true;
  }
  *error = "peer does not listen after 10 s: " + read_file(log);
  return false;
}

// Ends the processes, then the network, then the slot's lock. Each part resets its member, so a
// second call does nothing.
void RshPeer::Stop() {
  if (pid_ > 0) {
    // Held open, the descriptor keeps the peer's mount namespace alive until
    // the last kill below: a namespace that ended could pass its number on
    // to a new one of another program, whose processes would then be killed.
    int ns_fd = open(("/proc/" + std::to_string(pid_) + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC);
    struct stat ns_st;
    ino_t ns = ns_fd >= 0 && fstat(ns_fd, &ns_st) == 0 ? ns_st.st_ino : 0;
    // The negative number addresses the whole process group.
    kill(-pid_, SIGTERM);
    int status;
    bool reaped = false;
    for (double end = now() + 5; !reaped && now() < end; sleep_ms(2))
      reaped = waitpid(pid_, &status, WNOHANG) == pid_;
    if (!reaped) {
      kill(-pid_, SIGKILL);
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    // Children can outlive inetd in its group; those that moved to another group are found through
    // the mount namespace next.
    kill(-pid_, SIGKILL);
    kill_namespace(ns);
    if (ns_fd >= 0) close(ns_fd);
    pid_ = -1;
  }
  if (!netns_.empty()) {
    std::string ip = find_program("ip");
    run({ip, "netns", "del", netns_});
    // Deleting the namespace normally takes both ends of the link along; the explicit removal
    // covers one that remains after the wait.
    if (!wait_link_gone(veth_)) run({ip, "link", "del", veth_});
    wait_link_gone(veth_);
    netns_.clear();
  }
  if (lock_fd_ >= 0) {
    // Closing gives the slot back. Done earlier, another program could take it while its addresses
    // and links are still in use.
    close(lock_fd_);
    lock_fd_ = -1;
  }
}

RshTestbed::RshTestbed() {
  // Namespaces of test programs that died: cleared when their slot is free.
  std::string ip = find_program("ip");
  if (DIR* d = ip.empty() ? nullptr : opendir("/run/netns")) {
    while (dirent* e = readdir(d)) {
      int slot = 0;
      if (sscanf(e->d_name, "zelrsh%d", &slot) != 1 || slot < 1 || slot > kSlots) continue;
      int fd = open(slot_lock_path(slot).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      // Getting the lock proves that no live program owns the slot; closing the descriptor
      // afterwards frees it again.
      if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) clear_stale_slot(ip, slot);
      if (fd >= 0) close(fd);
    }
    closedir(d);
  }
  char tmpl[] = "/tmp/zel-rsh-bed-XXXXXX";
  // On failure the path stays empty, and AddPeer refuses to work.
  if (mkdtemp(tmpl) != nullptr) workdir_ = tmpl;
  hosts_file_ = workdir_ + "/hosts";
  WriteHosts(nullptr);
}

RshTestbed::~RshTestbed() {
  // The peers still use the hosts file and logs in the work directory, so they end before it is
  // removed.
  Stop();
  if (!workdir_.empty()) run({find_program("rm"), "-rf", workdir_});
}

void RshTestbed::Stop() {
  for (auto& p : peers_) p->Stop();
  // Ends the life of the pointers that AddPeer handed out.
  peers_.clear();
  silent_.clear();
  extra_hosts_.clear();
  WriteHosts(nullptr);
}

bool RshTestbed::WriteHosts(std::string* error) const {
  std::string text = "127.0.0.1\tlocalhost\n";
  for (const auto& p : peers_) {
    // Names the test's end of the link as well, so a peer can look up the address its calls come
    // from.
    if (p->config_.own_netns)
      text += p->client_address_ + "\tclient-" + std::to_string(p->slot_) + "\n";
    text += p->address_ + "\t" + p->hostname() + "\n";
  }
  for (const std::string& line : extra_hosts_) text += line + "\n";
  return write_file(hosts_file_, text, 0644, error);
}

RshPeer* RshTestbed::AddPeer(const RshPeerConfig& config, std::string* error) {
  if (workdir_.empty()) {
    *error = "no work directory";
    return nullptr;
  }
  // The host name is the lookup key and also names the peer's directory, so it must be unique
  // within the bed.
  if (peer(config.hostname) != nullptr) {
    *error = "two peers named " + config.hostname;
    return nullptr;
  }
  auto p = std::make_unique<RshPeer>();
  p->config_ = config;
  // The peer's address must be in the hosts file before its server starts.
  peers_.push_back(std::move(p));
  // The peer is held through a pointer, so this address stays valid when the list grows.
  RshPeer* added = peers_.back().get();
  // A peer can die while it starts on a loaded machine (a sanitizer build
  // beside other test programs); each attempt starts from a clean slate.
  bool ok = false;
  for (int attempt = 0; attempt < 3 && !ok; ++attempt) {
    if (attempt > 0) {
      // Releases the slot too, so the next attempt takes one afresh. The pauses are 100 and then
      // 200 ms.
      added->Stop();
      sleep_ms(100 * attempt);
    }
    ok = added->Start(workdir_, hosts_file_, error);
  }
  // The file is rewritten in place, so peers already running see the new name through their bind
  // mounts.
  if (ok) ok = WriteHosts(error);
  if (!ok) {
    peers_.pop_back();
    // Drops the failed peer's line; passing null keeps the message of the first failure.
    WriteHosts(nullptr);
    return nullptr;
  }
  return added;
}

bool RshTestbed::AddHost(const std::string& address, const std::string& name, std::string* error) {
  extra_hosts_.push_back(address + "\t" + name);
  return WriteHosts(error);
}

SilentPeer* RshTestbed::AddSilentPeer(const std::string& hostname, std::string* error) {
  auto p = std::make_unique<SilentPeer>();
  int slot = take_slot(&p->lock_fd_);
  if (slot < 0) {
    *error = "no free test-bed slot";
    return nullptr;
  }
  std::string address = "127.77." + std::to_string(slot) + ".1";
  // 514 is the standard remote-shell port, so a client reaches this peer as it would a real one.
  if (!p->Start(error, address, 514) || !AddHost(address, hostname, error)) return nullptr;
  p->hostname_ = hostname;
  silent_.push_back(std::move(p));
  return silent_.back().get();
}

SilentPeer* RshTestbed::silent_peer(const std::string& hostname) const {
  for (const auto& p : silent_)
    if (p->hostname() == hostname) return p.get();
  return nullptr;
}

RshPeer* RshTestbed::peer(const std::string& hostname) const {
  for (const auto& p : peers_)
    if (p->hostname() == hostname) return p.get();
  return nullptr;
}

// Answers the first reason found, or an empty string when peers can run. The result is kept per
// variant, as the checks start programs.
std::string RshTestbed::Unavailable(bool netns) {
  static std::string cached[2];
  static bool known[2];
  int k = netns ? 1 : 0;
  if (known[k]) return cached[k];
  std::string why;
  if (geteuid() != 0) why = "remote-shell peers need root (reserved ports, namespaces)";
  for (const char* prog : {"inetd", "in.rshd", "unshare"})
    if (why.empty() && find_program(prog).empty())
      why = std::string("no ") + prog + " (packages openbsd-inetd, rsh-redone-server, util-linux)";
  std::string out;
  std::string unshare = find_program("unshare");
  // Tries it for real, since even root can be denied new namespaces, for instance in a container.
  if (why.empty() && run({unshare, "-m", "-u", "--propagation", "private", "/bin/true"}, &out) != 0)
    why = "cannot make mount namespaces: " + out;
  if (why.empty() && netns) {
    if (find_program("ip").empty())
      why = "no ip program (package iproute2)";
    else if (run({unshare, "-n", "/bin/true"}, &out) != 0)
      why = "cannot make network namespaces: " + out;
  }
  known[k] = true;
  cached[k] = why;
  return why;
}

bool SilentPeer::Start(std::string* error, const std::string& address, uint16_t port) {
  // Non-blocking, so the accept loop in Connections ends when no connection is waiting.
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  address_ = address;
  socklen_t len = sizeof sa;
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
    *error = "silent peer: bad address " + address;
    Stop();
    return false;
  }
  int on = 1;
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0 ||
      listen(fd_, 64) < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) < 0) {
    *error = std::string("silent peer: ") + strerror(errno);
    Stop();
    return false;
  }
  // With port 0 the kernel picks one, and getsockname has read it back into the address.
  port_ = ntohs(sa.sin_port);
  return true;
}

// Accepts what is waiting and keeps it open, so the answer is the total since Start and clients
// see neither data nor an end. The kernel completes connections before they are accepted here.
int SilentPeer::Connections() {
  for (;;) {
    int c = fd_ >= 0 ? accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    if (c < 0) break;
    held_.push_back(c);
  }
  return static_cast<int>(held_.size());
}

void SilentPeer::Stop() {
  for (int c : held_) close(c);
  held_.clear();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (lock_fd_ >= 0) close(lock_fd_);
  lock_fd_ = -1;
}

std::vector<std::string> OpenDescriptors() {
  std::vector<std::string> fds;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return fds;
  int own = dirfd(d);
  while (dirent* e = readdir(d)) {
    // Leaves out the dot entries and the descriptor of this listing itself.
    if (e->d_name[0] == '.' || atoi(e->d_name) == own) continue;
    char target[512];
    // readlinkat adds no terminator, so one byte is kept back for it.
    ssize_t n = readlinkat(own, e->d_name, target, sizeof target - 1);
    target[n > 0 ? n : 0] = '\0';
    fds.push_back(std::string(e->d_name) + " -> " + target);
  }
  closedir(d);
  // Text order, so "10" comes before "3"; what matters is that two lists can be compared directly.
  std::sort(fds.begin(), fds.end());
  return fds;
}

bool HasChildren() {
  int status;
  // A running child gives 0 and a finished one its id, both answered as true; ECHILD means there
  // is none. A finished child is reaped by the call, so a second call can answer differently.
  return !(waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD);
}

}  // namespace zel::test
