// Namespace URIs of the management protocol.  Their scheme and host are
// settings; the paths are fixed.
#include <cstdio>
#include <cstdlib>

#include "xmlrpc/xmlrpc_internal.h"

namespace zel::xmlrpc {
namespace {

// Builds each namespace URI afresh from two environment settings and a path format, and returns it
// by value, so a changed setting shows in the next call.
constexpr char kDefaultScheme[] = "http";
constexpr char kDefaultHost[] = "xml.norvo.net";

// A variable that is set but empty counts as unset.
const char* setting(const char* name, const char* fallback) {
  const char* value = getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

Uri make(const char* path_fmt, const char* arg) {
  Uri uri;
  int n = snprintf(uri.text, sizeof uri.text, "%s://%s",
                   setting("ZEL_XML_NS_SCHEME", kDefaultScheme),
                   setting("ZEL_XML_NS_HOST", kDefaultHost));
  // The path is added only if scheme and host fitted whole; a path too long for the rest is cut.
  if (n >= 0 && static_cast<size_t>(n) < sizeof uri.text)
    snprintf(uri.text + n, sizeof uri.text - n, path_fmt, arg);
  return uri;
}

}  // namespace

Uri xnm_namespace() { return make("/xnm/1.1/xnm%s", ""); }

Uri norvo_namespace(const char* release) { return make("/norvo/%s/norvo", release); }

Uri norvo_namespace_base() { return make("/norvo/%s", ""); }

}  // namespace zel::xmlrpc
