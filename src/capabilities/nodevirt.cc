// Node-virtualization platform attribute files.
//
// The domain manager may rewrite these files at any time, so nothing is
// cached.  Writers serialise on an exclusive flock of "<file>.lck" and
// replace the file by an atomic rename of "<file>+", so a reader (which
// takes no lock) always sees one whole version of the file.

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <optional>
#include <string>
#include <string_view>

#include <zel/capabilities.h>
#include <zel/os.h>

#include "capabilities/nodevirt_file.h"
#include "os/fd_io.h"
#include "os/unique_fd.h"
#include "util/errno_keeper.h"
#include "util/guard.h"

namespace zel::capabilities {
namespace {

using os::UniqueFd;
using os::read_all;
using os::write_all;

constexpr std::string_view kNodeVirtPlatformType = "NODE_VIRTUALIZATION";
constexpr const char* kServerNames[] = {"server0", "server1"};

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Copies TEXT into BUF of SIZE bytes (SIZE > 0), cut and terminated.
void copy_cut(std::string_view text, char* buf, size_t size) {
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  memcpy(buf, text.data(), n);
  buf[n] = '\0';
}

// The platform's fixed path under $ZEL_ROOT.
bool rooted(const char* path, std::string* out) {
  char buf[PATH_MAX];
  if (zel_os_path(path, buf, sizeof buf) == nullptr) return false;
  out->assign(buf);
  return true;
}

bool valid_key(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key)
    if (c == '=' || is_blank(c)) return false;
  return true;
}

bool valid_value(std::string_view value) {
  for (char c : value)
    if (is_blank(c)) return false;
  return true;
}

// Builds the new file: the new line first, then every old line holding
// "=" whose key differs, unchanged.
std::string rewrite(std::string_view old, std::string_view key, std::string_view value) {
  std::string out;
  out.reserve(old.size() + key.size() + value.size() + 2);
  out.append(key).append("=").append(value).append("\n");
  while (!old.empty()) {
    size_t nl = old.find('\n');
    size_t len = nl == std::string_view::npos ? old.size() : nl + 1;
    std::string_view line = old.substr(0, len);
    old.remove_prefix(len);
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (line.substr(0, eq) == key) continue;
    out.append(line);
  }
  return out;
}

// Holds the exclusive lock for the duration of one rewrite.
class LockFile {
 public:
  explicit LockFile(const std::string& path)
      : fd_(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) {
    if (fd_.get() < 0) return;
    while (flock(fd_.get(), LOCK_EX) != 0) {
      if (errno != EINTR) {
        fd_.reset();
        return;
      }
    }
  }
  ~LockFile() {
    if (fd_.get() >= 0) {
      zel::util::ErrnoKeeper keep;
      flock(fd_.get(), LOCK_UN);
    }
  }
  bool locked() const { return fd_.get() >= 0; }

 private:
  UniqueFd fd_;
};

// The value of the first word KEY=VALUE in TEXT.
std::optional<std::string_view> find_attr(std::string_view text, std::string_view want) {
  std::string_view rest(text);
  while (!rest.empty()) {
    size_t start = 0;
    while (start < rest.size() && is_blank(rest[start])) ++start;
    size_t end = start;
    while (end < rest.size() && !is_blank(rest[end])) ++end;
    std::string_view word = rest.substr(start, end - start);
    rest.remove_prefix(end);
    size_t eq = word.find('=');
    if (eq != std::string_view::npos && word.substr(0, eq) == want) return word.substr(eq + 1);
  }
  return std::nullopt;
}

// The address of the first hosts-file line in TEXT whose host name WANT
// starts with.
std::optional<std::string_view> find_host(std::string_view text, std::string_view want) {
  auto is_sep = [](char c) { return c == ' ' || c == '\t'; };
  std::string_view rest(text);
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);

    size_t i = 0;
    while (i < line.size() && !is_sep(line[i])) ++i;
    std::string_view address = line.substr(0, i);
    while (i < line.size() && is_sep(line[i])) ++i;
    size_t j = i;
    while (j < line.size() && !is_sep(line[j])) ++j;
    std::string_view host = line.substr(i, j - i);
    if (!host.empty() && host.back() == '\r') host.remove_suffix(1);

    // A comment, or a line without a host name, names nothing.
    if (address.empty() || address.front() == '#' || host.empty()) continue;
    if (want.substr(0, host.size()) == host) return address;
  }
  return std::nullopt;
}

// Puts into BUF (SIZE bytes, cut and terminated) what FIND picks for KEY
// out of the whole file at PATH.  Answers 0, or -1 with errno: EINVAL for
// a missing argument, the error of opening or reading, ENOENT when FIND
// picks nothing.
template <class Find>
int look_up(const char* path, const char* key, char* buf, size_t size, Find find) {
  if (path == nullptr || key == nullptr || buf == nullptr || size == 0) {
    errno = EINVAL;
    return -1;
  }
  std::string text;
  {
    UniqueFd in(open(path, O_RDONLY | O_CLOEXEC));
    if (in.get() < 0 || !read_all(in.get(), &text)) return -1;
  }
  std::optional<std::string_view> found = find(text, key);
  if (!found) {
    errno = ENOENT;
    return -1;
  }
  copy_cut(*found, buf, size);
  return 0;
}

}  // namespace

