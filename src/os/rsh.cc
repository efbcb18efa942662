// The remote-shell transport: a client of the rsh protocol.
//
// Exchange: connect from a reserved port; send the error-channel port as
// decimal text and a NUL (an empty text when there is no error channel);
// accept the server's connection to that port; send the local user, the
// remote user and the command, each NUL-terminated; read one status byte,
// 0 for success, else an error text up to a newline.
#include <zel/os_rsh.h>

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "os/fd_io.h"
#include "os/rsh.h"
#include "os/unique_fd.h"
#include "util/guard.h"
#include "util/status.h"

namespace zel::os {
using util::fail;
namespace {

constexpr unsigned kFirstReserved = 1023;
constexpr unsigned kLastReserved = 512;
constexpr unsigned kReservedCount = kFirstReserved - kLastReserved + 1;
constexpr size_t kMessageMax = 1024;
// Longest status report: "\n" marker "255\n", with room to spare.
constexpr size_t kStatusHold = 32;

struct State {
  char canon[NI_MAXHOST] = "";
  char error[kMessageMax] = "";
  // Reserved ports are handed out downward, round the range, so that the
  // ports of recent calls (still in TIME_WAIT) are not tried first.
  unsigned next_port = kFirstReserved;
};

State& state() {
  static State s;
  return s;
}

// Keeps the reason of a failure for zel_rcmd_error().  Nothing goes to
// standard error: in a child that closed its low descriptors, descriptor 2
// may well be one of the transport's own sockets.
__attribute__((format(printf, 1, 2))) void set_error(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(state().error, sizeof state().error, fmt, ap);
  va_end(ap);
}

// Binds FD to a free reserved port of LOCAL.  EADDRINUSE moves on to the
// next port; any other error (EACCES without privilege) ends the search.
int bind_reserved(int fd, in_addr local, unsigned* port) {
  State& st = state();
  for (unsigned i = 0; i < kReservedCount; ++i) {
    unsigned p = st.next_port;
    st.next_port = p == kLastReserved ? kFirstReserved : p - 1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = local;
    sa.sin_port = htons(static_cast<uint16_t>(p));
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
      *port = p;
      return 0;
    }
    if (errno != EADDRINUSE) return -1;
  }
  return fail(EAGAIN);
}

int poll_retry(pollfd* fds, nfds_t n) {
  for (;;) {
    int r = poll(fds, n, -1);
    if (r >= 0 || errno != EINTR) return r;
  }
}

// connect() that survives EINTR: the connection goes on in the background
// and its outcome is collected once the socket turns writable.
int connect_retry(int fd, const sockaddr_in& sa) {
  if (connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return 0;
  if (errno != EINTR) return -1;
  pollfd p{fd, POLLOUT, 0};
  if (poll_retry(&p, 1) < 0) return -1;
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) return -1;
  return err == 0 ? 0 : fail(err);
}

int send_all(int fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = send(fd, data, len, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
  return 0;
}

// Connects to one of ADDRS at PORT (network order) from a reserved port.
int connect_reserved(const std::vector<in_addr>& addrs, unsigned short port, UniqueFd* out,
                     in_addr* peer) {
  int last = ECONNREFUSED;
  for (const in_addr& addr : addrs) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = addr;
    sa.sin_port = port;
    for (unsigned tries = 0; tries < kReservedCount; ++tries) {
      UniqueFd s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (!s.valid()) return -1;
      unsigned local_port;
      in_addr any{};
      any.s_addr = htonl(INADDR_ANY);
      if (bind_reserved(s.get(), any, &local_port) < 0) return -1;
      if (connect_retry(s.get(), sa) == 0) {
        out->reset(s.release());
        *peer = addr;
        return 0;
      }
      last = errno;
      // The pair of ports is still held by an earlier connection.
      if (errno == EADDRINUSE || errno == EADDRNOTAVAIL) {
        last = EAGAIN;
        continue;
      }
      break;
    }
  }
  return fail(last);
}

// Reads the server's status byte: 0 for success, 1 and a text for a
// refusal (kept for zel_rcmd_error); anything else is no rsh server.
int read_reply(int s, const char* host) {
  char c;
  ssize_t n = read_retry(s, &c, 1);
  if (n < 0) return -1;
  if (n == 0) {
    set_error("%s: connection closed before the reply", host);
    return fail(EPROTO);
  }
  if (c == 0) return 0;
  const char status = c;
  State& st = state();
  size_t len = 0;
  while (len < sizeof st.error - 1) {
    n = read_retry(s, &c, 1);
    if (n <= 0 || c == '\n') break;
    st.error[len++] = c;
  }
  st.error[len] = '\0';
  return fail(status == 1 ? EACCES : EPROTO);
}

bool is_loopback(in_addr a) { return (ntohl(a.s_addr) >> 24) == 127; }

// Opens the error channel on S: listens on a reserved port, tells the
// server its number and accepts the server's connection, which must come
// from the server's host and a reserved port.
int open_error_channel(int s, in_addr server, const char* host, UniqueFd* out) {
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &len) < 0) return -1;
  UniqueFd l(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!l.valid()) return -1;
  unsigned port;
  if (bind_reserved(l.get(), local.sin_addr, &port) < 0) return -1;
  if (listen(l.get(), 1) < 0) return -1;
  char num[16];
  int n = snprintf(num, sizeof num, "%u", port);
  if (send_all(s, num, static_cast<size_t>(n) + 1) < 0) return -1;

  pollfd p[2] = {{l.get(), POLLIN, 0}, {s, POLLIN, 0}};
  if (poll_retry(p, 2) < 0) return -1;
  if (!(p[0].revents & POLLIN)) {
    // The server answered on the main connection instead: a refusal.
    if (read_reply(s, host) < 0) return -1;
    set_error("%s: no error channel", host);
    return fail(EPROTO);
  }
  sockaddr_in from{};
  for (;;) {
    len = sizeof from;
    int fd = accept4(l.get(), reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
    if (fd >= 0) {
      out->reset(fd);
      break;
    }
    if (errno != EINTR) return -1;
  }
  unsigned from_port = ntohs(from.sin_port);
  bool same_host =
      from.sin_addr.s_addr == server.s_addr || (is_loopback(from.sin_addr) && is_loopback(server));
  if (!same_host || from_port < kLastReserved || from_port > kFirstReserved) {
    out->reset();
    set_error("%s: protocol failure in circuit setup", host);
    return fail(EPROTO);
  }
  return 0;
}

