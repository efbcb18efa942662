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

// Needs C linkage, as it is implemented in plain C. It fills the buffer with one whole reply and
// returns the length used.
extern "C" size_t c_api_write_bridged_reply(char* out, size_t size);

namespace xmlrpc_test {
namespace {

using nlohmann::json;

// Its presence alone turns a reply into JSON, as an empty value works too. The first opening tag
// removes it again, so a test sets it once for each reply.
constexpr char kModeVariable[] = "CLI_TAMD_LIBKA";
// The value "1" in the session store also selects JSON. Unlike the variable it stays set after a
// reply.
constexpr char kFormatAttribute[] = "mgmt.session.ka_format";
// Compared byte for byte with the output, the line end included.
constexpr char kWrapperOpen[] = "<structured-output>\n";
constexpr char kWrapperClose[] = "</structured-output>\n";

struct Logged {
  int priority;
  std::string text;
};
std::vector<Logged> g_logged;

// Takes the place of syslog. The text is formatted at once and copied, since the arguments do not
// outlive the call.
void capture_syslog(int priority, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char* text = nullptr;
  if (vasprintf(&text, fmt, ap) >= 0) g_logged.push_back({priority, text});
  va_end(ap);
  free(text);
}

// The peer of every flush, in order, so that tests can check both when a flush comes and for whom.
std::vector<void*> g_flushed;
void capture_flush(void* peer) { g_flushed.push_back(peer); }

// Only its address is used, as the identity of the peer.
int g_peer;

// The bridge, the emitter, the environment and the session store keep state for the whole process.
// It is cleared before and after each test, so that a reply left open by one test cannot reach the
// next.
class BridgeTest : public XmlrpcTest {
 protected:
  void SetUp() override {
    XmlrpcTest::SetUp();
    reset();
    zel::xmlrpc::set_syslog_for_testing(capture_syslog);
  }
  void TearDown() override {
    reset();
    zel::xmlrpc::set_syslog_for_testing(nullptr);
    XmlrpcTest::TearDown();
  }
  static void reset() {
    zel::xmlrpc::bridge::reset_for_testing();
    ka_destroy(nullptr);
    unsetenv(kModeVariable);
    zel_store_unset(kFormatAttribute);
    g_logged.clear();
    g_flushed.clear();
  }

  // The overloads take a tag record or a position in the generated table, and all of them write to
  // g_peer with a line end after the tag.
  static void open(const xml_tag_t* t) { xml_send_open(&g_peer, t, XML_SEND_NEWLINE, nullptr); }
  static void close(const xml_tag_t* t) { xml_send_close(&g_peer, t, XML_SEND_NEWLINE); }
  static void open(int position) { open(tag(position)); }
  static void close(int position) { close(tag(position)); }
  // A leaf takes three steps: the open announces it, the data is collected, and the matching close
  // writes it.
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
    // Both ends are checked before the body is cut out, so text outside the wrapper fails the
    // test.
    EXPECT_EQ(all.rfind(open, 0), 0u) << all;
    EXPECT_TRUE(all.size() >= open.size() + close.size() &&
                all.compare(all.size() - close.size(), close.size(), close) == 0)
        << all;
    // Without this return the length computed below would wrap around for output shorter than the
    // two tags.
    if (all.size() < open.size() + close.size()) return json();
    std::string body = all.substr(open.size(), all.size() - open.size() - close.size());
    // With exceptions off, bad JSON gives a discarded value, and the caller's comparison fails
    // with a message instead of a throw.
    return json::parse(body, nullptr, false);
  }

