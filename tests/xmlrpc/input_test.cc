// Item matching, RPC answers, error forwarding and the commit-log name,
// against exact scripted item sequences.
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "xmlrpc/script_fixture.h"

namespace xmlinput_test {
namespace {

// A regular expression for the death tests. The line number is left open, so edits in the named
// source file do not break the match.
constexpr char kInsist[] =
    "\\.\\./\\.\\./\\.\\./\\.\\./\\.\\./src/ui/lib/libnorvo-dorvex/xmlinput:[0-9]+: "
    "insist 'cur_get_method != NULL' failed";

using MatchTest = InputTest;

// What one call of the matcher reported, whether or not the item matched.
struct Read {
  int matched;
  int type;
  const char* name;
  const char* attrs;
};

// The name works in both directions: the wanted name goes in, the name read comes out. A wanted
// type of 0 or a null name accepts anything. The type starts at -1, a value the matcher has to
// overwrite.
Read match(int wanted, const char* name, int* flags) {
  Read r{0, -1, name, nullptr};
  char* attrs = nullptr;
  r.matched = xml_input_match(kIn, wanted, &r.type, &r.name, &attrs, flags);
  r.attrs = attrs;
  return r;
}

TEST_F(MatchTest, MatchesTypeAndNameAndReportsWhatWasRead) {
  script({{kStart, "rpc-reply", "a=\"1\""}, {kStart, "rpc-error"}});
  int flags = 0;
  Read r = match(kStart, "rpc-reply", &flags);
  EXPECT_EQ(r.matched, 1);
  EXPECT_EQ(r.type, kStart);
  EXPECT_STREQ(r.name, "rpc-reply");
  EXPECT_STREQ(r.attrs, "a=\"1\"");

  // A mismatch still consumes the item and reports it. The rpc-error is therefore gone after this
  // call, and the next one finds the input at its end.
  r = match(kStart, "rpc-reply", &flags);
  EXPECT_EQ(r.matched, 0);
  EXPECT_EQ(r.type, kStart);
  EXPECT_STREQ(r.name, "rpc-error");
  EXPECT_EQ(r.attrs, nullptr);

  // Nothing left: no match and no name.
  r = match(0, nullptr, &flags);
  EXPECT_EQ(r.matched, 0);
  EXPECT_EQ(r.name, nullptr);
}

TEST_F(MatchTest, WrongTypeOrAnyName) {
  script({{kEnd, "x"}, {kEmpty, "y"}});
  // Fails on the type alone, as no name is asked for, yet uses up the end tag. The next call
  // therefore sees the empty element.
  EXPECT_EQ(match(kStart, nullptr, nullptr).matched, 0);
  Read r = match(0, nullptr, nullptr);
  EXPECT_EQ(r.matched, 1);
  EXPECT_EQ(r.type, kEmpty);
  EXPECT_STREQ(r.name, "y");
}

TEST_F(MatchTest, SkippingByFlags) {
  struct Case {
    // Comments and breaks are returned unless a flag skips them, while items of type kOther work
    // the other way round and are skipped unless XML_MATCH_OTHER is set. If the first item is
    // skipped, the start tag behind it is returned.
    int flags;
    ScriptItem first;
    int expect_type;  // type of the item returned
  } cases[] = {
      {0, {kComment, " c "}, kComment}, {XML_MATCH_SKIP_COMMENTS, {kComment, " c "}, kStart},
      {0, {kOther, "doc"}, kStart},     {XML_MATCH_OTHER, {kOther, "doc"}, kOther},
      {0, {kBreak, "break"}, kBreak},   {XML_MATCH_SKIP_BREAKS, {kBreak, "break"}, kStart},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first.name + " flags " + std::to_string(c.flags));
    script({c.first, {kStart, "x"}});
    // Cleared for each case, so that a break of an earlier case cannot satisfy the check below.
    dx_client_data.dcd_break = 0;
    int flags = c.flags;
    Read r = match(0, nullptr, &flags);
    EXPECT_EQ(r.type, c.expect_type);
    bool is_break = c.first.type == kBreak;
    EXPECT_EQ(dx_client_data.dcd_break, is_break ? 1 : 0);
    // A break sets dcd_break whether it is skipped or returned, but XML_MATCH_BREAK_SEEN is added
    // to the caller's flags only when it is skipped. With flags of 0 the break is returned, the
    // marker becomes 1 and the flags stay 0.
    bool recorded = is_break && (c.flags & XML_MATCH_SKIP_BREAKS);
    EXPECT_EQ(flags, c.flags | (recorded ? XML_MATCH_BREAK_SEEN : 0));
  }
}

// A global, because the callback takes no argument; the test sets it back to 0 before use.
int g_breaks;
void count_break() { ++g_breaks; }

TEST_F(MatchTest, BreakCallbackOfMatch2) {
  script({{kBreak, "break"}, {kBreak, "break"}, {kText, "v"}});
  g_breaks = 0;
  // Both breaks are passed over on the way to the text, and the callback runs once for each.
  int flags = XML_MATCH_SKIP_BREAKS;
  EXPECT_EQ(xml_input_match2(kIn, kText, nullptr, nullptr, nullptr, &flags, count_break), 1);
  EXPECT_EQ(g_breaks, 2);
  EXPECT_EQ(flags & XML_MATCH_BREAK_SEEN, XML_MATCH_BREAK_SEEN);
  // The plain match's marker is not touched by another callback.
  EXPECT_EQ(dx_client_data.dcd_break, 0);
  script({{kBreak, "break"}, {kText, "v"}});
  // Without the skip flag a break can itself be the item wanted. Null flags and a null callback
  // are accepted here.
  EXPECT_EQ(xml_input_match2(kIn, kBreak, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
}

TEST_F(MatchTest, TextIsUnescapedInPlace) {
  // Unescaping is a single pass: the doubly escaped ampersand loses one level and comes out as
  // &amp;, not as a bare ampersand. The numeric reference 65 becomes A.
  script({{kText, "a &lt;b&gt; &amp;amp; &#65;"}});
  Read r = match(kText, nullptr, nullptr);
  EXPECT_STREQ(r.name, "a <b> &amp; A");
  // The text named is compared after unescaping.
  script({{kText, "x&amp;y"}});
  EXPECT_EQ(match(kText, "x&y", nullptr).matched, 1);
}

TEST_F(MatchTest, ModeOfTheGetMethod) {
  // Skipping blanks is the default mode, so XML_MATCH_KEEP_BLANKS removes a bit while
  // XML_MATCH_VERBATIM adds one. With both set, only XML_GET_VERBATIM remains.
  struct Case {
    int flags, mode;
  } cases[] = {{0, XML_GET_SKIP_BLANK},
               {XML_MATCH_KEEP_BLANKS, 0},
               {XML_MATCH_VERBATIM, XML_GET_SKIP_BLANK | XML_GET_VERBATIM},
               {XML_MATCH_KEEP_BLANKS | XML_MATCH_VERBATIM, XML_GET_VERBATIM}};
  for (const Case& c : cases) {
    script({{kStart, "x"}});
    // Emptied for each case, so that entry 0 is the mode of the single read made below.
    g_script.modes.clear();
    int flags = c.flags;
    match(0, nullptr, &flags);
    ASSERT_EQ(g_script.modes.size(), 1u);
    EXPECT_EQ(g_script.modes[0], c.mode) << "flags " << c.flags;
  }
}

int g_other_peer_reads;
// Never runs out of items. The name is a static array because the caller uses the pointer after
// the return. The attributes are left unset, and the test that uses this method passes null for
// them.
char* other_get(void*, int* type, char**, int) {
  static char name[] = "other";
  ++g_other_peer_reads;
  *type = kStart;
  return name;
}
xml_get_method_t lookup(void* peer) { return peer == kOut ? other_get : script_get; }
xml_get_method_t lookup_none(void*) { return nullptr; }

TEST_F(MatchTest, PerPeerGetMethod) {
  // From here on the method is looked up by peer: reads from kOut go to other_get, which leaves
  // the script alone.
  xml_set_rtti_get_method(lookup);
  g_other_peer_reads = 0;
  Read r{};
  EXPECT_EQ(xml_input_match(kOut, kStart, &r.type, &r.name, nullptr, nullptr), 1);
  EXPECT_STREQ(r.name, "other");
  EXPECT_EQ(g_other_peer_reads, 1);
  // The null peer always uses the installed method.
  script({{kStart, "mine"}});
  // Reset because the name is also an input: left at "other", it would be the name wanted and
  // "mine" would not match.
  r.name = nullptr;
  xml_input_match(nullptr, kStart, &r.type, &r.name, nullptr, nullptr);
  EXPECT_STREQ(r.name, "mine");
  // Setting a method returns the one it replaces. Getting script_get back shows that the lookup
  // had not displaced the installed method.
  EXPECT_EQ(xml_set_get_method(nullptr), script_get);
}

TEST_F(MatchTest, MissingGetMethodIsFatal) {
  xml_set_get_method(nullptr);
  EXPECT_DEATH(xml_input_match(kIn, 0, nullptr, nullptr, nullptr, nullptr), kInsist);
  // A lookup that answers null is fatal even with script_get installed, so there is no falling
  // back from one to the other. The death itself happens in a child process, which lets the test
  // carry on after the first one.
  xml_set_rtti_get_method(lookup_none);
  xml_set_get_method(script_get);
  EXPECT_DEATH(xml_input_match(kIn, 0, nullptr, nullptr, nullptr, nullptr), kInsist);
}

// ---- RPC answers -------------------------------------------------------------

using RpcTest = InputTest;

// Owns the strings that xml_input_rpc() hands out and releases them with free(), which ignores the
// nulls of a failed answer. A copy would free the same pointers twice, so pass it by reference.
struct Answer {
  int rc;
  int status;
  char* name = nullptr;
  char* attrs = nullptr;
  char* value = nullptr;
  ~Answer() {
    free(name);
    free(attrs);
    free(value);
  }
};

void read_answer(Answer& a, int flags = 0) {
  // Not a value the table expects, so a call that forgets to set the status is noticed. The three
  // nulls at the end of the call leave out the request, and only the answer is read.
  a.status = -1;
  a.rc = xml_input_rpc(kIn, kOut, flags, &a.status, &a.name, &a.attrs, &a.value, nullptr, nullptr,
                       nullptr);
}

TEST_F(RpcTest, RequestIsWrittenToTheInputPeer) {
  script({{kStart, "rpc-reply"}, {kEnd, "rpc-reply"}});
  Answer a;
  // The arguments after the value are the request's name, an element inside it and a printf-style
  // format. The text is escaped after formatting: 7 and x give id 7 <x>, which is written as id 7
  // &lt;x&gt;.
  a.rc = xml_input_rpc(kIn, kOut, 0, &a.status, &a.name, &a.attrs, &a.value, "get-thing", "what",
                       "id %d <%s>", 7, "x");
  // The request goes to the peer the answer is read from; the second peer only receives forwarded
  // errors.
  EXPECT_EQ(written_to(kIn),
            "<rpc>\n<get-thing>\n<what>\nid 7 &lt;x&gt;\n</what>\n</get-thing>\n</rpc>\n");
  EXPECT_EQ(take(), "");
  EXPECT_EQ(a.rc, 0);
}

TEST_F(RpcTest, AnswerShapes) {
  struct Case {
    const char* what;
    std::vector<ScriptItem> items;
    // The return value is 0 for a good answer and 1 for a failed one, including a whole element
    // with a break inside. It is 2 when the reply is empty apart from a break. The status
    // separates a break from the other failures.
    int rc, status;
    const char* name;
    const char* attrs;
    // An empty element has the value "", while an empty reply has null for name, attributes and
    // value. An element with a start and an end tag but no text between them counts as failed.
    const char* value;
  } cases[] = {
      {"element with attribute and text",
       {{kStart, "rpc-reply"},
        {kStart, "x", "a=\"1\""},
        {kText, "v &amp; w"},
        {kEnd, "x"},
        {kEnd, "rpc-reply"}},
       0,
       XML_RPC_OK,
       "x",
       "a=\"1\"",
       "v & w"},
      {"comments and breaks skipped, break fails the answer",
       {{kStart, "rpc-reply"},
        {kComment, "c"},
        {kStart, "x"},
        {kBreak, "break"},
        {kText, "v"},
        {kEnd, "x"},
        {kEnd, "rpc-reply"}},
       1,
       XML_RPC_BREAK,
       nullptr,
       nullptr,
       nullptr},
      {"empty answer",
       {{kStart, "rpc-reply"}, {kEnd, "rpc-reply"}},
       0,
       XML_RPC_OK,
       nullptr,
       nullptr,
       nullptr},
      {"empty answer after a break",
       {{kStart, "rpc-reply"}, {kBreak, "break"}, {kEnd, "rpc-reply"}},
       2,
       XML_RPC_BREAK,
       nullptr,
       nullptr,
       nullptr},
      {"empty element",
       {{kStart, "rpc-reply"}, {kEmpty, "ok", "b=\"2\""}, {kEnd, "rpc-reply"}},
       0,
       XML_RPC_OK,
       "ok",
       "b=\"2\"",
       ""},
      {"element without text",
       {{kStart, "rpc-reply"}, {kStart, "x"}, {kEnd, "x"}, {kEnd, "rpc-reply"}},
       1,
       XML_RPC_FAILED,
       nullptr,
       nullptr,
       nullptr},
      {"element ended by another name",
       {{kStart, "rpc-reply"}, {kStart, "x"}, {kText, "v"}, {kEnd, "y"}},
       1,
       XML_RPC_FAILED,
       nullptr,
       nullptr,
       nullptr},
      {"two elements",
       {{kStart, "rpc-reply"}, {kEmpty, "a"}, {kEmpty, "b"}, {kEnd, "rpc-reply"}},
       1,
       XML_RPC_FAILED,
       nullptr,
       nullptr,
       nullptr},
      {"not a reply", {{kStart, "rpc-error"}}, 1, XML_RPC_FAILED, nullptr, nullptr, nullptr},
      {"text instead of an element",
       {{kStart, "rpc-reply"}, {kText, "v"}},
       1,
       XML_RPC_FAILED,
       nullptr,
       nullptr,
       nullptr},
      {"input ends",
       {{kStart, "rpc-reply"}, {kStart, "x"}},
       1,
       XML_RPC_FAILED,
       nullptr,
       nullptr,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    script(c.items);
    Answer a;
    read_answer(a);
    EXPECT_EQ(a.rc, c.rc);
    EXPECT_EQ(a.status, c.status);
    // EXPECT_STREQ takes two nulls as equal but null and "" as different, which keeps the empty
    // element and the empty reply apart.
    EXPECT_STREQ(a.name, c.name);
    EXPECT_STREQ(a.attrs, c.attrs);
    EXPECT_STREQ(a.value, c.value);
    EXPECT_EQ(take(), "");
  }
}

TEST_F(RpcTest, VerbatimFlagReachesOnlyTheValueRead) {
  script({{kStart, "rpc-reply"}, {kStart, "x"}, {kText, " v "}, {kEnd, "x"}, {kEnd, "rpc-reply"}});
  Answer a;
  read_answer(a, XML_MATCH_VERBATIM);
  EXPECT_EQ(a.rc, 0);
  // One mode for each read: the reply's start, the element's start, its text and the two end tags.
  // Index 2 is therefore the value, the only one checked here to carry the verbatim bit.
  ASSERT_EQ(g_script.modes.size(), 5u);
  EXPECT_EQ(g_script.modes[0], XML_GET_SKIP_BLANK);
  EXPECT_EQ(g_script.modes[1], XML_GET_SKIP_BLANK);
  EXPECT_EQ(g_script.modes[2], XML_GET_SKIP_BLANK | XML_GET_VERBATIM);
}

TEST_F(RpcTest, NullOutputsAreAllowed) {
  script({{kStart, "rpc-reply"}, {kStart, "x"}, {kText, "v"}, {kEnd, "x"}, {kEnd, "rpc-reply"}});
  // With no outputs the return value is all the caller learns about the answer.
  EXPECT_EQ(
      xml_input_rpc(kIn, kOut, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
      0);
}

// ---- Forwarding errors ------------------------------------------------------------

const std::string kErrorOpen =
    "<error xmlns=\"http://xml.norvo.net/xnm/1.1/xnm\" "
    "xmlns:xnm=\"http://xml.norvo.net/xnm/1.1/xnm\">\n";

TEST_F(RpcTest, ErrorAnswerIsForwardedAndFails) {
  script({{kStart, "rpc-reply"},
          {kStart, "error"},
          {kStart, "source-daemon"},
          {kText, "thingd"},
          {kEnd, "source-daemon"},
          {kStart, "message", "severity=\"high\""},
          {kText, "no &lt;thing&gt;"},
          {kEnd, "message"},
          {kEmpty, "marker"},
          {kEnd, "error"},
          {kStart, "after"},
          {kEnd, "after"},
          {kEnd, "rpc-reply"},
          {kStart, "next"}});
  Answer a;
  read_answer(a);
  EXPECT_EQ(a.rc, 1);
  EXPECT_EQ(a.status, XML_RPC_FAILED);
  EXPECT_EQ(a.name, nullptr);
  // Each text is followed by a line end, tags are not, and the entities arrive escaped as they
  // came. The element named after stands behind the error's end tag, so it is read but not copied.
  EXPECT_EQ(written_to(kOut), kErrorOpen +
                                  "<source-daemon>thingd\n</source-daemon>"
                                  "<message severity=\"high\">no &lt;thing&gt;\n</message>"
                                  "<marker/></error>\n");
  EXPECT_EQ(take(), "");
  // The reply was read to its end, and no further.
  EXPECT_EQ(g_script.next, g_script.items.size() - 1);
}

TEST_F(RpcTest, ForwardingEnds) {
  struct Case {
    const char* what;
    int flags;
    // These start behind the error's own start tag, which the caller of xml_forward_error() has
    // already read.
    std::vector<ScriptItem> items;
    // 0 if copying stopped at the error's end tag, 1 if it reached the end of the reply or of the
    // input. With XML_MATCH_FORWARD_ALL it reads on to the reply's end and so returns 1 as well,
    // without copying what follows the error.
    int rc;
    // In the first case the error holds bare text and no element, and a message element is added
    // behind it.
    const char* copied;  // between the error element's tags
    // Shows where reading stopped. In the first case the reply's end tag is left for the caller;
    // with XML_MATCH_FORWARD_ALL it is consumed, and only the item behind it remains.
    size_t left;         // items not read
  } cases[] = {
      {"error ends",
       0,
       {{kText, "oops"}, {kEnd, "error"}, {kEnd, "rpc-reply"}},
       0,
       "oops\n<message>unknown error condition: communication error</message>\n",
       1},
      {"reply ends", 0, {{kStart, "m"}, {kEnd, "rpc-reply"}, {kStart, "z"}}, 1, "<m>", 1},
      {"input ends", 0, {{kStart, "m"}, {kText, "t"}}, 1, "<m>t\n", 0},
      {"read to the reply's end",
       XML_MATCH_FORWARD_ALL,
       {{kEmpty, "m"}, {kEnd, "error"}, {kStart, "z"}, {kEnd, "rpc-reply"}, {kStart, "next"}},
       1,
       "<m/>",
       1},
      {"comments not copied",
       XML_MATCH_SKIP_COMMENTS,
       {{kComment, "c"}, {kStart, "m"}, {kEnd, "m"}, {kEnd, "error"}},
       0,
       "<m></m>",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    script(c.items);
    EXPECT_EQ(xml_forward_error(kOut, kIn, c.flags), c.rc);
    // The closing tag is expected in every case, also where the input ended before one was read.
    EXPECT_EQ(written_to(kOut), kErrorOpen + c.copied + "</error>\n");
    EXPECT_EQ(g_script.items.size() - g_script.next, c.left);
  }
}

TEST_F(RpcTest, ForwardingStopsWhenNothingCanBeRead) {
  // An end-of-file method that never says so must not keep the loop going.
  xml_set_eof_method([](void*) { return 0; });
  // After this one item the reads return nothing, and that alone has to end the copying, with 1 as
  // for any input that ends early.
  script({{kStart, "m"}});
  EXPECT_EQ(xml_forward_error(kOut, kIn, 0), 1);
  EXPECT_EQ(written_to(kOut), kErrorOpen + "<m></error>\n");
}

// ---- Commit-log client name ----------------------------------------------------

TEST(CommitLogClient, FirstThatApplies) {
  // The rows go down the order of precedence, each switching off what decided the row before:
  // explicit name, synchronize, netconf, then cli for a client that is not an XML client. For an
  // XML client the program decides: snmpset gives snmp, another or a null program gives dorvex.
  struct Case {
    const char* explicit_name;
    int synchronize, netconf, xml_client;
    const char* program;
    const char* expect;
  } cases[] = {
      {"junk", 1, 1, 0, "snmpset", "junk"},     {nullptr, 1, 1, 0, "snmpset", "synchronize"},
      {nullptr, 0, 1, 0, "snmpset", "netconf"}, {nullptr, 0, 0, 0, "snmpset", "cli"},
      {nullptr, 0, 0, 1, "snmpset", "snmp"},    {nullptr, 0, 0, 1, "snmpget", "dorvex"},
      {nullptr, 0, 0, 1, nullptr, "dorvex"},
  };
  // There is no fixture here to reset the global, so it is saved and restored by hand. The check
  // in the loop is an EXPECT, which does not leave the test, so the restore is reached after a
  // mismatch too.
  dx_client_data_t saved = dx_client_data;
  for (const Case& c : cases) {
    dx_client_data.dcd_commit_log_client = c.explicit_name;
    dx_client_data.dcd_synchronize = static_cast<int16_t>(c.synchronize);
    dx_client_data.dcd_netconf = static_cast<int16_t>(c.netconf);
    dx_client_data.dcd_xml_client = static_cast<int16_t>(c.xml_client);
    dx_client_data.dcd_program = c.program;
    EXPECT_STREQ(dx_client_commit_log_client(), c.expect);
  }
  dx_client_data = saved;
}

}  // namespace
}  // namespace xmlinput_test