bool valid_family(int af) { return af == AF_INET || af == ZEL_AF_TNP || af == AF_UNSPEC; }

int rcmd(char** ahost, unsigned short rport, const char* locuser, const char* remuser,
         const char* cmd, int* fd2p, int af, unsigned flags) {
  if (fd2p != nullptr) *fd2p = -1;
  state().error[0] = '\0';
  if (ahost == nullptr || *ahost == nullptr || locuser == nullptr || remuser == nullptr ||
      cmd == nullptr || (flags & ~ZEL_RCMD_STATUS) != 0 ||
      ((flags & ZEL_RCMD_STATUS) && fd2p == nullptr))
    return fail(EINVAL);
  if (!valid_family(af)) return fail(EAFNOSUPPORT);

  std::vector<in_addr> addrs;
  std::string canon;
  if (resolve_ipv4(*ahost, &addrs, &canon) < 0) return -1;
  State& st = state();
  snprintf(st.canon, sizeof st.canon, "%s", canon.c_str());
  *ahost = st.canon;

  UniqueFd s;
  in_addr server{};
  if (connect_reserved(addrs, rport, &s, &server) < 0) return -1;

  UniqueFd err;
  if (fd2p != nullptr) {
    if (open_error_channel(s.get(), server, st.canon, &err) < 0) return -1;
  }
  std::string request;
  if (fd2p == nullptr) request.push_back('\0');
  request.append(locuser).push_back('\0');
  request.append(remuser).push_back('\0');
  if (flags & ZEL_RCMD_STATUS)
    request.append(status_command(cmd));
  else
    request.append(cmd);
  request.push_back('\0');
  if (send_all(s.get(), request.data(), request.size()) < 0) return -1;
  if (read_reply(s.get(), st.canon) < 0) return -1;
  if (fd2p != nullptr) *fd2p = err.release();
  return s.release();
}

// Holds back the tail of a status-reporting error channel until its end,
// so the report never reaches the caller's sink.
class StatusFilter {
 public:
  int feed(const char* data, size_t len, zel_rcmd_sink_t sink, void* arg) {
    held_.append(data, len);
    if (held_.size() <= kStatusHold) return 0;
    size_t pass = held_.size() - kStatusHold;
    int r = sink != nullptr ? sink(arg, held_.data(), pass) : 0;
    held_.erase(0, pass);
    return r;
  }