  // Also checks the priority of each line, and empties the list so that the next call answers only
  // what came since.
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
  // The opening tag has consumed the variable and moved the choice into the client data, where it
  // holds until the reply ends.
  EXPECT_EQ(getenv(kModeVariable), nullptr);
  EXPECT_EQ(dx_client_data.dcd_ka_mode, 1);
  open(ODL_TAG_PHYSICAL_INTERFACE);
  leaf(ODL_TAG_NAME, "ge-0/0/0");
  open(ODL_TAG_SPEED);
  xml_nka_data(&g_peer, 0, "%u", 1000u);
  close(ODL_TAG_SPEED);
  close(ODL_TAG_PHYSICAL_INTERFACE);
  open(ODL_TAG_PHYSICAL_INTERFACE);
  // The value is sent with XML escaping asked for, yet it must arrive with plain angle brackets
  // and ampersand: JSON quoting takes the place of XML escaping for leaf data.
  leaf(ODL_TAG_NAME, "ge-0/0/1 \"<x> & \\y\"");
  // Opened and never closed. An element that is always empty is complete at its opening tag.
  open(ODL_TAG_DISABLED);
  open(ODL_TAG_OPER_STATUS);
  // Data in several calls is joined: "do" and then "wn" with 2 make "down2".
  xml_nka_data(&g_peer, 0, "%s", "do");
  xml_nka_data(&g_peer, 0, "%s%d", "wn", 2);
  close(ODL_TAG_OPER_STATUS);
  close(ODL_TAG_PHYSICAL_INTERFACE);
  // Closing the inner containers must not end the reply; only the outermost close does.
  EXPECT_TRUE(g_flushed.empty());
  close(ODL_TAG_INTERFACE_INFORMATION);

  for (const Piece& p : g_pieces) EXPECT_EQ(p.peer, &g_peer);
  EXPECT_EQ(g_pieces.front().text, kWrapperOpen);
  EXPECT_EQ(g_pieces.back().text, kWrapperClose);
  std::string all;
  for (const Piece& p : g_pieces) all += p.text;
  // Parsing would hide the layout, so the line breaks and the indent are checked on the raw text.
  EXPECT_NE(all.find("\n    \"physical-interface\": [\n"), std::string::npos) << all;
  json reply = take_reply();
  const json expected = json::parse(R"j({"interface-information": {"physical-interface": [
      {"name": "ge-0/0/0", "speed": "1000"},
      {"name": "ge-0/0/1 \"<x> & \\y\"", "disabled": "(null)", "oper-status": "down2"}
    ]}})j");
  EXPECT_EQ(reply, expected) << reply.dump();
  // The emitter flushes the peer when it finishes.
  EXPECT_FALSE(g_flushed.empty());
  for (void* p : g_flushed) EXPECT_EQ(p, &g_peer);
  EXPECT_EQ(dx_client_data.dcd_ka_mode, 0);
  // One line for every opening tag of the reply, the wrapper's excepted.
  std::vector<std::string> lines(8, "Libka set libka 1");
  lines[0] = "Libka set libka 0";
  EXPECT_EQ(logged(), lines);
}

// Records of the caller's own schema: the bridge classifies any record.
constexpr xml_tag_t kTop = {"top", XML_TYPE_NONE, 0};
// No data type and no list flag make a plain container, which becomes a JSON object.
constexpr xml_tag_t kInner = {"inner", XML_TYPE_NONE, 0};
// The list flag makes each element one entry of an array under the tag's name.
constexpr xml_tag_t kA = {"a", XML_TYPE_NONE, XML_TAG_LIST_INSTANCE};
constexpr xml_tag_t kB = {"b", XML_TYPE_NONE, XML_TAG_LIST_INSTANCE};
// A data type makes a leaf, whose value comes out as a JSON string, even for the integer type of
// kW.
constexpr xml_tag_t kV = {"v", XML_TYPE_STRING, 0};
constexpr xml_tag_t kW = {"w", XML_TYPE_INT, 0};
constexpr xml_tag_t kE = {"e", XML_TYPE_STRING, XML_TAG_EMPTY};

void value(const xml_tag_t* t, const char* text) {
  xml_send_open(&g_peer, t, 0, nullptr);
  xml_nka_data(&g_peer, 0, "%s", text);
  xml_send_close(&g_peer, t, 0);
}

// One list entry holding a single value, so instance(&kA, "1") adds {"v": "1"} to the array "a".
void instance(const xml_tag_t* t, const char* v) {
  xml_send_open(&g_peer, t, 0, nullptr);
  value(&kV, v);
  xml_send_close(&g_peer, t, 0);
}

