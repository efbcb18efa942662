// Golden outputs of the encoding styles: XML, JSON, sdparams and encoder.
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ka_fixture.h"

namespace {

using katest::Capture;

// One row of the golden table: run drives a fresh handle opened with style and flags, and the
// whole captured text must equal expected byte for byte, trailing newline included. The field line
// only names the row in a failure message.
struct Doc {
  int line;
  ka_style_t style;
  ka_flags_t flags;
  const char* expected;  // output after ka_finish
  std::function<void(ka_handle_t*)> run;
};

// A macro and not a function, because __LINE__ has to expand where the row stands. The body may
// hold several statements split by semicolons, but a comma outside parentheses would be taken as a
// further macro argument; the commas in the rows all sit inside calls. The lambda captures
// nothing, so a body sees only h and globals.
#define DOC(style, flags, expected, body)                          \
  Doc {                                                            \
    __LINE__, style, flags, expected, [](ka_handle_t* h) { body; } \
  }

constexpr ka_style_t X = KA_STYLE_XML;
constexpr ka_style_t J = KA_STYLE_JSON;
constexpr ka_style_t S = KA_STYLE_SDPARAMS;
constexpr ka_flags_t P = KA_FLAG_PRETTY;

// Shared by the XML, JSON and sdparams rows and by the encoder test, so a change here means new
// expected text in each of them. It opens instances without opening a list: the emitter adds the
// list level itself, seen as "interface": [ in JSON and as KA_OP_OPEN_LIST in the encoder test.
void Interfaces(ka_handle_t* h) {
  ka_open_container_h(h, "interfaces");
  const char* names[] = {"eth0", "eth1"};
  for (int i = 0; i < 2; ++i) {
    ka_open_instance_h(h, "interface");
    // Two of the three fields take an argument; up has no format and takes none, yet becomes true
    // in JSON, an empty element in XML and up="" in sdparams. The second pass gives eth1 and 1500
    // + 1 = 1501. The closing newline is plain text and does not show in the compact JSON.
    ka_emit_h(h, "{k:name/%s}{:mtu/%d}{:up/}\n", names[i], 1500 + i);
    ka_close_instance_h(h, "interface");
  }
  // Closing the container also ends the implied list: the encoder test sees KA_OP_CLOSE_LIST just
  // before KA_OP_CLOSE_CONTAINER.
  ka_close_container_h(h, "interfaces");
}

// Neighbouring rows often differ in one flag or one letter, which shows what it changes. With the
// value 3, {:count/%d} gives a bare 3, %x gives "3" in quotes, q adds the quotes to %d, and n
// takes them off %s. A second format is the one used for encoding: {:v/%4s} drops the padding and
// gives x, {:v/%4s/%4s} keeps it, and t trims it again.
const std::vector<Doc>& Docs() {
  // Some bodies leave a container open on purpose, since finishing the handle must close it. The
  // version row opens top, emits a and stops, and still expects </top> at the end.
  static const std::vector<Doc> docs = {
    DOC(X, 0, "<name>eth0</name>", ka_emit_h(h, "{:name/%s}", "eth0")),
    DOC(X, P, "<name>eth0</name>\n", ka_emit_h(h, "{:name/%s}", "eth0")),
    DOC(X, 0, "<v>a&lt;b&gt;&amp;\"</v>", ka_emit_h(h, "{:v/%s}", "a<b>&\"")),
    DOC(X, KA_FLAG_KEYS, "<name key=\"key\">k</name>", ka_emit_h(h, "{k:name}", "k")),
    DOC(X, 0, "<name>k</name>", ka_emit_h(h, "{k:name}", "k")),
    DOC(X, 0, "<a style=\"x&quot;&lt;\">1</a><b>2</b>", ka_attr_h(h, "style", "%s", "x\"<");
        ka_emit_h(h, "{:a/%d}{:b/%d}", 1, 2)),
    DOC(X, 0, "<top version=\"1.2\"><a>1</a></top>", ka_set_version_h(h, "1.2");
        ka_open_container_h(h, "top"); ka_emit_h(h, "{:a/%d}", 1)),
    DOC(X, KA_FLAG_UNITS, "<size units=\"MB\">5</size>", ka_emit_h(h, "{:size/%d}{U:MB}", 5)),
    DOC(X, 0, "<size>5</size>", ka_emit_h(h, "{:size/%d}{U:MB}", 5)),
    DOC(X, 0, "<in-octets>5</in-octets>", ka_emit_h(h, "{:in-octets/%d}", 5)),
    DOC(X, 0, "<missing-field-name>5</missing-field-name>", ka_emit_h(h, "{:/%d}", 5)),
    DOC(X, 0, "<v>x</v>", ka_emit_h(h, "{:v/%4s}", "x")),
    DOC(X, 0, "<v>   x</v>", ka_emit_h(h, "{:v/%4s/%4s}", "x")),
    DOC(X, 0, "<v>x</v>", ka_emit_h(h, "{t:v/%4s/%4s}", "x")),
    DOC(J, 0, "{\"v\":\"x\"}\n", ka_emit_h(h, "{t:v/%-4s/%-4s}", "x")),
    DOC(X, 0, "<v>x</v>",
        ka_emit_h(h, "{L:Label}{T:Title}{D:-}{P:  }{N:note}{C:bold}x{:v/%s}", "x")),
    DOC(X, 0, "<n>42</n>", ka_emit_h(h, "{:n/%6d/%d}", 42)),
    DOC(X, 0, "<__error><message>disk full</message></__error>", ka_emit_h(h, "{E:disk full}")),
    DOC(X, P,
        // The invisible list still counts as a level of indentation.
        "<interfaces>\n    <interface>\n      <name>eth0</name>\n      <mtu>1500</mtu>\n"
        "      <up></up>\n    </interface>\n    <interface>\n      <name>eth1</name>\n"
        "      <mtu>1501</mtu>\n      <up></up>\n    </interface>\n</interfaces>\n",
        Interfaces(h)),
    DOC(X, 0, "<item>1</item><item>2</item><n>3</n>",
        ka_emit_h(h, "{l:item/%d}{l:item/%d}{:n/%d}", 1, 2, 3)),

    DOC(J, 0, "{\"top\": {\"a\":1}\n}\n", ka_open_container_h(h, "top"); ka_emit_h(h, "{:a/%d}", 1);
        ka_close_container_h(h, "top")),
    DOC(J, P, "{\n  \"top\": {\n    \"a\": 1\n  }\n}\n", ka_open_container_h(h, "top");
        ka_emit_h(h, "{:a/%d}", 1); ka_close_container_h(h, "top")),
    DOC(J, 0, "{\"count\":3}\n", ka_emit_h(h, "{:count/%d}", 3)),
    // A NUL from "%c" ends the value instead of cutting the document.
    DOC(J, 0, "{\"c\":\"\",\"d\":1}\n", ka_emit_h(h, "{:c/%c}{:d/%d}", 0, 1)),
    // Every control character is escaped, so the document stays JSON.
    DOC(J, 0, "{\"v\":\"a\\tb\\u0001c\\bd\\fe\\u001f\"}\n",
        ka_emit_h(h, "{:v/%s}", "a\tb\001c\bd\fe\037")),
    DOC(J, 0, "{\"count\":\"3\"}\n", ka_emit_h(h, "{:count/%x}", 3)),
    DOC(J, 0, "{\"count\":\"3\"}\n", ka_emit_h(h, "{q:count/%d}", 3)),
    DOC(J, 0, "{\"count\":3}\n", ka_emit_h(h, "{n:count/%s}", "3")),
    DOC(J, 0, "{\"flag\":true}\n", ka_emit_h(h, "{:flag/}")),
    DOC(J, 0, "{\"v\":null,\"w\":\"(null)\"}\n",
        ka_emit_h(h, "{n:v/%s}{:w/%s}", (char*)nullptr, (char*)nullptr)),
    DOC(J, 0, "{\"s\":\"a\\\"b\\\\c\\nd\\r\"}\n", ka_emit_h(h, "{:s/%s}", "a\"b\\c\nd\r")),
    DOC(J, KA_FLAG_UNDERSCORES, "{\"in_octets\":5}\n", ka_emit_h(h, "{:in-octets/%d}", 5)),
    DOC(J, 0, "{\"in-octets\":5}\n", ka_emit_h(h, "{:in-octets/%d}", 5)),
    DOC(J, 0, "{\"item\": [1,2,3],\"n\":4}\n",
        ka_emit_h(h, "{l:item/%d}{l:item/%d}{l:item/%d}{:n/%d}", 1, 2, 3, 4)),
    DOC(J, P, "{\n  \"item\": [\n    1,\n    2\n  ],\n  \"n\": 4}\n",
        ka_emit_h(h, "{l:item/%d}{l:item/%d}{:n/%d}", 1, 2, 4)),
    DOC(J, 0, "{\"__version\": \"3.1\", \"top\": {}\n}\n", ka_set_version_h(h, "3.1");
        ka_open_container_h(h, "top"); ka_close_container_h(h, "top")),
    DOC(J, 0, "{\"__error\": {\"message\":\"disk full\"}\n}\n", ka_emit_h(h, "{E:disk full}")),
    DOC(J, 0, "{\"v\":1}\n", ka_emit_h(h, "{dE:shown only}{dW:/%s}{:v/%d}", "arg", 1)),
    DOC(J, 0, "{\"__version\": \"a\\\\b\", \"x\":1}\n",
        ka_set_version_h(h, "a\\b"); ka_emit_h(h, "{:x/%d}", 1)),
    DOC(J, 0, "{\"__warning\": {\"message\":\"low 5\"}\n}\n", ka_emit_h(h, "{W:/low %d}", 5)),
    DOC(J, 0,
        "{\"interfaces\": {\"interface\": [{\"name\":\"eth0\",\"mtu\":1500,\"up\":true}, "
        "{\"name\":\"eth1\",\"mtu\":1501,\"up\":true}]}\n}\n",
        Interfaces(h)),
    DOC(J, P,
        "{\n  \"interfaces\": {\n    \"interface\": [\n      {\n        \"name\": \"eth0\",\n"
        "        \"mtu\": 1500,\n        \"up\": true\n      },\n      {\n"
        "        \"name\": \"eth1\",\n        \"mtu\": 1501,\n        \"up\": true\n"
        "      }\n    ]\n  }\n}\n",
        Interfaces(h)),
    DOC(J, KA_FLAG_NO_TOP, "\"a\": {\"b\":1}\n", ka_open_container_h(h, "a");
        ka_emit_h(h, "{:b/%d}", 1)),
    DOC(J, KA_FLAG_NOT_FIRST | KA_FLAG_NO_TOP, ", \"a\": {}\n", ka_open_container_h(h, "a")),
    DOC(J, KA_FLAG_NOT_FIRST | KA_FLAG_NO_TOP, ",\"b\":1", ka_emit_h(h, "{:b/%d}", 1)),
    DOC(J, 0, "{\"a\": {}\n, \"b\": {}\n}\n", ka_open_container_h(h, "a");
        ka_close_container_h(h, "a"); ka_open_container_h(h, "b")),
    DOC(J, 0, "{\"v\":\"x\"}\n", ka_emit_h(h, "{d:w/%s}{:v/%s}", "hidden", "x")),

    DOC(S, 0, "name=\"eth0\" mtu=\"1500\" up=\"\" name=\"eth1\" mtu=\"1501\" up=\"\" ",
        Interfaces(h)),
    DOC(S, 0, "v=\"a\\\"b\\]c\\\\\" ", ka_emit_h(h, "{:v/%s}", "a\"b]c\\")),
  };
  return docs;
}

// Each row gets a handle of its own, so levels left open or flags set by one cannot reach the
// next. The checks are EXPECT and not ASSERT, so a wrong row does not hide those after it.
TEST(EncodingGolden, Documents) {
  for (const Doc& d : Docs()) {
    Capture c(d.style, d.flags);
    d.run(c.h());
    // The text is taken only after finishing, because the last closing tags and braces are written
    // then.
    std::string out = c.Finish();
    EXPECT_EQ(out, d.expected) << "doc at line " << d.line;
    // With either of these flags the output is a fragment, such as ,"b":1 without the outer
    // braces, which a JSON parser would reject. Those rows rest on the text comparison alone.
    if (d.style == KA_STYLE_JSON && !(d.flags & (KA_FLAG_NO_TOP | KA_FLAG_NOT_FIRST))) {
      katest::ExpectJson(out);
    }
    // rfind with position 0 is a test for a leading "<". The extra <r> element is there because a
    // row may give several elements side by side, such as <a>1</a><b>2</b>, while an XML document
    // has exactly one root.
    if (d.style == KA_STYLE_XML && out.rfind("<", 0) == 0) {
      katest::ExpectXml("<r>" + out + "</r>");
    }
  }
}

// ---- encoder style -----------------------------------------------------------

struct Op {
  unsigned op;
  // Owned copies, because the list is compared after the handle is gone.
  std::string name, value;
  // EXPECT_EQ on two vectors of Op needs this.
  bool operator==(const Op& o) const { return op == o.op && name == o.name && value == o.value; }
};

// Lets a failed comparison print the operations in readable form; it must stay in the namespace of
// Op to be found by the test library.
std::ostream& operator<<(std::ostream& os, const Op& o) {
  return os << "{" << o.op << "," << o.name << "," << o.value << "}";
}

// priv is the vector given to ka_set_private. A null name or value is stored as an empty string,
// since a std::string cannot be built from null, so the expected list does not tell null from
// empty. Returning 0 lets the emitting call succeed.
int Record(ka_handle_t*, unsigned op, const char* name, const char* value, void* priv) {
  static_cast<std::vector<Op>*>(priv)->push_back({op, name ? name : "", value ? value : ""});
  return 0;
}

TEST(EncoderStyle, ReceivesTheOperationSequence) {
  // Declared outside the block so that it outlives the handle that writes to it. The comparison
  // follows the block, so operations sent while the handle is torn down are counted too.
  std::vector<Op> ops;
  {
    Capture c(KA_STYLE_TEXT, 0);
    // Set before the first call that reports an operation: Record casts this pointer and writes
    // through it without a check.
    ka_set_private(c.h(), &ops);
    ka_set_encoder(c.h(), Record);
    ka_set_version_h(c.h(), "7");
    ka_attr_h(c.h(), "kind", "%d", 4);
    Interfaces(c.h());
    // The two tag values form one leaf list, which closes when a field of another name, flag,
    // follows. 255 under %x arrives as ff.
    ka_emit_h(c.h(), "{l:tag/%s}{l:tag/%s}{:flag/}{:hex/%x}", "a", "b", 255);
    ka_finish_h(c.h());
    // With an encoder set, the operations go to the callback and nothing reaches the normal
    // output.
    EXPECT_EQ(c.sink().out, "");
  }
  // The order is part of the check. Values of %s arrive as KA_OP_STRING, those of %d as
  // KA_OP_CONTENT. The %x value is KA_OP_CONTENT as well, although the JSON style puts such a
  // value in quotes.
  std::vector<Op> want = {
      {KA_OP_VERSION, "", "7"},
      {KA_OP_ATTR, "kind", "4"},
      {KA_OP_OPEN_CONTAINER, "interfaces", ""},
      {KA_OP_OPEN_LIST, "interface", ""},
      {KA_OP_OPEN_INSTANCE, "interface", ""},
      {KA_OP_STRING, "name", "eth0"},
      {KA_OP_CONTENT, "mtu", "1500"},
      {KA_OP_CONTENT, "up", "true"},
      {KA_OP_CLOSE_INSTANCE, "interface", ""},
      {KA_OP_OPEN_INSTANCE, "interface", ""},
      {KA_OP_STRING, "name", "eth1"},
      {KA_OP_CONTENT, "mtu", "1501"},
      {KA_OP_CONTENT, "up", "true"},
      {KA_OP_CLOSE_INSTANCE, "interface", ""},
      {KA_OP_CLOSE_LIST, "interface", ""},
      {KA_OP_CLOSE_CONTAINER, "interfaces", ""},
      {KA_OP_OPEN_LEAF_LIST, "tag", ""},
      {KA_OP_STRING, "tag", "a"},
      {KA_OP_STRING, "tag", "b"},
      {KA_OP_CLOSE_LEAF_LIST, "tag", ""},
      {KA_OP_CONTENT, "flag", "true"},
      {KA_OP_CONTENT, "hex", "ff"},
      {KA_OP_FINISH, "", ""},
      {KA_OP_FLUSH, "", ""},
      {KA_OP_FLUSH, "", ""},
  };
  EXPECT_EQ(ops, want);
}

TEST(EncoderStyle, NegativeResultFailsTheCall) {
  Capture c(KA_STYLE_TEXT, 0);
  // Fails whatever the operation; both calls below must hand the -1 back to their caller.
  ka_set_encoder(c.h(), [](ka_handle_t*, unsigned, const char*, const char*, void*) { return -1; });
  EXPECT_EQ(ka_emit_h(c.h(), "{:a/%d}", 1), -1);
  EXPECT_EQ(ka_open_container_h(c.h(), "x"), -1);
}

}  // namespace

