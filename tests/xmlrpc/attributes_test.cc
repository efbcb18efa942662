/*
 * Checks the helpers that build, strip, look up and compare XML attributes and tag names, and the
 * call that writes a parsed item back as XML. Most tests run a table of inputs against exact
 * expected text. The builders return pointers into a ring of buffers, so results are copied or
 * compared before the ring comes round. Several tests change process-wide settings, such as the
 * formatter or the namespace variables, and put them back before they end.
 */
#include <zel/xmlrpc.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "xmlrpc/xmlrpc_internal.h"
#include "xmlrpc_fixture.h"

namespace xmlrpc_test {
namespace {

using AttributeTest = XmlrpcTest;

// Makes a null result readable, since building a std::string from a null pointer is undefined. A
// helper that fails then shows as a plain mismatch.
std::string str(const char* s) { return s ? s : "(null)"; }

TEST_F(AttributeTest, TypedHelpers) {
  struct Case {
    std::string got;
    std::string expected;
  };
  // Each result is copied into a string as the table is built, so the number of rows does not
  // depend on the size of the ring. The values sit at edges: 4000000000 does not fit a signed
  // 32-bit int, -5000000000 needs 64 bits, and 21.46 rounds to 21.5 with one decimal.
  const Case cases[] = {
      {str(xml_attr_display("a\"b<c&")), "norvo:display=\"a&quot;b&lt;c&amp;\""},
      {str(xml_attr_indent(-3)), "norvo:indent=\"-3\""},
      {str(xml_attr_emit()), "norvo:emit=\"emit\""},
      {str(xml_attr_format("%d")), "norvo:format=\"%d\""},
      {str(xml_attr_style("brief")), "norvo:style=\"brief\""},
      {str(xml_attr_celsius(4000000000u)), "norvo:celsius=\"4000000000\""},
      {str(xml_attr_celsius_float_1_decimal(21.46f)), "norvo:celsius=\"21.5\""},
      {str(xml_attr_celsius_float_2_decimal(21.46f)), "norvo:celsius=\"21.46\""},
      {str(xml_attr_mempages(-5000000000LL)), "norvo:memorypages=\"-5000000000\""},
      {str(xml_attr_microseconds(12)), "norvo:microseconds=\"12\""},
      {str(xml_attr_marked()), "norvo:marked=\"marked\""},
      {str(xml_attr_seconds(30)), "norvo:seconds=\"30\""},
      {str(xml_attr_xmlns("urn:x")), "xmlns=\"urn:x\""},
      {str(xml_attr_named_xmlns("urn:ietf:params:xml:ns:netconf:base:1.0", "nc")),
       "xmlns:nc=\"urn:ietf:params:xml:ns:netconf:base:1.0\""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST_F(AttributeTest, AttributeRecordsAndRollingBuffers) {
  const xml_attr_t count = {"count", XML_TYPE_UINT};
  const xml_attr_t none = {"flag", XML_TYPE_NONE};
  // A null format lets the record's type choose how the value is written: an unsigned number here,
  // and an empty value for the type without data below.
  EXPECT_EQ(str(xml_attribute(&count, nullptr, 7u)), "count=\"7\"");
  EXPECT_EQ(str(xml_attribute(&none, nullptr)), "flag=\"\"");
  std::string big(5000, 'q');
  // An explicit format wins over the record's type, and 5000 characters must come through uncut.
  EXPECT_EQ(str(xml_attribute(&count, "%s'", big.c_str())), "count=\"" + big + "'\"");

  // A text survives until the ring of buffers comes round again.
  const char* first = xml_attr_seconds(1);
  std::vector<std::string> later;
  // The first text takes one buffer, so one call fewer than the ring holds fills the rest. One
  // more call could overwrite the text under test.
  for (int i = 0; i < XML_ROLLING_BUFFERS - 1; ++i) later.push_back(xml_attr_seconds(100 + i));
  EXPECT_STREQ(first, "norvo:seconds=\"1\"");
}

TEST_F(AttributeTest, FailedFormattingGivesNoText) {
  // Stands in for a formatter that fails. The helpers must answer null and not a half-written
  // buffer.
  xml_set_vsnprintf_method([](char*, size_t, const char*, va_list) { return -1; });
  EXPECT_EQ(xml_attr_seconds(1), nullptr);
  EXPECT_EQ(xml_attr_display("x"), nullptr);
  // Null brings the usual formatter back; without this line later tests would fail too.
  xml_set_vsnprintf_method(nullptr);
  EXPECT_STREQ(xml_attr_seconds(1), "norvo:seconds=\"1\"");
}

TEST_F(AttributeTest, SchemaLocationFollowsTheSettings) {
  // The default scheme and host apply only when neither variable is set, whatever the environment
  // of the test run holds.
  unsetenv("ZEL_XML_NS_SCHEME");
  unsetenv("ZEL_XML_NS_HOST");
  // The base up to and including "/norvo/" is cut off and the rest, "23.4R1/norvo", is put between
  // "norvo/" and ".xsd".
  EXPECT_EQ(str(xml_attr_schema_location("http://xml.norvo.net/norvo/23.4R1/norvo")),
            "schemaLocation=\"http://xml.norvo.net/norvo/23.4R1/norvo norvo/23.4R1/norvo.xsd\"");
  EXPECT_STREQ(zel::xmlrpc::xnm_namespace().text, "http://xml.norvo.net/xnm/1.1/xnm");

  // The variables take effect on the next call, with nothing to reload, and both namespaces follow
  // them.
  setenv("ZEL_XML_NS_SCHEME", "https", 1);
  setenv("ZEL_XML_NS_HOST", "schemas.example.org", 1);
  const zel::xmlrpc::Uri ns = zel::xmlrpc::norvo_namespace("9.1R2");
  EXPECT_STREQ(ns.text, "https://schemas.example.org/norvo/9.1R2/norvo");
  EXPECT_STREQ(zel::xmlrpc::xnm_namespace().text, "https://schemas.example.org/xnm/1.1/xnm");
  EXPECT_EQ(str(xml_attr_schema_location(ns.text)),
            std::string("schemaLocation=\"") + ns.text + " norvo/9.1R2/norvo.xsd\"");
  // The base alone gives an empty rest.
  EXPECT_EQ(str(xml_attr_schema_location("https://schemas.example.org/norvo/")),
            "schemaLocation=\"https://schemas.example.org/norvo/ norvo/.xsd\"");
  unsetenv("ZEL_XML_NS_SCHEME");
  unsetenv("ZEL_XML_NS_HOST");
}

TEST_F(AttributeTest, SchemaLocationInsists) {
  // A regular expression, hence the escaped dots. The line number in the message is matched as any
  // digits, so that it may move.
  const std::string prefix =
      "\\.\\./\\.\\./\\.\\./\\.\\./\\.\\./src/ui/lib/libnorvo-dorvex/h/zel/xmlrpc:[0-9]+: ";
  EXPECT_DEATH(xml_attr_schema_location(nullptr), prefix + "insist 'buf && ns && buflen' failed");
  EXPECT_DEATH(xml_attr_schema_location("http://x/norvo"),
               prefix + "insist 'slen >= prefix_len' failed");
}

// The text is edited in place. A null value removes the default declaration whatever it says, and
// any other value removes it only when the two are equal. Prefixed declarations such as xmlns:nc
// stay, and text that does not parse as attributes stays as it is.
TEST_F(AttributeTest, StripDefaultNamespaceDeclaration) {
  struct Case {
    const char* text;
    const char* value;
    const char* expected;
  };
  const Case cases[] = {
      {"a=\"1\" xmlns=\"urn:x\" b=\"2\"", nullptr, "a=\"1\" b=\"2\""},
      {"xmlns=\"urn:x\"", nullptr, ""},
      {"xmlns:nc=\"urn:nc\"", nullptr, "xmlns:nc=\"urn:nc\""},
      {"xmlns:nc=\"urn:nc\" xmlns='urn:x'", nullptr, "xmlns:nc=\"urn:nc\""},
      {"a='xmlns=\"in a value\"' b=\"2\"", nullptr, "a='xmlns=\"in a value\"' b=\"2\""},
      {"a=\"1\" xmlns=\"urn:x\"", "urn:x", "a=\"1\""},
      {"a=\"1\" xmlns=\"urn:x\"", "urn:y", "a=\"1\" xmlns=\"urn:x\""},
      {"a xmlns=\"urn:x\"", nullptr, "a xmlns=\"urn:x\""},  // a bare name swallows it
      {"a=\"1 xmlns=\"urn:x\"", nullptr, "a=\"1 xmlns=\"urn:x\""},  // a value spans it
      {"a=\"1\" xmlns=\"urn:x", nullptr, "a=\"1\" xmlns=\"urn:x"},  // unterminated
      {"plain", nullptr, "plain"},
  };
  for (const Case& c : cases) {
    // A writable copy with its terminating zero, since the call shortens the text where it lies.
    std::vector<char> buf(c.text, c.text + strlen(c.text) + 1);
    // The result is the same pointer that was passed in, even when nothing was removed.
    EXPECT_EQ(xml_attr_strip_xmlns_namespace(buf.data(), c.value), buf.data());
    EXPECT_STREQ(buf.data(), c.expected) << c.text;
  }
}

// XML allows white space around an attribute's '='; the walk must not take
// a blank for a quote character and cut the text in the middle.
TEST_F(AttributeTest, StripKeepsAttributesWithBlanksAroundEquals) {
  struct Case {
    const char* text;
    const char* value;
    const char* expected;
  };
  // Blanks around the equals sign go with the declaration but are kept in other attributes.
  // Between two attributes one blank remains, while a declaration at the very start leaves the
  // tabs on both sides of it. A longer name such as xmlnsx is no match.
  const Case cases[] = {
      {"a=\"1\" xmlns = \"urn:x\" b=\"2\"", nullptr, "a=\"1\" b=\"2\""},
      {"a = '1 2' xmlns=\t\"urn:x\"", nullptr, "a = '1 2'"},
      {"a =\t\"xmlns= b\" xmlns='u'", nullptr, "a =\t\"xmlns= b\""},
      {"\txmlns=\t\t\"u v\"\tb=\"2\"", nullptr, "\t\tb=\"2\""},
      {"xmlns = \"urn:x\"", "urn:x", ""},
      {"xmlnsx = \"urn:x\"", nullptr, "xmlnsx = \"urn:x\""},
  };
  for (const Case& c : cases) {
    std::vector<char> buf(c.text, c.text + strlen(c.text) + 1);
    EXPECT_EQ(xml_attr_strip_xmlns_namespace(buf.data(), c.value), buf.data());
    EXPECT_STREQ(buf.data(), c.expected) << c.text;
  }
}

TEST_F(AttributeTest, TagComparison) {
  struct Case {
    const char* tag;
    const char* name;
    int expected;
  };
  // Only the tag may carry a prefix, and only norvo: or xnm: is skipped, once. So "xnm:a:b" equals
  // "a:b", but "xnm:error" does not equal "xnm:error", because "error" is what remains of the tag.
  const Case cases[] = {
      {"norvo:interface", "interface", 1}, {"xnm:error", "error", 1},
      {"error", "error", 1},               {"foo:error", "error", 0},
      {"error", "xnm:error", 0},           {"xnm:error", "xnm:error", 0},
      {"norvox:error", "error", 0},        {"xnm:a:b", "a:b", 1},
      {"norvo:", "", 1},                   {"errors", "error", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(xml_tag_equal(c.tag, c.name), c.expected) << c.tag;
}

TEST_F(AttributeTest, AttributeLookups) {
  char n1[] = "nc:message-id", v1[] = "101", n2[] = "xmlns", v2[] = "urn:x", n3[] = "id",
       v3[] = "7";
  // The list has no length; the pair of null pointers ends it.
  const xml_attr_pair_t list[] = {{n1, v1}, {n2, v2}, {n3, v3}, {nullptr, nullptr}};
  EXPECT_EQ(xml_get_attribute(list, "message-id"), nullptr);
  EXPECT_STREQ(xml_get_attribute(list, "nc:message-id"), "101");
  // The plain lookup compares whole names, while this one skips the prefix of the names in the
  // list. The name asked for is taken as it is, so asking for "nc:message-id" finds nothing here.
  EXPECT_STREQ(xml_get_ns_attribute(list, "message-id"), "101");
  EXPECT_STREQ(xml_get_ns_attribute(list, "xmlns"), "urn:x");
  EXPECT_STREQ(xml_get_attribute(list, "id"), "7");
  EXPECT_EQ(xml_get_ns_attribute(list, "nc:message-id"), nullptr);
  EXPECT_EQ(xml_get_attribute(list, "absent"), nullptr);
}

TEST_F(AttributeTest, PutParsedItems) {
  struct Case {
    int type;
    const char* name;
    const char* prefix;
    const char* attrs;
    int result;
    const char* expected;
  };
  // The prefix is used for start and end tags only, and attributes for start tags only. Type 4 is
  // written as escaped text. Types 2 and 7 answer 1 and write nothing.
  const Case cases[] = {
      {3, "item", nullptr, nullptr, 0, "<item>\n"},
      {3, "item", nullptr, "a=\"1\"", 0, "<item a=\"1\">\n"},
      {3, "item", "norvo", nullptr, 0, "<norvo:item>\n"},
      {3, "item", "norvo", "a=\"1\"", 0, "<norvo:item a=\"1\">\n"},
      {4, "item", "p", "a", 0, "item\n"},
      {4, "a <b> & c", nullptr, nullptr, 0, "a &lt;b&gt; &amp; c\n"},  // stays text
      {5, "item", nullptr, "a", 0, "</item>\n"},
      {5, "item", "xnm", nullptr, 0, "</xnm:item>\n"},
      {6, "item", "p", nullptr, 0, "<!-- item -->\n"},
      {8, "item", "p", "a=\"1\"", 0, "<item/>\n"},
      {7, "item", nullptr, nullptr, 1, ""},
      {2, "item", nullptr, nullptr, 1, ""},
  };
  for (const Case& c : cases) {
    // The null peer sends the text to the fixture's capture, which take() reads and empties for
    // the next row.
    EXPECT_EQ(xml_put_namespace(nullptr, c.name, c.type, c.prefix, c.attrs), c.result);
    EXPECT_EQ(take(), c.expected) << "type " << c.type;
  }
}

}  // namespace
}  // namespace xmlrpc_test