TEST_F(BridgeTest, InstancesOfOneListShareItAndAnotherListEndsIt) {
  // An empty value counts as set.
  setenv(kModeVariable, "", 1);
  xml_send_open(&g_peer, &kTop, 0, nullptr);
  // Two entries in a row with the same tag go into one array. The entry of b then has to end the
  // array of a before it starts its own.
  instance(&kA, "1");
  instance(&kA, "2");
  instance(&kB, "3");
  // A list nested in each instance of another.
  xml_send_open(&g_peer, &kInner, 0, nullptr);
  xml_send_open(&g_peer, &kA, 0, nullptr);
  instance(&kB, "4");
  instance(&kB, "5");
  xml_send_close(&g_peer, &kA, 0);
  // A new entry of a starts a fresh inner list, so "6" must not join the array that holds "4" and
  // "5".
  xml_send_open(&g_peer, &kA, 0, nullptr);
  instance(&kB, "6");
  xml_send_close(&g_peer, &kA, 0);
  // A value after the list belongs to the container again.
  value(&kV, "7");
  // A whole element needs no tag record. The number 8 arrives as the string "8".
  xml_send_element(&g_peer, "x", 0, "%d", 8);
  xml_send_close(&g_peer, &kInner, 0);
  xml_send_close(&g_peer, &kTop, 0);

  const json expected = json::parse(R"j({"top": {
      "a": [{"v": "1"}, {"v": "2"}],
      "b": [{"v": "3"}],
      "inner": {"a": [{"b": [{"v": "4"}, {"v": "5"}]}, {"b": [{"v": "6"}]}], "v": "7", "x": "8"}
    }})j");
  json reply = take_reply();
  EXPECT_EQ(reply, expected) << reply.dump();
}

TEST_F(BridgeTest, LeafValues) {
  setenv(kModeVariable, "1", 1);
  const xml_tag_t kNoData = {"no-data", XML_TYPE_STRING, 0};
  const xml_tag_t kLost = {"lost", XML_TYPE_STRING, 0};
  const xml_tag_t kLong = {"long", XML_TYPE_STRING, 0};
  std::string big(5000, 'q');

  xml_send_open(&g_peer, &kTop, 0, nullptr);
  xml_nka_data(&g_peer, 0, "%s", "no leaf pending: dropped");
  // A leaf closed without data still gets a member, with the fixed text seen in the expected
  // reply.
  xml_send_open(&g_peer, &kNoData, 0, nullptr);
  xml_send_close(&g_peer, &kNoData, 0);
  // An always-empty element is written when it opens; its close is nothing.
  xml_send_open(&g_peer, &kE, 0, nullptr);
  xml_send_close(&g_peer, &kE, 0);
  // A close that does not match the pending leaf writes nothing.
  xml_send_open(&g_peer, &kW, 0, nullptr);
  xml_nka_data(&g_peer, 0, "%d", -3);
  // The pending leaf is w, so this close is ignored and the data stays. The next close matches and
  // writes "-3".
  xml_send_close(&g_peer, &kV, 0);
  xml_send_close(&g_peer, &kW, 0);
  // Data of a leaf that never closes does not leak into the next one.
  xml_send_open(&g_peer, &kLost, 0, nullptr);
  xml_nka_data(&g_peer, 0, "%s", "stale");
  // Opening another leaf discards "stale", and "lost" does not appear in the reply at all.
  xml_send_open(&g_peer, &kLong, 0, nullptr);
  xml_nka_data(&g_peer, XML_SEND_ESCAPE | XML_SEND_NEWLINE, "%s", big.c_str());
  // Joined to the 5000 characters before it, so the collected value has to grow beyond one call's
  // text.
  xml_nka_data(&g_peer, 0, "<%s>", "&end");
  xml_send_close(&g_peer, &kLong, 0);
  // Leaf data is never an emitter or printf format.
  value(&kV, "{:v/%n}%s%n{}");
  xml_send_close(&g_peer, &kTop, 0);

  // The members are compared by name, so this does not check the order in which they were written.
  const json expected = {{"top",
                          {{"no-data", "THERI"},
                           {"e", "(null)"},
                           {"w", "-3"},
                           {"long", big + "<&end>"},
                           {"v", "{:v/%n}%s%n{}"}}}};
  json reply = take_reply();
  EXPECT_EQ(reply, expected) << reply.dump();
}

