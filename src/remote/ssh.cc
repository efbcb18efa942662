// The OpenSSH transport: settings, the client's options, the in-child
// runner that tells why ssh failed, and the master connections.
//
// Masters: every run asks for ControlMaster=auto with a socket named by
// ssh's %C (local host, peer, port, user) and a tag of the key and the
// known-hosts file, so a master made under other settings is never reused.
// The sockets live in one directory per process, made 0700 by mkdtemp on
// first use; ControlPersist ends an idle master, and an atexit handler of
// the process that made the directory sends each one "-O exit" and removes
// the directory.
#include "remote/ssh.h"

#include <zel/replicate.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string_view>

#include "os/rsh.h"
#include "remote/names.h"
#include "util/guard.h"

namespace zel::remote {
namespace {

// With the count below, a silent peer is given up after about 5 * 3 = 15 seconds, also once the
// connection stands and ConnectTimeout no longer applies.
constexpr unsigned kAliveInterval = 5;  // seconds between keep-alives
constexpr unsigned kAliveCount = 3;     // unanswered keep-alives that end a connection
constexpr size_t kDiagnosticsMax = 8192;

// A variable set to the empty string counts as unset and yields FALLBACK.
std::string env_or(const char* name, const std::string& fallback) {
  const char* v = getenv(name);
  return v != nullptr && *v != '\0' ? std::string(v) : fallback;
}

// Takes HOME only when it is an absolute path, then the password entry of the effective user, then
// a fixed last resort, so the default key paths built on it do not hang on the working directory.
std::string home_dir() {
  const char* h = getenv("HOME");
  if (h != nullptr && *h == '/') return h;
  char buf[4096];
  passwd pw;
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr)
    return found->pw_dir;
  return "/root";
}

// A path that reaches ssh's option parser as one value: no white space,
// quotes, backslashes or '%' (ssh's own expansions), not empty.
bool plain_path(const std::string& p) {
  // A leading '-' could be taken for an option.
  if (p.empty() || p[0] == '-') return false;
  for (unsigned char c : p) {
    if (c <= ' ' || c == 0x7f || c == '"' || c == '\'' || c == '\\' || c == '%') return false;
  }
  return true;
}

// Digits only: no sign, no space. At most six of them, so V stays below 1000000 and cannot
// overflow; "000022" is still 22. OUT is written only on success, which lets ssh_settings() keep
// its defaults until a value has passed.
bool parse_number(const std::string& text, unsigned long max, unsigned* out) {
  if (text.empty() || text.size() > 6) return false;
  unsigned long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned long>(c - '0');
  }
  if (v > max) return false;
  *out = static_cast<unsigned>(v);
  return true;
}

// ---- the masters' directory --------------------------------------------------

// Plain data, never destroyed: the atexit handler that reads it runs after
// the destructors of statics made later than its registration.
struct ControlDir {
  // Empty means that no directory could be made; ssh_options() then runs ssh without a master.
  char path[128] = "";
  pid_t owner = -1;
};

void close_at_exit();

// Runs once, as the initialiser of the static in control_dir_state(), so a failure is remembered
// too and not tried again by later operations. The exit handler is registered only after the
// directory exists.
ControlDir make_control_dir() {
  ControlDir d;
  std::string base = "/tmp";
  const char* tmp = getenv("TMPDIR");
  // Socket paths are short (108 bytes), and ssh adds about 83 to the
  // directory's name: the directory, the %C hash, the tag, a temporary suffix.
  if (tmp != nullptr && tmp[0] == '/' && strlen(tmp) <= 24) base = tmp;
  // This adds 15 characters, so the longest TMPDIR accepted gives a directory name of 24 + 15 =
  // 39, well inside ControlDir::path. With the 83 counted above, a socket path comes to 24 + 83 =
  // 107 of the 108 bytes.
  std::string tmpl = base + "/zel-ssh.XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) {
    syslog(LOG_ERR, "%s:{dir='%s',errno=%d} no directory for ssh masters\n", "zel_ssh",
           tmpl.c_str(), errno);
    return d;
  }
  snprintf(d.path, sizeof d.path, "%s", tmpl.c_str());
  // A forked child inherits this record; the pid lets close_at_exit() tell the child from the
  // maker, so that a child's exit does not end masters its parent still uses.
  d.owner = getpid();
  atexit(close_at_exit);
  return d;
}

