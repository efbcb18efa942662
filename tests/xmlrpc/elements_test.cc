/*
 * Drives the element writers of the management XML layer and compares the exact text they send. A
 * test calls a writer with a null peer, then take() hands over what was written since the previous
 * take(). The client's namespace text in dx_client_data is shared state: an opening tag uses it
 * up, while a whole element reads it and leaves it in place, so the order of calls matters. Where
 * well-formedness is at stake, the output is also parsed with libxml2.
 */
#include <zel/xmlrpc.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include "xmlrpc/xmlrpc_internal.h"
#include "xmlrpc_fixture.h"

namespace xmlrpc_test {
namespace {

using ElementTest = XmlrpcTest;

TEST_F(ElementTest, OpeningAndClosingTags) {
  const xml_tag_t* out = tag(ODL_TAG_OUTPUT);
  const xml_tag_t* err = tag(ODL_TAG_RPC_ERROR);
  xml_send_open(nullptr, out, 0, nullptr);
  EXPECT_EQ(take(), "<output>");
  // The NETCONF flag puts the nc prefix before the name, and the newline flag ends the tag with a
  // line break.
  xml_send_open(nullptr, err, XML_SEND_NETCONF | XML_SEND_NEWLINE, nullptr);
  EXPECT_EQ(take(), "<nc:rpc-error>\n");
  xml_send_open(nullptr, out, XML_SEND_EMPTY, nullptr);
  EXPECT_EQ(take(), "<output/>");
  xml_send_open(nullptr, tag(ODL_TAG_PARSE), 0, nullptr);  // always empty
  EXPECT_EQ(take(), "<parse/>");
  xml_send_open(nullptr, out, XML_SEND_ESCAPE, "a=\"%d\" b=\"%s\"", 1, "x<");
  EXPECT_EQ(take(), "<output a=\"1\" b=\"x<\">");  // never escaped: it is markup
  xml_send_close(nullptr, err, XML_SEND_NETCONF);
  EXPECT_EQ(take(), "</nc:rpc-error>");
  // The escape flag has no effect on a closing tag; just the newline shows in the result.
  xml_send_close(nullptr, out, XML_SEND_NEWLINE | XML_SEND_ESCAPE);
  EXPECT_EQ(take(), "</output>\n");
}

// Each row opens two reply tags after setting the client's text once. The first must carry the
// accepted attributes, the second must be bare, and the stored pointer must be null in between.
TEST_F(ElementTest, ClientNamespaceServesOneOpeningTag) {
  struct Case {
    const char* client;
    const char* attrs;
    const char* expected;
  };
  // In the first two rows the tag carries just the leading namespace declaration of the client's
  // text: xmlns:nc in the first row and other in the second do not reach it. Without a
  // declaration, as in the third row, the plain attribute is written before the caller's id.
  const Case cases[] = {
      // The client's default namespace wins over the caller's.
      {"xmlns=\"urn:a\" xmlns:nc=\"urn:nc\"", "xmlns=\"urn:own\" id=\"7\"",
       "<rpc-reply xmlns=\"urn:a\" id=\"7\">"},
      {"xmlns:nc=\"urn:nc\" other=\"1\"", nullptr, "<rpc-reply xmlns:nc=\"urn:nc\">"},
      {"other=\"1\"", "id=\"7\"", "<rpc-reply other=\"1\" id=\"7\">"},
      // The client's text is outside input: only attributes parsed from it
      // reach the tag, so it can add no markup; anything else is dropped.
      {"not an attribute text", "xmlns=\"urn:own\"", "<rpc-reply xmlns=\"urn:own\">"},
      {"a=\"1\"><evil/><x b=\"2\"", nullptr, "<rpc-reply>"},
      {"  ", "id=\"7\"", "<rpc-reply id=\"7\">"},
      // Values are written back escaped.
      {"xmlns='urn:a&amp;&quot;b'", nullptr, "<rpc-reply xmlns=\"urn:a&amp;&quot;b\">"},
  };
  for (const Case& c : cases) {
    // A null format means that the caller has no attributes, so the two situations need separate
    // calls.
    set_client_namespace(c.client);
    if (c.attrs)
      xml_send_open(nullptr, tag(ODL_TAG_RPC_REPLY), 0, "%s", c.attrs);
    else
      xml_send_open(nullptr, tag(ODL_TAG_RPC_REPLY), 0, nullptr);
    EXPECT_EQ(take(), c.expected) << c.client;
    // This holds for rejected text as well, so a bad text cannot linger and be tried again on a
    // later tag.
    EXPECT_EQ(dx_client_data.dcd_namespace, nullptr);
    xml_send_open(nullptr, tag(ODL_TAG_RPC_REPLY), 0, nullptr);
    EXPECT_EQ(take(), "<rpc-reply>") << "used once: " << c.client;
  }
  // An empty element carries the namespace before its closing slash.
  set_client_namespace("xmlns=\"urn:a\"");
  xml_send_open(nullptr, tag(ODL_TAG_OUTPUT), XML_SEND_EMPTY | XML_SEND_NETCONF, "id=\"%d\"", 7);
  EXPECT_EQ(take(), "<nc:output xmlns=\"urn:a\" id=\"7\"/>");
  // With the switch off the text is neither written nor consumed.
  set_client_namespace("xmlns=\"urn:a\"");
  dx_client_data.dcd_use_namespace = 0;
  xml_send_open(nullptr, tag(ODL_TAG_OUTPUT), 0, nullptr);
  EXPECT_EQ(take(), "<output>");
  EXPECT_NE(dx_client_data.dcd_namespace, nullptr);
}

// OUT parses as XML inside an element that declares the "nc" prefix.
bool well_formed(const std::string& out) {
  // The outer element gives the parser a single root, which a lone comment or an element followed
  // by a newline would not provide in every case, and it binds the nc prefix that the writers use
  // without declaring it.
  std::string doc = "<r xmlns:nc=\"urn:nc\">" + out + "</r>";
  std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> parsed(
      xmlReadMemory(doc.data(), static_cast<int>(doc.size()), "t.xml", nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
      xmlFreeDoc);
  // Without the recover option libxml2 returns null for a document that is not well-formed, so the
  // pointer alone answers the question.
  return parsed != nullptr;
}

// Regression: names of the client's text reached the tag unchecked, so a
// name that is no XML name, a repeated name or one of the caller's own
// names broke the reply.
TEST_F(ElementTest, ClientNamespaceNamesAreCheckedAndUnique) {
  struct Case {
    const char* client;
    const char* attrs;    // the caller's, or null
    const char* tag;      // the empty element written
    const char* element;  // a whole element with the same client text
  };
  const Case cases[] = {
      // Not well-formed: the whole text is dropped.
      {"a&b=\"1\"", nullptr, "<output/>", "<e>v</e>\n"},
      {"x=\"1\" x=\"2\"", nullptr, "<output/>", "<e>v</e>\n"},
      {"xmlns=\"urn:a\" a&b=\"1\"", "id=\"7\"", "<output id=\"7\"/>", "<e>v</e>\n"},
      {"1a=\"1\"", nullptr, "<output/>", "<e>v</e>\n"},
      {"-a=\"1\"", nullptr, "<output/>", "<e>v</e>\n"},
      {":a=\"1\"", nullptr, "<output/>", "<e>v</e>\n"},
      {"a:=\"1\"", nullptr, "<output/>", "<e>v</e>\n"},
      {"a:b:c=\"1\"", nullptr, "<output/>", "<e>v</e>\n"},
      {"a\xc3\xa9=\"1\"", nullptr, "<output/>", "<e>v</e>\n"},
      {"a=\"&#1;\"", nullptr, "<output/>", "<e>v</e>\n"},
      {"a=\"\x01\"", nullptr, "<output/>", "<e>v</e>\n"},
      {"a=\"\xff\"", nullptr, "<output/>", "<e>v</e>\n"},
      {"a=\"\xed\xa0\x80\"", nullptr, "<output/>", "<e>v</e>\n"},  // a surrogate
      {"a=\"&#xFFFE;\"", nullptr, "<output/>", "<e>v</e>\n"},
      // Well-formed names and values are kept.
      {"nc:x=\"1\" y.z-w_9=\"2\" _q=\"\t\"", nullptr,
       "<output nc:x=\"1\" y.z-w_9=\"2\" _q=\"\t\"/>",
       "<e nc:x=\"1\" y.z-w_9=\"2\" _q=\"\t\">v</e>\n"},
      {"a=\"&#233;\"", nullptr, "<output a=\"\xc3\xa9\"/>", "<e a=\"\xc3\xa9\">v</e>\n"},
      // A name the caller's attributes hold stays the caller's.
      {"id=\"9\" k=\"1\"", "id=\"7\"", "<output k=\"1\" id=\"7\"/>", "<e id=\"9\" k=\"1\">v</e>\n"},
      {"id=\"9\"", "a=\"1\" id='7'", "<output a=\"1\" id='7'/>", "<e id=\"9\">v</e>\n"},
      {"xmlns:nc=\"urn:c\"", "xmlns:nc=\"urn:own\"", "<output xmlns:nc=\"urn:own\"/>",
       "<e xmlns:nc=\"urn:c\">v</e>\n"},
      // The default namespace stays the client's.
      {"xmlns=\"urn:a\" id=\"9\"", "xmlns=\"urn:own\" id=\"7\"",
       "<output xmlns=\"urn:a\" id=\"7\"/>", "<e xmlns=\"urn:a\" id=\"9\">v</e>\n"},
  };
  // With the client text id="9" k="1" and the caller's id="7", the whole element shows id 9 and k
  // 1, as it has no caller attributes to clash with. The opening tag drops the client's id and
  // shows k 1 followed by id 7.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.client);
    set_client_namespace(c.client);
    // The whole element must be written first, because it leaves the client's text in place while
    // the opening tag below uses it up. In the other order the element would find no text.
    xml_send_element(nullptr, "e", 0, "v");
    std::string element = take();
    EXPECT_EQ(element, c.element);
    EXPECT_TRUE(well_formed(element)) << element;
    if (c.attrs)
      xml_send_open(nullptr, tag(ODL_TAG_OUTPUT), XML_SEND_EMPTY, "%s", c.attrs);
    else
      xml_send_open(nullptr, tag(ODL_TAG_OUTPUT), XML_SEND_EMPTY, nullptr);
    std::string out = take();
    EXPECT_EQ(out, c.tag);
    EXPECT_TRUE(well_formed(out)) << out;
    EXPECT_EQ(dx_client_data.dcd_namespace, nullptr);
  }
}

// Text from data (element names, the client's namespace text, values)
// reaches the peer as it is and is never expanded as a format.
TEST_F(ElementTest, DataNeverBecomesAFormat) {
  // The name itself holds conversions. If it were pasted into a format, they would read arguments
  // that nobody passed, and %n would even write through one.
  const xml_tag_t odd = {"x%s%n", XML_TYPE_STRING, 0};
  set_client_namespace("%s%n");  // no attribute text: dropped
  xml_send_open(nullptr, &odd, XML_SEND_NETCONF, "a=\"%s\"", "%n%s");
  EXPECT_EQ(take(), "<nc:x%s%n a=\"%n%s\">");
  set_client_namespace("n=\"%s%n\"");
  xml_send_open(nullptr, &odd, XML_SEND_NETCONF, "a=\"%s\"", "%n%s");
  EXPECT_EQ(take(), "<nc:x%s%n n=\"%s%n\" a=\"%n%s\">");
  set_client_namespace("xmlns=\"%s%n\"");
  xml_send_open(nullptr, &odd, 0, nullptr);
  EXPECT_EQ(take(), "<x%s%n xmlns=\"%s%n\">");
  xml_send_close(nullptr, &odd, 0);
  EXPECT_EQ(take(), "</x%s%n>");
  xml_send_all(nullptr, &odd, 0, nullptr, "%s%n");
  EXPECT_EQ(take(), "<x%s%n>%s%n</x%s%n>\n");
  set_client_namespace("n=\"%s%n\"");
  xml_send_element(nullptr, "e%n", 0, "%s", "v%n");
  EXPECT_EQ(take(), "<e%n n=\"%s%n\">v%n</e%n>\n");
  xml_send_comment(nullptr, 0, "%s", "%s%n");
  EXPECT_EQ(take(), "<!-- %s%n -->");
  // The client text set for the element above is still pending, since whole elements keep it, yet
  // neither this reply nor the subtree tag below shows it.
  xml_send_reply(nullptr, 0, "a%n", nullptr, "%s", "%s");
  EXPECT_EQ(take(), "<rpc-reply>\n<a%n>\n%s\n</a%n>\n</rpc-reply>\n");
  xml_subtree_open(nullptr, &odd, "%s", "%n");
  EXPECT_EQ(take(), "<x%s%n %n>\n");
  xml_put_namespace(nullptr, "%n", 3, "%s", "%s");
  EXPECT_EQ(take(), "<%s:%n %s>\n");
}

TEST_F(ElementTest, WholeElements) {
  xml_send_element(nullptr, "name", 0, "%s", "a<b");
  EXPECT_EQ(take(), "<name>a<b</name>\n");
  // The empty flag does not suppress content here: the element is still written whole, with its
  // value escaped.
  xml_send_element(nullptr, "name", XML_SEND_ESCAPE | XML_SEND_EMPTY, "%s", "a<b");
  EXPECT_EQ(take(), "<name>a&lt;b</name>\n");
  xml_send_element(nullptr, "name", XML_SEND_NEWLINE | XML_SEND_NETCONF, "%d", 5);
  // For a whole element the newline flag also sets the content on a line of its own, after the
  // opening tag and before the closing one.
  EXPECT_EQ(take(), "<nc:name>\n5\n</nc:name>\n");
  set_client_namespace("xmlns=\"urn:a\"");
  xml_send_element(nullptr, "name", 0, "v");
  EXPECT_EQ(take(), "<name xmlns=\"urn:a\">v</name>\n");
  EXPECT_NE(dx_client_data.dcd_namespace, nullptr);  // kept for the next opening tag
  set_client_namespace("a=\"1\"><evil/>");
  xml_send_element(nullptr, "name", 0, "v");
  EXPECT_EQ(take(), "<name>v</name>\n");
  set_client_namespace("xmlns=\"urn:a\"");
  // A value of 4000 characters must arrive uncut, together with the client's attribute in the
  // opening tag.
  std::string long_value(4000, 'v');
  xml_send_element(nullptr, "name", 0, "%s", long_value.c_str());
  EXPECT_EQ(take(), "<name xmlns=\"urn:a\">" + long_value + "</name>\n");
}

// With a null format the tag's value type picks the conversion, so the argument passed must have
// exactly the matching C type.
TEST_F(ElementTest, SendAllTakesTheDefaultFormatOfTheValueType) {
  xml_tag_t t = {"v", 0, 0};
  t.xt_type = XML_TYPE_INT;
  xml_send_all(nullptr, &t, 0, nullptr, -42);
  t.xt_type = XML_TYPE_UINT;
  // The value is above the signed 32-bit maximum of 2147483647; a signed conversion would
  // typically print -294967296.
  xml_send_all(nullptr, &t, 0, nullptr, 4000000000u);
  t.xt_type = XML_TYPE_STRING;
  xml_send_all(nullptr, &t, XML_SEND_ESCAPE, nullptr, "a&b");
  t.xt_type = XML_TYPE_INT64;
  xml_send_all(nullptr, &t, 0, nullptr, -9000000000LL);
  t.xt_type = XML_TYPE_UINT64;
  // This lies above the signed 64-bit maximum of about 9.2e18, so it comes out right just with an
  // unsigned 64-bit conversion.
  xml_send_all(nullptr, &t, 0, nullptr, 18000000000000000000ULL);
  t.xt_type = XML_TYPE_NONE;
  // The type without a value takes no argument and yields an opening and a closing tag with
  // nothing between them.
  xml_send_all(nullptr, &t, 0, nullptr);
  xml_send_all(nullptr, &t, 0, "%s-%d", "x", 1);  // an explicit format wins
  EXPECT_EQ(take(),
            "<v>-42</v>\n<v>4000000000</v>\n<v>a&amp;b</v>\n<v>-9000000000</v>\n"
            "<v>18000000000000000000</v>\n<v></v>\n<v>x-1</v>\n");
  // A null tag is accepted: nothing is written and the result is 0.
  EXPECT_EQ(xml_send_all(nullptr, nullptr, 0, nullptr), 0);
  EXPECT_EQ(take(), "");
}

TEST_F(ElementTest, CommentsAreEscapedAndWhole) {
  xml_send_comment(nullptr, XML_SEND_ESCAPE | XML_SEND_NEWLINE, "session start at %s", "a<b");
  EXPECT_EQ(take(), "<!-- session start at a&lt;b -->\n");
  std::string long_text(3000, 'c');
  // The flags are 0, yet the ampersand after the 3000 characters is escaped: comments do not
  // depend on the escape flag. Its place at the end also shows that the long text was not cut.
  xml_send_comment(nullptr, 0, "%s&", long_text.c_str());
  EXPECT_EQ(take(), "<!-- " + long_text + "&amp; -->");
}

// Regression: two hyphens in a row ended the comment's well-formedness.
TEST_F(ElementTest, CommentsNeverHoldTwoHyphensInARow) {
  // A space goes in after each hyphen that another hyphen follows, so three hyphens become "- -
  // -". A last hyphen needs none of its own, because the writer puts a space before the comment's
  // end.
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"a--b", "<!-- a- -b -->"},
      {"---", "<!-- - - - -->"},
      {"-x-", "<!-- -x- -->"},
      {"<--&", "<!-- &lt;- -&amp; -->"},
      {"a -- b", "<!-- a - - b -->"},
      {"ends-", "<!-- ends- -->"},
      {"-", "<!-- - -->"},
      {"a-b", "<!-- a-b -->"},
  };
  for (const auto& c : cases) {
    xml_send_comment(nullptr, 0, "%s", c.text);
    std::string out = take();
    EXPECT_EQ(out, c.expected);
    EXPECT_TRUE(well_formed(out)) << out;
  }
  // Called with 6, this function writes its name argument as a comment, so the same hyphen rule
  // has to hold on this path.
  xml_put_namespace(nullptr, "x--y", 6, nullptr, nullptr);
  EXPECT_EQ(take(), "<!-- x- -y -->\n");
}