TEST_F(BridgeTest, WholeElementsAndSubtrees) {
  xml_set_flush_method(capture_flush);
  setenv(kModeVariable, "1", 1);
  // The attributes are formatted but have no place in the JSON, and neither "style" nor "key" may
  // show up there.
  xml_subtree_open(&g_peer, &kTop, "style=\"%s\"", "brief");
  // Quotes and a backslash in a name must be quoted for JSON, or the reply would not parse.
  xml_send_element(&g_peer, "odd \"name\"\\", XML_SEND_NETCONF, "%s", "v\r\n");
  xml_send_element(&g_peer, "escaped", XML_SEND_ESCAPE, "a < %s", "b");
  xml_send_all(&g_peer, tag(ODL_TAG_SPEED), 0, nullptr, 5u);
  xml_subtree_open(&g_peer, &kA, "key=\"%d\"", 1);
  xml_send_all(&g_peer, &kV, 0, "%s", "in");
  // The close takes no argument: the library keeps a stack of open subtrees and ends the
  // innermost, here a and then top.
  xml_subtree_close();
  EXPECT_EQ(xml_subtree_once(), 0);
  EXPECT_TRUE(g_flushed.empty());
  xml_subtree_close();
  EXPECT_EQ(xml_subtree_once(), 0);
  // An index of -1 means the stack is empty again.
  EXPECT_EQ(xsub_idx, -1);
  EXPECT_FALSE(g_flushed.empty());

  // Whole elements keep the XML escaping asked for.
  const json expected = {{"top",
                          {{"odd \"name\"\\", "v\r\n"},
                           {"escaped", "a &lt; b"},
                           {"speed", "5"},
                           {"a", json::array({{{"v", "in"}}})}}}};
  json reply = take_reply();
  EXPECT_EQ(reply, expected) << reply.dump();
  // One line per opening tag, the attributes notwithstanding.
  EXPECT_EQ(logged().size(), 2u);
}

TEST_F(BridgeTest, SessionFormatAndPeerLatch) {
  ASSERT_EQ(zel_store_set(kFormatAttribute, "1"), 0);
  // The second round shows that the end of a reply clears both the mode and the latch, so the
  // stored format, which is still set, starts a new one.
  for (int reply = 0; reply < 2; ++reply) {
    SCOPED_TRACE(reply);
    xml_send_open(&g_peer, &kTop, 0, nullptr);
    // The latch is set while the reply runs, so the tags inside it do not consult the stored
    // format again.
    EXPECT_EQ(dx_client_data.dcd_is_peer, 1);
    value(&kV, "x");
    xml_send_close(&g_peer, &kTop, 0);
    EXPECT_EQ(take_reply(), json({{"top", {{"v", "x"}}}}));
    EXPECT_EQ(dx_client_data.dcd_is_peer, 0);
    EXPECT_EQ(dx_client_data.dcd_ka_mode, 0);
    // One line for each of the two opening tags. The first found the stored format, and the second
    // found the mode already on.
    EXPECT_EQ(logged(), (std::vector<std::string>{"get_ka_format 1 dx_client_is_peer 0",
                                                  "Libka set libka 1"}));
  }

  // A latched session, or any other format, writes XML.
  dx_client_data.dcd_is_peer = 1;
  leaf(ODL_TAG_NAME, "n");
  dx_client_data.dcd_is_peer = 0;
  ASSERT_EQ(zel_store_set(kFormatAttribute, "2"), 0);
  leaf(ODL_TAG_NAME, "m");
  EXPECT_EQ(take(), "<name>\nn</name>\n<name>\nm</name>\n");
  EXPECT_TRUE(logged().empty());
}

TEST_F(BridgeTest, VariableAndSessionFormatTogetherMakeOneReply) {
  // Either setting alone would start a reply. With both, a second wrapper would end up inside the
  // body and take_reply could not parse it.
  ASSERT_EQ(zel_store_set(kFormatAttribute, "1"), 0);
  setenv(kModeVariable, "1", 1);
  xml_send_open(&g_peer, &kTop, 0, nullptr);
  value(&kV, "x");
  xml_send_close(&g_peer, &kTop, 0);
  EXPECT_EQ(take_reply(), json({{"top", {{"v", "x"}}}}));
  EXPECT_EQ(dx_client_data.dcd_ka_mode, 0);
}

TEST_F(BridgeTest, OutsideEmitterModeDataIsAPiece) {
  // With the mode off the flags apply as usual: "a<1" is escaped and gets its line end.
  xml_nka_data(&g_peer, XML_SEND_ESCAPE | XML_SEND_NEWLINE, "a<%d", 1);
  EXPECT_EQ(take(), "a&lt;1\n");
  // A close without a bridged reply writes nothing through the emitter.
  dx_client_data.dcd_ka_mode = 1;
  xml_send_close(&g_peer, &kTop, 0);
  EXPECT_EQ(nka_send_close(&g_peer, &kV), 0);
  EXPECT_EQ(take(), "");
}

