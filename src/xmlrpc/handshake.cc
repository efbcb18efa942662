// The session handshake: each side's announcement and the check of the
// peer's.
#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "xmlrpc/xmlrpc_internal.h"

namespace zel::xmlrpc {
namespace {

constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"us-ascii\"?>";
constexpr char kMismatch[] =
    "error: cli version does not match Managment Daemon\n"
    "\t\"request system reboot\" is probably required.\n";
// Pins the length of the text without its terminator; a change of wording has to change this
// number too.
static_assert(sizeof kMismatch - 1 == 98);
// The leading space is needed: the format puts this text directly after the closing quote of the
// version attribute.
constexpr char kAutoinstallation[] = " autoinstallation=\"true\"";
// The array of pairs has one slot more than this limit, and xml_get_attribute is handed the array
// without a count.
constexpr int kMaxPairs = 20;

std::atomic<bool> autoinstallation{false};

const char* or_empty(const char* s) { return s != nullptr ? s : ""; }

// Reads digits up to the first other character: "1.0" gives 1, and text without a leading number
// gives 0.
int leading_int(const char* s) { return static_cast<int>(strtol(s, nullptr, 10)); }

// Text for an attribute value of the announcement, whose declaration
// says US-ASCII.
void attribute_value(Text& text, const char* value) {
  text.append_ascii_attribute(or_empty(value));
}

}  // namespace
}  // namespace zel::xmlrpc

using namespace zel::xmlrpc;

extern "C" {

ZEL_EXPORT void enable_autoinstallation(void) { autoinstallation = true; }

ZEL_EXPORT void disable_autoinstallation(void) { autoinstallation = false; }

// Sends the declaration, the root's opening tag and a comment, in the order in which
// xml_initial_handshake reads them. The root stays open, since the session's elements follow
// inside it.
ZEL_EXPORT int xml_initial_handshake_send(void* peer, const char* hostname, const char* root) {
  time_t now = time(nullptr);
  xml_send(peer, XML_SEND_NEWLINE, "%s", kDeclaration);

  Uri xnm = xnm_namespace();
  Uri norvo = norvo_namespace(sw_version.sv_release);
  const char* xmlns = xml_attr_xmlns(xnm.text);
  const char* xmlns_norvo = xml_attr_named_xmlns(norvo.text, "norvo");
  const char* location = xml_attr_schema_location(norvo.text);
  Text release, host;
  attribute_value(release, sw_version.sv_release);
  attribute_value(host, hostname);
  // Sent without XML_SEND_ESCAPE because the line is itself markup; release and host name were
  // therefore prepared by attribute_value beforehand.
  xml_send(peer, XML_SEND_NEWLINE,
           "<%s %s %s %s os=\"NORVO\" release=\"%s\" hostname=\"%s\" version=\"%d.0\"%s>",
           or_empty(root), or_empty(xmlns), or_empty(xmlns_norvo), or_empty(location),
           release.c_str(), host.c_str(), leading_int(XML_PROTOCOL_VERSION),
           autoinstallation ? kAutoinstallation : "");
  xml_send_comment(peer, XML_SEND_ESCAPE | XML_SEND_NEWLINE, "session start at %s",
                   norvo_time_isostr(now));
  return 0;
}

// Returns 0 to accept and 1 to refuse. VERSION may be null; otherwise it holds the highest version
// the caller accepts and receives the peer's. If 1 is expected and announced, a caller's 3 becomes
// 1, while 0 is refused.
ZEL_EXPORT int xml_check_initial_attributes(const char* attrs, int* version) {
  if (attrs == nullptr) return 1;
  int expected = leading_int(XML_PROTOCOL_VERSION);
  // The parser is given a writable copy, so ATTRS stays as it was. The copy must live as long as
  // the pairs are used.
  Text copy;
  copy.append(attrs);
  if (copy.failed()) return 1;
  xml_attr_pair_t pairs[kMaxPairs + 1];
  if (xml_parse_attributes(pairs, kMaxPairs, copy.data()) != 0) return 1;

  const char* announced = xml_get_attribute(pairs, "version");
  if (announced == nullptr) return 1;
  int peer_version = leading_int(announced);
  if (peer_version != expected) return 1;
  if (version != nullptr) {
    if (*version < peer_version) return 1;
    *version = peer_version;
  }
  // Reached only once the version has been accepted, so a refused peer leaves dcd_key alone.
  if (xml_get_attribute(pairs, "norvo:key") != nullptr) dx_client_data.dcd_key = 1;
  return 0;
}

// Returns 0 when the peer's announcement was accepted. With XML_MATCH_SPEAK_FIRST this side
// announces before reading; without it, it answers only after the check, so a refused peer gets no
// announcement.
ZEL_EXPORT int xml_initial_handshake(void* peer, const char* hostname, int* version, int flags) {
  if (flags & XML_MATCH_SPEAK_FIRST) xml_initial_handshake_send(peer, hostname, XML_SESSION_ROOT);
  flags |= XML_MATCH_SKIP_COMMENTS;

  int type = 0;
  const char* name = "xml";
  char* attrs = nullptr;
  if (!xml_input_match(peer, XML_ITEM_PI, &type, &name, &attrs, &flags)) return 1;
  if (attrs == nullptr || *attrs == '\0') return 1;

  name = XML_SESSION_ROOT;
  attrs = nullptr;
  // NAME goes in as the root wanted and comes back as the one read. A failed match is still
  // tolerated if the names differ only in letter case or none came back; the attribute check then
  // decides, and it refuses null attributes.
  int matched = xml_input_match(peer, XML_ITEM_START, &type, &name, &attrs, &flags);
  if (!matched && name != nullptr && strcasecmp(name, XML_SESSION_ROOT) != 0) return 1;
  // The get method's texts need not outlive further writes and reads.  The
  // root read is the session's in some letter case, or none.
  char root[sizeof XML_SESSION_ROOT] = "";
  if (name != nullptr) snprintf(root, sizeof root, "%s", name);
  if (xml_check_initial_attributes(attrs, version) != 0) return 1;
  if (flags & XML_MATCH_SPEAK_FIRST) return 0;

  // A root in another letter case only prints the notice; the handshake goes on, and the answer
  // repeats the peer's own spelling.
  if (strcmp(root, XML_SESSION_ROOT) != 0) fputs(kMismatch, stderr);
  xml_initial_handshake_send(peer, hostname, root);
  return 0;
}

}  // extern "C"