ControlDir& control_dir_state() {
  static ControlDir d = make_control_dir();
  return d;
}

// Set once control_dir_state() ran; read by the exit handler and the tests.
std::atomic<const ControlDir*> made_dir{nullptr};

// Publishes the record as well as answering its path. The readers go through made_dir rather than
// control_dir_state(), because calling the latter would create a directory just to ask about it.
std::string control_dir() {
  ControlDir& d = control_dir_state();
  made_dir.store(&d, std::memory_order_release);
  return d.path;
}

void close_at_exit() {
  const ControlDir* d = made_dir.load(std::memory_order_acquire);
  if (d == nullptr || d->owner != getpid()) return;
  // The sockets have to go first: rmdir removes only an empty directory.
  close_ssh_masters();
  rmdir(d->path);
}

uint32_t fnv1a(std::string_view a, std::string_view b) {
  uint32_t h = 2166136261u;
  auto mix = [&h](std::string_view s) {
    for (unsigned char c : s) h = (h ^ c) * 16777619u;
    // Ends each string with a byte of its own, so that the pairs ("ab", "c") and ("a", "bc") do
    // not feed the same bytes to the hash.
    h = (h ^ 0xff) * 16777619u;
  };
  mix(a);
  mix(b);
  return h;
}

// Monotonic, so that setting the system clock neither stretches nor cuts the deadlines computed
// from it.
double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// MS must stay below 1000, since nanosleep refuses a tv_nsec of a second or more. A signal may end
// the nap early, which the polling loops here tolerate because they check the time again.
void nap_ms(long ms) {
  timespec ts{0, ms * 1000000L};
  nanosleep(&ts, nullptr);
}

// Runs ARGS (ssh) with every standard stream on /dev/null and waits for it
// SECONDS at most.
void run_quietly(const ArgVector& args, double seconds) {
  pid_t pid = fork();
  if (pid < 0) return;
  if (pid == 0) {
    reset_descriptors(-1, false);
    reset_signals();
    execv(kSshProgram, args.argv());
    _exit(127);
  }
  // Polls instead of blocking in waitpid, so that the limit holds without an alarm or a signal
  // handler in the caller's process.
  for (double end = now() + seconds; now() < end; nap_ms(5)) {
    pid_t r = waitpid(pid, nullptr, WNOHANG);
    // An error other than EINTR means there is no such child left to wait for, so there is nothing
    // to kill either.
    if (r == pid || (r < 0 && errno != EINTR)) return;
  }
  // Past the limit the child is killed and still reaped, or it would stay behind as a zombie.
  kill(pid, SIGKILL);
  reap(pid, nullptr);
}

// ---- the child's run of ssh -------------------------------------------------

volatile sig_atomic_t g_ssh_pid = -1;
volatile sig_atomic_t g_alarm_exit = -1;
// Filled in before the alarm is armed, because the handler may not format text: snprintf is not
// async-signal-safe, while write, kill and _exit are.
char g_alarm_reason[320];
size_t g_alarm_reason_len = 0;

// Ends ssh first, then tells the reason, then ends this child in the way run_ssh_in_child() was
// asked for: with an exit code, or by SIGALRM itself so that the parent sees a death by signal.
extern "C" void end_ssh_on_alarm(int) {
  // The test matters: with the initial -1, kill would signal every process this one may signal.
  if (g_ssh_pid > 0) kill(g_ssh_pid, SIGKILL);
  (void)!write(STDERR_FILENO, g_alarm_reason, g_alarm_reason_len);
  if (g_alarm_exit >= 0) _exit(g_alarm_exit);
  // SIGALRM is blocked while its handler runs, so the default action has to be restored and the
  // signal unblocked before raise can end the process. The _exit after it is a last resort.
  signal(SIGALRM, SIG_DFL);
  sigset_t alarm_only;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  sigprocmask(SIG_UNBLOCK, &alarm_only, nullptr);
  raise(SIGALRM);
  _exit(1);
}