  // At end of stream: passes the text before the report on and answers the
  // status, or -1 when the stream does not end with a report.
  int finish(zel_rcmd_sink_t sink, void* arg, int* sink_result) {
    int status = -1;
    size_t keep = held_.size();
    std::string intro = std::string("\n") + kStatusMarker;
    size_t at = held_.rfind(intro);
    if (at != std::string::npos && held_.back() == '\n') {
      size_t first = at + intro.size(), last = held_.size() - 1;
      size_t digits = last - first;
      bool numeric = digits >= 1 && digits <= 3;
      int value = 0;
      for (size_t i = first; numeric && i < last; ++i) {
        if (held_[i] < '0' || held_[i] > '9') numeric = false;
        value = value * 10 + (held_[i] - '0');
      }
      if (numeric && value <= 255) {
        status = value;
        keep = at;
      }
    }
    *sink_result = keep > 0 && sink != nullptr ? sink(arg, held_.data(), keep) : 0;
    return status;
  }

 private:
  std::string held_;
};

struct Capture {
  char* buf;
  size_t cap;
  size_t len;
};

int capture_sink(void* arg, const char* data, size_t len) {
  Capture* c = static_cast<Capture*>(arg);
  if (c->buf == nullptr || c->cap == 0) return 0;
  size_t room = c->cap - 1 - c->len;
  size_t n = len < room ? len : room;
  memcpy(c->buf + c->len, data, n);
  c->len += n;
  c->buf[c->len] = '\0';
  return 0;
}

}  // namespace

std::string shell_quote(const char* cmd) {
  std::string q = "'";
  for (const char* p = cmd; *p != '\0'; ++p) {
    if (*p == '\'')
      q += "'\\''";
    else
      q += *p;
  }
  q += '\'';
  return q;
}

std::string status_command(const char* cmd) {
  // The command runs in the same kind of shell it would get unwrapped, with
  // the error channel as its standard error; the outer shell's own notices
  // (such as a job report for a command ended by a signal) are dropped.
  return std::string("{ \"${SHELL:-/bin/sh}\" -c ") + shell_quote(cmd) +
         " 2>&3 3>&-; } 3>&2 2>/dev/null; printf '\\n" + kStatusMarker + "%d\\n' \"$?\" >&2";
}

bool hosts_table_lookup(const char* file, const char* name, std::vector<in_addr>* addrs,
                        std::string* canon) {
  FILE* f = fopen(file, "re");
  if (f == nullptr) return false;
  char* line = nullptr;
  size_t cap = 0;
  bool found = false;
  while (getline(&line, &cap, f) >= 0) {
    char* hash = strchr(line, '#');
    if (hash != nullptr) *hash = '\0';
    char* save = nullptr;
    const char* addr_text = strtok_r(line, " \t\r\n", &save);
    if (addr_text == nullptr) continue;
    in_addr addr;
    if (inet_pton(AF_INET, addr_text, &addr) != 1) continue;
    const char* first = strtok_r(nullptr, " \t\r\n", &save);
    for (const char* n = first; n != nullptr; n = strtok_r(nullptr, " \t\r\n", &save)) {
      if (strcasecmp(n, name) != 0) continue;
      if (!found) *canon = first;
      found = true;
      addrs->push_back(addr);
      break;
    }
  }
  free(line);
  fclose(f);
  return found;
}

int resolve_ipv4(const char* name, std::vector<in_addr>* addrs, std::string* canon) {
  addrs->clear();
  const char* table = getenv("ZEL_TNP_HOSTS");
  if (table != nullptr && *table != '\0' && hosts_table_lookup(table, name, addrs, canon)) return 0;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(name, nullptr, &hints, &res);
  if (rc != 0) {
    int err = rc == EAI_SYSTEM   ? errno
              : rc == EAI_AGAIN  ? EAGAIN
              : rc == EAI_MEMORY ? ENOMEM
                                 : ENOENT;
    set_error("%s: %s", name, gai_strerror(rc));
    return fail(err);
  }
  *canon = res->ai_canonname != nullptr ? res->ai_canonname : name;
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next)
    addrs->push_back(reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr);
  freeaddrinfo(res);
  return addrs->empty() ? fail(ENOENT) : 0;
}

}  // namespace zel::os

using zel::util::fail;

