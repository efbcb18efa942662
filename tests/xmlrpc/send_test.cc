/*
 * Checks how xml_send and its relatives turn flags and format arguments into output, and how they
 * choose the method that carries it out. Tests on the fixture run with capture_send installed:
 * what is sent lands in g_pieces, and take() returns it as text. The method slots are shared by
 * the whole process, so a test that sets one changes what later calls in it do.
 */
#include <zel/xmlrpc.h>

#include <string.h>

#include <cctype>
#include <string>

#include <gtest/gtest.h>

#include "xmlrpc/xmlrpc_internal.h"
#include "xmlrpc_fixture.h"

namespace xmlrpc_test {
namespace {

using SendTest = XmlrpcTest;

constexpr char kInsistPrefix[] =
    "\\.\\./\\.\\./\\.\\./\\.\\./\\.\\./src/ui/lib/libnorvo-dorvex/xmlrpc:[0-9]+: ";

// Uses TEST instead of the fixture because the fixture installs capture_send. After reset_layer no
// method is set, and a null peer then means standard output.
TEST(SendStdoutTest, NullPeerWithoutMethodWritesStandardOutputWhole) {
  reset_layer();
  std::string long_text(3000, 'x');
  ::testing::internal::CaptureStdout();
  xml_send(nullptr, XML_SEND_NEWLINE, "abc");
  xml_send(nullptr, XML_SEND_NEWLINE, "def\n");
  xml_send(nullptr, 0, "%s", long_text.c_str());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "abc\ndef\n" + long_text);
}

TEST_F(SendTest, PiecesByFlags) {
  struct Case {
    int flags;
    std::string text;
    std::string expected;
  };
  // With newline and terminator, 1022 characters fill 1024 bytes exactly and 1023 need 1025. The
  // two rows sit on either side of that boundary.
  std::string k1023(1023, 'a'), k1022(1022, 'b'), k5000(5000, 'c');
  const Case cases[] = {
      {0, "a<b", "a<b"},
      {XML_SEND_ESCAPE, "a<b & \"c\">", "a&lt;b &amp; \"c\"&gt;"},
      {XML_SEND_NEWLINE, "", "\n"},
      {XML_SEND_NEWLINE, "x\n", "x\n"},
      {XML_SEND_ESCAPE | XML_SEND_NEWLINE, "<", "&lt;\n"},
      // Flags that only the element writers act on change nothing here.
      {XML_SEND_EMPTY | XML_SEND_NETCONF, "t", "t"},
      // Long pieces are written whole, also after escaping.
      {XML_SEND_NEWLINE, k1022, k1022 + "\n"},
      {XML_SEND_NEWLINE, k1023, k1023 + "\n"},
      {XML_SEND_ESCAPE | XML_SEND_NEWLINE, k5000 + "&", k5000 + "&amp;\n"},
  };
  for (const Case& c : cases) {
    xml_send(nullptr, c.flags, "%s", c.text.c_str());
    EXPECT_EQ(take(), c.expected) << "flags " << c.flags << " text " << c.text.substr(0, 20);
  }
}

TEST_F(SendTest, MethodSlotsAnswerPreviousMethods) {
  EXPECT_EQ(xml_set_send_method(nullptr), &capture_send);
  EXPECT_EQ(xml_set_send_method(capture_send), nullptr);
  auto eof = [](void*) { return 7; };
  EXPECT_EQ(xml_set_eof_method(eof), nullptr);
  // The plus sign turns the lambda into a function pointer, which can be compared with the one
  // returned.
  EXPECT_EQ(xml_set_eof_method(nullptr), +eof);
  auto flush = [](void*) {};
  xml_set_flush_method(flush);
  EXPECT_EQ(xml_get_flush_method(), +flush);
}

int g_other_peer;
int other_send(void* peer, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char buf[64];
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  g_pieces.push_back({peer, std::string("other:") + buf});
  return 0;
}

TEST_F(SendTest, PerPeerSendMethod) {
  // The lookup is asked for a method for each peer that is not null, and its answer wins over the
  // plain method.
  xml_set_rtti_send_metod([](void* peer) -> xml_send_method_t {
    return peer == &g_other_peer ? other_send : capture_send;
  });
  int peer;
  xml_send(&g_other_peer, 0, "a");
  xml_send(&peer, 0, "b");
  xml_send(nullptr, 0, "c");  // a null peer goes to the plain method
  ASSERT_EQ(g_pieces.size(), 3u);
  EXPECT_EQ(g_pieces[0].text, "other:a");
  EXPECT_EQ(g_pieces[0].peer, &g_other_peer);
  EXPECT_EQ(g_pieces[1].text, "b");
  EXPECT_EQ(g_pieces[1].peer, &peer);
  EXPECT_EQ(g_pieces[2].text, "c");
  EXPECT_EQ(g_pieces[2].peer, nullptr);
}

TEST_F(SendTest, MissingPerPeerMethodsAreFatal) {
  int peer;
  // A lookup that answers null does not fall back to the plain method, although capture_send is
  // installed. EXPECT_DEATH runs the call in a child process, so the test goes on.
  xml_set_rtti_send_metod([](void*) -> xml_send_method_t { return nullptr; });
  EXPECT_DEATH(xml_send(&peer, 0, "x"),
               std::string(kInsistPrefix) + "insist 'cur_send_method' failed");
  xml_set_rtti_eof_method([](void*) -> xml_eof_method_t { return nullptr; });
  EXPECT_DEATH(xml_eof(&peer), std::string(kInsistPrefix) + "insist 'cur_eof_method' failed");
}

// Regression: with the emitter off, the tag writers read through a null
// tag; like the subtree stack they now stop the process.
TEST_F(SendTest, NullTagsAreFatal) {
  const std::string message = std::string(kInsistPrefix) + "insist 'tag' failed";
  EXPECT_DEATH(xml_send_open(nullptr, nullptr, 0, nullptr), message);
  EXPECT_DEATH(xml_send_open(nullptr, nullptr, XML_SEND_EMPTY, "a=\"%d\"", 1), message);
  EXPECT_DEATH(xml_send_close(nullptr, nullptr, 0), message);
  EXPECT_DEATH(xml_send_close(nullptr, nullptr, XML_SEND_NETCONF), message);
  EXPECT_EQ(take(), "");
}

TEST_F(SendTest, EndOfFileThroughMethods) {
  int peer;
  EXPECT_EQ(xml_eof(&peer), 1);  // nothing to read from
  xml_set_eof_method([](void* p) { return p == nullptr ? 5 : 6; });
  EXPECT_EQ(xml_eof(nullptr), 5);
  EXPECT_EQ(xml_eof(&peer), 6);
  // The lookup now wins for a real peer, while the null peer still gets the plain method's 5.
  xml_set_rtti_eof_method([](void*) -> xml_eof_method_t { return [](void*) { return 9; }; });
  EXPECT_EQ(xml_eof(&peer), 9);
  EXPECT_EQ(xml_eof(nullptr), 5);
}

int g_format_calls;
int upper_format(char* buf, size_t size, const char* fmt, va_list ap) {
  ++g_format_calls;
  int n = vsnprintf(buf, size, fmt, ap);
  for (char* p = buf; *p; ++p) *p = static_cast<char>(toupper(*p));
  return n;
}

TEST_F(SendTest, FormatterReplacesVsnprintf) {
  xml_set_vsnprintf_method(upper_format);
  g_format_calls = 0;
  xml_send(nullptr, 0, "<%s>", "abc");
  xml_send_element(nullptr, "name", 0, "%d-x", 5);
  // Every formatting step goes through it, the element's own too.
  EXPECT_EQ(take(), "<ABC><NAME>5-X</NAME>\n");
  // One call for xml_send and two for the element. The tag name comes out in capitals as well, so
  // the formatter handles the markup and not just the value.
  EXPECT_EQ(g_format_calls, 3);
}

}  // namespace
}  // namespace xmlrpc_test