bool has(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }

// The first line of TEXT, printable characters only, at most 200.
std::string first_line(const std::string& text) {
  // Control characters are dropped rather than ending the line, so a carriage return vanishes;
  // bytes above 0x7f are kept. Text that begins with a newline yields "".
  std::string line;
  for (char c : text) {
    if (c == '\n' || line.size() >= 200) break;
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= ' ' && u != 0x7f) line += c;
  }
  return line;
}

// The host of a remote copy argument "[user@]host:path", "" for a local one.
std::string copy_host(const char* arg) {
  if (arg == nullptr) return "";
  // The first colon decides, and a slash before it makes the argument a local path:
  // "root@n1:/tmp/f" gives "n1", while "/tmp/a:b" and ":f" give "".
  const char* colon = strchr(arg, ':');
  if (colon == nullptr || colon == arg) return "";
  std::string host(arg, static_cast<size_t>(colon - arg));
  if (host.find('/') != std::string::npos) return "";
  size_t at = host.rfind('@');
  return at == std::string::npos ? host : host.substr(at + 1);
}

}  // namespace

Transport transport() {
  const char* v = getenv("ZEL_TRANSPORT");
  if (v == nullptr || *v == '\0' || strcmp(v, "rsh") == 0) return Transport::kRsh;
  if (strcmp(v, "ssh") == 0) return Transport::kSsh;
  // The value is cut to one printable line before it is logged, so it cannot break the log entry
  // in two.
  syslog(LOG_ERR, "%s:{ZEL_TRANSPORT='%s'} neither rsh nor ssh: refused\n", "zel_transport",
         first_line(v).c_str());
  return Transport::kUnknown;
}

util::Status ssh_settings(const char* who, SshSettings* out) {
  std::string home = home_dir();
  // Settings are gathered in a local copy and moved to OUT only when all checks have passed; on
  // failure OUT is untouched. The first unusable setting in the order of the tests is the one
  // reported.
  SshSettings s;
  s.key = env_or("ZEL_SSH_KEY", home + "/.ssh/id_ed25519");
  s.known_hosts = env_or("ZEL_SSH_KNOWN_HOSTS", home + "/.ssh/known_hosts");
  s.user = env_or("ZEL_SSH_USER", "root");
  std::string port = env_or("ZEL_SSH_PORT", "22");
  // 0 is accepted here, unlike for the port: it turns master connections off, see ssh_options().
  std::string persist = env_or("ZEL_SSH_PERSIST", "10");
  const char* bad = nullptr;
  if (!plain_path(s.key))
    bad = "ZEL_SSH_KEY";
  else if (!plain_path(s.known_hosts))
    bad = "ZEL_SSH_KNOWN_HOSTS";
  else if (!is_plain_name(s.user.c_str()) || s.user.find_first_of("@:/%") != std::string::npos)
    bad = "ZEL_SSH_USER";
  else if (!parse_number(port, 65535, &s.port) || s.port == 0)
    bad = "ZEL_SSH_PORT";
  else if (!parse_number(persist, 86400, &s.persist))
    bad = "ZEL_SSH_PERSIST";
  if (bad != nullptr) {
    syslog(LOG_ERR, "%s:{transport='ssh'} setting %s is not usable\n", who, bad);
    return util::Status(EINVAL);
  }
  const std::pair<const char*, const std::string*> files[] = {{"key", &s.key},
                                                              {"known-hosts file", &s.known_hosts}};
  for (const auto& [what, path] : files) {
    if (access(path->c_str(), R_OK) != 0) {
      // Saved at once, since syslog may change errno before it is returned.
      int err = errno;
      syslog(LOG_ERR, "%s:{transport='ssh'} ssh %s '%s': %s\n", who, what, path->c_str(),
             strerror(err));
      return util::Status(err);
    }
  }
  *out = std::move(s);
  return util::Status();
}

