/*
 * Checks how errors and warnings are worded, which form they take and where they go. With
 * xml_on_board set, the dx_ reports become XML on the error peer; with it clear, most go to a
 * replaceable reporter that writes to stderr or syslog. Fields of dx_client_data choose the
 * NETCONF or the xnm form, add a reply wrapper or drop warnings. A test sets these fields, makes a
 * report and compares the text from take() or parses it with libxml2. The peer, reporter and
 * syslog hook are global, so the fixture sets or clears them around each test.
 */
#include <zel/xmlrpc.h>

#include <errno.h>
#include <syslog.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include "xmlrpc/xmlrpc_internal.h"
#include "xmlrpc_fixture.h"

namespace xmlrpc_test {
namespace {

// One captured syslog call. The raw format is kept beside the expanded text, so a test can tell
// that a message was passed as an argument and not as the format itself.
struct Logged {
  int priority;
  std::string fmt;
  std::string text;
};
std::vector<Logged> g_logged;

void capture_syslog(int priority, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char* text = nullptr;
  // vasprintf allocates as much as the text needs, so any cut seen in the captured text comes from
  // the reporter and not from a buffer here.
  if (vasprintf(&text, fmt, ap) >= 0) g_logged.push_back({priority, fmt, text});
  va_end(ap);
  free(text);
}

// Only the address is used: it is the identity that tests compare with the peer recorded for each
// write.
int g_peer;

class ErrorTest : public XmlrpcTest {
 protected:
  void SetUp() override {
    // The base class is set up first here and torn down last below, so the changes of this fixture
    // nest inside those of the base.
    XmlrpcTest::SetUp();
    xml_on_board = 1;
    dx_set_error_peer(&g_peer);
    // A null override puts the stderr reporter back, which the first test relies on when it checks
    // the reporter that was replaced.
    dx_error_override(nullptr);
    g_logged.clear();
  }
  void TearDown() override {
    xml_on_board = 0;
    dx_set_error_peer(nullptr);
    dx_error_override(nullptr);
    zel::xmlrpc::set_syslog_for_testing(nullptr);
    XmlrpcTest::TearDown();
  }

  // Builds the opening line of a report in the xnm form. The same URI appears twice, as the
  // default namespace and bound to the xnm prefix, and it is asked from the library so that the
  // expectations follow it.
  static std::string xnm_open(const char* name) {
    std::string uri = zel::xmlrpc::xnm_namespace().text;
    return std::string("<") + name + " xmlns=\"" + uri + "\" xmlns:xnm=\"" + uri + "\">\n";
  }

