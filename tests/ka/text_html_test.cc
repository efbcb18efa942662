// Golden outputs of the display styles: text and HTML.
#include <functional>
#include <string>
#include <vector>

#include "ka_fixture.h"

namespace {

using katest::Capture;

// One row of the table. Its line is where the row stands in the source, so a failure can be traced
// to it, and emit hides the differing argument lists behind one signature.
struct Golden {
  int line;
  ka_style_t style;
  ka_flags_t flags;
  const char* expected;
  std::function<int(ka_handle_t*)> emit;
};

// The variable arguments are the format and its values. They are written into the body of a lambda
// that captures nothing, so a row can use constants but no local variables.
#define ROW(style, flags, expected, ...)                                                       \
  Golden {                                                                                     \
    __LINE__, style, flags, expected, [](ka_handle_t* h) { return ka_emit_h(h, __VA_ARGS__); } \
  }

constexpr ka_style_t T = KA_STYLE_TEXT;
constexpr ka_style_t H = KA_STYLE_HTML;
constexpr ka_flags_t P = KA_FLAG_PRETTY;

// The rows are built on the first call and kept. Some rules they fix: 'w' puts its blank after a
// label but before units; "%.2s" of "héllo" keeps two characters, not two bytes; an anchor pads
// but never cuts, so "abcdef" in width 3 stays whole; a plural takes the first word for 1 and the
// second for 0 and 2. In HTML, the line's div stays open until a newline arrives, which is why
// many rows lack the last closing tag.
const std::vector<Golden>& Table() {
  static const std::vector<Golden> rows = {
      // Values, labels, modifiers.
      ROW(T, 0, "5\n", "{:count/%d}\n", 5),
      ROW(T, 0, "Name: alice", "{Lwc:Name}{:name}", "alice"),
      ROW(T, 0, "Name: alice", "{,label,white,colon:Name}{:name}", "alice"),
      ROW(T, 0, "x alice", "{Lw:x}{:name}", "alice"),
      ROW(T, 0, "(null)", "{:name}", (const char*)nullptr),
      ROW(T, 0, "x", "{C:}{:a/%s}", "x"),
      ROW(T, 0, "", "{eL:only encoded}{eN:/%s}", "arg"),
      ROW(T, 0, "{abc}", "{{abc}}"),
      ROW(T, 0, "a{b}c", "a{{b}}c"),
      ROW(T, 0, "plain text", "plain text"),
      ROW(T, 0, "100%", "{:v/%d%%}", 100),
      ROW(T, 0, "a/b", "{:v/a\\/b}"),
      ROW(T, 0, "7 items", "{:n/%d items}", 7),
      ROW(T, 0, "abc     |", "{:v/%-8s}|", "abc"),
      ROW(T, 0, "     abc|", "{:v/%8s}|", "abc"),
      ROW(T, 0, "00000abc|", "{:v/%08s}|", "abc"),
      ROW(T, 0, "ab|", "{:v/%.2s}|", "abcdef"),
      ROW(T, 0, "  abc|", "{:v/%5.6.3s}|", "abcdef"),
      ROW(T, 0, "  abc|", "{:v/%*s}|", 5, "abc"),
      ROW(T, 0, "abc  |", "{:v/%*s}|", -5, "abc"),
      ROW(T, 0, "  42|", "{:v/%4d}|", 42),
      ROW(T, 0, "0x2a", "{:v/%#x}", 42),
      ROW(T, 0, "1.50", "{:v/%.2f}", 1.5),
      ROW(T, 0, "123456789012", "{:v/%lld}", 123456789012LL),
      ROW(T, 0, "k", "{:v/%c}", 'k'),
      ROW(T, 0, "wide", "{:v/%ls}", L"wide"),
      ROW(T, 0, "wide", "{:v/%S}", L"wide"),
      ROW(T, 0, "héllo", "{:v/%s}", "héllo"),
      ROW(T, 0, "hé|", "{:v/%.2s}|", "héllo"),
      ROW(T, 0, "x", "{e:enc/%s}{d:disp/%s}", "y", "x"),
      ROW(T, 0, "note: 1", "{N:note}{Lc:}{Pw:}{:v/%d}", 1),
      ROW(T, 0, "disk full", "{E:disk full}"),
      ROW(T, 0, "careful", "{W:/%s}", "careful"),
      ROW(T, 0, "5 MB", "{:size/%d}{Uw:MB}", 5),
      ROW(T, 0, "Title     |", "{T:Title/%-10s}|"),
      ROW(T, 0, "Head", "{T:/%s}", "Head"),
      ROW(T, 0, ":", "{D:\\:}"),
      // Anchors.
      ROW(T, 0, "        42", "{[:10}{:n/%d}{]:}", 42),
      ROW(T, 0, "42        |", "{[:-10}{:n/%d}{]:}|", 42),
      ROW(T, 0, "  ab|", "{[:/%d}{:n/%s}{]:}|", 4, "ab"),
      ROW(T, 0, "abcdef|", "{[:3}{:n/%s}{]:}|", "abcdef"),
      // Plural.
      ROW(T, 0, "1 file", "{:count/%d} {Ngp:file,files}", 1),
      ROW(T, 0, "2 files", "{:count/%d} {Ngp:file,files}", 2),
      ROW(T, 0, "0 files", "{:count/%d} {Np:file,files}", 0),
      ROW(T, 0, "1 entry", "{:count/%d} {:w/%s/%s}", 1, "entry"),
      // Field numbers keep the format order.
      ROW(T, 0, "ab", "{2:x}{1:y}", "a", "b"),
      // Argument modifier: the name comes from the arguments.
      ROW(T, 0, "v", "{a:/%s}", "name", "v"),

      // HTML.
      ROW(H, 0, "<div class=\"line\"><div class=\"data\" data-tag=\"count\">5</div></div>",
          "{:count/%d}\n", 5),
      ROW(H, P, "<div class=\"line\">\n  <div class=\"data\" data-tag=\"count\">5</div>\n</div>\n",
          "{:count/%d}\n", 5),
      ROW(H, 0,
          "<div class=\"line\"><div class=\"label\">Name</div><div class=\"decoration\">:</div>"
          "<div class=\"padding\"> </div><div class=\"data\" data-tag=\"name\">a&lt;b&amp;</div>",
          "{Lwc:Name}{:name}", "a<b&"),
      ROW(H, 0, "<div class=\"line\"><div class=\"text\">x &lt; y</div>", "x < y"),
      ROW(H, 0, "<div class=\"line\"></div>", "\n"),
      ROW(H, 0, "<div class=\"line\"><div class=\"title\">Head</div>", "{T:Head}"),
      ROW(H, 0, "<div class=\"line\"><div class=\"title\">a&lt;</div>", "{T:/%s}", "a<"),
      ROW(H, KA_FLAG_KEYS,
          "<div class=\"line\"><div class=\"data\" data-tag=\"name\" data-key=\"key\">k</div>",
          "{k:name}", "k"),
      ROW(H, KA_FLAG_UNITS,
          "<div class=\"line\"><div class=\"data\" data-tag=\"size\" data-units=\"MB\">5</div>",
          "{:size/%d}{U:MB}", 5),
      ROW(H, 0,
          "<div class=\"line\"><div class=\"data\" data-tag=\"size\">5</div>"
          "<div class=\"units\">MB</div>",
          "{:size/%d}{U:MB}", 5),
      ROW(H, 0, "<div class=\"line\"><div class=\"error\">bad</div>", "{E:bad}"),
      ROW(H, 0, "<div class=\"line\"><div class=\"note\">3 left</div>", "{N:/%d left}", 3),
      ROW(H, 0,
          "<div class=\"line\"><div class=\"padding\">      </div><div class=\"data\" "
          "data-tag=\"n\">42</div>",
          "{[:8}{:n/%d}{]:}", 42),
      ROW(H, 0, "", "{e:enc/%s}", "hidden"),
      // Text from the arguments is shown as it stands, never as a format.
      ROW(H, 0, "<div class=\"line\"><div class=\"label\">100%s</div>", "{La:}", "100%s"),
  };
  return rows;
}

TEST(TextHtmlGolden, Table) {
  for (const Golden& g : Table()) {
    // A fresh handle for each row keeps a line left open by one row out of the next. Only the
    // bytes are compared; the result of the call is ignored.
    Capture c(g.style, g.flags);
    g.emit(c.h());
    EXPECT_EQ(c.Take(), g.expected) << "row at line " << g.line;
  }
}

TEST(TextHtml, XpathCarriesFramesAndKeys) {
  Capture c(KA_STYLE_HTML, KA_FLAG_XPATH);
  ka_set_leading_xpath(c.h(), "/top");
  ka_open_container_h(c.h(), "ifs");
  ka_open_list_h(c.h(), "if");
  ka_open_instance_h(c.h(), "if");
  // A key's own path carries no predicate, as it is not yet known when the key is written; the
  // fields after it get [name='eth0']. The list and its instance share a name and give a single
  // "if" step.
  ka_emit_h(c.h(), "{k:name}{:mtu/%d}", "eth0", 1500);
  EXPECT_EQ(c.Take(),
            "<div class=\"line\"><div class=\"data\" data-tag=\"name\" "
            "data-xpath=\"/top/ifs/if/name\">eth0</div>"
            "<div class=\"data\" data-tag=\"mtu\" "
            "data-xpath=\"/top/ifs/if[name='eth0']/mtu\">1500</div>");
}

// A key predicate is escaped once, when it is built.
TEST(TextHtml, KeyPredicatesAreEscapedOnce) {
  Capture c(KA_STYLE_HTML, KA_FLAG_XPATH);
  ka_open_container_h(c.h(), "top");
  ka_emit_h(c.h(), "{k:name/%s}{:v/%d}", "a\"b<c&d", 5);
  std::string out = c.Take();
  // A second escape would turn &quot; into &amp;quot; and the search would fail.
  EXPECT_NE(out.find("data-xpath=\"/top[name='a&quot;b&lt;c&amp;d']/v\""), std::string::npos)
      << out;
}

TEST(TextHtml, CheckpointWrapsTheSecondPass) {
  // The counters are static so that the lambda can reach them without a capture, which it could
  // not have when passed as a plain function. They are therefore reset by hand, in case the test
  // is repeated in one process.
  static int saves, restores;
  saves = restores = 0;
  Capture c(KA_STYLE_HTML, KA_FLAG_XPATH | KA_FLAG_PRETTY);
  ka_set_formatter(c.h(), nullptr,
                   [](ka_handle_t*, va_list, int restore) { (restore ? restores : saves)++; });
  ka_open_container_h(c.h(), "a");
  // The one call must save its arguments once and restore them once, as the counts below check.
  // Pretty output also spaces the predicate: [id = '7'].
  ka_emit_h(c.h(), "{k:id/%d}{:v/%s}", 7, "x");
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(restores, 1);
  std::string out = c.Take();
  EXPECT_NE(out.find("data-xpath=\"/a/id\""), std::string::npos) << out;
  EXPECT_NE(out.find("data-xpath=\"/a[id = '7']/v\""), std::string::npos) << out;
}

TEST(TextHtml, InfoTableGivesTypeAndHelp) {
  static const ka_info_entry_t info[] = {
      {"count", "number", "How many"}, {"name", "string", nullptr}, {nullptr, nullptr, nullptr}};
  Capture c(KA_STYLE_HTML, KA_FLAG_INFO);
  // The count of -1 goes with a table that ends in an all-null entry. A null help text gives no
  // data-help, and a name that is not in the table gets neither attribute.
  ka_set_info(c.h(), info, -1);
  ka_emit_h(c.h(), "{:name}{:count/%d}{:other}", "n", 2, "o");
  EXPECT_EQ(c.Take(),
            "<div class=\"line\"><div class=\"data\" data-tag=\"name\" data-type=\"string\">n</div>"
            "<div class=\"data\" data-tag=\"count\" data-type=\"number\" data-help=\"How many\">2"
            "</div><div class=\"data\" data-tag=\"other\">o</div>");
}

TEST(TextHtml, ColumnsCountDisplayWidth) {
  Capture c(KA_STYLE_TEXT, KA_FLAG_COLUMNS);
  // Each wide character counts as two columns: 4 for the first value, 1 for the bar and 2 for "12"
  // make 7. Without the flag the call returns 0.
  EXPECT_EQ(ka_emit_h(c.h(), "{:a/%s}|{:b/%d}", "日本", 12), 7);
  EXPECT_EQ(ka_emit_h(c.h(), "ab日"), 4);
  Capture off(KA_STYLE_TEXT, 0);
  EXPECT_EQ(ka_emit_h(off.h(), "{:a/%s}", "abc"), 0);
}

TEST(TextHtml, EmitFieldRendersOneField) {
  Capture c(KA_STYLE_HTML, KA_FLAG_KEYS);
  ka_emit_field_h(c.h(), "Vk", "name", "%s", nullptr, "eth0");
  EXPECT_EQ(
      c.Take(),
      "<div class=\"line\"><div class=\"data\" data-tag=\"name\" data-key=\"key\">eth0</div>");
  Capture t(KA_STYLE_TEXT, 0);
  ka_emit_field_h(t.h(), "Lwc", "Name", nullptr, nullptr);
  // With a null role string the field is an ordinary value. The label before it takes no argument,
  // as its content is given directly.
  ka_emit_field_h(t.h(), nullptr, "n", "%d", nullptr, 3);
  EXPECT_EQ(t.Take(), "Name: 3");
}

TEST(TextHtml, LargeOutputIsWrittenAtTheEndOfTheCall) {
  Capture c(KA_STYLE_TEXT, 0);
  std::string big(7000, 'x');
  ka_emit_h(c.h(), "{:v/%s}", big.c_str());
  EXPECT_TRUE(c.sink().out.empty());
  // The first 7000 bytes stay in the buffer; the second call brings it to 14000, and then
  // everything goes out in one piece, not just the excess.
  ka_emit_h(c.h(), "{:v/%s}", big.c_str());
  EXPECT_EQ(c.sink().out.size(), 14000u);
  // Not while an anchor still records.
  c.sink().out.clear();
  // The same 14000 bytes must now wait, because the anchor is never closed and its padding may
  // still have to go in front of the recorded text.
  ka_emit_h(c.h(), "{[:10}{:v/%s}{:w/%s}", big.c_str(), big.c_str());
  EXPECT_TRUE(c.sink().out.empty());
}

TEST(TextHtml, FlushFlagsWriteEarly) {
  Capture c(KA_STYLE_TEXT, KA_FLAG_FLUSH_LINE);
  ka_emit_h(c.h(), "a\nb");
  // Only the finished line is written; "b" stays buffered.
  EXPECT_EQ(c.sink().out, "a\n");
  Capture f(KA_STYLE_TEXT, KA_FLAG_FLUSH);
  ka_emit_h(f.h(), "a");
  EXPECT_EQ(f.sink().out, "a");
  // KA_FLAG_FLUSH needs no newline, and it also calls the sink's flush.
  EXPECT_EQ(f.sink().flushes, 1);
}

TEST(TextHtml, InvalidUtf8StopsTheValue) {
  Capture c(KA_STYLE_TEXT, 0);
  // The literal is split after \xff because the hex escape would otherwise swallow "cd" as more
  // digits. What precedes the bad byte is kept, and the literal bars still follow. In the second
  // value, \xc3 is a lead byte with no continuation.
  ka_emit_h(c.h(), "{:v/%.9s}|{:w/%.9s}|",
            "ab\xff"
            "cd",
            "x\xc3(y");
  EXPECT_EQ(c.Take(), "ab|x|");
  // An invalid lead byte in literal text drops that text.
  ka_emit_h(c.h(), "ok\x80no{:v/%d}", 1);
  EXPECT_EQ(c.Take(), "1");
}

TEST(TextHtml, ErrnoTextIsTheOneAtTheStartOfTheCall) {
  Capture c(KA_STYLE_TEXT, 0);
  // errno is set after the Capture is built, so that creating the handle cannot change it before
  // the call.
  errno = ENOENT;
  ka_emit_h(c.h(), "{:v/%m}");
  EXPECT_EQ(c.Take(), strerror(ENOENT));
}

TEST(TextHtml, GettextDomainLastsOneCall) {
  Capture c(KA_STYLE_TEXT, 0);
  EXPECT_EQ(ka_emit_h(c.h(), "{G:mydomain}{g:v/%s}", "x"), 0);
  // The domain here comes from the arguments, so "dom" is used up by the first field and "y" is
  // left for the value. Neither domain shows in the output.
  EXPECT_EQ(ka_emit_h(c.h(), "{G:/%s}{:v/%s}", "dom", "y"), 0);
  EXPECT_EQ(c.Take(), "xy");
}

}  // namespace

