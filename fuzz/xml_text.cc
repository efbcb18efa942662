// Outside input through the XML text helpers: attribute parsing,
// unescaping, default-namespace stripping, escaping and tag comparison.
// Escaped text unescapes to itself; parsed attributes written out again
// parse to the same pairs; stripping the default namespace removes exactly
// that declaration.
#include <zel/os_xml.h>
#include <zel/xmlrpc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_util.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;
constexpr int kMaxPairs = 20;

// Parses TEXT; false when it does not parse.
bool Parse(std::string text, Pairs* out) {
  xml_attr_pair_t pairs[kMaxPairs + 1];
  int rc = xml_parse_attributes(pairs, kMaxPairs, text.data());
  out->clear();
  int n = 0;
  for (; n <= kMaxPairs && pairs[n].xap_name != nullptr; ++n)
    out->emplace_back(pairs[n].xap_name, pairs[n].xap_value);
  FUZZ_CHECK(n <= kMaxPairs);
  return rc == 0;
}

std::string Escape(const std::string& s, int attr) {
  size_t need = xml_escaped_size(s.c_str(), attr);
  if (need == 0) need = s.size();
  std::string out(need + 1, '\0');
  FUZZ_CHECK(xml_escape(out.data(), out.size(), s.c_str(), attr) == need);
  out.resize(need);
  return out;
}

std::string Write(const Pairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += ' ';
    out += name + "=\"" + Escape(value, 1) + "\"";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text =
      zel::fuzz::CText(std::string_view(reinterpret_cast<const char*>(data), size));

  Pairs pairs;
  if (Parse(text, &pairs)) {
    Pairs again;
    FUZZ_CHECK(Parse(Write(pairs), &again));
    FUZZ_CHECK(again == pairs);
    std::vector<xml_attr_pair_t> list;
    for (auto& [n, v] : pairs) list.push_back({n.data(), v.data()});
    list.push_back({nullptr, nullptr});
    const char* xmlns = xml_get_attribute(list.data(), "xmlns");
    xml_get_ns_attribute(list.data(), "message-id");

    // Stripping the default declaration leaves the other pairs.
    std::string stripped = text;
    xml_attr_strip_xmlns_namespace(stripped.data(), nullptr);
    stripped.resize(strlen(stripped.c_str()));
    Pairs rest;
    FUZZ_CHECK(Parse(stripped, &rest));
    Pairs want;
    bool dropped = false;
    for (const auto& p : pairs) {
      if (!dropped && p.first == "xmlns") {
        dropped = true;
        continue;
      }
      want.push_back(p);
    }
    FUZZ_CHECK(rest == want);
    FUZZ_CHECK(dropped == (xmlns != nullptr));
  }

  std::string unescaped = text;
  size_t n = xml_unescape(unescaped.data(), XML_UNESCAPE_ALL);
  FUZZ_CHECK(n == strlen(unescaped.c_str()));
  FUZZ_CHECK(n <= text.size());
  std::string prefix = text;
  size_t cut = size > 0 ? data[0] % (text.size() + 1) : 0;
  size_t m = xml_unescape(prefix.data(), cut);
  FUZZ_CHECK(m == strlen(prefix.c_str()));

  std::string stripped = text;
  xml_attr_strip_xmlns_namespace(stripped.data(), nullptr);
  FUZZ_CHECK(strlen(stripped.c_str()) <= text.size());
  stripped = text;
  xml_attr_strip_xmlns_namespace(stripped.data(), "urn:x");

  for (int attr = 0; attr < 2; ++attr) {
    std::string escaped = Escape(text, attr);
    std::string back = escaped;
    FUZZ_CHECK(xml_unescape(back.data(), XML_UNESCAPE_ALL) == text.size());
    FUZZ_CHECK(back.c_str() == text);
    // A short buffer never cuts an entity and stays terminated.
    std::string small(cut + 1, '\x7f');
    size_t w = xml_escape(small.data(), small.size(), text.c_str(), attr);
    FUZZ_CHECK(w <= cut && small[w] == '\0');
    FUZZ_CHECK(escaped.compare(0, w, small.c_str()) == 0);
  }

  xml_tag_equal(text.c_str(), "error");
  return 0;
}
