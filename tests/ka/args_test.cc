// Argument-list discipline: every conversion consumes exactly its own
// arguments, in every style, whether or not it produces output.
#include <wchar.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ka_fixture.h"

namespace {

using katest::Capture;

// One long format is emitted in six styles under two flag sets, and its last argument is then
// looked for in its own field. A conversion that took too few or too many arguments would shift
// all that follow and spoil that last one. Encoder events are gathered by Record through the
// handle's private pointer, while the other styles are judged by their captured text. Two short
// tests cover a flag that stops the list from advancing and a replacement formatter.
struct Op {
  unsigned op;
  std::string name, value;
};

// The private pointer must already be the vector, since it is cast unchecked. Names and values are
// copied into strings, with null stored as empty.
int Record(ka_handle_t*, unsigned op, const char* name, const char* value, void* priv) {
  static_cast<std::vector<Op>*>(priv)->push_back({op, name ? name : "", value ? value : ""});
  return 0;
}

// Every conversion kind, in value, display-only, encoding-only, colour,
// anchor, title, label and gettext positions.
const char kAllKinds[] =
    "{:d/%d}{:i/%i}{:o/%o}{:u/%u}{:x/%x}{:X/%X}{:D/%D}{:O/%O}{:U/%U}"
    "{:ld/%ld}{:lld/%lld}{:hd/%hd}{:hhd/%hhd}{:jd/%jd}{:zd/%zd}{:td/%td}{:qd/%qd}"
    "{:e/%e}{:f/%f}{:g/%g}{:a/%a}{:E/%E}{:G/%G}{:c/%c}{:lc/%lc}{:C/%C}{:p/%p}"
    "{:s/%s}{:ls/%ls}{:S/%S}{:hs/%hs}{:m/%m}{:star/%*d}{:prec/%.*s}{:at/%@*@d}{:mx/%5.3.2s}"
    "{d:disp/%d}{e:enc/%s}{C:/%s}{[:/%d}{:in/%s}{]:}{T:/%s}{L:/%d}{N:/%s}{G:/%s}"
    "{a:/%s}{U:/%s}{P:/%s}{D:/%s}"
    "{:sentinel/%s}\n";

// The arguments follow kAllKinds in order, so a new conversion needs its value at the same place.
// Some take two: 4 and 18 are width and value of %*d, 2 and "precision" belong to %.*s, and the
// {a:} field takes "argname" and "argvalue". %m takes none.
int EmitAll(ka_handle_t* h) {
  int x = 0;
  return ka_emit_h(h, kAllKinds, 1, 2, 3, 4u, 5u, 6u, 7L, 8L, 9UL, 10L, 11LL, (short)12, (char)13,
                   (intmax_t)14, (size_t)15, (ptrdiff_t)16, 17LL, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 'c',
                   (wint_t)L'w', (wint_t)L'W', (void*)&x, "str", L"wstr", L"Wstr", "hstr", 4, 18, 2,
                   "precision", 3, 19, "maxwidth", 20, "enc-only", "red", 6, "in", "title", 21,
                   "note", "domain", "argname", "argvalue", "units", "pad", "deco", "SENTINEL");
}

TEST(ArgumentDiscipline, SentinelSurvivesEveryStyle) {
  for (ka_style_t style : {KA_STYLE_TEXT, KA_STYLE_XML, KA_STYLE_JSON, KA_STYLE_HTML,
                           KA_STYLE_SDPARAMS, KA_STYLE_ENCODER}) {
    for (ka_flags_t flags : {ka_flags_t{0}, KA_FLAG_PRETTY | KA_FLAG_XPATH | KA_FLAG_COLUMNS}) {
      std::vector<Op> ops;  // outlives the handle, whose destroy still flushes
      Capture c(style, flags | KA_FLAG_UTF8);
      if (style == KA_STYLE_ENCODER) {
        ka_set_private(c.h(), &ops);
        ka_set_encoder(c.h(), Record);
      }
      ka_open_container_h(c.h(), "top");
      EXPECT_GE(EmitAll(c.h()), 0) << "style " << style;
      ka_close_container_h(c.h(), "top");
      std::string out = c.Finish();
      if (style == KA_STYLE_ENCODER) {
        bool found = false;
        for (const Op& op : ops) {
          // If several events bear this name the last one decides, and it must be a string event.
          if (op.name == "sentinel") found = op.value == "SENTINEL" && op.op == KA_OP_STRING;
        }
        EXPECT_TRUE(found);
        continue;
      }
      EXPECT_NE(out.find("SENTINEL"), std::string::npos) << "style " << style << ": " << out;
      bool display = style == KA_STYLE_TEXT || style == KA_STYLE_HTML;
      // The e field must be missing from text and HTML and present in the other styles.
      EXPECT_EQ(out.find("enc-only") == std::string::npos, display) << out;
      if (style == KA_STYLE_TEXT) {
        // The first four fields print 1, 2, 3 and 4 with nothing between them; 3 is the same in
        // octal.
        EXPECT_NE(out.find("1234"), std::string::npos) << out;
        EXPECT_NE(out.find("str"
                           "wstr"
                           "Wstr"
                           "hstr"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("  18"), std::string::npos) << out;
        EXPECT_NE(out.find("pr"), std::string::npos) << out;
        EXPECT_NE(out.find("ma"), std::string::npos) << out;
        // The domain and the argument's name take their arguments but print nothing in text, so
        // "note" is followed directly by "argvalue".
        EXPECT_NE(out.find("title21noteargvalue"), std::string::npos) << out;
      }
      if (style == KA_STYLE_JSON) {
        katest::ExpectJson(out);
        auto doc = nlohmann::json::parse(out, nullptr, false);
        EXPECT_EQ(doc["top"]["sentinel"], "SENTINEL");
        EXPECT_EQ(doc["top"]["lld"], 11);
        // The first argument of the {a:} field becomes the key and the second its value.
        EXPECT_EQ(doc["top"]["argname"], "argvalue");
        EXPECT_EQ(doc["top"]["enc"], "enc-only");
        EXPECT_FALSE(doc["top"].contains("disp"));
      }
      if (style == KA_STYLE_XML) katest::ExpectXml(out);
    }
  }
}

// Both fields print the first argument and "other" is never shown, because a field does not move
// the list on for the next one.
TEST(ArgumentDiscipline, NoVaArgConsumesNothing) {
  Capture c(KA_STYLE_TEXT, KA_FLAG_NO_VA_ARG);
  ka_emit_h(c.h(), "{:a/%s}-{:b/%s}-{[:/%d}{]:}", "same", "other", 5);
  EXPECT_EQ(c.Take(), "same-same-");
}

// The callback gets one conversion at a time: "%d" becomes "<%d>" and 1 prints as "<1>". The third
// field still prints 3, so the list advances correctly past values the callback formatted.
TEST(ArgumentDiscipline, FormatterReplacesVsnprintf) {
  Capture c(KA_STYLE_TEXT, 0);
  ka_set_formatter(
      c.h(),
      [](ka_handle_t*, char* dst, size_t size, const char* fmt, va_list ap) {
        std::string f = std::string("<") + fmt + ">";
        return vsnprintf(dst, size, f.c_str(), ap);
      },
      nullptr);
  ka_emit_h(c.h(), "{:a/%d}{:b/%s}{:c/%d}", 1, "two", 3);
  EXPECT_EQ(c.Take(), "<1><two><3>");
}

}  // namespace
