// The common element and member of XML and JSON, written in one
// reservation (bare decimals, strings as they stand, doubles, hexadecimal,
// octal and plain characters straight into it, escaping run by run),
// against the general form of the same values: the same bytes, the same
// results, under the quoting modifiers, retained and not.
#include <stdint.h>
#include <string.h>

#include <random>
#include <string>

#include "ka/handle.h"
#include "ka/writer_encoding.h"
#include "ka_fixture.h"

namespace {

using katest::Capture;

// A record of two values, each given v, inside a container; general: on a
// handle whose values all take their general form.
template <class T>
std::string RenderPair(ka_style_t style, bool general, ka_emit_flags_t eflags,
                       const std::string& fmt, T v) {
  Capture cap(style, 0);
  ka_handle_t* h = cap.h();
  if (general) h->iflags |= ka::kIflagGeneralValues;
  ka_open_container_h(h, "top");
  ka_emit_hf(h, eflags, fmt.c_str(), v, v);
  ka_close_container_h(h, "top");
  std::string out = cap.Finish();
  ka_retain_clear(fmt.c_str());
  return out;
}

// (Text, too: its planned values share the bare decimal.)
template <class T>
void ExpectRecordMatchesGeneral(const std::string& fmt, T v) {
  for (ka_style_t style : {KA_STYLE_XML, KA_STYLE_JSON, KA_STYLE_TEXT}) {
    SCOPED_TRACE(testing::Message() << fmt << " style " << style);
    std::string general = RenderPair(style, true, 0, fmt, v);
    EXPECT_EQ(RenderPair(style, false, 0, fmt, v), general);
    EXPECT_EQ(RenderPair(style, false, KA_EMIT_RETAIN, fmt, v), general);
  }
}

// No escape in any style's table is longer than the room the run-copying
// escaper reserves for one byte.
TEST(CommonValueTest, EscapesFitTheRoomReservedForThem) {
  for (const ka::EscapeTable* t : {&ka::kXmlEscapes, &ka::kJsonEscapes, &ka::kSdparamsEscapes}) {
    for (int c = 0; c < 128; ++c) {
      for (const char* e : {t->text[c], t->attr[c]}) {
        EXPECT_LE(e ? strlen(e) : 0, ka::kLongestEscape) << c;
      }
    }
  }
}

// The run-copying escaper and the byte-by-byte one write the same bytes
// for random text (every byte a style escapes, controls, NUL, non-ASCII),
// short and past the length it takes at once, in every encoding style,
// for text, attributes and XML's own escaping.
TEST(CommonValueTest, RunCopyingEscaperMatchesTheGeneralOne) {
  std::mt19937_64 rng(2512);
  const char pool[] = "ab<>&\"\\]\t\n\r\x01\x1f\x7f\xc3\xa9z";
  for (ka_style_t style : {KA_STYLE_XML, KA_STYLE_JSON, KA_STYLE_SDPARAMS}) {
    Capture c(style, 0);
    ka::Handle* h = c.h();
    for (uint32_t flags : {0u, uint32_t{KA_FF_ATTR}, uint32_t{KA_FF_XML_ESCAPE},
                           uint32_t{KA_FF_ATTR | KA_FF_XML_ESCAPE}}) {
      for (int i = 0; i < 200; ++i) {
        std::string text;
        size_t n = rng() % (i % 10 == 0 ? 400 : 40);
        for (size_t k = 0; k < n; ++k) text += pool[rng() % (sizeof pool)];  // with the NUL
        ka::Buffer runs{}, general{};
        ASSERT_TRUE(ka::append_escaped_runs(h, runs, text.data(), text.size(), flags));
        ASSERT_TRUE(ka::append_escaped(h, general, text.data(), text.size(), flags));
        EXPECT_EQ(std::string(runs.base, runs.len()), std::string(general.base, general.len()))
            << "style " << style << " flags " << flags;
        runs.release();
        general.release();
      }
    }
  }
}

// Decimals without a width or a precision, of every size, strings taken
// as they stand (plain, with bytes a style escapes, control and non-ASCII
// bytes, null) and doubles, each under the quoting modifiers: the common
// element and member, written in one reservation, give the bytes of the
// general form.
TEST(CommonValueTest, CommonDecimalsStringsAndDoublesMatchTheGeneralForm) {
  std::mt19937_64 rng(1225);
  const char* mods[] = {"", "q", "n", "qn"};
  for (int i = 0; i < 40; ++i) {
    uint64_t bits = rng() >> (rng() % 64);
    std::string m = mods[i % 4];
    SCOPED_TRACE(testing::Message() << "value " << bits << " modifiers " << m);
    auto conv = [&](const char* c) { return "{" + m + ":a/" + c + "}{" + m + ":b/" + c + "}\n"; };
    ExpectRecordMatchesGeneral(conv("%d"), static_cast<int>(bits));
    ExpectRecordMatchesGeneral(conv("%u"), static_cast<unsigned>(bits));
    ExpectRecordMatchesGeneral(conv("%hhd"), static_cast<int>(bits));
    ExpectRecordMatchesGeneral(conv("%hu"), static_cast<int>(bits));
    ExpectRecordMatchesGeneral(conv("%ld"), static_cast<long>(bits));
    ExpectRecordMatchesGeneral(conv("%llu"), static_cast<unsigned long long>(bits));
    ExpectRecordMatchesGeneral(conv("%jd"), static_cast<intmax_t>(bits));
    ExpectRecordMatchesGeneral(conv("%zu"), static_cast<size_t>(bits));
    ExpectRecordMatchesGeneral(conv("%ti"), static_cast<ptrdiff_t>(bits));
    std::string text;
    for (int k = static_cast<int>(rng() % 40); k > 0; --k) {
      const char pool[] = "abcXYZ09 -/.:<>&\"'\\]\t\x01\x7f\xc3\xa9";
      text += pool[rng() % (sizeof pool - 1)];
    }
    ExpectRecordMatchesGeneral(conv("%s"), text.c_str());
    ExpectRecordMatchesGeneral(conv("%s"), static_cast<const char*>(nullptr));
    double d = static_cast<double>(static_cast<int64_t>(bits)) / static_cast<double>(1 << (i % 20));
    for (const char* c : {"%.2f", "%g", "%f", "%.1e", "%a", "%.9f", "%.12g"})
      ExpectRecordMatchesGeneral(conv(c), i % 5 == 0 ? -d : d);
    for (const char* c : {"%x", "%#X", "%#o", "%.3x"})
      ExpectRecordMatchesGeneral(conv(c), static_cast<unsigned>(bits));
    ExpectRecordMatchesGeneral(conv("%08lx"), static_cast<unsigned long>(bits));
    ExpectRecordMatchesGeneral(conv("%-6llo"), static_cast<unsigned long long>(bits));
    const char chars[] = "a <\"&\\]\x01\x7f\xe9~";
    for (const char* c : {"%c", "%3c", "%-3c"})
      ExpectRecordMatchesGeneral(conv(c), static_cast<int>(chars[i % (sizeof chars - 1)]));
  }
}

}  // namespace