// Builds the options that ssh and scp share, each as two arguments, "-o" and "Name=value". With an
// empty HOST the alias and the address are left out, so ssh uses the names it is given on the
// command line.
std::vector<std::string> ssh_options(const SshSettings& s, const std::string& host,
                                     unsigned timeout) {
  std::vector<std::string> o;
  auto opt = [&o](const std::string& text) {
    o.emplace_back("-o");
    o.push_back(text);
  };
  // Keeps the user's and the system's ssh configuration out, so the options below are not mixed
  // with settings from elsewhere.
  o.emplace_back("-F");
  o.emplace_back("/dev/null");
  opt("BatchMode=yes");
  opt("StrictHostKeyChecking=yes");
  opt("UserKnownHostsFile=" + s.known_hosts);
  opt("GlobalKnownHostsFile=/dev/null");
  opt("UpdateHostKeys=no");
  opt("CheckHostIP=no");
  opt("IdentitiesOnly=yes");
  opt("IdentityAgent=none");
  opt("IdentityFile=" + s.key);
  opt("PreferredAuthentications=publickey");
  opt("User=" + s.user);
  opt("Port=" + std::to_string(s.port));
  opt("LogLevel=ERROR");
  opt("ServerAliveInterval=" + std::to_string(kAliveInterval));
  opt("ServerAliveCountMax=" + std::to_string(kAliveCount));
  if (timeout > 0) opt("ConnectTimeout=" + std::to_string(timeout));
  if (!host.empty()) {
    // Known-hosts entries are looked up under this name even when HostName below replaces the
    // target with a numeric address; without it ssh would look for the address.
    opt("HostKeyAlias=" + host);
    std::vector<in_addr> addrs;
    std::string canon;
    const char* table = getenv("ZEL_TNP_HOSTS");
    if (table != nullptr && *table != '\0' &&
        os::hosts_table_lookup(table, host.c_str(), &addrs, &canon) && !addrs.empty()) {
      char text[INET_ADDRSTRLEN];
      if (inet_ntop(AF_INET, &addrs[0], text, sizeof text) != nullptr)
        opt(std::string("HostName=") + text);
    }
  }
  // The directory is made on the first call that wants a master. An empty name, from a persist
  // time of 0 or a failed mkdtemp, leads to the branch without one: each run then opens its own
  // connection, slower but working.
  const std::string dir = s.persist > 0 ? control_dir() : std::string();
  if (!dir.empty()) {
    char tag[16];
    snprintf(tag, sizeof tag, "%08x", fnv1a(s.key, s.known_hosts));
    opt("ControlMaster=auto");
    opt("ControlPath=" + dir + "/%C." + tag);
    opt("ControlPersist=" + std::to_string(s.persist));
  } else {
    opt("ControlMaster=no");
    opt("ControlPath=none");
  }
  return o;
}

std::vector<std::string> ssh_command_arguments(const SshSettings& s, const std::string& host,
                                               unsigned timeout, const std::string& command) {
  std::vector<std::string> a{"ssh"};
  for (std::string& o : ssh_options(s, host, timeout)) a.push_back(std::move(o));
  a.emplace_back("-o");
  a.emplace_back("RequestTTY=no");
  // Ends the options, so that a host name starting with '-' is not read as one.
  a.emplace_back("--");
  a.push_back(host);
  a.push_back(command);
  return a;
}

std::vector<std::string> scp_arguments(const SshSettings& s, const char* source,
                                       const char* destination, bool recursive, unsigned timeout) {
  std::string src = source != nullptr ? source : "";
  std::string dst = destination != nullptr ? destination : "";
  std::string from = copy_host(src.c_str());
  // One peer per copy: its name is the host key's; a copy between two
  // peers leaves the key to each peer's own name.
  std::string host = copy_peer(source, destination);
  // scp starts ssh by itself; -S makes it the same program that the direct runs use.
  std::vector<std::string> a{"scp", "-S", kSshProgram};
  for (std::string& o : ssh_options(s, host, timeout)) a.push_back(std::move(o));
  if (recursive) {
    a.emplace_back("-r");
    // "n1:/etc/" becomes "n1:/etc/.", which makes scp copy the contents of the directory rather
    // than the directory under its own name. Local sources are left as they are.
    if (!from.empty() && src.size() > 1 && src.back() == '/') src += '.';
  }
  a.emplace_back("--");
  a.push_back(src);
  a.push_back(dst);
  return a;
}

