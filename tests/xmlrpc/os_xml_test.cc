/*
 * Checks the XML text helpers and the static tag tables. The escaping test first asks for the
 * escaped size, then writes into a buffer of that size; unescaping and attribute parsing take
 * writable text, so those tests pass copies or local arrays. The table tests read odl_ui_tags by
 * fixed position and follow the positions listed in xml_error_tags back into it.
 */
#include <zel/os_xml.h>
#include <zel/xmlrpc.h>

#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(XmlTextTest, EscapeInTextAndAttributeMode) {
  struct Case {
    const char* text;
    int attr;
    const char* expected;  // null: nothing to escape
  };
  // Quotes are escaped in attribute mode but not in text: two of them grow from 1 to 6 characters
  // each, so 8 characters become 18. The apostrophe stays even in attribute mode, so an escaped
  // value fits between double quotes, not single ones.
  const Case cases[] = {
      {"plain text", 0, nullptr},
      {"", 1, nullptr},
      {"say \"hi\"", 0, nullptr},
      {"say \"hi\"", 1, "say &quot;hi&quot;"},
      {"a<b>&c", 0, "a&lt;b&gt;&amp;c"},
      {"&amp;", 1, "&amp;amp;"},
      {"'", 1, nullptr},
  };
  for (const Case& c : cases) {
    size_t size = xml_escaped_size(c.text, c.attr);
    // Size 0 means the text can be used unchanged, so a caller must not take it for the length of
    // the output.
    if (c.expected == nullptr) {
      EXPECT_EQ(size, 0u) << c.text;
      continue;
    }
    ASSERT_EQ(size, strlen(c.expected)) << c.text;
    std::vector<char> buf(size + 1);
    EXPECT_EQ(xml_escape(buf.data(), buf.size(), c.text, c.attr), size);
    EXPECT_STREQ(buf.data(), c.expected);
  }
}

TEST(XmlTextTest, EscapeNeverCutsAnEntity) {
  char buf[6];
  // Writing stops at the first character whose replacement does not fit. The letters c and d would
  // still fit, but are not written either.
  EXPECT_EQ(xml_escape(buf, sizeof buf, "ab<cd", 0), 2u);  // "ab&lt;" needs 7 bytes
  EXPECT_STREQ(buf, "ab");
  EXPECT_EQ(xml_escape(buf, 1, "x", 0), 0u);
  EXPECT_STREQ(buf, "");
}

TEST(XmlTextTest, Unescape) {
  struct Case {
    const char* text;
    size_t len;
    const char* expected;
  };
  // Character references become UTF-8: 8364 is 0x20AC and takes three bytes, 0x1F600 takes four.
  // Whatever is no complete, known entity stays as written, as do reference 0 and 0x110000, one
  // past the last Unicode code point.
  const Case cases[] = {
      {"a&lt;b&gt;&amp;&quot;&apos;", XML_UNESCAPE_ALL, "a<b>&\"'"},
      {"&#65;&#x42;&#X43;", XML_UNESCAPE_ALL, "ABC"},
      {"&#xe9;&#8364;&#x1F600;", XML_UNESCAPE_ALL, "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"&unknown; &lt &; &#; &#0; &#x110000; a&b", XML_UNESCAPE_ALL,
       "&unknown; &lt &; &#; &#0; &#x110000; a&b"},
      {"&amp;&lt;tail&lt;", 5, "&&lt;tail&lt;"},  // only the first five characters
      {"&amp;&lt;", 7, "&&lt;"},                  // an entity crossing the limit stays
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    // The text is changed in place while the std::string keeps its old length, hence the
    // comparison through c_str(). The count returned includes the tail past the limit: with limit
    // 5 it is 13, not 1.
    size_t n = xml_unescape(text.data(), c.len);
    EXPECT_STREQ(text.c_str(), c.expected) << c.text;
    EXPECT_EQ(n, strlen(c.expected));
  }
}

TEST(XmlTextTest, ParseAttributes) {
  char text[] = " version=\"1.0\"\tnorvo:key='a &amp; \"b\"'\n empty=\"\" x = \"y\" ";
  // One element more than the limit of 20, because a pair with a null name ends the list.
  xml_attr_pair_t pairs[21];
  ASSERT_EQ(xml_parse_attributes(pairs, 20, text), 0);
  EXPECT_STREQ(pairs[0].xap_name, "version");
  EXPECT_STREQ(pairs[0].xap_value, "1.0");
  EXPECT_STREQ(pairs[1].xap_name, "norvo:key");
  EXPECT_STREQ(pairs[1].xap_value, "a & \"b\"");
  EXPECT_STREQ(pairs[2].xap_name, "empty");
  EXPECT_STREQ(pairs[2].xap_value, "");
  EXPECT_STREQ(pairs[3].xap_name, "x");
  EXPECT_STREQ(pairs[3].xap_value, "y");
  EXPECT_EQ(pairs[4].xap_name, nullptr);

  char none[] = "   ";
  ASSERT_EQ(xml_parse_attributes(pairs, 20, none), 0);
  // This slot held version after the first parse, so null shows that the end mark is written for
  // an empty list too.
  EXPECT_EQ(pairs[0].xap_name, nullptr);

  const char* bad[] = {"a", "a=", "a=b", "a=\"b", "=\"b\"", "a=\"1\"b=\"2\"", "%s%n",
                       "a=\"1\" b"};
  for (const char* b : bad) {
    std::string copy = b;
    EXPECT_EQ(xml_parse_attributes(pairs, 20, copy.data()), -1) << b;
  }

  char many[] = "a='1' b='2' c='3'";
  // Too many attributes is an error, yet the pairs that fit are stored and the end mark goes into
  // element 2, just past the limit.
  EXPECT_EQ(xml_parse_attributes(pairs, 2, many), -1);
  EXPECT_STREQ(pairs[1].xap_name, "b");
  EXPECT_EQ(pairs[2].xap_name, nullptr);
}

