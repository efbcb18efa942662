// Replies routed through the emitter: what reaches the send method.
#include <ka/ka.h>
#include <zel/os.h>
#include <zel/xmlrpc.h>

#include <stdarg.h>
#include <stdlib.h>
#include <syslog.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/scoped_env.h"
#include "xmlrpc/bridge_mode.h"
#include "xmlrpc/xmlrpc_internal.h"
#include "xmlrpc_fixture.h"

namespace xmlrpc_test {
namespace {

using nlohmann::json;

constexpr char kModeVariable[] = "CLI_TAMD_LIBKA";
constexpr char kFormatAttribute[] = "mgmt.session.ka_format";
constexpr char kWrapperOpen[] = "<structured-output>\n";
constexpr char kWrapperClose[] = "</structured-output>\n";

struct Logged {
  int priority;
  std::string text;
};
std::vector<Logged> g_logged;

void capture_syslog(int priority, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char* text = nullptr;
  if (vasprintf(&text, fmt, ap) >= 0) g_logged.push_back({priority, text});
  va_end(ap);
  free(text);
}

std::vector<void*> g_flushed;
void capture_flush(void* peer) { g_flushed.push_back(peer); }

int g_peer;

class BridgeTest : public XmlrpcTest {
 protected:
  void SetUp() override {
    XmlrpcTest::SetUp();
    reset();
    xmlrpc::set_syslog_for_testing(capture_syslog);
  }
  void TearDown() override {
    reset();
    xmlrpc::set_syslog_for_testing(nullptr);
    XmlrpcTest::TearDown();
  }
  static void reset() {
    xmlrpc::bridge::reset_for_testing();
    ka_destroy(nullptr);
    unsetenv(kModeVariable);
    zel_store_unset(kFormatAttribute);
    g_logged.clear();
    g_flushed.clear();
  }

  static void open(const xml_tag_t* t) { xml_send_open(&g_peer, t, XML_SEND_NEWLINE, nullptr); }
  static void close(const xml_tag_t* t) { xml_send_close(&g_peer, t, XML_SEND_NEWLINE); }
  static void open(int position) { open(tag(position)); }
  static void close(int position) { close(tag(position)); }
  static void leaf(int position, const char* value) {
    open(position);
    xml_nka_data(&g_peer, XML_SEND_ESCAPE, "%s", value);
    close(position);
  }

  // A whole bridged reply: the wrapper start tag, JSON, the wrapper end
  // tag.  Answers the JSON, parsed.
  static json take_reply() {
    std::string all = take();
    std::string open = kWrapperOpen, close = kWrapperClose;
    EXPECT_EQ(all.rfind(open, 0), 0u) << all;
    EXPECT_TRUE(all.size() >= open.size() + close.size() &&
                all.compare(all.size() - close.size(), close.size(), close) == 0)
        << all;
    if (all.size() < open.size() + close.size()) return json();
    std::string body = all.substr(open.size(), all.size() - open.size() - close.size());
    return json::parse(body, nullptr, false);
  }

  static std::vector<std::string> logged() {
    std::vector<std::string> v;
    for (const Logged& l : g_logged) {
      EXPECT_EQ(l.priority, LOG_ERR) << l.text;
      v.push_back(l.text);
    }
    g_logged.clear();
    return v;
  }
};

TEST_F(BridgeTest, ADaemonsReplyArrivesAsWrappedPrettyJson) {
  xml_set_flush_method(capture_flush);
  setenv(kModeVariable, "1", 1);

  open(ODL_TAG_INTERFACE_INFORMATION);
  EXPECT_EQ(getenv(kModeVariable), nullptr);
  EXPECT_EQ(dx_client_data.dcd_ka_mode, 1);
  open(ODL_TAG_PHYSICAL_INTERFACE);
  leaf(ODL_TAG_NAME, "ge-0/0/0");
  open(ODL_TAG_SPEED);
  xml_nka_data(&g_peer, 0, "%u", 1000u);
  close(ODL_TAG_SPEED);
  close(ODL_TAG_PHYSICAL_INTERFACE);
  open(ODL_TAG_PHYSICAL_INTERFACE);
  leaf(ODL_TAG_NAME, "ge-0/0/1 \"<x> & \\y\"");
  open(ODL_TAG_DISABLED);
  open(ODL_TAG_OPER_STATUS);
  xml_nka_data(&g_peer, 0, "%s", "do");
  xml_nka_data(&g_peer, 0, "%s%d", "wn", 2);
  close(ODL_TAG_OPER_STATUS);
  close(ODL_TAG_PHYSICAL_INTERFACE);
  EXPECT_TRUE(g_flushed.empty());
  close(ODL_TAG_INTERFACE_INFORMATION);

  for (const Piece& p : g_pieces) EXPECT_EQ(p.peer, &g_peer);
  EXPECT_EQ(g_pieces.front().text, kWrapperOpen);
  EXPECT_EQ(g_pieces.back().text, kWrapperClose);
  std::string all;
  for (const Piece& p : g_pieces) all += p.text;
  EXPECT_NE(all.find("\n    \"physical-interface\": [\n"), std::string::npos) << all;
  json reply = take_reply();
  const json expected = json::parse(R"j({"interface-information": {"physical-interface": [
      {"name": "ge-0/0/0", "speed": "1000"},
      {"name": "ge-0/0/1 \"<x> & \\y\"", "disabled": "(null)", "oper-status": "down2"}
    ]}})j");
  EXPECT_EQ(reply, expected)
      << reply.dump();
  // The emitter flushes the peer when it finishes.
  EXPECT_FALSE(g_flushed.empty());
  for (void* p : g_flushed) EXPECT_EQ(p, &g_peer);
  EXPECT_EQ(dx_client_data.dcd_ka_mode, 0);
  // One line for every opening tag of the reply, the wrapper's excepted.
  std::vector<std::string> lines(8, "Libka set libka 1");
  lines[0] = "Libka set libka 0";
  EXPECT_EQ(logged(), lines);
}

}  // namespace
}  // namespace xmlrpc_test
