/*
 * Checks a reply and an error report written from plain C: the C function fills a local buffer,
 * and its returned length bounds the string that is compared.
 */
#include <zel/xmlrpc.h>

#include <string>

#include <gtest/gtest.h>

#include "xmlrpc/xmlrpc_internal.h"

extern "C" size_t c_api_write_reply(char* out, size_t size);

namespace {

TEST(CApiTest, ReplyAndErrorFromC) {
  char out[1024];
  size_t n = c_api_write_reply(out, sizeof out);
  std::string uri = zel::xmlrpc::xnm_namespace().text;
  EXPECT_EQ(std::string(out, n),
            "<output norvo:seconds=\"5\">\n<speed>100</speed>\n</output>\n"
            "<error xmlns=\"" + uri + "\" xmlns:xnm=\"" + uri +
                "\">\n<message>c says no\n</message>\n</error>\n");
}

}  // namespace
