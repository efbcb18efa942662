// The platform's fixed paths, moved under ZEL_ROOT.
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "util/guard.h"
#include "zel/os.h"

namespace zel::os {
namespace {

// A setting from the environment; empty counts as unset.
const char* setting(const char* name) {
  const char* v = getenv(name);
  return v != nullptr && *v != '\0' ? v : nullptr;
}

char* join_root(const char* path, char* buf, size_t size) {
  std::string_view root;
  if (path[0] == '/') {
    if (const char* r = setting("ZEL_ROOT")) root = r;
    while (!root.empty() && root.back() == '/') root.remove_suffix(1);
  }
  size_t n = strlen(path);
  if (size == 0 || root.size() + n >= size) {
    errno = ERANGE;
    return nullptr;
  }
  if (!root.empty()) memcpy(buf, root.data(), root.size());
  memcpy(buf + root.size(), path, n + 1);
  return buf;
}

// PATH in storage that stays as it is until exit, so that an answer
// handed to one thread is never rewritten under it by another: each
// distinct path is kept once.
const char* kept(const char* path) {
  static std::mutex mu;
  static auto* paths = new std::set<std::string, std::less<>>;  // never destroyed
  std::lock_guard<std::mutex> lock(mu);
  auto it = paths->find(std::string_view(path));
  if (it == paths->end()) it = paths->emplace(path).first;
  return it->c_str();
}

const char* product_conf() {
  char path[PATH_MAX];
  if (const char* conf = setting("ZEL_PRODUCT_CONF")) {
    // Never a cut path: that names another file.
    return strlen(conf) < sizeof path ? kept(conf) : "";
  }
  if (join_root("/etc/product.conf", path, sizeof path) == nullptr) return "";
  return kept(path);
}

}  // namespace
}  // namespace zel::os

extern "C" {

ZEL_EXPORT char* zel_os_path(const char* path, char* buf, size_t size) {
  if (path == nullptr || buf == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  return zel::os::join_root(path, buf, size);
}

ZEL_EXPORT const char* path_velmora_product_conf(void) {
  return zel::util::answer_or("", [] { return zel::os::product_conf(); });
}

}  // extern "C"