// Matches known phrases of ssh in a fixed order, and the first match wins. So "Connection timed
// out during banner exchange" is reported as unreachable, although it also holds a phrase of the
// later "does not speak ssh" test. Text that matches nothing is passed on as its first line.
std::string ssh_failure_reason(const std::string& text, const std::string& host,
                               const std::string& known_hosts) {
  if (text.empty()) return "";
  const std::string peer = "'" + host + "'";
  if (has(text, "Host key verification failed") || has(text, "HOST IDENTIFICATION HAS CHANGED") ||
      has(text, "host key is known for")) {
    // A changed key also ends in "Host key verification failed", so the two cases are told apart
    // by the extra warning.
    bool changed = has(text, "HAS CHANGED") || has(text, "has changed");
    return std::string("host key of ") + peer + (changed ? " has changed" : " is not pinned") +
           ": refused (known hosts '" + known_hosts + "')";
  }
  if (has(text, "Permission denied")) return peer + " does not accept this host's key";
  if (has(text, "Connection refused")) return peer + " runs no ssh server (connection refused)";
  if (has(text, "timed out") || has(text, "No route to host") || has(text, "unreachable") ||
      has(text, "Host is down"))
    return peer + " is down or unreachable";
  if (has(text, "kex_exchange_identification") || has(text, "banner exchange") ||
      has(text, "Connection closed by") || has(text, "Connection reset") ||
      has(text, "protocol version"))
    return peer + " does not speak ssh";
  if (has(text, "Could not resolve hostname")) return peer + " has no address";
  return peer + ": " + first_line(text);
}

bool SshReason::open() {
  int fds[2];
  // Non-blocking, so that take() returns what is there even if some process still holds the write
  // end open. Close-on-exec keeps the original descriptors out of ssh.
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  read_.reset(fds[0]);
  write_.reset(fds[1]);
  return true;
}

void SshReason::into_child_stderr() const {
  if (write_.valid()) {
    dup2(write_.get(), STDERR_FILENO);
    // The flag belongs to the open pipe end, not to the descriptor, so dup2 carried it over.
    // Clearing it lets writers to standard error block as usual; the read end is separate and
    // stays non-blocking.
    int flags = fcntl(STDERR_FILENO, F_GETFL);
    if (flags >= 0) fcntl(STDERR_FILENO, F_SETFL, flags & ~O_NONBLOCK);
  }
}