TEST(XmlTextTest, RollingBuffersComeRound) {
  std::set<char**> seen;
  char** first = mgmt_get_rolling_buffer();
  seen.insert(first);
  for (int i = 1; i < XML_ROLLING_BUFFERS; ++i) seen.insert(mgmt_get_rolling_buffer());
  EXPECT_EQ(seen.size(), static_cast<size_t>(XML_ROLLING_BUFFERS));
  // A slot comes back after a full round, so a caller can count on it for XML_ROLLING_BUFFERS - 1
  // further calls.
  EXPECT_EQ(mgmt_get_rolling_buffer(), first);
}

TEST(TagTableTest, PositionsHoldRecordsOfTheRightKind) {
  // Each kind stands for one pairing of type and flags, checked in the switch below. A container
  // and an instance differ in the flags alone.
  enum Kind { kContainer, kLeaf, kInstance, kEmpty };
  struct Case {
    int position;
    const char* name;  // null: our own name, any
    Kind kind;
  };
  const Case cases[] = {
      {603, "rpc-error", kContainer},    {604, "rpc-reply", kContainer},
      {210, "error-app-tag", kLeaf},     {211, "error-info", kContainer},
      {212, "error-message", kLeaf},     {213, "error-path", kLeaf},
      {214, "error-severity", kLeaf},    {215, "error-tag", kLeaf},
      {216, "error-type", kLeaf},        {36, "bad-attribute", kLeaf},
      {37, "bad-element", kLeaf},        {38, "bad-namespace", kLeaf},
      {207, "err-element", kLeaf},       {436, "noop-element", kLeaf},
      {442, "ok-element", kLeaf},        {640, "session-id", kLeaf},
      {824, "error", kContainer},        {825, "warning", kContainer},
      {386, "message", kLeaf},           {476, nullptr, kEmpty},
      {660, nullptr, kLeaf},             {271, nullptr, kLeaf},
      {352, nullptr, kLeaf},             {76, nullptr, kLeaf},
      {741, nullptr, kLeaf},             {200, nullptr, kLeaf},
      {670, nullptr, kLeaf},             {566, nullptr, kContainer},
      {132, nullptr, kLeaf},             {447, nullptr, kContainer},
      {450, "output", kContainer},       {781, nullptr, kContainer},
      {782, "version-information", kContainer},
      {106, nullptr, kLeaf},             {639, nullptr, kLeaf},
      {376, nullptr, kLeaf},             {387, nullptr, kLeaf},
      {572, nullptr, kLeaf},             {50, nullptr, kLeaf},
      {663, nullptr, kLeaf},             {52, nullptr, kLeaf},
      {47, nullptr, kLeaf},              {571, nullptr, kLeaf},
      {49, nullptr, kLeaf},              {48, nullptr, kLeaf},
      {537, nullptr, kContainer},        {737, nullptr, kLeaf},
      {ODL_TAG_PHYSICAL_INTERFACE, nullptr, kInstance},
      {ODL_TAG_DISABLED, nullptr, kEmpty},
  };
  std::set<std::string> names;
  for (const Case& c : cases) {
    const xml_tag_t& t = odl_ui_tags[c.position];
    SCOPED_TRACE(c.position);
    ASSERT_NE(t.xt_name, nullptr);
    EXPECT_STRNE(t.xt_name, "undefined");
    if (c.name) {
      EXPECT_STREQ(t.xt_name, c.name);
    }
    // insert answers false for a name seen before, which also catches a position listed twice.
    EXPECT_TRUE(names.insert(t.xt_name).second) << "duplicate name " << t.xt_name;
    EXPECT_LT(t.xt_type, XML_FORMATS_COUNT);
    switch (c.kind) {
      case kContainer:
        EXPECT_EQ(t.xt_type, XML_TYPE_NONE);
        EXPECT_EQ(t.xt_flags, 0);
        break;
      case kLeaf:
        EXPECT_NE(t.xt_type, XML_TYPE_NONE);
        EXPECT_EQ(t.xt_flags, 0);
        break;
      case kInstance:
        EXPECT_EQ(t.xt_type, XML_TYPE_NONE);
        EXPECT_EQ(t.xt_flags, XML_TAG_LIST_INSTANCE);
        break;
      case kEmpty:
        EXPECT_NE(t.xt_type, XML_TYPE_NONE);  // a value element, never a container
        EXPECT_EQ(t.xt_flags, XML_TAG_EMPTY);
        break;
    }
  }
  for (int i = 0; i < ODL_UI_TAGS_COUNT; ++i) ASSERT_NE(odl_ui_tags[i].xt_name, nullptr) << i;
}

TEST(TagTableTest, ErrorTagsEndWithMinusOne) {
  std::set<std::string> names;
  int i = 0;
  for (; xml_error_tags[i] != -1; ++i) {
    // ASSERT rather than EXPECT, because the value becomes an index on the next line.
    ASSERT_LT(xml_error_tags[i], ODL_UI_TAGS_COUNT);
    names.insert(odl_ui_tags[xml_error_tags[i]].xt_name);
  }
  EXPECT_EQ(names, (std::set<std::string>{"error", "warning", "rpc-error"}));
}

}  // namespace