TEST_F(BridgeTest, AStrayContainerCloseDoesNotKeepTheReplyOpen) {
  setenv(kModeVariable, "1", 1);
  // The reply starts with a value, not a container; a container close
  // before any container opened leaves the depth at zero.
  value(&kV, "x");
  // The depth must stay at zero here. If it fell to -1, opening top would bring it only to 0, and
  // closing top would not be seen as the end of the reply.
  xml_send_close(&g_peer, &kInner, 0);
  EXPECT_EQ(dx_client_data.dcd_ka_mode, 1);
  xml_send_open(&g_peer, &kTop, 0, nullptr);
  xml_send_close(&g_peer, &kTop, 0);
  EXPECT_EQ(dx_client_data.dcd_ka_mode, 0);
  // A value followed by a container is not the usual shape of a reply, so only the wrapper at both
  // ends is checked.
  std::string all = take();
  EXPECT_EQ(all.rfind(kWrapperOpen, 0), 0u) << all;
  EXPECT_EQ(all.substr(all.size() - strlen(kWrapperClose)), kWrapperClose) << all;
}

// The reply goes where the wrapper goes.
int g_other_peer;
// Kept apart from the fixture's pieces, to show which send method each piece went through.
std::vector<Piece> g_peer_pieces;
int peer_send(void* peer, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char* text = nullptr;
  if (vasprintf(&text, fmt, ap) >= 0) g_peer_pieces.push_back({peer, text});
  va_end(ap);
  free(text);
  return 0;
}
// Answers the same method for every peer.
xml_send_method_t lookup(void*) { return peer_send; }

TEST_F(BridgeTest, PerPeerSendMethodAndStandardOutput) {
  xml_set_rtti_send_metod(lookup);
  g_peer_pieces.clear();
  setenv(kModeVariable, "1", 1);
  xml_send_open(&g_other_peer, &kTop, 0, nullptr);
  xml_send_close(&g_other_peer, &kTop, 0);
  // The fixture's own send method must get nothing when a method for the peer is found.
  EXPECT_EQ(take(), "");
  for (const Piece& p : g_peer_pieces) EXPECT_EQ(p.peer, &g_other_peer);
  // Moved to where take_reply looks, so the same checks apply.
  g_pieces = g_peer_pieces;
  EXPECT_EQ(take_reply(), json({{"top", json::object()}}));
  xml_set_rtti_send_metod(nullptr);

  // With neither a method for the peer nor a general one, the output goes to standard output.
  xml_set_send_method(nullptr);
  // Needed again, since the first reply consumed the variable.
  setenv(kModeVariable, "1", 1);
  ::testing::internal::CaptureStdout();
  xml_send_open(nullptr, &kTop, 0, nullptr);
  value(&kV, "out");
  xml_send_close(nullptr, &kTop, 0);
  std::string out = ::testing::internal::GetCapturedStdout();
  // The captured text is passed off as one piece, so that take_reply can check it.
  g_pieces.push_back({nullptr, out});
  EXPECT_EQ(take_reply(), json({{"top", {{"v", "out"}}}}));
}

// Methods installed while a reply is in progress do not take its JSON.
std::vector<Piece> g_late_pieces;
// The method installed too late. Its pieces go to a list of their own, so the test can tell who
// received what.
int late_send(void* peer, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char* text = nullptr;
  if (vasprintf(&text, fmt, ap) >= 0) g_late_pieces.push_back({peer, text});
  va_end(ap);
  free(text);
  return 0;
}
int g_late_flushes;
void late_flush(void*) { ++g_late_flushes; }