namespace {

TEST(TextHtml, LongTitlesAndContentAreKeptWhole) {
  std::string word(600, 't');
  // The title is 600 bytes in a width of 700, so 100 blanks follow it. The label ends in an
  // escaped colon, which must survive as a plain one.
  std::string fmt = "{T:" + word + "/%-700s}|{L:" + word + "\\:}|";
  Capture c(KA_STYLE_TEXT, 0);
  ka_emit_h(c.h(), fmt.c_str());
  EXPECT_EQ(c.Take(), word + std::string(100, ' ') + "|" + word + ":|");
}

}  // namespace

namespace {

// A title with content applies its format to that one text: a format that
// is not a single string conversion (more conversions, %n, a width from an
// argument, an empty format) must not reach snprintf, which would take
// arguments that were never passed.  The content is shown as it stands.
TEST(TextHtml, TitleFormatOtherThanOneStringConversionShowsTheContent) {
  struct Row {
    const char* format;
    const char* expected;
  };
  // "%%" is allowed beside the one conversion because it takes no argument; the other odd formats
  // fall back to the bare content.
  const Row rows[] = {
      {"{T:Name/%-6s}|", "Name  |"},  {"{T:Name/%%%s}|", "%Name|"},
      {"{T:Name/%s%s}|", "Name|"},    {"{T:Name/%n%s}|", "Name|"},
      {"{T:Name/%*s}|", "Name|"},     {"{T:Name/%d %s}|", "Name|"},
      {"{T:Name/%ls}|", "Name|"},     {"{T:Name/}|", "Name|"},
  };
  for (const Row& r : rows) {
    Capture c(KA_STYLE_TEXT, 0);
    // No arguments follow the format, so any conversion that fetched one would read something that
    // is not there.
    ka_emit_h(c.h(), r.format);
    EXPECT_EQ(c.Take(), r.expected) << r.format;
  }
}

}  // namespace

