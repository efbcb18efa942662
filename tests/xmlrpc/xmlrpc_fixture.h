// Shared set-up of the management XML layer tests: every piece the layer
// writes is captured with its peer.
#ifndef ZEL_TESTS_XMLRPC_FIXTURE_H
#define ZEL_TESTS_XMLRPC_FIXTURE_H

#include <zel/xmlrpc.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace xmlrpc_test {

struct Piece {
  void* peer;
  std::string text;
};

inline std::vector<Piece> g_pieces;

inline int capture_send(void* peer, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char* text = nullptr;
  int n = vasprintf(&text, fmt, ap);
  va_end(ap);
  if (n >= 0) g_pieces.push_back({peer, text});
  free(text);
  return n;
}

inline void reset_layer() {
  // Unwind whatever a test left open into the capture, then forget it.
  xml_set_flush_method(nullptr);
  xml_set_rtti_send_metod(nullptr);
  xml_set_send_method(capture_send);
  xml_subtree_unwind();
  xml_set_send_method(nullptr);
  xml_set_rtti_send_metod(nullptr);
  xml_set_eof_method(nullptr);
  xml_set_rtti_eof_method(nullptr);
  xml_set_vsnprintf_method(nullptr);
  xml_set_flush_method(nullptr);
  xml_set_netconf_compliant(0);
  free(dx_client_data.dcd_namespace);
  dx_client_data = dx_client_data_t{};
  g_pieces.clear();
}

class XmlrpcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_layer();
    xml_set_send_method(capture_send);
  }
  void TearDown() override { reset_layer(); }

  // Everything written so far, joined, and forgotten.
  static std::string take() {
    std::string all;
    for (const Piece& p : g_pieces) all += p.text;
    g_pieces.clear();
    return all;
  }

  // Sets the client's namespace text for the next opening tag.
  static void set_client_namespace(const char* text) {
    free(dx_client_data.dcd_namespace);
    dx_client_data.dcd_use_namespace = 1;
    dx_client_data.dcd_namespace = strdup(text);
  }

  static const xml_tag_t* tag(int position) { return &odl_ui_tags[position]; }
};

}  // namespace xmlrpc_test

#endif  // ZEL_TESTS_XMLRPC_FIXTURE_H