extern "C" {

ZEL_EXPORT int zel_getservbyname_port(const char* name, const char* proto) {
  if (name == nullptr) return fail(EINVAL);
  bool shell = strcmp(name, "shell") == 0 || strcmp(name, "cmd") == 0;
  bool known_proto = proto == nullptr || strcmp(proto, "rdp") == 0 || strcmp(proto, "tcp") == 0;
  if (!shell || !known_proto) return fail(ENOENT);
  const char* text = getenv("ZEL_RSH_PORT");
  if (text == nullptr || *text == '\0') return htons(ZEL_RSH_DEFAULT_PORT);
  char* end = nullptr;
  errno = 0;
  long port = strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || port < 1 || port > 65535) return fail(EINVAL);
  return htons(static_cast<uint16_t>(port));
}

ZEL_EXPORT int zel_rcmd_ex(char** ahost, unsigned short rport, const char* locuser,
                           const char* remuser, const char* cmd, int* fd2p, int af, int rtinstance,
                           unsigned int flags) {
  syslog(LOG_DEBUG, "zel_rcmd_ex:{hostname='%s',rtinstance=%d} one routing table here",
         ahost != nullptr && *ahost != nullptr ? *ahost : "", rtinstance);
  return zel::util::answer_or(
      -1, [&] { return zel::os::rcmd(ahost, rport, locuser, remuser, cmd, fd2p, af, flags); });
}

ZEL_EXPORT int zel_rcmd_af(char** ahost, unsigned short rport, const char* locuser,
                           const char* remuser, const char* cmd, int* fd2p, int af) {
  return zel::util::answer_or(
      -1, [&] { return zel::os::rcmd(ahost, rport, locuser, remuser, cmd, fd2p, af, 0); });
}

ZEL_EXPORT int zel_rcmd_rt(char** ahost, unsigned short rport, const char* locuser,
                           const char* remuser, const char* cmd, int* fd2p, int af,
                           int rtinstance) {
  return zel_rcmd_ex(ahost, rport, locuser, remuser, cmd, fd2p, af, rtinstance, 0);
}

ZEL_EXPORT int zel_rcmd_collect(int rem, int fd2, zel_rcmd_sink_t out, zel_rcmd_sink_t err,
                                void* arg, int* status) {
  return zel::util::answer_or(-1, [&] {
    if (status != nullptr && fd2 < 0) return fail(EINVAL);
    zel::os::StatusFilter filter;
    bool open[2] = {rem >= 0, fd2 >= 0};
    const int fds[2] = {rem, fd2};
    char chunk[16384];
    while (open[0] || open[1]) {
      pollfd p[2];
      int index[2];
      nfds_t n = 0;
      for (int i = 0; i < 2; ++i) {
        if (!open[i]) continue;
        p[n] = {fds[i], POLLIN, 0};
        index[n++] = i;
      }
      if (zel::os::poll_retry(p, n) < 0) return -1;
      for (nfds_t k = 0; k < n; ++k) {
        if (p[k].revents == 0) continue;
        int i = index[k];
        ssize_t got = zel::os::read_retry(fds[i], chunk, sizeof chunk);
        if (got < 0) return -1;
        if (got == 0) {
          open[i] = false;
          continue;
        }
        size_t len = static_cast<size_t>(got);
        int r = 0;
        if (i == 0)
          r = out != nullptr ? out(arg, chunk, len) : 0;
        else if (status != nullptr)
          r = filter.feed(chunk, len, err, arg);
        else
          r = err != nullptr ? err(arg, chunk, len) : 0;
        if (r != 0) return r;
      }
    }
    if (status == nullptr) return 0;
    int r = 0;
    int code = filter.finish(err, arg, &r);
    if (r != 0) return r;
    if (code < 0) return fail(EPROTO);
    *status = code;
    return 0;
  });
}

ZEL_EXPORT int zel_rcmd_read_status(int fd2, char* errbuf, size_t* errlen, int* status) {
  if (fd2 < 0 || status == nullptr || (errbuf != nullptr && errlen == nullptr)) return fail(EINVAL);
  zel::os::Capture c{errbuf, errbuf != nullptr ? *errlen : 0, 0};
  if (c.buf != nullptr && c.cap > 0) c.buf[0] = '\0';
  int r = zel_rcmd_collect(-1, fd2, nullptr, zel::os::capture_sink, &c, status);
  if (errlen != nullptr) *errlen = c.len;
  return r;
}

ZEL_EXPORT const char* zel_rcmd_error(void) { return zel::os::state().error; }

}  // extern "C"
