// Markup that a reader must be able to parse whatever the data: units
// attributes, control characters and lines left open.
#include <stdint.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <nlohmann/json.hpp>

#include "ka_fixture.h"

namespace {

using katest::Capture;

struct UnitsCase {
  int line;
  ka_style_t style;
  const char* expected;
  std::function<void(ka_handle_t*)> emit;
};

// A value carries at most one units attribute: the first units field that
// follows it.  The units of a value that writes nothing go nowhere.
TEST(Units, OneAttributePerValue) {
  constexpr ka_style_t X = KA_STYLE_XML, H = KA_STYLE_HTML;
  const UnitsCase cases[] = {
      {__LINE__, X, "<a units=\"x\">1</a>",
       [](ka_handle_t* h) { ka_emit_h(h, "{:a/%d}{U:x}{U:y}", 1); }},
      {__LINE__, H,
       "<div class=\"line\"><div class=\"data\" data-tag=\"a\" data-units=\"x\">1</div>"
       "<div class=\"units\">y</div>",
       [](ka_handle_t* h) { ka_emit_h(h, "{:a/%d}{U:x}{U:y}", 1); }},
      {__LINE__, X, "<a units=\"x\">1</a><b units=\"y\">2</b>",
       [](ka_handle_t* h) { ka_emit_h(h, "{:a/%d}{U:x}{:b/%d}{U:y}", 1, 2); }},
      // Across emit calls too, while the value is still pending.
      {__LINE__, X, "<a units=\"x\">1</a>",
       [](ka_handle_t* h) {
         ka_emit_h(h, "{:a/%d}{U:x}", 1);
         ka_emit_h(h, "{U:y}");
       }},
      // A display-only value writes nothing in XML: its units are dropped.
      {__LINE__, X, "<a>1</a>", [](ka_handle_t* h) { ka_emit_h(h, "{:a/%d}{d:b/%d}{U:x}", 1, 2); }},
      // An encoding-only value writes nothing in HTML.
      {__LINE__, H,
       "<div class=\"line\"><div class=\"data\" data-tag=\"a\">1</div><div class=\"units\">x</div>",
       [](ka_handle_t* h) { ka_emit_h(h, "{:a/%d}{e:b/%d}{U:x}", 1, 2); }},
      // A value that a marker refuses is dropped along with its units.
      {__LINE__, X, "<c><a>1</a>",
       [](ka_handle_t* h) {
         ka_open_container_h(h, "c");
         ka_emit_h(h, "{:a/%d}", 1);
         ka_open_list_h(h, "l");
         ka_open_marker_h(h, "m");
         ka_emit_h(h, "{:b/%d}{U:x}", 2);
       }},
      // A right-justified anchor puts its padding in front of the value:
      // the units still go to the value's own tag.
      {__LINE__, H,
       "<div class=\"line\"><div class=\"padding\">      </div>"
       "<div class=\"data\" data-tag=\"mtu\" data-units=\"bytes\">1500</div>",
       [](ka_handle_t* h) { ka_emit_h(h, "{[:10}{:mtu/%d}{]:}{U:bytes}", 1500); }},
  };
  for (const UnitsCase& k : cases) {
    Capture c(k.style, KA_FLAG_UNITS);
    k.emit(c.h());
    EXPECT_EQ(c.Take(), k.expected) << "line " << k.line;
  }
}

uint32_t g_seed = 2463534242u;
uint32_t NextRandom() {
  g_seed ^= g_seed << 13;
  g_seed ^= g_seed >> 17;
  g_seed ^= g_seed << 5;
  return g_seed;
}

// Random text of ASCII bytes (controls and markup characters often) and a
// few UTF-8 characters.
std::string RandomText() {
  static const char* const kPieces[] = {"<",  ">", "&",        "\"",           "'",
                                        "\\", "]", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
  std::string s;
  size_t n = NextRandom() % 24;
  for (size_t i = 0; i < n; ++i) {
    uint32_t r = NextRandom();
    if (r % 3 == 0)
      s += static_cast<char>(1 + r / 3 % 0x1f);  // 0x01..0x1f
    else if (r % 3 == 1)
      s += kPieces[r / 3 % (sizeof kPieces / sizeof kPieces[0])];
    else
      s += static_cast<char>(0x20 + r / 3 % 0x5f);
  }
  return s;
}

// What an XML reader must get back: the C0 controls that XML forbids read
// as U+FFFD.
std::string XmlVisible(const std::string& s) {
  std::string out;
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 && c != '\t' && c != '\n' && c != '\r')
      out += "\xef\xbf\xbd";
    else
      out += c;
  }
  return out;
}

std::string Content(xmlNode* n) {
  xmlChar* t = xmlNodeGetContent(n);
  std::string s = t ? reinterpret_cast<const char*>(t) : "";
  xmlFree(t);
  return s;
}

std::string Prop(xmlNode* n, const char* name) {
  xmlChar* t = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
  std::string s = t ? reinterpret_cast<const char*>(t) : "";
  xmlFree(t);
  return s;
}