  // Runs fn and returns what it wrote to stderr. GoogleTest allows one stderr capture at a time,
  // so fn must not start another one.
  template <typename Fn>
  static std::string stderr_of(Fn fn) {
    ::testing::internal::CaptureStderr();
    fn();
    return ::testing::internal::GetCapturedStderr();
  }
};

constexpr char kNetconfNs[] = "urn:ietf:params:xml:ns:netconf:base:1.0";

TEST_F(ErrorTest, NotOnBoardGoesToTheReporterAndKeepsErrno) {
  xml_on_board = 0;
  errno = 42;
  EXPECT_EQ(stderr_of([] { dx_error("%s failed", "commit"); }), "tamd: error: commit failed\n");
  EXPECT_EQ(errno, 42);
  // The plain form has no place for the detail tag or the detail text "d"; just the message is
  // printed.
  EXPECT_EQ(stderr_of([] { dx_daemon_warning(ODL_TAG_NAME, "d", "w%d", 1); }),
            "tamd: warning: w1\n");
  EXPECT_EQ(take(), "");

  // The override answers the reporter that was active before, here the stderr one chosen in SetUp.
  EXPECT_EQ(dx_error_override(dx_error_syslog_report), &dx_error_stderr_report);
  zel::xmlrpc::set_syslog_for_testing(capture_syslog);
  errno = 7;
  dx_warning("low %s", "disk");
  // The temporary string lives until the end of the full expression, so its pointer stays valid
  // throughout the call.
  dx_error("%s", std::string(2000, 'z').c_str());
  EXPECT_EQ(errno, 7);
  ASSERT_EQ(g_logged.size(), 2u);
  EXPECT_EQ(g_logged[0].priority, LOG_DAEMON | LOG_WARNING);
  // The format is a fixed prefix with one %s. The message was expanded earlier and travels as an
  // argument, so percent signs in it are not expanded a second time.
  EXPECT_EQ(g_logged[0].fmt, "WARNING: %s");
  EXPECT_EQ(g_logged[0].text, "WARNING: low disk");
  EXPECT_EQ(g_logged[1].priority, LOG_DAEMON | LOG_ERR);
  // The message of 2000 characters is cut to 1022, and the prefix is not counted in that limit.
  EXPECT_EQ(g_logged[1].text, "ERROR: " + std::string(1022, 'z'));
  EXPECT_EQ(dx_error_override(nullptr), &dx_error_syslog_report);
}

TEST_F(ErrorTest, SuppressedWarningsReportNothing) {
  // Both settings are needed before warnings disappear; the next test goes through all four
  // combinations.
  xml_set_netconf_compliant(1);
  dx_client_data.dcd_suppress_warnings = 1;
  dx_warning("w");
  dx_daemon_warning(ODL_TAG_NAME, "d", "w");
  // A first argument of 1 makes this report a warning, so it is suppressed too.
  dx_ddl_error(1, nullptr, nullptr, nullptr, "w");
  // Suppression also has to hold on the way to the reporter, not just for XML.
  xml_on_board = 0;
  EXPECT_EQ(stderr_of([] { dx_warning("w"); }), "");
  EXPECT_EQ(take(), "");
  EXPECT_EQ(stderr_of([] { dx_error("e"); }), "tamd: error: e\n");
}

TEST_F(ErrorTest, OnlyACompliantClientThatSuppressesWarningsLosesThem) {
  struct Case {
    int compliant, suppress;
    bool warnings_reported;
  };
  const Case cases[] = {{0, 0, true}, {0, 1, true}, {1, 0, true}, {1, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.compliant) + "," + std::to_string(c.suppress));
    xml_set_netconf_compliant(c.compliant);
    dx_client_data.dcd_suppress_warnings = static_cast<int16_t>(c.suppress);
    dx_warning("w");
    // take() both answers whether something was written and empties the collection, so the next
    // report is judged alone.
    EXPECT_EQ(!take().empty(), c.warnings_reported);
    dx_daemon_warning(ODL_TAG_NAME, "d", "w");
    EXPECT_EQ(!take().empty(), c.warnings_reported);
    dx_ddl_error(1, nullptr, nullptr, nullptr, "w");
    EXPECT_EQ(!take().empty(), c.warnings_reported);
    // Errors, and warnings written to a given peer, are always reported.
    dx_error("e");
    EXPECT_FALSE(take().empty());
    dx_ddl_error(0, nullptr, nullptr, nullptr, "e");
    EXPECT_FALSE(take().empty());
    xml_warning(&g_peer, nullptr, nullptr, nullptr, nullptr, nullptr, "w");
    EXPECT_FALSE(take().empty());
  }
}

TEST_F(ErrorTest, NetconfFormErrorAndWarning) {
  dx_client_data.dcd_netconf = 1;
  errno = 9;
  dx_error("a < %s", "b");
  EXPECT_EQ(errno, 9);
  // The pieces have to be looked at before take() empties them.
  EXPECT_EQ(g_pieces.front().peer, &g_peer);
  EXPECT_EQ(take(),
            "<rpc-error>\n<error-type>protocol</error-type>\n"
            "<error-tag>operation-failed</error-tag>\n<error-severity>error</error-severity>\n"
            "<error-message>a &lt; b\n</error-message>\n</rpc-error>\n");
  // A warning made this way has no error-type and no error-tag, just a severity and the message.
  dx_warning("careful");
  EXPECT_EQ(take(),
            "<rpc-error>\n<error-severity>warning</error-severity>\n"
            "<error-message>careful\n</error-message>\n</rpc-error>\n");
}

TEST_F(ErrorTest, CompliantReplyWrapperParsesWithTheNetconfNamespace) {
  dx_client_data.dcd_netconf = 1;
  dx_client_data.dcd_reply_wrapper = 1;
  xml_set_netconf_compliant(1);
  // The callback runs after the message has been written and before the error element is closed,
  // so what it sends becomes the last child. It puts the nc prefix in the name itself, because its
  // flags do not ask for one.
  dx_error_callback(
      [](void* arg) {
        xml_send_element(dx_error_peer(), "nc:error-app-tag", XML_SEND_ESCAPE, "%s",
                         static_cast<const char*>(arg));
      },
      const_cast<char*>("from <callback>"), "failed");
  std::string out = take();
  // A search backwards from position 0 can match just at the start, so this is a test for a
  // prefix.
  EXPECT_EQ(out.rfind(std::string("<nc:rpc-reply xmlns:nc=\"") + kNetconfNs + "\">\n<nc:rpc-error>\n", 0),
            0u)
      << out;

  std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> doc(
      xmlReadMemory(out.data(), static_cast<int>(out.size()), "e.xml", nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOBLANKS),
      xmlFreeDoc);
  ASSERT_NE(doc, nullptr) << out;
  xmlNode* reply = xmlDocGetRootElement(doc.get());
  EXPECT_STREQ(reinterpret_cast<const char*>(reply->name), "rpc-reply");
  // Assertions that stop the test guard the pointers that the following lines dereference.
  ASSERT_NE(reply->ns, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(reply->ns->href), kNetconfNs);
  xmlNode* err = xmlFirstElementChild(reply);
  ASSERT_NE(err, nullptr);
  std::vector<std::string> children;
  for (xmlNode* c = xmlFirstElementChild(err); c; c = xmlNextElementSibling(c)) {
    ASSERT_NE(c->ns, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(c->ns->href), kNetconfNs);
    // libxml2 returns an allocated copy with entities resolved, which is why the callback's text
    // appears unescaped below. The copy has to be released with xmlFree.
    xmlChar* text = xmlNodeGetContent(c);
    children.push_back(std::string(reinterpret_cast<const char*>(c->name)) + "=" +
                       reinterpret_cast<const char*>(text));
    xmlFree(text);
  }
  EXPECT_EQ(children, (std::vector<std::string>{"error-type=protocol",
                                                "error-tag=operation-failed",
                                                "error-severity=error", "error-message=failed\n",
                                                "error-app-tag=from <callback>"}));
}

TEST_F(ErrorTest, XnmFormWithDetailWrapperAndCallback) {
  // The detail text and an empty element named after the tag are grouped in one detail element
  // after the message.
  dx_daemon_error(ODL_TAG_NAME, "why & how", "bad <%d>", 3);
  EXPECT_EQ(take(), xnm_open("error") +
                        "<message>bad &lt;3&gt;\n</message>\n<detail>\n"
                        "<detail-text>why &amp; how</detail-text>\n<name/>\n</detail>\n</error>\n");
  dx_client_data.dcd_reply_wrapper = 1;
  dx_warning("w");
  EXPECT_EQ(take(), "<rpc-reply>\n" + xnm_open("warning") + "<message>w\n</message>\n</warning>\n" +
                        "</rpc-reply>\n");
  // Once the wrapper is marked as open, the report is written bare, because a second rpc-reply
  // around it would be nested in the first.
  dx_client_data.dcd_reply_wrapper_open = 1;
  dx_error_callback([](void*) { xml_send(dx_error_peer(), 0, "<extra/>"); }, nullptr, "e");
  EXPECT_EQ(take(), xnm_open("error") + "<message>e\n</message>\n<extra/></error>\n");
  // Tag 0 means no detail at all, so the detail text is dropped with it.
  dx_daemon_warning(0, "ignored", "plain");
  EXPECT_EQ(take(), xnm_open("warning") + "<message>plain\n</message>\n</warning>\n");
}

TEST_F(ErrorTest, DetailTagsOutsideTheTableNameNoElement) {
  // The values are one below the table, the first index past its end and one far beyond. In each
  // case the detail element is still written, with empty text for the null string, but no element
  // is named from the table.
  const int cases[] = {-1, ODL_UI_TAGS_COUNT, 1 << 20};
  for (int detail_tag : cases) {
    SCOPED_TRACE(detail_tag);
    dx_daemon_error(detail_tag, nullptr, "e");
    EXPECT_EQ(take(), xnm_open("error") +
                          "<message>e\n</message>\n<detail>\n<detail-text></detail-text>\n"
                          "</detail>\n</error>\n");
  }
}

TEST_F(ErrorTest, DdlErrors) {
  xml_on_board = 0;  // written to the error peer all the same
  dx_client_data.dcd_netconf = 1;
  dx_ddl_error(1, nullptr, nullptr, nullptr, "w<");
  EXPECT_EQ(take(),
            "<rpc-error>\n<error-severity>warning</error-severity>\n"
            "<error-message>w&lt;\n</error-message>\n</rpc-error>\n");
  // In the NETCONF form the prefix is joined to the message as "pfx: too big", and the statement
  // is reported as the bad element inside error-info.
  dx_ddl_error(0, "/a/b", "mtu", "pfx", "too big");
  EXPECT_EQ(take(),
            "<rpc-error>\n<error-type>application</error-type>\n"
            "<error-tag>invalid-value</error-tag>\n<error-severity>error</error-severity>\n"
            "<error-path>/a/b</error-path>\n<error-message>pfx: too big\n</error-message>\n"
            "<error-info>\n<bad-element>mtu</bad-element>\n</error-info>\n</rpc-error>\n");
  dx_client_data.dcd_netconf = 0;
  // The same arguments in the xnm form: prefix, path and statement each get an element of their
  // own, and the message stays without a prefix.
  dx_ddl_error(0, "/a/b", "mtu", "pfx", "too big");
  EXPECT_EQ(take(), xnm_open("error") +
                        "<source-daemon>pfx</source-daemon>\n<edit-path>/a/b</edit-path>\n"
                        "<statement>mtu</statement>\n<message>too big\n</message>\n</error>\n");
}

TEST_F(ErrorTest, NetconfErrorInfo) {
  // The lists have no length argument; a null entry ends them.
  const char* bad[] = {"x", "y<", nullptr};
  const char* ns[] = {"urn:z", nullptr};
  // A session id of -1 means none. Null lists add nothing, and each entry of the others becomes
  // one escaped element.
  dx_netconf_error("rpc", "missing-element", "error", "app", "/p", -1, nullptr, bad, nullptr,
                   nullptr, nullptr, ns, "need %s", "x");
  EXPECT_EQ(take(),
            "<rpc-error>\n<error-type>rpc</error-type>\n<error-tag>missing-element</error-tag>\n"
            "<error-severity>error</error-severity>\n<error-app-tag>app</error-app-tag>\n"
            "<error-path>/p</error-path>\n<error-message>need x\n</error-message>\n"
            "<error-info>\n<bad-element>x</bad-element>\n<bad-element>y&lt;</bad-element>\n"
            "<bad-namespace>urn:z</bad-namespace>\n</error-info>\n</rpc-error>\n");
  // With a session id given, error-info holds just that id although the bad-element list is passed
  // as well. The null format leaves out the message element.
  dx_netconf_error("protocol", "lock-denied", "error", nullptr, nullptr, 17, nullptr, bad, nullptr,
                   nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(take(),
            "<rpc-error>\n<error-type>protocol</error-type>\n<error-tag>lock-denied</error-tag>\n"
            "<error-severity>error</error-severity>\n"
            "<error-info>\n<session-id>17</session-id>\n</error-info>\n</rpc-error>\n");
  // With no session id and no lists, the error-info element is left out altogether instead of
  // being written empty.
  dx_netconf_error("application", "t", "warning", nullptr, nullptr, -1, nullptr, nullptr, nullptr,
                   nullptr, nullptr, nullptr, "m");
  EXPECT_EQ(take(),
            "<rpc-error>\n<error-type>application</error-type>\n<error-tag>t</error-tag>\n"
            "<error-severity>warning</error-severity>\n"
            "<error-message>m\n</error-message>\n</rpc-error>\n");
}

TEST_F(ErrorTest, NetconfErrorInfoListsKeepTheirOrder) {
  // Each list holds its own position as its value, so the output must count from 1 to 6 and any
  // swap of two lists shows at once.
  const char* attr[] = {"1", nullptr};
  const char* bad[] = {"2", nullptr};
  const char* ok[] = {"3", nullptr};
  const char* err[] = {"4", nullptr};
  const char* noop[] = {"5", nullptr};
  const char* ns[] = {"6", nullptr};
  dx_netconf_error("rpc", "t", "error", nullptr, nullptr, -1, attr, bad, ok, err, noop, ns,
                   nullptr);
  EXPECT_EQ(take(),
            "<rpc-error>\n<error-type>rpc</error-type>\n<error-tag>t</error-tag>\n"
            "<error-severity>error</error-severity>\n<error-info>\n"
            "<bad-attribute>1</bad-attribute>\n<bad-element>2</bad-element>\n"
            "<ok-element>3</ok-element>\n<err-element>4</err-element>\n"
            "<noop-element>5</noop-element>\n<bad-namespace>6</bad-namespace>\n"
            "</error-info>\n</rpc-error>\n");
}

TEST_F(ErrorTest, XmlErrorAndWarningOnAGivenPeer) {
  xml_on_board = 0;
  // A local variable gives an address different from g_peer, which proves that the report goes to
  // the peer passed in and not to the global error peer.
  int peer;
  // The second argument of 1 adds the empty parse element. Unlike the dx_ reports, this one adds
  // no newline after the message.
  xml_error(&peer, 1, "mgd", "f.conf", "12", "3", "tok<", "/x", "syntax %s", "error");
  EXPECT_EQ(g_pieces.front().peer, &peer);
  EXPECT_EQ(take(), xnm_open("error") +
                        "<parse/>\n<source-daemon>mgd</source-daemon>\n<filename>f.conf</filename>\n"
                        "<line-number>12</line-number>\n<column>3</column>\n"
                        "<token>tok&lt;</token>\n<edit-path>/x</edit-path>\n"
                        "<message>syntax error</message>\n</error>\n");
  // Null fields are left out, and a message of 3000 characters is cut to 1023.
  xml_error(&peer, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "%s",
            std::string(3000, 'm').c_str());
  EXPECT_EQ(take(),
            xnm_open("error") + "<message>" + std::string(1023, 'm') + "</message>\n</error>\n");
  xml_warning(&peer, "d", nullptr, "1", nullptr, "t", "w&%d", 2);
  EXPECT_EQ(take(), xnm_open("warning") +
                        "<source-daemon>d</source-daemon>\n<line-number>1</line-number>\n"
                        "<token>t</token>\n<message>w&amp;2</message>\n</warning>\n");
}

// Checks one NETCONF reply holding one rpc-error against the structure of
// RFC 6241: namespace, children and their order, allowed values.
void check_rpc_error(const std::string& out) {
  // The order matters as well as the names: the index in this list is what the loop below
  // compares.
  static const std::vector<std::string> kOrder = {"error-type",    "error-tag",  "error-severity",
                                                  "error-app-tag", "error-path", "error-message",
                                                  "error-info"};
  static const std::vector<std::string> kTypes = {"transport", "rpc", "protocol", "application"};
  static const std::vector<std::string> kSeverities = {"error", "warning"};
  static const std::vector<std::string> kTags = {
      "in-use",          "invalid-value",     "too-big",           "missing-attribute",
      "bad-attribute",   "unknown-attribute", "missing-element",   "bad-element",
      "unknown-element", "unknown-namespace", "access-denied",     "lock-denied",
      "resource-denied", "rollback-failed",   "data-exists",       "data-missing",
      "operation-not-supported", "operation-failed", "partial-operation", "malformed-message"};
  static const std::vector<std::string> kInfo = {"bad-attribute", "bad-element", "bad-namespace",
                                                 "session-id",    "ok-element",  "err-element",
                                                 "noop-element"};
  auto in = [](const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
  };
  auto name = [](xmlNode* n) { return std::string(reinterpret_cast<const char*>(n->name)); };
  auto content = [](xmlNode* n) {
    xmlChar* c = xmlNodeGetContent(n);
    std::string s = reinterpret_cast<const char*>(c);
    xmlFree(c);
    return s;
  };
  auto in_netconf_ns = [](xmlNode* n) {
    // An element without a namespace has a null ns, so that is tested before the URI is read.
    return n->ns != nullptr && std::string(reinterpret_cast<const char*>(n->ns->href)) == kNetconfNs;
  };

  std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> doc(
      xmlReadMemory(out.data(), static_cast<int>(out.size()), "e.xml", nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOBLANKS),
      xmlFreeDoc);
  // A failed ASSERT returns from this helper alone, and the calling test goes on to its next
  // report. The helper returns void because ASSERT requires it.
  ASSERT_NE(doc, nullptr) << out;
  xmlNode* reply = xmlDocGetRootElement(doc.get());
  EXPECT_EQ(name(reply), "rpc-reply");
  EXPECT_TRUE(in_netconf_ns(reply));
  xmlNode* err = xmlFirstElementChild(reply);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(name(err), "rpc-error");
  EXPECT_TRUE(in_netconf_ns(err));
  // The reply must hold exactly one error, so the first child may have no sibling.
  EXPECT_EQ(xmlNextElementSibling(err), nullptr);
  size_t last = 0;
  bool first = true, severity = false;
  for (xmlNode* c = xmlFirstElementChild(err); c; c = xmlNextElementSibling(c)) {
    SCOPED_TRACE(name(c));
    EXPECT_TRUE(in_netconf_ns(c));
    auto at = std::find(kOrder.begin(), kOrder.end(), name(c));
    ASSERT_NE(at, kOrder.end());
    size_t pos = at - kOrder.begin();
    // Positions must rise strictly, which rejects repeated children as well as swapped ones:
    // error-message at 5 followed by error-path at 4 fails. The first child is let through because
    // its position may be 0, which is not greater than the initial value of last.
    EXPECT_TRUE(first || pos > last) << "out of order";
    first = false;
    last = pos;
    if (name(c) == "error-type") {
      EXPECT_TRUE(in(kTypes, content(c))) << content(c);
    }
    if (name(c) == "error-tag") {
      EXPECT_TRUE(in(kTags, content(c))) << content(c);
    }
    if (name(c) == "error-severity") {
      severity = true;
      EXPECT_TRUE(in(kSeverities, content(c))) << content(c);
    }
    if (name(c) == "error-info") {
      for (xmlNode* i = xmlFirstElementChild(c); i; i = xmlNextElementSibling(i)) {
        EXPECT_TRUE(in_netconf_ns(i));
        EXPECT_TRUE(in(kInfo, name(i))) << name(i);
      }
    }
  }
  // Severity is the one child demanded here. Type and tag are checked only when present, since
  // warnings are written without them.
  EXPECT_TRUE(severity);
}

TEST_F(ErrorTest, EveryRpcErrorHasTheNetconfStructure) {
  dx_client_data.dcd_netconf = 1;
  dx_client_data.dcd_reply_wrapper = 1;
  xml_set_netconf_compliant(1);
  const char* list[] = {"a", "b", nullptr};
  // dx_ddl_error opens no wrapper of its own: the reply is the caller's.
  auto wrapped = [](void (*fn)()) {
    // The nc prefix has to be declared on this tag: the error inside uses it, and the namespace
    // checks would fail without a declaration.
    xml_send_open(&g_peer, &odl_ui_tags[ODL_TAG_RPC_REPLY], XML_SEND_NETCONF, "xmlns:nc=\"%s\"",
                  kNetconfNs);
    fn();
    xml_send_close(&g_peer, &odl_ui_tags[ODL_TAG_RPC_REPLY], XML_SEND_NETCONF);
  };
  dx_error("e <%d>", 1);
  check_rpc_error(take());
  dx_warning("w");
  check_rpc_error(take());
  dx_daemon_error(ODL_TAG_NAME, "detail", "e");
  check_rpc_error(take());
  dx_daemon_warning(ODL_TAG_NAME, "detail", "w");
  check_rpc_error(take());
  dx_error_callback([](void*) {}, nullptr, "e");
  check_rpc_error(take());
  wrapped([] { dx_ddl_error(0, "/p", "info", "pfx", "m"); });
  check_rpc_error(take());
  wrapped([] { dx_ddl_error(1, nullptr, nullptr, nullptr, "m"); });
  check_rpc_error(take());
  // All optional parts are filled in at once, so each kind of child and each list is checked for
  // its name and place.
  dx_netconf_error("rpc", "bad-attribute", "error", "app", "/p", -1, list, list, list, list, list,
                   list, "m %s", "x");
  check_rpc_error(take());
  // The opposite case, with a session id and no message, path or lists.
  dx_netconf_error("protocol", "lock-denied", "error", nullptr, nullptr, 3, nullptr, nullptr,
                   nullptr, nullptr, nullptr, nullptr, nullptr);
  check_rpc_error(take());
}

// A peer whose writes, like a socket's, leave errno changed.
int clobbering_send(void* peer, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char* text = nullptr;
  // The text is stored in g_pieces with its peer, so take() can still collect and clear what this
  // method received.
  if (vasprintf(&text, fmt, ap) >= 0) g_pieces.push_back({peer, text});
  va_end(ap);
  free(text);
  // errno is set last, after the allocation and release above, so the caller is certain to see it
  // changed.
  errno = EPIPE;
  return 0;
}

// Stands in for a reporter that fails: it writes nothing and just leaves errno changed.
void clobbering_reporter(int, const char*, va_list) { errno = EIO; }

TEST_F(ErrorTest, ReportsKeepErrnoInEveryForm) {
  xml_set_send_method(clobbering_send);
  dx_error_override(clobbering_reporter);
  const char* list[] = {"a", nullptr};
  // The list is passed as a parameter because lambdas have to be free of captures to convert to a
  // plain function pointer. One report uses it; the others ignore it.
  struct Case {
    const char* name;
    void (*report)(const char* const* list);
  };
  const Case cases[] = {
      {"dx_error", [](const char* const*) { dx_error("e %d", 1); }},
      {"dx_warning", [](const char* const*) { dx_warning("w"); }},
      {"dx_daemon_error", [](const char* const*) { dx_daemon_error(ODL_TAG_NAME, "d", "e"); }},
      {"dx_daemon_warning", [](const char* const*) { dx_daemon_warning(ODL_TAG_NAME, "d", "w"); }},
      {"dx_error_callback",
       [](const char* const*) {
         // Here the callback changes errno too, so the value has to survive the caller's code as
         // well as the writes.
         dx_error_callback([](void*) { errno = EIO; }, nullptr, "e");
       }},
      {"dx_netconf_error",
       [](const char* const* l) {
         dx_netconf_error("rpc", "bad-element", "error", nullptr, nullptr, -1, nullptr, l, nullptr,
                          nullptr, nullptr, nullptr, "m");
       }},
      {"xml_error",
       [](const char* const*) {
         xml_error(&g_peer, 1, "d", "f", "1", "2", "t", "/p", "m %d", 1);
       }},
      {"xml_warning",
       [](const char* const*) { xml_warning(&g_peer, "d", "f", "1", "2", "t", "m %d", 1); }},
  };
  // Form 0 is xnm XML, form 1 NETCONF, form 2 compliant NETCONF inside a reply wrapper, and form 3
  // is not on board, where the dx_ reports other than dx_netconf_error are expected to leave XML
  // aside.
  for (int form = 0; form < 4; ++form) {
    xml_on_board = form < 3 ? 1 : 0;
    dx_client_data.dcd_netconf = form == 1 || form == 2;
    xml_set_netconf_compliant(form == 2);
    dx_client_data.dcd_reply_wrapper = form == 2;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " form " + std::to_string(form));
      // ERANGE differs from the EPIPE and EIO set by the helpers, so a value that leaks out is
      // noticed. It is set again for each report to keep one failure from spreading to the next.
      errno = ERANGE;
      stderr_of([&] { c.report(list); });
      EXPECT_EQ(errno, ERANGE);
    }
  }
  // The collected text does not matter to this test and is thrown away.
  take();
}

// The whole name has to match: "xnm:error" is refused although "error" is accepted, and null
// answers 0. No fixture is needed, as the function is tested on its argument alone.
TEST(ErrorTagTest, IsXmlErrorTag) {
  EXPECT_EQ(is_xml_error_tag("error"), 1);
  EXPECT_EQ(is_xml_error_tag("warning"), 1);
  EXPECT_EQ(is_xml_error_tag("rpc-error"), 1);
  EXPECT_EQ(is_xml_error_tag("message"), 0);
  EXPECT_EQ(is_xml_error_tag("xnm:error"), 0);
  EXPECT_EQ(is_xml_error_tag(nullptr), 0);
}

}  // namespace
}  // namespace xmlrpc_test