TEST_F(BridgeTest, TheReplyKeepsTheMethodsInForceWhenItStarted) {
  g_late_pieces.clear();
  g_late_flushes = 0;
  xml_set_flush_method(capture_flush);
  setenv(kModeVariable, "1", 1);
  // The first opening tag fixes the send and flush methods the emitter uses for this reply.
  xml_send_open(&g_peer, &kTop, 0, nullptr);
  xml_set_send_method(late_send);
  xml_set_flush_method(late_flush);
  value(&kV, "x");
  xml_send_close(&g_peer, &kTop, 0);
  std::string json_text;
  for (const Piece& p : g_pieces) json_text += p.text;
  // The new method may get the wrapper's end tag, which is sent after the switch, but no part of
  // the JSON.
  for (const Piece& p : g_late_pieces) EXPECT_EQ(p.text.find('{'), std::string::npos) << p.text;
  ASSERT_EQ(json_text.rfind(kWrapperOpen, 0), 0u) << json_text;
  // Everything after the start tag must parse as JSON, so the end tag cannot be among these
  // pieces.
  EXPECT_EQ(json::parse(json_text.substr(strlen(kWrapperOpen)), nullptr, false),
            json({{"top", {{"v", "x"}}}}))
      << json_text;
  EXPECT_FALSE(g_flushed.empty());
  EXPECT_EQ(g_late_flushes, 0);
  // take_reply is not used here, so the pieces are emptied by hand.
  g_pieces.clear();
}

TEST_F(BridgeTest, ReportsInAReply) {
  // Together with the error peer this sends reports to the peer as XML elements, which the
  // variable then turns into a JSON reply.
  xml_on_board = 1;
  dx_set_error_peer(&g_peer);
  setenv(kModeVariable, "1", 1);
  dx_error("disk %s", "full");
  EXPECT_EQ(take_reply(), json({{"error", {{"message", "disk full"}}}}));
  // In this mode the same call gives an rpc-error with its type, tag and severity around the
  // message. The angle brackets in the message stay plain.
  dx_client_data.dcd_netconf = 1;
  setenv(kModeVariable, "1", 1);
  dx_error("no <%s>", "x");
  EXPECT_EQ(take_reply(), json({{"rpc-error",
                                 {{"error-type", "protocol"},
                                  {"error-tag", "operation-failed"},
                                  {"error-severity", "error"},
                                  {"error-message", "no <x>"}}}}));
  // Both settings are global and would send the reports of later tests to this peer.
  xml_on_board = 0;
  dx_set_error_peer(nullptr);
}

TEST_F(BridgeTest, FromPlainC) {
  char out[4096];
  size_t n = c_api_write_bridged_reply(out, sizeof out);
  // Built from the returned length, so it does not rely on a terminating zero in the buffer.
  g_pieces.push_back({nullptr, std::string(out, n)});
  EXPECT_EQ(take_reply(), json({{"interface-information", {{"speed", "10"}}}}));
}

using BridgeDeathTest = BridgeTest;

TEST_F(BridgeDeathTest, TenNestedListsAndNoMore) {
  // The tag records point to these names and do not own them, so the names must live as long as
  // the records. They are static and run from "l0" to "l10".
  static char names[11][8];
  static xml_tag_t lists[11];
  for (int i = 0; i < 11; ++i) {
    snprintf(names[i], sizeof names[i], "l%d", i);
    lists[i] = {names[i], XML_TYPE_NONE, XML_TAG_LIST_INSTANCE};
  }
  setenv(kModeVariable, "1", 1);
  xml_send_open(&g_peer, &kTop, 0, nullptr);
  // Ten lists, each opened inside an entry of the one before, are the most that may be open at
  // once.
  for (int i = 0; i < 10; ++i) xml_send_open(&g_peer, &lists[i], 0, nullptr);
  // Closed from the inside out, since each close has to match the innermost open list.
  for (int i = 9; i >= 0; --i) xml_send_close(&g_peer, &lists[i], 0);
  xml_send_close(&g_peer, &kTop, 0);
  json reply = take_reply();
  json* at = &reply["top"];
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(at->contains(names[i])) << reply.dump();
    // Steps down one level: the array under this name, and then its first entry.
    at = &(*at)[names[i]][0];
  }

  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // The threadsafe style runs the test again in a new process, so the failed reply stays out of
  // this one. The eleventh list has index 10 and fails the check.
  EXPECT_DEATH(
      {
        setenv(kModeVariable, "1", 1);
        xml_send_open(&g_peer, &kTop, 0, nullptr);
        for (int i = 0; i < 11; ++i) xml_send_open(&g_peer, &lists[i], 0, nullptr);
      },
      "\\.\\./\\.\\./\\.\\./\\.\\./\\.\\./src/ui/lib/libnorvo-dorvex/xmlrpc:[0-9]+: "
      "insist 'i < NUM_M_XTAG' failed");
}

}  // namespace
}  // namespace xmlrpc_test
