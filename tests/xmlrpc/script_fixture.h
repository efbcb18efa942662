// Input tests: a scripted get method hands out a fixed list of items and
// records the mode of every read; output is captured by the reply-channel
// fixture.
#ifndef ZEL_TESTS_XMLINPUT_SCRIPT_FIXTURE_H
#define ZEL_TESTS_XMLINPUT_SCRIPT_FIXTURE_H

#include <zel/xmlrpc.h>

#include <string>
#include <vector>

#include "xmlrpc/xmlrpc_fixture.h"

namespace xmlinput_test {

struct ScriptItem {
  int type;
  std::string name;
  const char* attrs = nullptr;  // null: no attribute text
};

struct Script {
  std::vector<ScriptItem> items;
  size_t next = 0;
  std::vector<int> modes;
  // Storage handed out for the item read last (the layer may write to it).
  std::string name;
  std::string attrs;
};

inline Script g_script;

inline char* script_get(void*, int* type, char** attrs, int mode) {
  g_script.modes.push_back(mode);
  if (g_script.next >= g_script.items.size()) return nullptr;
  const ScriptItem& item = g_script.items[g_script.next++];
  *type = item.type;
  g_script.name = item.name;
  if (item.attrs != nullptr) {
    g_script.attrs = item.attrs;
    *attrs = g_script.attrs.data();
  }
  return g_script.name.data();
}

inline int script_eof(void*) { return g_script.next >= g_script.items.size() ? 1 : 0; }

// Two peers: input comes from kIn; forwarded errors go to kOut.
inline int g_in_peer, g_out_peer;
inline void* const kIn = &g_in_peer;
inline void* const kOut = &g_out_peer;

class InputTest : public xmlrpc_test::XmlrpcTest {
 protected:
  void SetUp() override {
    XmlrpcTest::SetUp();
    g_script = Script{};
    xml_set_get_method(script_get);
    xml_set_rtti_get_method(nullptr);
    xml_set_eof_method(script_eof);
  }
  void TearDown() override {
    xml_set_get_method(nullptr);
    xml_set_rtti_get_method(nullptr);
    g_script = Script{};
    XmlrpcTest::TearDown();
  }

  static void script(std::vector<ScriptItem> items) {
    g_script.items = std::move(items);
    g_script.next = 0;
  }
  // What was written to PEER, joined, and forgotten.
  static std::string written_to(void* peer) {
    std::string all;
    std::vector<xmlrpc_test::Piece> rest;
    for (auto& p : xmlrpc_test::g_pieces) {
      if (p.peer == peer)
        all += p.text;
      else
        rest.push_back(p);
    }
    xmlrpc_test::g_pieces = rest;
    return all;
  }
};

constexpr int kStart = XML_ITEM_START, kText = XML_ITEM_TEXT, kEnd = XML_ITEM_END,
              kComment = XML_ITEM_COMMENT, kEmpty = XML_ITEM_EMPTY, kBreak = XML_ITEM_BREAK,
              kOther = XML_ITEM_OTHER, kPi = XML_ITEM_PI;

}  // namespace xmlinput_test

#endif  // ZEL_TESTS_XMLINPUT_SCRIPT_FIXTURE_H