int write_platform_attr(const char* path, const char* key, const char* value) {
  if (path == nullptr || key == nullptr || value == nullptr || *path == '\0' || !valid_key(key) ||
      !valid_value(value)) {
    errno = EINVAL;
    return -1;
  }
  const std::string file(path);
  LockFile lock(file + ".lck");
  if (!lock.locked()) return -1;

  std::string old;
  struct stat st;
  bool have_old = false;
  {
    UniqueFd in(open(path, O_RDONLY | O_CLOEXEC));
    if (in.get() >= 0) {
      if (fstat(in.get(), &st) != 0 || !read_all(in.get(), &old)) return -1;
      have_old = true;
    } else if (errno != ENOENT) {
      // Rewriting from nothing would drop every other attribute.
      return -1;
    }
  }

  const std::string temp = file + "+";
  const std::string text = rewrite(old, key, value);
  UniqueFd out(open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.get() < 0) return -1;
  bool ok = write_all(out.get(), text) &&
            (!have_old || fchmod(out.get(), st.st_mode & 07777) == 0) && fsync(out.get()) == 0;
  ok = out.close() && ok;
  if (!ok) {
    zel::util::ErrnoKeeper keep;
    unlink(temp.c_str());
    return -1;
  }
  int rc = rename(temp.c_str(), path);
  if (rc != 0) {
    zel::util::ErrnoKeeper keep;
    unlink(temp.c_str());
  }
  return rc;
}

int get_platform_attr(const char* path, const char* key, char* value, size_t size) {
  return look_up(path, key, value, size, find_attr);
}

int get_hosts_address(const char* path, const char* name, char* addr, size_t size) {
  return look_up(path, name, addr, size, find_host);
}

int node_virt_attr(const char* file, const char* key, char* value, size_t size) {
  std::string path;
  if (!rooted(file, &path)) return -1;
  return get_platform_attr(path.c_str(), key, value, size);
}

int is_node_virt_platform() {
  char value[256];
  if (node_virt_attr(NMCHASSIS_NODE_VIRT_ATTR_FILE, "platform_type", value, sizeof value) != 0)
    return 0;
  return std::string_view(value) == kNodeVirtPlatformType ? 1 : 0;
}

int node_virt_slot() {
  char value[3];
  if (node_virt_attr(NMCHASSIS_NODE_VIRT_INTF_FILE, "server", value, sizeof value) != 0) return -1;
  if (strcmp(value, "0") == 0) return 0;
  if (strcmp(value, "1") == 0) return 1;
  return -1;
}

const char* local_node_virt_name() { return kServerNames[node_virt_slot() == 1 ? 1 : 0]; }

const char* peer_node_virt_name() {
  return local_node_virt_name() == kServerNames[0] ? kServerNames[1] : kServerNames[0];
}

uint32_t node_virt_address(const char* name, char* text, size_t size) {
  const bool want_text = text != nullptr && size > 0;
  if (want_text) copy_cut("0.0.0.0", text, size);
  if (name == nullptr) return 0;

  char found[32];
  std::string key = std::string(name) + "_address";
  if (node_virt_attr(NMCHASSIS_NODE_VIRT_INTF_FILE, key.c_str(), found, sizeof found) != 0) {
    std::string hosts;
    if (!rooted(NMCHASSIS_NODE_VIRT_HOSTS_FILE, &hosts) ||
        get_hosts_address(hosts.c_str(), name, found, sizeof found) != 0)
      return 0;
  }
  struct in_addr in;
  if (inet_pton(AF_INET, found, &in) != 1 || in.s_addr == 0) return 0;
  if (want_text) copy_cut(found, text, size);
  return in.s_addr;
}

}  // namespace zel::capabilities

using namespace zel::capabilities;
using zel::util::guard;

extern "C" {

int nmchassis_get_platform_attr(const char* path, const char* key, char* value, size_t size) {
  return guard(-1, ENOMEM, [&] { return get_platform_attr(path, key, value, size); });
}

int nmchassis_write_platform_attr(const char* path, const char* key, const char* value) {
  return guard(-1, ENOMEM, [&] { return write_platform_attr(path, key, value); });
}

int nmchassis_is_node_virt_platform(void) { return guard(0, ENOMEM, is_node_virt_platform); }

int nmchassis_get_node_virt_slot(void) { return guard(-1, ENOMEM, node_virt_slot); }

// Without memory the slot is unknown, which names server 0.
const char* nmchassis_ui_get_local_node_virt_name(void) {
  return guard(kServerNames[0], ENOMEM, local_node_virt_name);
}

const char* nmchassis_ui_get_peer_node_virt_name(void) {
  return guard(kServerNames[1], ENOMEM, peer_node_virt_name);
}

int nmchassis_get_hosts_address(const char* path, const char* name, char* addr, size_t size) {
  return guard(-1, ENOMEM, [&] { return get_hosts_address(path, name, addr, size); });
}

uint32_t nmchassis_get_node_virt_address(const char* name, char* text, size_t size) {
  return guard(uint32_t{0}, ENOMEM, [&] { return node_virt_address(name, text, size); });
}

}  // extern "C"
