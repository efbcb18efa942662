// Colour fields and humanized numbers.
#include <string>

#include "ka/humanize.h"
#include "ka_fixture.h"

namespace {

using katest::Capture;

// Tables of style, format, argument and expected bytes drive most of these tests, with a new
// capture for each row so that colours set in one row cannot reach the next. Number scaling is
// tested twice, by direct calls to humanize_number and through h fields, where the style decides
// whether the scaled or the raw value is shown.
struct Case {
  ka_style_t style;
  const char* format;
  const char* arg;
  const char* expected;
};

// In text a colour change writes only what changed, so bg-blue after fg-red gives just 44.
// Dropping an effect resets with 0 and then restores what remains, hence 0;4 when bold ends and
// underline stays. HTML puts the state in the classes of later fields, and XML writes nothing for
// it.
TEST(Color, Renderings) {
  const Case cases[] = {
      {KA_STYLE_TEXT, "{C:fg-red,bold}x{C:reset}y", nullptr, "\033[1;31mx\033[0my"},
      {KA_STYLE_TEXT, "{C:bold}a{C:no-bold}b", nullptr, "\033[1ma\033[0mb"},
      {KA_STYLE_TEXT, "{C:bold,underline}a{C:no-bold}b", nullptr, "\033[1;4ma\033[0;4mb"},
      {KA_STYLE_TEXT, "{C:fg-red}a{C:bg-blue}b{C:fg-default}c", nullptr,
       "\033[31ma\033[44mb\033[39mc"},
      {KA_STYLE_TEXT, "{C:/%s}a{C:}b", "fg-green", "\033[32ma\033[0mb"},
      {KA_STYLE_TEXT, "{C:normal}a", nullptr, "a"},
      {KA_STYLE_TEXT, "{C: bold , fg-cyan }a", nullptr, "\033[1;36ma"},
      {KA_STYLE_HTML, "{C:fg-red,bg-blue,underline}{:v/%s}", "x",
       "<div class=\"line\"><div class=\"data effect-underline color-fg-red color-bg-blue\" "
       "data-tag=\"v\">x</div>"},
      {KA_STYLE_HTML, "{C:inverse}{L:x}", nullptr,
       "<div class=\"line\"><div class=\"label effect-inverse color-fg-inverse "
       "color-bg-inverse\">x</div>"},
      {KA_STYLE_HTML, "{C:inverse,fg-red}{L:x}{C:reset}{L:y}", nullptr,
       "<div class=\"line\"><div class=\"label effect-inverse color-fg-inverse "
       "color-bg-red\">x</div><div class=\"label\">y</div>"},
      {KA_STYLE_XML, "{C:/%s}{:v/%s}", "bold", "<v>bold</v>"},
  };
  for (const Case& k : cases) {
    Capture c(k.style, KA_FLAG_COLOR);
    // The argument is passed twice because the XML row has two conversions; rows with one leave
    // the second unread, which variadic calls allow.
    if (k.arg)
      ka_emit_h(c.h(), k.format, k.arg, k.arg);
    else
      ka_emit_h(c.h(), k.format);
    EXPECT_EQ(c.Take(), k.expected) << k.format;
  }
}

TEST(Color, UnknownTokenWarnsAndChangesNothing) {
  Capture c(KA_STYLE_TEXT, KA_FLAG_COLOR | KA_FLAG_WARN);
  testing::internal::CaptureStderr();
  ka_emit_h(c.h(), "{C:fg-purple}a");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "unknown color/effect string detected: 'fg-purple'\n");
  EXPECT_EQ(c.Take(), "a");
}

// If the colour field left its argument in the list, the value would print "fg-red".
TEST(Color, InactiveColourStillConsumesArguments) {
  Capture c(KA_STYLE_TEXT, KA_FLAG_COLOR_ALLOWED);
  ka_emit_h(c.h(), "{C:/%s}{:v/%s}", "fg-red", "x");
  EXPECT_EQ(c.Take(), "x");
}

