// The reply channel driven by the input as a daemon would drive it: opening
// and closing tags, whole elements, subtrees, comments, wrapped messages,
// error reports and element data, with texts and the client's namespace
// text taken from the input, in plain XML or through the emitter bridge.
// Each reply is checked: plain XML parses (libxml2) inside a root element;
// a bridged reply is the wrapper element around one JSON document.  The
// session announcement with a host name from the input parses as a whole
// US-ASCII document.
//
// The texts a daemon writes as data are its own: they are kept to
// characters XML can carry.  The client's namespace text and the host name
// come from outside and are passed as they are.
#include <ka/ka.h>
#include <zel/xmlrpc.h>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#if __has_include(<nlohmann/json.hpp>)
#include <nlohmann/json.hpp>
#define ZEL_FUZZ_HAVE_JSON 1
#endif

#include "fuzz_util.h"
#include "xmlrpc/bridge_mode.h"
#include "xmlrpc/xmlrpc_internal.h"

namespace {

constexpr char kModeVariable[] = "CLI_TAMD_LIBKA";
constexpr size_t kMaxOps = 160;
constexpr size_t kMaxDepth = 24;
constexpr int kMaxLists = 8;

std::string g_out;
int g_peer;

int capture(void*, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char* text = nullptr;
  int n = vasprintf(&text, fmt, ap);
  va_end(ap);
  if (n >= 0) g_out.append(text, static_cast<size_t>(n));
  free(text);
  return n;
}

void quiet_syslog(int, const char*, ...) {}

struct Tags {
  std::vector<xml_tag_t> containers, instances, leaves, empties;
};

const Tags& tags() {
  static const Tags t = [] {
    Tags t;
    for (int p : {ODL_TAG_INTERFACE_INFORMATION, ODL_TAG_OUTPUT, ODL_TAG_RPC_REPLY,
                  ODL_TAG_ERROR_INFO, ODL_TAG_DETAIL})
      t.containers.push_back(odl_ui_tags[p]);
    for (int p : {ODL_TAG_PHYSICAL_INTERFACE, ODL_TAG_LOGICAL_INTERFACE})
      t.instances.push_back(odl_ui_tags[p]);
    t.instances.push_back({"route", XML_TYPE_NONE, XML_TAG_LIST_INSTANCE});
    for (int p : {ODL_TAG_NAME, ODL_TAG_OPER_STATUS, ODL_TAG_SPEED, ODL_TAG_INPUT_PACKETS})
      t.leaves.push_back(odl_ui_tags[p]);
    for (int p : {ODL_TAG_DISABLED, ODL_TAG_PARSE}) t.empties.push_back(odl_ui_tags[p]);
    return t;
  }();
  return t;
}

constexpr const char* kElementNames[] = {"name", "nc:error-app-tag", "a.b-c_d", "x"};

class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool done() const { return p_ == end_; }
  uint8_t byte() { return p_ != end_ ? *p_++ : 0; }
  template <class T>
  const T& pick(const std::vector<T>& v) {
    return v[byte() % v.size()];
  }
  // Raw bytes: a length byte, then up to that many bytes (no NUL).
  std::string raw() {
    size_t n = byte() % 64;
    std::string s;
    while (n-- > 0 && p_ != end_) {
      char c = static_cast<char>(*p_++);
      if (c != '\0') s += c;
    }
    return s;
  }
  // A daemon's own text: printable ASCII, tabs and line ends, and one
  // non-ASCII character for any byte above 0x7f.
  std::string text() {
    std::string s;
    for (char c : raw()) {
      unsigned char u = static_cast<unsigned char>(c);
      if (u >= 0x80)
        s += "\xc3\xa9";
      else if (u >= 0x20 || c == '\t' || c == '\n')
        s += c;
    }
    return s;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// Tags are passed as pointers into tags(), which outlive every reply (the
// bridge keeps the pointers of its open lists).
struct Open {
  const xml_tag_t* tag;
  int flags;
  bool subtree;
};

void set_client_namespace(const std::string& text, bool use) {
  free(dx_client_data.dcd_namespace);
  dx_client_data.dcd_namespace = strdup(text.c_str());
  dx_client_data.dcd_use_namespace = use ? 1 : 0;
}

void reset() {
  zel::xmlrpc::bridge::reset_for_testing();
  ka_destroy(nullptr);
  unsetenv(kModeVariable);
  xml_set_send_method(capture);
  xml_subtree_unwind();
  free(dx_client_data.dcd_namespace);
  dx_client_data = dx_client_data_t{};
  xml_set_netconf_compliant(0);
  g_out.clear();
}

// An opening tag with attributes a daemon would give it.
void open_with_attributes(Input& in, const xml_tag_t* tag, int flags, bool subtree) {
  std::string text = in.text();
  unsigned n = in.byte();
  auto open = [&](const char* fmt, auto... args) {
    if (subtree)
      xml_subtree_open(&g_peer, tag, fmt, args...);
    else
      xml_send_open(&g_peer, tag, flags, fmt, args...);
  };
  switch (in.byte() % 8) {
    case 0:
      subtree ? (void)xml_subtree_open(&g_peer, tag, nullptr)
              : (void)xml_send_open(&g_peer, tag, flags, nullptr);
      break;
    case 1:
      open("id=\"%u\"", n);
      break;
    case 2:
      open("%s", "xmlns=\"urn:own\"");
      break;
    case 3:
      open("%s", "xmlns:nc=\"urn:own\" id=\"7\"");
      break;
    case 4:
      open("%s", xml_attr_display(text.c_str()));
      break;
    case 5:
      open("%s %s", xml_attr_xmlns(text.c_str()), xml_attr_seconds(n));
      break;
    case 6:
      open("%s", xml_attr_named_xmlns("urn:p", "p"));
      break;
    default:
      open("%s %s", xml_attr_celsius_float_2_decimal(static_cast<float>(n) / 7),
           xml_attr_style(text.c_str()));
  }
}

void check_xml(const std::string& out) {
  std::string doc = "<r xmlns:nc=\"urn:nc\" xmlns:norvo=\"urn:norvo\">" + out + "</r>";
  xmlDoc* parsed = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), "reply.xml", nullptr,
                                 XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (parsed == nullptr) fprintf(stderr, "not well-formed:\n%s\n", doc.c_str());
  FUZZ_CHECK(parsed != nullptr);
  xmlFreeDoc(parsed);
}

void check_bridged(const std::string& out) {
  static constexpr char kOpen[] = "<structured-output>\n";
  static constexpr char kClose[] = "</structured-output>\n";
  FUZZ_CHECK(out.rfind(kOpen, 0) == 0);
  FUZZ_CHECK(out.size() >= strlen(kOpen) + strlen(kClose));
  FUZZ_CHECK(out.compare(out.size() - strlen(kClose), strlen(kClose), kClose) == 0);
#ifdef ZEL_FUZZ_HAVE_JSON
  std::string body = out.substr(strlen(kOpen), out.size() - strlen(kOpen) - strlen(kClose));
  bool ok = nlohmann::json::accept(body);
  if (!ok) fprintf(stderr, "not JSON:\n%s\n", body.c_str());
  FUZZ_CHECK(ok);
#endif
}

void run_reply(Input& in, bool bridged) {
  std::vector<Open> stack;
  int lists = 0;
  auto push = [&](const xml_tag_t& tag, int flags, bool subtree) {
    if (tag.xt_flags & XML_TAG_LIST_INSTANCE) ++lists;
    stack.push_back({&tag, flags, subtree});
  };
  auto pop = [&] {
    Open top = stack.back();
    stack.pop_back();
    if (top.tag->xt_flags & XML_TAG_LIST_INSTANCE) --lists;
    if (top.subtree) {
      xml_subtree_close();
      xml_subtree_once();
    } else {
      xml_send_close(&g_peer, top.tag, top.flags);
    }
  };
  // An instance may not sit in an open instance of its own list.
  auto may_open = [&](const xml_tag_t& tag) {
    if (stack.size() >= kMaxDepth) return false;
    if (!(tag.xt_flags & XML_TAG_LIST_INSTANCE)) return true;
    if (lists >= kMaxLists) return false;
    for (const Open& o : stack)
      if (strcmp(o.tag->xt_name, tag.xt_name) == 0) return false;
    return true;
  };

  if (bridged) {
    setenv(kModeVariable, "1", 1);
    const xml_tag_t& top = in.pick(tags().containers);
    xml_send_open(&g_peer, &top, XML_SEND_NEWLINE, nullptr);
    push(top, 0, false);
  }
  for (size_t ops = 0; ops < kMaxOps && !in.done(); ++ops) {
    if (bridged && stack.empty()) break;  // the reply has ended
    int netconf = in.byte() & 1 ? XML_SEND_NETCONF : 0;
    switch (in.byte() % 14) {
      case 0: {  // a container or an instance
        const xml_tag_t& tag =
            in.byte() & 1 ? in.pick(tags().containers) : in.pick(tags().instances);
        if (!may_open(tag)) break;
        int empty = !bridged && (in.byte() & 1) ? XML_SEND_EMPTY : 0;
        open_with_attributes(in, &tag, netconf | empty | XML_SEND_NEWLINE, false);
        if (!empty) push(tag, netconf | XML_SEND_NEWLINE, false);
        break;
      }
      case 1:  // a value element opened, given data and closed
      {
        const xml_tag_t& tag = in.pick(tags().leaves);
        xml_send_open(&g_peer, &tag, netconf, nullptr);
        xml_nka_data(&g_peer, XML_SEND_ESCAPE, "%s", in.text().c_str());
        xml_send_close(&g_peer, &tag, netconf | XML_SEND_NEWLINE);
        break;
      }
      case 2:
        if (!stack.empty() && (!bridged || stack.size() > 1 || in.byte() & 1)) pop();
        break;
      case 3:
        xml_send_all(&g_peer, &in.pick(tags().leaves), netconf | XML_SEND_ESCAPE, "%s",
                     in.text().c_str());
        break;
      case 4: {
        const char* name =
            kElementNames[in.byte() % (sizeof kElementNames / sizeof *kElementNames)];
        int flags = XML_SEND_ESCAPE | netconf | (in.byte() & 1 ? XML_SEND_NEWLINE : 0);
        xml_send_element(&g_peer, name, flags, "%s", in.text().c_str());
        break;
      }
      case 5: {
        bool use = in.byte() % 4 != 0;
        set_client_namespace(in.raw(), use);
        break;
      }
      case 6:
        xml_send_open(&g_peer, &in.pick(tags().empties), netconf | XML_SEND_NEWLINE, nullptr);
        break;
      case 7: {
        const xml_tag_t& tag =
            in.byte() & 1 ? in.pick(tags().containers) : in.pick(tags().instances);
        if (!may_open(tag)) break;
        open_with_attributes(in, &tag, 0, true);
        push(tag, 0, true);
        break;
      }
      case 8:
        xml_nka_data(&g_peer, XML_SEND_ESCAPE, "%s", in.text().c_str());
        break;
      // Writers that only ever write XML.
      case 9:
        if (!bridged) xml_send_comment(&g_peer, XML_SEND_NEWLINE, "%s", in.text().c_str());
        break;
      case 10:
        if (!bridged) xml_output(&g_peer, "%s", in.text().c_str());
        break;
      case 11:
        if (!bridged) {
          const char* name1 = in.byte() & 1 ? "get-info" : nullptr;
          const char* name2 = in.byte() & 1 ? "detail" : nullptr;
          xml_send_reply(&g_peer, 0, name1, name2, "%s", in.text().c_str());
        }
        break;
      case 12:
        if (!bridged) {
          std::string a = in.text(), b = in.text();
          if (in.byte() & 1)
            xml_error(&g_peer, in.byte() & 1, a.c_str(), nullptr, "3", nullptr, b.c_str(), nullptr,
                      "%s", in.text().c_str());
          else
            xml_warning(&g_peer, a.c_str(), b.c_str(), nullptr, nullptr, nullptr, "%s",
                        in.text().c_str());
        }
        break;
      default:
        if (!bridged) {
          int type = in.byte() & 1 ? XML_ITEM_TEXT : XML_ITEM_COMMENT;
          xml_put_namespace(&g_peer, in.text().c_str(), type, nullptr, nullptr);
        }
    }
  }
  while (!stack.empty()) pop();
  if (bridged)
    check_bridged(g_out);
  else
    check_xml(g_out);
}

void check_announcement(const std::string& host) {
  g_out.clear();
  xml_initial_handshake_send(&g_peer, host.c_str(), XML_SESSION_ROOT);
  std::string doc = g_out + "</" XML_SESSION_ROOT ">\n";
  for (char c : doc) FUZZ_CHECK((static_cast<unsigned char>(c) & 0x80) == 0);
  xmlDoc* parsed = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), "session.xml", nullptr,
                                 XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (parsed == nullptr) fprintf(stderr, "not well-formed:\n%s\n", doc.c_str());
  FUZZ_CHECK(parsed != nullptr);
  xmlFreeDoc(parsed);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zel::xmlrpc::set_syslog_for_testing(quiet_syslog);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  reset();
  uint8_t mode = in.byte();
  if (mode & 4) check_announcement(in.raw());
  g_out.clear();
  run_reply(in, (mode & 1) != 0);
  reset();
  return 0;
}