xmlNode* FindTagged(xmlNode* n, const char* tag) {
  for (; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    if (Prop(n, "data-tag") == tag) return n;
    if (xmlNode* in = FindTagged(n->children, tag)) return in;
  }
  return nullptr;
}

xmlDocPtr Parse(const std::string& text) {
  // Line ends are kept as written: a reader normalises only CR LF pairs
  // and lone CRs, which the text avoids by writing CR as a reference.
  return xmlReadMemory(text.data(), static_cast<int>(text.size()), "out.xml", nullptr,
                       XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
}

// A CR in element or attribute text is normalised away by any reader
// (XML 1.0 end-of-line handling), as are a TAB and LF in attributes
// (attribute-value normalisation); compare what survives that.
std::string Normalised(std::string s, bool attribute) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      if (i + 1 < s.size() && s[i + 1] == '\n') continue;
      out += attribute ? ' ' : '\n';
    } else if (attribute && (s[i] == '\n' || s[i] == '\t')) {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

TEST(ControlCharacters, XmlAndHtmlRoundTripThroughAReader) {
  for (int round = 0; round < 400; ++round) {
    std::string text = RandomText();
    std::string want = XmlVisible(text);
    {
      Capture c(KA_STYLE_XML, 0);
      ka_attr_h(c.h(), "note", "%s", text.c_str());
      ka_open_container_h(c.h(), "top");
      ka_emit_h(c.h(), "{:v/%s}{:w/%s}{:n/%d}", text.c_str(), text.c_str(), round);
      ka_emit_field_h(c.h(), "V", "f", "%s", nullptr, text.c_str());
      std::string out = c.Finish();
      xmlDocPtr doc = Parse(out);
      ASSERT_NE(doc, nullptr) << out;
      xmlNode* top = xmlDocGetRootElement(doc);
      EXPECT_EQ(Prop(top, "note"), Normalised(want, true)) << out;
      std::vector<std::string> values;
      for (xmlNode* n = top->children; n; n = n->next) {
        if (n->type == XML_ELEMENT_NODE) values.push_back(Content(n));
      }
      std::string w = Normalised(want, false);
      EXPECT_EQ(values, (std::vector<std::string>{w, w, std::to_string(round), w})) << out;
      xmlFreeDoc(doc);
    }
    {
      Capture c(KA_STYLE_HTML, 0);
      ka_emit_h(c.h(), "{:v/%s}{T:/%s}\n", text.c_str(), text.c_str());
      std::string out = "<r>" + c.Take() + "</r>";
      xmlDocPtr doc = Parse(out);
      ASSERT_NE(doc, nullptr) << out;
      xmlNode* v = FindTagged(xmlDocGetRootElement(doc), "v");
      ASSERT_NE(v, nullptr) << out;
      EXPECT_EQ(Content(v), Normalised(want, false)) << out;
      xmlFreeDoc(doc);
    }
    {
      // JSON escapes every control character and keeps the text.
      Capture c(KA_STYLE_JSON, 0);
      ka_emit_h(c.h(), "{:v/%s}", text.c_str());
      std::string out = c.Finish();
      auto doc = nlohmann::json::parse(out);
      EXPECT_EQ(doc["v"].get<std::string>(), text) << out;
    }
  }
}

TEST(ControlCharacters, WarningsWrittenIntoXmlAreReadable) {
  Capture c(KA_STYLE_XML, KA_FLAG_WARN | KA_FLAG_WARN_XML);
  ka_emit_h(c.h(), "{:a/%s}{V\x01:x}", "1");
  std::string out = "<r>" + c.Take() + "</r>";
  xmlDocPtr doc = Parse(out);
  EXPECT_NE(doc, nullptr) << out;
  if (doc) xmlFreeDoc(doc);
}

// The end of the output, by finish or by a destroy without one, closes a
// line left open in HTML.
TEST(HtmlLines, TheEndOfTheOutputClosesTheOpenLine) {
  for (bool finish : {true, false}) {
    for (ka_flags_t flags : {ka_flags_t{0}, ka_flags_t{KA_FLAG_PRETTY}}) {
      katest::Sink sink;
      ka_handle_t* h = ka_create(KA_STYLE_HTML, flags | KA_FLAG_NO_ENV);
      ka_set_writer(h, &sink, katest::Sink::Write, nullptr, nullptr);
      ka_emit_h(h, "{:a/%d}\n{:b/%d}", 1, 2);
      if (finish) ka_finish_h(h);
      std::string at_finish = sink.out;
      ka_destroy(h);
      if (finish) {
        EXPECT_EQ(sink.out, at_finish) << "destroy after finish adds nothing";
      }
      std::string out = "<r>" + sink.out + "</r>";
      xmlDocPtr doc = Parse(out);
      ASSERT_NE(doc, nullptr) << out;
      int lines = 0;
      for (xmlNode* n = xmlDocGetRootElement(doc)->children; n; n = n->next)
        lines += n->type == XML_ELEMENT_NODE;
      EXPECT_EQ(lines, 2) << out;
      xmlFreeDoc(doc);
    }
  }
}

}  // namespace
