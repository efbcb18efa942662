/*
 * Checks and builds the names handed to a remote shell or copy, and splits off the directory part
 * of a path.
 */
#include "remote/names.h"

#include <string.h>

namespace zel::remote {
namespace {

constexpr size_t kRemotePathMax = 1023;

// Characters a shell gives a meaning: separators, quoting, expansion,
// redirection, comments and history.
constexpr const char* kShellSpecial = "|&;()<>$`\\\"'{}~#!^";
constexpr const char* kWildcards = "*?[]";

}  // namespace

bool is_plain_name(const char* text, NameKind kind) {
  if (text == nullptr || *text == '\0' || *text == '-') return false;
  // Bytes are read as unsigned, so those from 0x80 up, as in UTF-8 names, are not taken for
  // control characters and pass.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    if (*p <= ' ' || *p == 0x7f) return false;
    if (strchr(kShellSpecial, *p) != nullptr) return false;
    if (kind == NameKind::kName && strchr(kWildcards, *p) != nullptr) return false;
  }
  return true;
}

bool remote_path(const char* host, const char* path, std::string* out) {
  std::string text = host;
  text += ':';
  text += path;
  if (text.size() > kRemotePathMax) return false;
  *out = std::move(text);
  return true;
}

std::string directory_of(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  // Trailing slashes are already cut off: for "a//b/" end is 4, the slash found is 2, the loop
  // below moves it to 1, and "a" is returned.
  size_t slash = path.rfind('/', end - 1);
  if (end == 0) return ".";
  if (slash == std::string::npos) return ".";
  while (slash > 0 && path[slash - 1] == '/') --slash;
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace zel::remote