// The scale is the number of divisions: 1536 at scale 1 is 1.5, rounded to 2K unless a decimal is
// asked for. With a divisor of 1000 the first suffix is a lower-case k.
TEST(Humanize, Number) {
  struct Row {
    int64_t value;
    int scale;
    int flags;
    const char* expected;
  } rows[] = {
      {1023, 0, 0, "1023"},
      {1024, 1, 0, "1K"},
      {1536, 1, 0, "2K"},
      {1536, 1, ka::kHnDecimal, "1.5K"},
      {1000000, 2, ka::kHnDivisor1000, "1M"},
      {1000000, 2, ka::kHnDivisor1000 | ka::kHnDecimal, "1.0M"},
      {1000000, 2, ka::kHnDivisor1000 | ka::kHnSpace, "1 M"},
      {-2048, 1, 0, "-2K"},
      {5000, 1, ka::kHnDivisor1000, "5k"},
  };
  for (const Row& r : rows) {
    char buf[32];
    int n = ka::humanize_number(buf, sizeof buf, r.value, "", r.scale, r.flags);
    EXPECT_STREQ(buf, r.expected);
    EXPECT_EQ(n, static_cast<int>(strlen(r.expected)));
  }
  char buf[8];
  EXPECT_EQ(ka::humanize_number(buf, sizeof buf, 5, "", 7, 0), -1);
  EXPECT_EQ(ka::humanize_number(buf, 2, 5, "", 0, 0), -1);
  // Here the result is the smallest scale that fits. Eight bytes hold "120563K" and its
  // terminator, so 1; five need "118M", so 2.
  EXPECT_EQ(ka::humanize_number(buf, sizeof buf, 123456789, "", ka::kHnGetscale, 0), 1);
  EXPECT_EQ(ka::humanize_number(buf, 5, 123456789, "", ka::kHnGetscale, 0), 2);
}

// Text that is not a number, or is too large for a signed 64-bit value, passes unchanged, while
// hexadecimal 0x400 is read as 1024. JSON and XML keep the raw value, and HTML shows 2K with the
// raw number in an attribute.
TEST(Humanize, Fields) {
  const Case cases[] = {
      {KA_STYLE_TEXT, "{h:v/%s}", "1536", "2K"},
      {KA_STYLE_TEXT, "{h,hn-decimal:v/%s}", "1536", "1.5K"},
      {KA_STYLE_TEXT, "{h,hn-1000,hn-space:v/%s}", "1000000", "1 M"},
      {KA_STYLE_TEXT, "{h:v/%s}", "n/a", "n/a"},
      {KA_STYLE_TEXT, "{h:v/%s}", "1023", "1023"},
      {KA_STYLE_TEXT, "{h:v/%s}", " -5", " -5"},
      {KA_STYLE_TEXT, "{h:v/%s}", "18446744073709551615", "18446744073709551615"},
      {KA_STYLE_TEXT, "{h:v/%s}", "0x400", "1K"},
      {KA_STYLE_HTML, "{h:v/%s}", "2048",
       "<div class=\"line\"><div class=\"data\" data-tag=\"v\" data-number=\"2048\">2K</div></div>"},
      {KA_STYLE_JSON, "{h:v/%s}", "2048", "{\"v\":\"2048\"}\n"},
      {KA_STYLE_XML, "{h:v/%s}", "2048", "<v>2048</v>"},
  };
  for (const Case& k : cases) {
    Capture c(k.style, 0);
    ka_emit_h(c.h(), k.format, k.arg);
    EXPECT_EQ(c.Finish(), k.expected) << k.format;
  }
  Capture n(KA_STYLE_TEXT, KA_FLAG_NO_HUMANIZE);
  ka_emit_h(n.h(), "{h:v/%d}", 4096);
  EXPECT_EQ(n.Take(), "4096");
  Capture cols(KA_STYLE_TEXT, KA_FLAG_COLUMNS);
  // The result counts the columns shown, so "4K|" is 3, not the 5 of "4096|".
  EXPECT_EQ(ka_emit_h(cols.h(), "{h:v/%d}|", 4096), 3);
}

}  // namespace
