// Shared checks of the emitter tests (no test cases of its own).
#include <libxml/parser.h>

#include <nlohmann/json.hpp>

#include "ka_fixture.h"

namespace katest {

void ExpectJson(const std::string& text) {
  EXPECT_TRUE(nlohmann::json::accept(text)) << "not JSON: " << text;
}

void ExpectXml(const std::string& text) {
  xmlDocPtr doc =
      xmlReadMemory(text.data(), static_cast<int>(text.size()), "out.xml", nullptr,
                    XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  EXPECT_NE(doc, nullptr) << "not XML: " << text;
  if (doc) xmlFreeDoc(doc);
}

}  // namespace katest