namespace {

// A title's one string conversion is applied to its content as printf
// would, then shown escaped (HTML) or as it stands (text).
TEST(TextHtml, TitleFormatIsAppliedToTheContent) {
  struct Row {
    ka_style_t style;
    const char* format;
    const char* expected;
  };
  // Precision cuts before width pads: "%-5.3s" makes "Nam" and two blanks. In HTML the escape
  // comes last and covers the format's own text too: "a<b" is padded as three characters to five,
  // and only then becomes a&lt;b with two blanks.
  const Row rows[] = {
      {KA_STYLE_TEXT, "{T:Name/%8s}|", "    Name|"},
      {KA_STYLE_TEXT, "{T:Name/%.2s}|", "Na|"},
      {KA_STYLE_TEXT, "{T:Name/[%-5.3s}|", "[Nam  |"},
      {KA_STYLE_TEXT, "{T:a b/%%(%4.2s}|", "%(  a |"},
      {KA_STYLE_HTML, "{T:a<b/>%-5s}",
       "<div class=\"line\"><div class=\"title\">&gt;a&lt;b  </div>"},
      {KA_STYLE_HTML, "{T:Name/&%.1s}", "<div class=\"line\"><div class=\"title\">&amp;N</div>"},
  };
  for (const Row& r : rows) {
    Capture c(r.style, 0);
    EXPECT_EQ(ka_emit_h(c.h(), r.format), 0) << r.format;
    EXPECT_EQ(c.Take(), r.expected) << r.format;
  }
}

}  // namespace
