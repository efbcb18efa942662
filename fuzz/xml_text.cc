// Outside input through the XML text helpers: attribute parsing,
// unescaping, default-namespace stripping, escaping and tag comparison.
#include <zel/os_xml.h>
#include <zel/xmlrpc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();  // up to the first NUL, as a C text

  std::string parsed = text;
  xml_attr_pair_t pairs[21];
  if (xml_parse_attributes(pairs, 20, parsed.data()) == 0) {
    xml_get_attribute(pairs, "xmlns");
    xml_get_ns_attribute(pairs, "message-id");
  }

  std::string unescaped = text;
  size_t n = xml_unescape(unescaped.data(), XML_UNESCAPE_ALL);
  if (n != strlen(unescaped.c_str())) abort();

  std::string stripped = text;
  xml_attr_strip_xmlns_namespace(stripped.data(), nullptr);
  if (strlen(stripped.c_str()) > text.size()) abort();

  for (int attr = 0; attr < 2; ++attr) {
    size_t escaped = xml_escaped_size(text.c_str(), attr);
    size_t need = escaped != 0 ? escaped : text.size();
    std::string out(need + 1, '\0');
    if (xml_escape(out.data(), out.size(), text.c_str(), attr) != need) abort();
  }

  xml_tag_equal(text.c_str(), "error");
  return 0;
}