// Good for one call, as it closes the read end. An empty pipe ends the loop through end of file or
// EAGAIN, and a long text stops it soon after 1024 bytes, more than first_line() keeps.
std::string SshReason::take() {
  std::string text;
  char chunk[512];
  for (;;) {
    ssize_t n = read(read_.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || text.size() > 1024) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  read_.reset();
  return first_line(text);
}

void log_ssh_reason(const char* who, const char* host, const std::string& reason) {
  if (reason.empty()) return;
  syslog(LOG_ERR, "%s:{hostname='%s',transport='ssh'} %s\n", who, host, reason.c_str());
}

// A copy between two paths on the same host still has one peer: "n1:/a" to "n1:/b" gives "n1",
// while "n1:/a" to "n2:/b" gives "".
std::string copy_peer(const char* source, const char* destination) {
  std::string from = copy_host(source), to = copy_host(destination);
  if (from.empty()) return to;
  if (to.empty() || to == from) return from;
  return "";
}

void run_ssh_in_child(const ArgVector& args, int out, const std::string& host,
                      const std::string& known_hosts, unsigned alarm_seconds, int alarm_exit) {
  // Only ssh itself gets the output pipe: a master it leaves behind must
  // not hold it, nor this child's standard output.
  fcntl(out, F_SETFD, FD_CLOEXEC);
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  g_alarm_exit = alarm_exit;
  int n = snprintf(g_alarm_reason, sizeof g_alarm_reason, "'%s' did not answer within %u s\n",
                   host.c_str(), alarm_seconds);
  // snprintf answers the length the full text would have had, so a long host name could exceed the
  // buffer; the handler must write no more than was stored.
  g_alarm_reason_len = n > 0 ? std::min(static_cast<size_t>(n), sizeof g_alarm_reason - 1) : 0;
  struct sigaction sa {};
  sa.sa_handler = end_ssh_on_alarm;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGALRM, &sa, nullptr);
  // An argument of 0 arms nothing. The handler, its text and its exit code have to be in place by
  // now.
  alarm(alarm_seconds);
  int err[2];
  if (pipe2(err, O_CLOEXEC) != 0) _exit(1);
  pid_t pid = fork();
  if (pid < 0) _exit(1);
  if (pid == 0) {
    // dup2 copies lack close-on-exec, so ssh keeps just these two, and the original descriptors
    // close at exec.
    dup2(out, STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    reset_signals();
    execv(kSshProgram, args.argv());
    const char* why = strerror(errno);
    static const char kCannot[] = "ssh: cannot run ssh: ";
    (void)!write(STDERR_FILENO, kCannot, sizeof kCannot - 1);
    (void)!write(STDERR_FILENO, why, strlen(why));
    // The same code ssh uses for its own failures, so a failed exec takes the path of an ssh
    // failure below: the parent reads "ssh: cannot run ssh: No such file or directory" and reports
    // it after the host name.
    _exit(255);
  }
  g_ssh_pid = pid;
  // While this copy of the write end stayed open, the read loop below would not see end of file.
  close(err[1]);
  // Otherwise the reader of the output would have to wait for this child as well as for ssh.
  close(out);
  std::string text;
  char chunk[1024];
  for (;;) {
    ssize_t n = read(err[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Beyond the limit the data is read and dropped rather than left in the pipe, since a full
    // pipe would block ssh.
    if (text.size() < kDiagnosticsMax)
      text.append(chunk, std::min(static_cast<size_t>(n), kDiagnosticsMax - text.size()));
  }
  int status = 0;
  bool reaped = reap(pid, &status);
  // Once reaped, the pid may be given to another process, which a late alarm must not kill.
  g_ssh_pid = -1;
  if (!reaped || !WIFEXITED(status)) _exit(1);
  int code = WEXITSTATUS(status);
  // ssh exits with 255 for its own errors, but a remote command can do so too. With no diagnostics
  // at all the 255 is passed on as the command's code; with other codes the collected text is not
  // used.
  if (code == 255) {
    std::string reason = ssh_failure_reason(text, host, known_hosts);
    if (!reason.empty()) {
      reason += '\n';
      (void)!write(STDERR_FILENO, reason.data(), reason.size());
      _exit(1);
    }
  }
  _exit(code);
}

std::string ssh_control_dir() {
  const ControlDir* d = made_dir.load(std::memory_order_acquire);
  return d != nullptr ? d->path : std::string();
}

int close_ssh_masters() {
  const std::string dir = ssh_control_dir();
  // No directory means no master was asked for: nothing is started and the answer is 0.
  if (dir.empty()) return 0;
  // The names are collected before any master is asked, since the sockets vanish from the
  // directory as the masters end.
  std::vector<std::string> sockets;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      sockets.push_back(dir + "/" + e->d_name);
    }
    closedir(d);
  }
  for (const std::string& sock : sockets) {
    // ControlPath names the socket in full here, so the last word does not choose a master; ssh
    // merely demands a destination.
    ArgVector args(
        {"ssh", "-F", "/dev/null", "-o", "ControlPath=" + sock, "-O", "exit", "zel-master"});
    run_quietly(args, 3);
  }
  // A master removes its socket as it ends; what is left is stale.
  for (const std::string& sock : sockets) {
    // Up to 2 seconds for each socket, on top of the 3 for its request. The unlink afterwards
    // fails harmlessly when the master has already removed it.
    for (double end = now() + 2; access(sock.c_str(), F_OK) == 0 && now() < end;) nap_ms(5);
    unlink(sock.c_str());
  }
  return static_cast<int>(sockets.size());
}

}  // namespace zel::remote

extern "C" {

ZEL_EXPORT int zel_ssh_close_masters(void) {
  return zel::util::guard(-1, ENOMEM, [] { return zel::remote::close_ssh_masters(); });
}

}  // extern "C"
