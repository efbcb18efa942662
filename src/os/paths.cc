// The platform's fixed paths, moved under ZEL_ROOT.
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <string_view>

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
  static char path[PATH_MAX];
  if (const char* conf = zel::os::setting("ZEL_PRODUCT_CONF")) {
    size_t n = strlen(conf);
    if (n >= sizeof path) n = 0;  // never a cut path: that names another file
    memcpy(path, conf, n);
    path[n] = '\0';
    return path;
  }
  if (zel::os::join_root("/etc/product.conf", path, sizeof path) == nullptr)
    path[0] = '\0';
  return path;
}

}  // extern "C"