TEST_F(ElementTest, OutputSuccessAndWrappedMessages) {
  // The text is escaped without any flag, and no line break is added before the closing tag.
  xml_output(nullptr, "%d < %d", 1, 2);
  EXPECT_EQ(take(), "<output>\n1 &lt; 2</output>\n");
  xml_send_success_tag(nullptr);
  EXPECT_EQ(take(), "<success/>\n");
  // The escape covers the expanded text as a whole, so the "less than" sign that stands in the
  // format is escaped too.
  xml_send_reply(nullptr, XML_SEND_ESCAPE, "a", "b", "x<%s", "y");
  EXPECT_EQ(take(), "<rpc-reply>\n<a>\n<b>\nx&lt;y\n</b>\n</a>\n</rpc-reply>\n");
  // A body that already ends in a newline does not get a second one, unlike the body of the reply
  // above.
  xml_send_rpc(nullptr, 0, "get", nullptr, "%s", "body\n");
  EXPECT_EQ(take(), "<rpc>\n<get>\nbody\n</get>\n</rpc>\n");
  // A null name leaves out that level of nesting, and a null format leaves out the body.
  xml_send_rpc(nullptr, 0, nullptr, "inner", nullptr);
  EXPECT_EQ(take(), "<rpc>\n<inner>\n</inner>\n</rpc>\n");
}

TEST_F(ElementTest, NetconfCompliance) {
  xml_set_netconf_compliant(1);
  EXPECT_EQ(dx_client_data.dcd_netconf_compliant, 1);
  // The result is in the form of send flags, so it can be combined with other flags in a writer's
  // call.
  EXPECT_EQ(zel::xmlrpc::netconf_flags(), XML_SEND_NETCONF);
  xml_set_netconf_compliant(0);
  EXPECT_EQ(dx_client_data.dcd_netconf_compliant, 0);
  EXPECT_EQ(zel::xmlrpc::netconf_flags(), 0);
}

}  // namespace
}  // namespace xmlrpc_test
