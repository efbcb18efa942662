// The session handshake against scripted peers, and the check of a peer's
// announcement.
#include <memory>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include "xmlrpc/script_fixture.h"

namespace xmlinput_test {
namespace {

// Compared with the captured stderr by plain equality, so its spelling, tab and line ends have to
// equal the program's output byte for byte.
constexpr char kMismatch[] =
    "error: cli version does not match Managment Daemon\n"
    "\t\"request system reboot\" is probably required.\n";

// The announcement of this side, with its root name, host and trailing
// attribute text; the session start time matched by pattern.
std::string announcement_pattern(const std::string& root, const std::string& host,
                                 const std::string& tail = "") {
  // The release is taken from sw_version at run time, so the pattern follows the build. The host
  // and tail go in as they stand: a caller passes the host name already escaped for an attribute,
  // such as re&quot;1&lt;.
  std::string release = sw_version.sv_release;
  std::string ns = "http://xml.norvo.net/norvo/" + release + "/norvo";
  std::string text = "<?xml version=\"1.0\" encoding=\"us-ascii\"?>\n<" + root +
                     " xmlns=\"http://xml.norvo.net/xnm/1.1/xnm\" xmlns:norvo=\"" + ns +
                     "\" schemaLocation=\"" + ns + " norvo/" + release +
                     "/norvo.xsd\" os=\"NORVO\" release=\"" + release + "\" hostname=\"" + host +
                     "\" version=\"1.0\"" + tail + ">\n";
  // Puts a backslash before each regex metacharacter, so the fixed text matches only itself: 1.0
  // becomes 1\.0, and the question mark of the XML declaration stops being a quantifier.
  std::string quoted;
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) quoted += '\\';
    quoted += c;
  }
  // Appended after the quoting because this part has to work as a pattern. The last class takes a
  // zone name such as UTC as well as a numeric offset such as -03.
  return quoted +
         "<!-- session start at [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [A-Z+0-9-]+ "
         "-->\n";
}

class HandshakeTest : public InputTest {
 protected:
  // Switches autoinstallation off even when a test stopped halfway, since the extra attribute
  // would otherwise show up in the announcements that later tests match.
  void TearDown() override {
    disable_autoinstallation();
    InputTest::TearDown();
  }
  // A peer's opening in reading order. The root element has index 1, so a handshake that stops
  // right after it leaves g_script.next at 2.
  static std::vector<ScriptItem> peer(const char* root, const char* attrs) {
    return {{kPi, "xml", "version=\"1.0\" encoding=\"us-ascii\""},
            {kStart, root, attrs},
            {kComment, " session start at 2026-01-01 00:00:00 UTC "}};
  }
};

TEST_F(HandshakeTest, AnnouncementWithAndWithoutAutoinstallation) {
  xml_initial_handshake_send(kIn, "re0", "dorvex");
  EXPECT_TRUE(std::regex_match(take(), std::regex(announcement_pattern("dorvex", "re0"))));
  // The state is switched on and off between sends, so the third announcement shows that the
  // attribute goes away again. The second also carries a host name with a quote and a less-than
  // sign, which have to arrive as entities.
  enable_autoinstallation();
  xml_initial_handshake_send(kIn, "re\"1<", "dorvex");
  EXPECT_TRUE(std::regex_match(
      take(),
      std::regex(announcement_pattern("dorvex", "re&quot;1&lt;", " autoinstallation=\"true\""))));
  disable_autoinstallation();
  xml_initial_handshake_send(kIn, "re0", "dorvex");
  EXPECT_TRUE(std::regex_match(take(), std::regex(announcement_pattern("dorvex", "re0"))));
}