namespace {

// JSON strings may not hold raw control characters; values and names that
// carry them (from any argument) are escaped so the document still parses.
TEST(JsonEscaping, ControlCharactersInValuesAndNamesAreEscaped) {
  Capture c(J, 0);
  // The last field takes two arguments, its name and then its value v, so control characters come
  // in by a string, by %c and by a name.
  ka_emit_h(c.h(), "{:a/%s}{:b/%c}{a:/%s}", "x\x01\ty\x1f\n\"", '\x02', "n\x7f\x03", "v");
  std::string out = c.Finish();
  EXPECT_EQ(out,
            "{\"a\":\"x\\u0001\\ty\\u001f\\n\\\"\",\"b\":\"\\u0002\","
            "\"n\x7f\\u0003\":\"v\"}\n");
  katest::ExpectJson(out);
}

}  // namespace

namespace {

// The names of containers and lists: plain ones, ones to escape and
// dashes under KA_FLAG_UNDERSCORES, first and later in their level,
// compact and pretty.
TEST(JsonEscaping, LevelNamesAreWrittenAsMemberNames) {
  // name is used twice, first for a container and then for a list, so want holds it both as the
  // first member of the object and after a comma.
  struct Case {
    ka_flags_t flags;
    const char* name;
    const char* want;
  };
  // Without KA_FLAG_UNDERSCORES the dash stays, as the p-q row also shows; with it a-b becomes a_b
  // in both places.
  const Case cases[] = {
      {0, "plain", "{\"plain\": {\"v\":1}\n, \"plain\": [{\"w\":2}]}\n"},
      {0, "a\"b\\c\t", "{\"a\\\"b\\\\c\\t\": {\"v\":1}\n, \"a\\\"b\\\\c\\t\": [{\"w\":2}]}\n"},
      {0, "<&>]", "{\"<&>]\": {\"v\":1}\n, \"<&>]\": [{\"w\":2}]}\n"},
      {0, "a-b", "{\"a-b\": {\"v\":1}\n, \"a-b\": [{\"w\":2}]}\n"},
      {KA_FLAG_UNDERSCORES, "a-b", "{\"a_b\": {\"v\":1}\n, \"a_b\": [{\"w\":2}]}\n"},
      {KA_FLAG_PRETTY, "p-q",
       "{\n  \"p-q\": {\n    \"v\": 1\n  }\n,\n  \"p-q\": [\n    {\n      \"w\": 2\n    }\n  ]}\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Capture c(J, k.flags);
    ka_open_container_h(c.h(), k.name);
    ka_emit_h(c.h(), "{:v/%d}", 1);
    ka_close_container_h(c.h(), k.name);
    // Here the list is opened by an explicit call, unlike in Interfaces. The instance gets the
    // same name, but JSON writes only the name of the list.
    ka_open_list_h(c.h(), k.name);
    ka_open_instance_h(c.h(), k.name);
    ka_emit_h(c.h(), "{:w/%d}", 2);
    ka_close_instance_h(c.h(), k.name);
    ka_close_list_h(c.h(), k.name);
    std::string out = c.Finish();
    EXPECT_EQ(out, k.want);
    katest::ExpectJson(out);
  }
}

// A leaf-list value without a name opens its leaf list under the name that
// stands in for a missing one, like any other nameless value.
TEST(MissingName, LeafListValueWithoutANameUsesTheStandInName) {
  {
    Capture c(J, 0);
    EXPECT_EQ(ka_emit_h(c.h(), "{l:/%s}{l:/%s}", "a", "b"), 0);
    std::string out = c.Finish();
    katest::ExpectJson(out);
    // Comparing parsed values checks the name, the order and the single array, and leaves spacing
    // out of it.
    EXPECT_EQ(nlohmann::json::parse(out), nlohmann::json::parse(R"({"missing-field-name":["a","b"]})"));
  }
  {
    Capture c(X, 0);
    EXPECT_EQ(ka_emit_h(c.h(), "{l:/%s}", "a"), 0);
    EXPECT_EQ(c.Finish(), "<missing-field-name>a</missing-field-name>");
  }
}

// The warning names the nameless value's own format, not what follows it
// in the format string nor the bytes past a derived encoding format.
TEST(MissingName, TheWarningShowsTheFieldsFormatOnly) {
  // shown is the format the warning must print. From %5d the encoding format is derived without
  // the width, giving %d; an explicit second format such as %x is shown as given; a plain %d needs
  // no change.
  const struct {
    const char* fmt;
    const char* shown;
  } cases[] = {
      {"{:/%5d}{:next/%s}", "%d"},
      {"{:/%-5d/%x}{:next/%s}", "%x"},
      {"{:/%d}{:next/%s}", "%d"},
  };
  for (const auto& c : cases) {
    Capture x(X, KA_FLAG_WARN | KA_FLAG_WARN_XML);
    // All three formats take the same two arguments, 7 for the nameless field and n for next.
    ka_emit_h(x.h(), c.fmt, 7, "n");
    std::string out = x.Finish();
    // The closing tag right after the format is what makes this strict: left-over bytes or the
    // start of {:next/%s} in between would break the match.
    std::string want = std::string("missing field name: ") + c.shown + "</message>";
    EXPECT_NE(out.find(want), std::string::npos) << c.fmt << "\n" << out;
  }
}

}  // namespace