// Regression: characters of the host name that a US-ASCII document cannot
// hold raw (control characters, line ends, non-ASCII) reached the
// announcement as they were.
TEST_F(HandshakeTest, HostNameIsEscapedForTheDeclaredEncoding) {
  // Well-formed UTF-8 of two, three and four bytes comes back unchanged. What XML cannot carry
  // comes back as U+FFFD (ef bf bd): one for the control character 07, and one for each byte of a
  // malformed sequence, so c0 af gives two.
  struct Case {
    const char* host;
    const char* read_back;  // the attribute value a parser reads, as UTF-8
  } cases[] = {
      {"re0", "re0"},
      {"re\"0", "re\"0"},
      {"a<b&c>'d", "a<b&c>'d"},
      {"tab\there\nline\r", "tab\there\nline\r"},
      {"r\xc3\xa9-\xe2\x82\xac-\xf0\x9f\x98\x80", "r\xc3\xa9-\xe2\x82\xac-\xf0\x9f\x98\x80"},
      {"bell\x07", "bell\xef\xbf\xbd"},
      {"bad\xff\xc3", "bad\xef\xbf\xbd\xef\xbf\xbd"},
      {"over\xc0\xaf", "over\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    xml_initial_handshake_send(kIn, c.host, "dorvex");
    // The announcement leaves its root element open, as the session goes on inside it. The end tag
    // added here makes it a complete document for the parser.
    std::string out = take() + "</dorvex>\n";
    // A byte with the high bit set would contradict the declared us-ascii encoding, so other
    // characters have to be written as character references.
    for (char ch : out) EXPECT_EQ(static_cast<unsigned char>(ch) & 0x80, 0) << out;
    // The deleter frees the document also when one of the assertions below leaves the test early.
    std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> doc(
        xmlReadMemory(out.data(), static_cast<int>(out.size()), "a.xml", nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
        xmlFreeDoc);
    ASSERT_NE(doc, nullptr) << out;
    // Returns a copy with references resolved, which has to be released with xmlFree(). A raw tab
    // or line end in the attribute would be normalized to a space here, so the tab case passes
    // only if these were written as references.
    xmlChar* host = xmlGetProp(xmlDocGetRootElement(doc.get()), BAD_CAST "hostname");
    ASSERT_NE(host, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(host), c.read_back);
    xmlFree(host);
  }
}

TEST_F(HandshakeTest, AttributeCheck) {
  struct Case {
    const char* attrs;
    // On success the caller's version drops to the peer's: 3 against "1" becomes 1. On failure it
    // keeps its value, as with 5 against "2.0", which is refused although 5 is higher. A caller's
    // 0 is below "1" and fails too.
    int version_in;  // -1: no version in/out
    int rc;
    int version_out;
  } cases[] = {
      {"version=\"1.0\"", -1, 0, -1},
      {"version=\"1.5\" os=\"NORVO\"", 1, 0, 1},
      {"version=\"2.0\"", 5, 1, 5},
      {"version=\"1\"", 0, 1, 0},
      {"version=\"1\"", 3, 0, 1},
      {"os=\"NORVO\"", 1, 1, 1},
      {"version=\"x\"", 1, 1, 1},
      {"version=1.0", 1, 1, 1},
      {"", 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attrs);
    // For -1 the function gets a null pointer and this variable stays at -1, which is what the
    // table expects back.
    int version = c.version_in;
    EXPECT_EQ(xml_check_initial_attributes(c.attrs, c.version_in < 0 ? nullptr : &version), c.rc);
    EXPECT_EQ(version, c.version_out);
  }
  EXPECT_EQ(xml_check_initial_attributes(nullptr, nullptr), 1);

  // Cleared first, so that the 1 found afterwards can only come from the key attribute in this
  // call.
  dx_client_data.dcd_key = 0;
  EXPECT_EQ(xml_check_initial_attributes("version=\"1.0\" norvo:key=\"k\"", nullptr), 0);
  EXPECT_EQ(dx_client_data.dcd_key, 1);
}

TEST_F(HandshakeTest, AnswersThePeerWithItsRootName) {
  struct Case {
    const char* root;
    // Any of these spellings is accepted and echoed in the answer. One that is not all lower case
    // adds the warning on stderr, but the handshake still returns 0.
    bool mismatch;
  } cases[] = {{"dorvex", false}, {"DORVEX", true}, {"Dorvex", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    script(peer(c.root, "version=\"1.0\" hostname=\"mgd\""));
    int version = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(xml_initial_handshake(kIn, "re0", &version, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.mismatch ? kMismatch : "");
    EXPECT_TRUE(std::regex_match(take(), std::regex(announcement_pattern(c.root, "re0"))));
    // The root element was the last item read: the comment after it stays.
    EXPECT_EQ(g_script.next, 2u);
  }
}

TEST_F(HandshakeTest, SpeakingFirst) {
  script(peer("DORVEX", "version=\"1.0\""));
  testing::internal::CaptureStderr();
  // The announcement leaves before the peer's root is known, so it says dorvex although the peer
  // says DORVEX, and the differing case brings no warning.
  EXPECT_EQ(xml_initial_handshake(kIn, "re1", nullptr, XML_MATCH_SPEAK_FIRST), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(std::regex_match(take(), std::regex(announcement_pattern("dorvex", "re1"))));
}

TEST_F(HandshakeTest, Failures) {
  // Each script breaks off or goes wrong at another step of the handshake. All of them return 1
  // without a word on stderr.
  struct Case {
    const char* what;
    std::vector<ScriptItem> items;
    int flags;
  } cases[] = {
      {"no declaration", {{kStart, "dorvex", "version=\"1.0\""}}, 0},
      {"declaration without attributes", {{kPi, "xml"}, {kStart, "dorvex", "version=\"1.0\""}}, 0},
      {"other processing instruction", {{kPi, "xml-stylesheet", "href=\"x\""}}, 0},
      {"other root element",
       {{kPi, "xml", "version=\"1.0\""}, {kStart, "junoscript", "version=\"1.0\""}},
       0},
      {"root without attributes", {{kPi, "xml", "version=\"1.0\""}, {kStart, "dorvex"}}, 0},
      {"newer version",
       {{kPi, "xml", "version=\"1.0\""}, {kStart, "dorvex", "version=\"2.0\""}},
       0},
      {"input ends", {{kPi, "xml", "version=\"1.0\""}}, 0},
      {"input ends, speaking first", {{kPi, "xml", "version=\"1.0\""}}, XML_MATCH_SPEAK_FIRST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    script(c.items);
    testing::internal::CaptureStderr();
    EXPECT_EQ(xml_initial_handshake(kIn, "re0", nullptr, c.flags), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    std::string out = take();
    // When speaking first, the announcement is already out by the time the input fails. Otherwise
    // the answer waits for an accepted root element, so a failure must leave nothing written.
    if (c.flags & XML_MATCH_SPEAK_FIRST)
      EXPECT_TRUE(std::regex_match(out, std::regex(announcement_pattern("dorvex", "re0"))));
    else
      EXPECT_EQ(out, "");
  }
}

TEST_F(HandshakeTest, CommentsBeforeTheRootAreSkipped) {
  script(
      {{kPi, "xml", "version=\"1.0\""}, {kComment, "hello"}, {kStart, "dorvex", "version=\"1\""}});
  // Also shows that a version without a minor part, "1", is enough in a handshake.
  EXPECT_EQ(xml_initial_handshake(kIn, "re0", nullptr, XML_MATCH_SPEAK_FIRST), 0);
}

}  // namespace
}  // namespace xmlinput_test
