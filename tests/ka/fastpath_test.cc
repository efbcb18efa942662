// The value engine's own renderers (integers, strings, doubles, hexadecimal,
// octal and characters written without vsnprintf, ASCII strings copied in
// one piece) against vsnprintf and against the character-by-character
// conversion: the same bytes, the same columns, in every style, over a table
// of conversions and limits and over random values, for a format compiled
// for its one call and for a retained one.
#include <langinfo.h>
#include <locale.h>
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ka/fields.h"
#include "ka/format_parts.h"
#include "ka/handle.h"
#include "ka/handle_calls.h"
#include "ka/parse.h"
#include "ka_fixture.h"

namespace {

using katest::Capture;

constexpr ka_style_t kStyles[] = {KA_STYLE_TEXT, KA_STYLE_XML, KA_STYLE_JSON, KA_STYLE_HTML,
                                  KA_STYLE_SDPARAMS};

struct Rendered {
  std::string out;
  int rc;
  bool operator==(const Rendered& o) const { return out == o.out && rc == o.rc; }
};

// The formatter of the reference handles: every conversion but the
// emitter's own string forms goes through vsnprintf as it stands.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
int Vsnprintf(ka_handle_t*, char* dst, size_t size, const char* format, va_list ap) {
  return vsnprintf(dst, size, format, ap);
}
#pragma GCC diagnostic pop

// Renders one emit call; with through_printf, on a handle whose conversions
// go through vsnprintf (the reference for the emitter's own renderers).
template <class... Args>
Rendered Render(ka_style_t style, ka_flags_t flags, bool through_printf, const std::string& fmt,
                Args... args) {
  Capture c(style, flags);
  if (through_printf) ka_set_formatter(c.h(), Vsnprintf, nullptr);
  Rendered r;
  r.rc = ka_emit_h(c.h(), fmt.c_str(), args...);
  r.out = c.Finish();
  return r;
}

// The same call rendered from the retained-format cache (a first call on
// another handle fills it).
template <class... Args>
Rendered RenderRetained(ka_style_t style, ka_flags_t flags, const std::string& fmt, Args... args) {
  {
    Capture first(style, flags);
    ka_emit_hf(first.h(), KA_EMIT_RETAIN, fmt.c_str(), args...);
  }
  Capture c(style, flags);
  Rendered r;
  r.rc = ka_emit_hf(c.h(), KA_EMIT_RETAIN, fmt.c_str(), args...);
  ka_retain_clear(fmt.c_str());  // the text's address is reused by the next case
  r.out = c.Finish();
  return r;
}

// The emitter's renderers and vsnprintf agree in every style, with and
// without column counting, for a format compiled per call and a retained
// one; returns the text-style output for further checks.
template <class... Args>
std::string ExpectSamePaths(const std::string& fmt, Args... args) {
  std::string text;
  for (ka_style_t style : kStyles) {
    for (ka_flags_t flags : {ka_flags_t{0}, ka_flags_t{KA_FLAG_COLUMNS}}) {
      Rendered fast = Render(style, flags, false, fmt, args...);
      Rendered general = Render(style, flags, true, fmt, args...);
      Rendered retained = RenderRetained(style, flags, fmt, args...);
      EXPECT_EQ(fast.out, general.out) << fmt << " style " << style << " flags " << flags;
      EXPECT_EQ(fast.rc, general.rc) << fmt << " style " << style << " flags " << flags;
      EXPECT_EQ(retained.out, general.out) << fmt << " retained, style " << style;
      EXPECT_EQ(retained.rc, general.rc) << fmt << " retained, style " << style;
      if (style == KA_STYLE_TEXT && flags == 0) text = fast.out;
    }
  }
  return text;
}

// A string conversion of an ASCII value (copied in one piece) and of the
// same characters given wide (always converted character by character)
// agree in every style, per call and retained; a non-ASCII value is held
// to its retained rendering.
// Two string values given narrow and the same given wide agree, per call
// and retained.
template <class N, class W>
void ExpectSameAsWide(const std::string& fmt, const std::string& wfmt, N a, N b, W wa, W wb) {
  for (ka_style_t style : kStyles) {
    for (ka_flags_t flags : {ka_flags_t{0}, ka_flags_t{KA_FLAG_COLUMNS}}) {
      Rendered fast = Render(style, flags, false, fmt, a, b);
      Rendered general = Render(style, flags, false, wfmt, wa, wb);
      Rendered retained = RenderRetained(style, flags, fmt, a, b);
      EXPECT_EQ(fast, general) << fmt << " style " << style << " flags " << flags;
      EXPECT_EQ(retained, general) << fmt << " retained, style " << style << " flags " << flags;
    }
  }
}

void ExpectSameStringPaths(const std::string& prefix, const std::string& conv, const char* v,
                           const std::string& suffix) {
  std::string fmt = prefix + "{:v/" + conv + "}" + suffix;
  std::string wconv = conv.substr(0, conv.size() - 1) + "ls";
  std::string wfmt = prefix + "{:v/" + wconv + "}" + suffix;
  bool ascii = true;
  for (const char* p = v; *p; ++p) ascii = ascii && static_cast<unsigned char>(*p) < 0x80;
  std::wstring wide(v, v + strlen(v));
  for (ka_style_t style : kStyles) {
    for (ka_flags_t flags : {ka_flags_t{0}, ka_flags_t{KA_FLAG_COLUMNS}}) {
      Rendered fast = Render(style, flags, false, fmt, v);
      Rendered retained = RenderRetained(style, flags, fmt, v);
      EXPECT_EQ(retained, fast) << fmt << " retained, style " << style << " flags " << flags;
      if (!ascii) continue;
      Rendered general = Render(style, flags, false, wfmt, wide.c_str());
      EXPECT_EQ(fast.out, general.out) << fmt << " style " << style << " flags " << flags;
      EXPECT_EQ(fast.rc, general.rc) << fmt << " style " << style << " flags " << flags;
    }
  }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <class T>
std::string Snprintf(const std::string& conv, T v) {
  char buf[256];
  snprintf(buf, sizeof buf, conv.c_str(), v);
  return buf;
}
#pragma GCC diagnostic pop

// Every decimal conversion the fast path takes, with each flag, width and
// precision form, for one size prefix and argument type.
std::vector<std::string> Conversions(const char* size) {
  std::vector<std::string> out;
  for (const char* flag : {"", "-", "0", "-0", "0-"}) {
    for (const char* width : {"", "1", "7", "22"}) {
      for (const char* precision : {"", ".", ".0", ".3", ".21"}) {
        for (const char* type : {"d", "i", "u"}) {
          out.push_back(std::string("%") + flag + width + precision + size + type);
        }
      }
    }
  }
  return out;
}

template <class T>
void CheckDecimal(const char* size, std::vector<T> values) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 6; ++i) values.push_back(static_cast<T>(rng()));
  for (const std::string& conv : Conversions(size)) {
    for (T v : values) {
      std::string text = ExpectSamePaths("{:v/" + conv + "}", v);
      EXPECT_EQ(text, Snprintf(conv, v)) << conv << " of " << +v;
    }
  }
}

template <class T>
std::vector<T> Limits() {
  return {std::numeric_limits<T>::min(),
          std::numeric_limits<T>::max(),
          T(0),
          T(1),
          T(-1),
          T(42),
          T(-42),
          T(100)};
}

TEST(FastPathTest, DecimalConversionsMatchTheGeneralPathAndSnprintf) {
  CheckDecimal<int>("", Limits<int>());
  CheckDecimal<unsigned>("", Limits<unsigned>());
  // "h" and "hh" take an int and cut it down.
  CheckDecimal<int>("h", {70000, -70000, 32767, -32768, 65535, 0, -1});
  CheckDecimal<int>("hh", {300, -300, 127, -128, 255, 0, -1});
  CheckDecimal<long>("l", Limits<long>());
  CheckDecimal<long long>("ll", Limits<long long>());
  CheckDecimal<long long>("q", Limits<long long>());
  CheckDecimal<intmax_t>("j", Limits<intmax_t>());
  CheckDecimal<uintmax_t>("j", Limits<uintmax_t>());
  CheckDecimal<size_t>("z", Limits<size_t>());
  CheckDecimal<ptrdiff_t>("t", Limits<ptrdiff_t>());
}

// Conversions the fast path leaves to vsnprintf, and the value engine's own
// forms (widths from arguments, the third numeric position, the long
// conversions, trimming, encoding formats) give the same output either way.
TEST(FastPathTest, OtherFormsAgreeBetweenThePaths) {
  ExpectSamePaths("{:v/%+d}{:w/% d}{:x/%'d}{:y/%#x}", 5, 6, 1234567, 255);
  ExpectSamePaths("{:v/%*d}|{:w/%-*d}|{:x/%.*d}", 6, 42, -6, 42, 4, 7);
  ExpectSamePaths("{:v/%5.2.9d}|{:w/%D}|{:x/%U}|{:y/%lU}", 42, -7L, 7UL, 9UL);
  ExpectSamePaths("{t:v/%9d}|{t:w/%-9u}|{:x/%9d/%-9d}", 1, 2U, 3, 3);
  ExpectSamePaths("{:v/%jd}{:w/%x}{:x/%o}{:y/%5.1f}", intmax_t{-9}, 10U, 8U, 2.5);
  ExpectSamePaths("{:v/%d%%%u\\/%i}", 1, 2U, 3);
  ExpectSamePaths("{[:12}{:v/%6d}{]:}|{[:-12}{:w/%-6u}{]:}", 1, 2U);
  ExpectSamePaths("{d:v/%d}{e:w/%u}{:x/%d}", 1, 2U, 3);
}

// The emitter's renderers and vsnprintf, one conversion at a time, over the
// letters, sizes and flags the renderers take and the forms next to them
// that go to vsnprintf.
TEST(FastPathTest, ConversionsOfEveryKindAgreeWithVsnprintf) {
  ExpectSamePaths("{:a/%@*@d}|{:b/%lD}|{:c/%hhx}|{:d/%+.3f}|{:e/%O}", 9, 42, -3L, 300, 2.5, 8UL);
  ExpectSamePaths("{:a/%-#10o}|{:b/%5c}|{:c/%-3c}|{:d/%lc}|{:e/%#X}", 8U, 'x', 'y', L'z', 0xabU);
  ExpectSamePaths("{:a/%#.0o}|{:b/%08.3x}|{:c/%0#8x}|{:d/%zx}|{:e/%qx}|{:f/%Lf}", 0U, 10U, 10U,
                  size_t{255}, 7ULL, 1.25L);
  ExpectSamePaths("{:a/%e}|{:b/%-12.4G}|{:c/%#a}|{:d/% 07.2f}|{:e/%.121f}|{:f/%300f}", 1e-5, 2e10,
                  0.1, -1.5, 1.0, 2.0);
  ExpectSamePaths("{:a/%p}|{:b/%hd}|{:c/%hhu}|{:d/%'d}|{:f/%x}", nullptr, 70000, 300, 1234567,
                  0U);
}

// A value of one double conversion, retained, is rendered from its plan:
// the same bytes as vsnprintf for every form, value and modifier.
TEST(FastPathTest, RetainedDoublesMatchVsnprintf) {
  static const char* const kForms[] = {"%5.1f", "%f",   "%.3e", "%-10.2g", "%08.3f", "%a",
                                       "%+.1f", "% .0f", "%#.0f", "%E",    "%G",     "%.17g"};
  static const double kValues[] = {0.0,  -0.0,      2.5,       -1.25,    1e300,
                                   1e-300, 99.95, 0.05, 123456.789, HUGE_VAL, NAN};
  for (const char* form : kForms) {
    for (double v : kValues) {
      ExpectSamePaths(std::string("{:u/") + form + "}", v);
      ExpectSamePaths(std::string("{cw:u/") + form + "}|{q:w/" + form + "}", v, v);
    }
  }
}

// Printed doubles and hexadecimal or octal values are written without an
// escaping pass: padded, trimmed ("t"), infinite and not-a-number values
// give the bytes and columns of vsnprintf in every style.
TEST(FastPathTest, PrintedNumbersPaddedAndTrimmedInEveryStyle) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* fmt;
    double d;
    unsigned x;
  };
  const Case cases[] = {
      {"{t:a/%12.3f}|{t:b/%-#10x}", 3.25, 255},
      {"{t:a/% 14e}|{t:b/%12o}", -1.5e-300, 8},
      {"{:a/%-12g}|{t:b/%#12X}", inf, 0xabcU},
      {"{t:a/%+10G}|{:b/%-8x}", -inf, 0},
      {"{t:a/%10f}|{t:b/%#10o}", nan, 0},
      {"{t:a/%20a}|{:b/%#.0o}", -0.0, 0},
      {"{t:a/%-20.3A}|{t:b/%08x}", 1.0 / 3, 0xfffffU},
  };
  for (const Case& c : cases) ExpectSamePaths(c.fmt, c.d, c.x);
}

// The doubles of one call, each as one conversion.
template <size_t... I>
Rendered RenderDoubles(ka_style_t style, bool through_printf, const std::string& fmt,
                       const double* d, std::index_sequence<I...>) {
  return Render(style, 0, through_printf, fmt, d[I]...);
}

// Doubles long enough to fill the output buffer of one call: each is
// written in place while the buffer has the room, through a copy once it
// has not, and the bytes are vsnprintf's either way.
TEST(FastPathTest, LongDoublesAcrossTheEndOfTheBuffer) {
  constexpr size_t kCount = 24;
  double d[kCount];
  std::string fmt;
  for (size_t i = 0; i < kCount; ++i) {
    d[i] = (i % 2 ? -1.5e300 : 2.25e299) / static_cast<double>(i + 1);
    fmt += "{:v" + std::to_string(i) + "/%.120f}";
  }
  for (ka_style_t style : kStyles) {
    Rendered fast = RenderDoubles(style, false, fmt, d, std::make_index_sequence<kCount>());
    Rendered general = RenderDoubles(style, true, fmt, d, std::make_index_sequence<kCount>());
    EXPECT_EQ(fast, general) << "style " << style;
    EXPECT_GT(fast.out.size(), kCount * 400) << "style " << style;
  }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <class... Args>
std::string SnprintfAll(const char* conv, Args... args) {
  int n = snprintf(nullptr, 0, conv, args...);
  std::string out(static_cast<size_t>(n) + 1, '\0');
  snprintf(out.data(), out.size(), conv, args...);
  out.resize(static_cast<size_t>(n));
  return out;
}
#pragma GCC diagnostic pop

// Widths and precisions from the arguments, negative, zero, past the
// renderers' reach: what snprintf writes for the same conversion.  (A
// negative precision from an argument is written into the conversion's
// text as it stands, and a string's precision of 0 is no limit: the
// emitter's own forms, left out here.)
TEST(FastPathTest, WidthsFromArgumentsMatchSnprintf) {
  const int stars[] = {-5000, -300, -7, -1, 0, 1, 7, 255, 256, 300, 5000};
  const char* int_convs[] = {"%*d", "%-*d", "%0*d", "%.*d", "%*.3d", "%*x", "%#*o", "%-*X",
                             "%0*lx", "%.*x"};
  const char* double_convs[] = {"%*f", "%-*.2e", "%.*g", "%0*.1f"};
  for (int w : stars) {
    // A negative precision counts as none, as in printf.
    for (const char* conv : int_convs) {
      std::string fmt = std::string("{:v/") + conv + "}";
      bool is_long = strchr(conv, 'l') != nullptr;
      Rendered r = is_long ? Render(KA_STYLE_TEXT, 0, false, fmt, w, 0xbeefL)
                           : Render(KA_STYLE_TEXT, 0, false, fmt, w, -42);
      Rendered kept = is_long ? RenderRetained(KA_STYLE_TEXT, 0, fmt, w, 0xbeefL)
                              : RenderRetained(KA_STYLE_TEXT, 0, fmt, w, -42);
      std::string want = is_long ? SnprintfAll(conv, w, 0xbeefL) : SnprintfAll(conv, w, -42);
      EXPECT_EQ(r.out, want) << conv << " with " << w;
      EXPECT_EQ(kept.out, want) << conv << " with " << w << ", retained";
    }
    for (const char* conv : double_convs) {
      std::string fmt = std::string("{:v/") + conv + "}";
      EXPECT_EQ(Render(KA_STYLE_TEXT, 0, false, fmt, w, -2.75).out, SnprintfAll(conv, w, -2.75))
          << conv << " with " << w;
      EXPECT_EQ(RenderRetained(KA_STYLE_TEXT, 0, fmt, w, -2.75).out, SnprintfAll(conv, w, -2.75))
          << conv << " with " << w << ", retained";
    }
    for (const char* conv : {"%*c", "%-*c"}) {
      std::string fmt = std::string("{:v/") + conv + "}";
      EXPECT_EQ(Render(KA_STYLE_TEXT, 0, false, fmt, w, 'q').out, SnprintfAll(conv, w, 'q'))
          << conv << " with " << w;
    }
    for (const char* conv : {"%*s", "%-*s", "%.*s", "%*.2s"}) {
      if (w == 0 && strstr(conv, ".*")) continue;
      std::string fmt = std::string("{:v/") + conv + "}";
      EXPECT_EQ(Render(KA_STYLE_TEXT, 0, false, fmt, w, "abc").out, SnprintfAll(conv, w, "abc"))
          << conv << " with " << w;
      EXPECT_EQ(RenderRetained(KA_STYLE_TEXT, 0, fmt, w, "abc").out, SnprintfAll(conv, w, "abc"))
          << conv << " with " << w << ", retained";
    }
  }
  // Two widths in one conversion, and a width before the value of the next
  // field: the arguments are read in order.
  EXPECT_EQ(Render(KA_STYLE_TEXT, 0, false, "{:a/%*.*f}|{:b/%d}", -9, 2, 3.14159, 7).out,
            SnprintfAll("%*.*f|%d", -9, 2, 3.14159, 7));
  EXPECT_EQ(Render(KA_STYLE_TEXT, 0, false, "{:a/%-*.*s}|{:b/%*u}", 6, 2, "xyz", 4, 5U).out,
            SnprintfAll("%-*.*s|%*u", 6, 2, "xyz", 4, 5U));
}

TEST(FastPathTest, NoVaArgReadsWithoutConsuming) {
  for (bool through_printf : {false, true}) {
    SCOPED_TRACE(through_printf);
    Rendered r =
        Render(KA_STYLE_TEXT, KA_FLAG_NO_VA_ARG, through_printf, "{:a/%d} {:b/%5u}", 17, 18);
    EXPECT_EQ(r.out, "17    17") << "each field reads the first argument again";
  }
}

// Strings under every conversion form, plain ASCII (the fast path), ASCII
// with characters the styles escape or that take no column, and non-ASCII
// text (the general path), in a UTF-8 locale and in the C locale.
TEST(FastPathTest, StringConversionsAgreeBetweenThePaths) {
  const char* values[] = {"",
                          "ge-0/0/0.0",
                          "up",
                          "a<b>&\"c\\\n\r]d",
                          "\t\x01x\x7fy",
                          "ü€ab",
                          "abcdefghijklmnopqrstuvwxyz0123456789"};
  const char* convs[] = {"%s",   "%-16s", "%16s",   "%016s",  "%-016s", "%.3s",
                         "%.0s", "%5.2s", "%-8.3s", "%.2.4s", "%9..3s", "%10.5.3s"};
  std::string saved = setlocale(LC_CTYPE, nullptr);
  for (const char* locale : {"C.UTF-8", "C"}) {
    SCOPED_TRACE(locale);
    ASSERT_NE(setlocale(LC_CTYPE, locale), nullptr);
    for (const char* conv : convs) {
      for (const char* v : values) {
        ExpectSameStringPaths("", conv, v, "");
        ExpectSameStringPaths("{[:-20}", conv, v, "{]:}|");
      }
    }
    ExpectSameAsWide("{n:v/%5s}{:w/%-5s}", "{n:v/%5ls}{:w/%-5ls}",
                     static_cast<const char*>(nullptr), static_cast<const char*>(nullptr),
                     static_cast<const wchar_t*>(nullptr), static_cast<const wchar_t*>(nullptr));
    ExpectSameAsWide("{t:v/%12s}|{:w/%12s/%-12s}", "{t:v/%12ls}|{:w/%12ls/%-12ls}", "  a b  ", "x",
                     L"  a b  ", L"x");
  }
  setlocale(LC_CTYPE, saved.c_str());
}

// Printable ASCII: the emitter's string conversions are those of snprintf.
TEST(FastPathTest, AsciiStringsMatchSnprintf) {
  const char* convs[] = {"%s", "%-16s", "%16s", "%.3s", "%5.2s", "%-8.3s", "%3s"};
  for (const char* conv : convs) {
    for (const char* v : {"", "ge-0/0/0.0", "up", "a somewhat longer value"}) {
      Rendered r = Render(KA_STYLE_TEXT, 0, false, std::string("{:v/") + conv + "}", v);
      EXPECT_EQ(r.out, Snprintf(conv, v)) << conv << " of " << v;
    }
  }
}

TEST(FastPathTest, RandomValuesAndConversions) {
  std::mt19937_64 rng(20261222);
  const char* flags[] = {"", "-", "0"};
  for (int i = 0; i < 400; ++i) {
    std::string conv = std::string("%") + flags[rng() % 3];
    if (rng() % 2) conv += std::to_string(rng() % 30);
    if (rng() % 2) conv += "." + std::to_string(rng() % 25);
    std::string sconv = conv;
    conv += (rng() % 2) ? "lld" : "llu";
    long long v = static_cast<long long>(rng()) >> (rng() % 64);
    std::string text = ExpectSamePaths("{:v/" + conv + "}", v);
    EXPECT_EQ(text, Snprintf(conv, v)) << conv << " of " << v;

    std::string s;
    for (size_t n = rng() % 24; n; --n) s += static_cast<char>(rng() % 0x7f + 1);
    ExpectSameStringPaths("", sconv + "s", s.c_str(), "");
  }
}

}  // namespace

namespace {

// The locale is asked once per emit call, but the sink runs the caller's
// code, which may change it: what follows a write reflects the new locale.
struct LocaleSwitch {
  std::string out;
  static int Write(void* opaque, const char* text) {
    static_cast<LocaleSwitch*>(opaque)->out += text;
    setlocale(LC_CTYPE, "C");
    return 0;
  }
};

// A plain "%s" in text style, copied as it stands where it is bound for
// UTF-8, against the same string through the string renderer (a precision
// past its length): per call and retained, in each locale and null.
TEST(FastPathTest, PlainTextStringsMatchTheStringRenderer) {
  static const char* const kStrings[] = {"", "ge-0/0/0", "<&>\"\\ as they stand", "caf\xc3\xa9",
                                         "\x01\x7f", nullptr};
  std::string saved = setlocale(LC_CTYPE, nullptr);
  for (const char* locale : {"C", "C.UTF-8"}) {
    if (!setlocale(LC_CTYPE, locale)) continue;
    for (ka_flags_t flags : {ka_flags_t{0}, ka_flags_t{KA_FLAG_UTF8}, ka_flags_t{KA_FLAG_NO_LOCALE},
                             ka_flags_t{KA_FLAG_COLUMNS}}) {
      for (const char* v : kStrings) {
        Rendered general = Render(KA_STYLE_TEXT, flags, false, "{:v/%.4000s}|", v);
        std::string what = std::string(locale) + " flags " + std::to_string(flags) + " '" +
                           (v ? v : "(null pointer)") + "'";
        EXPECT_EQ(Render(KA_STYLE_TEXT, flags, false, "{:v/%s}|", v), general) << what;
        EXPECT_EQ(RenderRetained(KA_STYLE_TEXT, flags, "{:v/%s}|", v), general) << what;
      }
    }
  }
  setlocale(LC_CTYPE, saved.c_str());
}

// The codeset class of each locale the machine has, from the names the C
// library gives UTF-8 and one-byte ASCII.
TEST(FastPathTest, CodesetClassOfEachLocale) {
  struct Case {
    const char* locale;
    ka::Codeset codeset;
  };
  static const Case kCases[] = {{"C", ka::Codeset::kAsciiBytes},
                                {"POSIX", ka::Codeset::kAsciiBytes},
                                {"C.UTF-8", ka::Codeset::kUtf8},
                                {"C.utf8", ka::Codeset::kUtf8}};
  std::string saved = setlocale(LC_CTYPE, nullptr);
  for (const Case& c : kCases) {
    if (!setlocale(LC_CTYPE, c.locale)) continue;
    EXPECT_EQ(ka::ask_codeset(), c.codeset) << c.locale << " " << nl_langinfo(CODESET);
  }
  setlocale(LC_CTYPE, saved.c_str());
}

TEST(FastPathTest, LocaleChangedBySinkIsSeenByTheRestOfTheCall) {
  std::string saved = setlocale(LC_CTYPE, nullptr);
  ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  std::string after;
  {
    ka_handle_t* h = ka_create(KA_STYLE_TEXT, KA_FLAG_NO_ENV | KA_FLAG_FLUSH_LINE);
    LocaleSwitch sink;
    ka_set_writer(h, &sink, LocaleSwitch::Write, nullptr, nullptr);
    ka_emit_h(h, "{:a/%-3s}\n{:b/%-3s}\n", "\xc3\xbc", "\xc3\xbc");
    ka_destroy(h);
    after = sink.out;
  }
  // The second line as a call made in the C locale from the start renders it.
  ASSERT_NE(setlocale(LC_CTYPE, "C"), nullptr);
  Rendered c_locale = Render(KA_STYLE_TEXT, 0, false, "{:b/%-3s}\n", "\xc3\xbc");
  setlocale(LC_CTYPE, saved.c_str());
  EXPECT_EQ(after, "\xc3\xbc  \n" + c_locale.out);
}

}  // namespace

namespace {

// Whole records in XML, JSON and text: a record whose values take their
// common form (retained, or derived for its one call) renders what the
// general form of every value renders, for every handle flag and field
// modifier that changes what a value writes, with the value's hierarchy,
// attributes and a refused value in between.
using Emit = int (*)(ka_handle_t*, ka_emit_flags_t);

// general: the same record behind a field that writes nothing (a gettext
// domain reset), rendered on a handle whose values all take their general
// form.
struct RecordCase {
  const char* what;
  Emit emit;
  Emit general;
};

#define RECORD(fmt, ...)                                                                   \
  {                                                                                        \
    fmt,                                                                                   \
        [](ka_handle_t* h, ka_emit_flags_t fl) { return ka_emit_hf(h, fl, fmt, __VA_ARGS__); }, \
        [](ka_handle_t* h, ka_emit_flags_t fl) {                                           \
          return ka_emit_hf(h, fl, "{G:}" fmt, __VA_ARGS__);                               \
        }                                                                                  \
  }

const RecordCase kRecords[] = {
    RECORD("{:name/%-16s/%s} {:in/%14ju/%ju} {:out/%10ju/%ju} {:status}\n", "ge-0/0/0.0",
           uintmax_t{1234567890123}, uintmax_t{0}, "up"),
    RECORD("{:a/%s}{:b/%s}{:c/%d}", "a<b>&\"c\\\n\r]d", static_cast<const char*>(nullptr), -7),
    RECORD("{q:a/%d}{n:b/%s}{:c/%s}{n:d/%s}", 3, "bare", static_cast<const char*>(nullptr),
           static_cast<const char*>(nullptr)),
    RECORD("{k:name/%s}{:v/%d}{k:late/%s}", "key", 1, "k2"),
    RECORD("{:a/%u}{l:ll/%u}{l:ll/%u}{:c/%u}{:d/%u}", 1u, 2u, 3u, 4u, 5u),
    RECORD("{t:a/%s}{:b/%5d}{:c/%-5d}{:d/%05d}{:e/%.3d}", "  x  ", 1, 2, 3, 4),
    RECORD("{e:a/%d}{d:b/%d}{:c/%d}{cw:d/%d}{h:e/%llu}", 1, 2, 3, 4, 5ULL),
    RECORD("{:a-b/%s}{:c&d/%s}{:e/%ld}{:f/%hhd}{:g/%zu}", "x", "y", -1L, 300, size_t{9}),
    RECORD("{:a/%s}{:b/%5.2f}{:c/%x}{:d/%s}", "p", 1.5, 255u, "q"),
    RECORD("{:a/%-8s}{:b/%8s}{:c/%.1s}", "left", "right", "cut"),
    RECORD("{:a/%d}{U:KB}{:b/%d}{:c}", 1, 2, "s"),
    RECORD("{:a/%}{:b/%7}{:c/%%d}{:d/x%d}{:e/%d}{:f/%3/%u}{:g/%12u/}", 5, 6, 7u, 8u),
    RECORD("x {:a/%s}{c:b/%d} y\t{w:c/%u}{cw:d/%-6s}|\n", "s", 1, 2u, "t"),
    RECORD("\xc3\xa9 {:a/%d} {L:label}{:b/%5.2s}{h:c/%llu}\n{e:d/%d}{:e}", 1, "xyz", 123456ULL, 4,
           "e"),
    RECORD("{:a/%d}{:b/%d}\n{d:c/%3d}\n\n", 1, 2, 3),
    // Labels, decorations, padding, notes and units around values, of
    // literal text, from an argument and from a format.
    RECORD("{Lwc:Interface}{k:name/%s}{D:, }{:b/%s}\n{P:  }{Lwc:Speed}{:c/%u}{Uw:bps}{D: (}"
           "{:d/%llu}{Uw:pps}{U:more}{D:)}{N:note}{Nw:n2}{Dc:x}{P:}\n",
           "ge<0>", "up", 10u, 20ULL),
    RECORD("{La:}{:a/%d}{Ua:}{Da:}{Lc:/%s}{:b/%d}{U:/%s}{Nw:/%d}{E:oops}{W:care}{:c/%d}{Pa:}",
           "lab", 1, "kb", ", ", "lab2", 2, "mb", 3, 4, "  "),
    // Conversions of the other forms, alone in their formats.
    RECORD("{:a/%g}{:b/%#x}{:c/%c}{:d/%9.2f}{:e/%e}{:f/%o}{:g/%X}", 0.1, 255u, 'x', 3.14159, 1e10,
           8u, 0xabcu),
    RECORD("{:a/%*d}{:b/%.*s}{:c/%p}{:d/%5hu}{:e/%hhd}{:f/%a}", 5, 42, 2, "a<b&c",
           reinterpret_cast<void*>(0x1234), 7, 300, 1.5),
    RECORD("{:a/%ls}{:b/%lc}{:c/%c}{:d/%-6.1f/%.1f}{:e/%5c}", L"w\u00e9<", static_cast<wint_t>(L'&'),
           '"', -2.25, 'q'),
};

#undef RECORD

std::string RenderRecords(ka_style_t style, ka_flags_t flags, Emit emit, ka_emit_flags_t eflags,
                          int* rc, bool general_values = false) {
  Capture cap(style, flags);
  ka_handle_t* h = cap.h();
  if (general_values) h->iflags |= ka::kIflagGeneralValues;
  *rc = 0;
  ka_open_container_h(h, "top");
  ka_open_list_h(h, "item");
  for (int i = 0; i < 3; ++i) {
    ka_open_instance_h(h, "item");
    if (i == 1) ka_attr_h(h, "n", "%d", i);
    *rc |= emit(h, eflags);
    if (i == 2) *rc |= emit(h, eflags);  // the second one continues the instance
    ka_close_instance_h(h, "item");
  }
  ka_close_list_h(h, "item");
  ka_close_container_h(h, "top");
  return cap.Finish();
}

TEST(FastPathTest, PlannedRecordsMatchTheGeneralLoop) {
  const ka_flags_t handle_flags[] = {0,
                                     KA_FLAG_PRETTY,
                                     KA_FLAG_KEYS,
                                     KA_FLAG_UNDERSCORES,
                                     KA_FLAG_UNITS,
                                     KA_FLAG_COLUMNS,
                                     KA_FLAG_FLUSH_LINE,
                                     KA_FLAG_FLUSH,
                                     KA_FLAG_NO_TOP,
                                     KA_FLAG_WARN | KA_FLAG_WARN_XML};
  for (ka_style_t style : {KA_STYLE_XML, KA_STYLE_JSON, KA_STYLE_TEXT}) {
    for (ka_flags_t flags : handle_flags) {
      for (const RecordCase& c : kRecords) {
        SCOPED_TRACE(testing::Message() << c.what << " style " << style << " flags " << flags);
        int general_rc, retained_rc, planned_rc;
        std::string general = RenderRecords(style, flags, c.general, 0, &general_rc, true);
        std::string retained = RenderRecords(style, flags, c.emit, KA_EMIT_RETAIN, &retained_rc);
        ka_retain_clear(c.what);
        std::string planned = RenderRecords(style, flags, c.emit, 0, &planned_rc);
        EXPECT_EQ(retained, general);
        EXPECT_EQ(planned, general);
        EXPECT_EQ(retained_rc, general_rc);
        EXPECT_EQ(planned_rc, general_rc);
      }
    }
  }
}

// One random conversion of another form than the common ones, twice in a
// record, in XML, JSON and text: the common form (retained and not) writes
// the bytes of the general one.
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

template <class T>
void ExpectCommonMatchesGeneral(const std::string& conv, T v) {
  std::string fmt = "{:a/" + conv + "}{:b/" + conv + "}\n";
  for (ka_style_t style : {KA_STYLE_XML, KA_STYLE_JSON, KA_STYLE_TEXT}) {
    SCOPED_TRACE(testing::Message() << fmt << " style " << style);
    std::string general = RenderPair(style, true, 0, fmt, v);
    EXPECT_EQ(RenderPair(style, false, 0, fmt, v), general);
    EXPECT_EQ(RenderPair(style, false, KA_EMIT_RETAIN, fmt, v), general);
  }
}

TEST(FastPathTest, CommonValuesOfRandomValuesMatchTheGeneralForm) {
  std::mt19937_64 rng(20261225);
  const char* flags[] = {"", "#", "+", " ", "-", "0", "-#"};
  for (int i = 0; i < 150; ++i) {
    std::string conv = std::string("%") + flags[rng() % 7];
    if (rng() % 2) conv += std::to_string(rng() % 20);
    if (rng() % 2) conv += "." + std::to_string(rng() % 12);
    uint64_t bits = rng();
    double d;
    memcpy(&d, &bits, sizeof d);
    if (rng() % 2) d = static_cast<double>(static_cast<int64_t>(bits) >> (rng() % 64)) / 1000;
    ExpectCommonMatchesGeneral(conv + "eEfFgGaA"[rng() % 8], d);
    ExpectCommonMatchesGeneral(conv + "ll" + "xXo"[rng() % 3],
                               static_cast<unsigned long long>(bits >> (rng() % 64)));
    ExpectCommonMatchesGeneral(std::string(rng() % 2 ? "%-" : "%") + std::to_string(rng() % 6) + "c",
                               static_cast<int>(rng() % 127 + 1));
  }
}

}  // namespace

namespace {

// A format of more fields than a call keeps on its stack, retained or not,
// in the text and encoding styles: every field is rendered.
TEST(FastPathTest, FormatsOfManyFields) {
  std::string fmt, text, json = "{", xml;
  for (int i = 0; i < 40; ++i) {
    std::string name = "f" + std::to_string(i);
    fmt += "{:" + name + "/%d} ";
    text += "7 ";
    json += std::string(i ? "," : "") + "\"" + name + "\":7";
    xml += "<" + name + ">7</" + name + ">";
  }
  fmt += "\n";
  text += "\n";
  json += "}\n";
  for (ka_emit_flags_t eflags : {ka_emit_flags_t{0}, ka_emit_flags_t{KA_EMIT_RETAIN}}) {
    for (int round = 0; round < 2; ++round) {  // the second retained call uses the cache
      const std::pair<ka_style_t, const std::string*> styles[] = {
          {KA_STYLE_TEXT, &text}, {KA_STYLE_JSON, &json}, {KA_STYLE_XML, &xml}};
      for (const auto& [style, want] : styles) {
        Capture c(style, KA_FLAG_NO_VA_ARG);
        EXPECT_EQ(ka_emit_hf(c.h(), eflags, fmt.c_str(), 7), 0);
        EXPECT_EQ(c.Finish(), *want) << "style " << style << " flags " << eflags;
      }
    }
  }
  ka_retain_clear(fmt.c_str());
}

}  // namespace

namespace {

// The parser's parts of a descriptor, wherever the descriptor lies against
// the blocks the scans read: backslashes protect '/' and '}' in the content
// and the format, not in the encoding, and a content is marked plain only
// when no style escapes any of it.
struct PartsCase {
  const char* descriptor;
  int rc;  // 0, or -1 for a format that fails
  const char* content;
  const char* format;
  const char* encoding;
  bool plain;
};

const PartsCase kParts[] = {
    {"{:a/%d/%u}", 0, "a", "%d", "%u", true},
    {"{:a\\/b/x\\/y/%s\\/}", 0, "a\\/b", "x\\/y", "%s\\/", false},
    {"{:a\\}b/%d}", 0, "a\\}b", "%d", nullptr, false},
    {"{:a<b/%d}", 0, "a<b", "%d", nullptr, false},
    {"{:abcdefghijklmnopqrstuvwxyz0123456789/%-16s/%s}", 0, "abcdefghijklmnopqrstuvwxyz0123456789",
     "%-16s", "%s", true},
    {"{:a//}", 0, "a", "", "", true},
    {"{:/%d}", 0, nullptr, "%d", nullptr, false},
    {"{:a/b\\\\/c}", 0, "a", "b\\\\", "c", true},
    {"{:a/%d", -1, nullptr, nullptr, nullptr, false},
    {"{:a\\", -1, nullptr, nullptr, nullptr, false},
    {"{:a/b\\", -1, nullptr, nullptr, nullptr, false},
};

std::string Part(const char* s, unsigned n) { return s ? std::string(s, n) : "(none)"; }

TEST(FastPathTest, DescriptorPartsAtEveryAlignment) {
  for (const PartsCase& c : kParts) {
    for (int pad = 0; pad < 33; ++pad) {
      std::string fmt = std::string(pad, ' ') + c.descriptor;
      SCOPED_TRACE(fmt);
      ka_field_t fields[8];
      ka::Handle* h = ka::resolve(nullptr);
      int n = ka::parse_format(h, fmt.c_str(), fields, 8);
      if (c.rc < 0) {
        EXPECT_LT(n, 0);
        continue;
      }
      ASSERT_EQ(n, pad ? 2 : 1);
      const ka_field_t& f = fields[pad ? 1 : 0];
      EXPECT_EQ(Part(f.content, f.content_length),
                Part(c.content, c.content ? strlen(c.content) : 0));
      EXPECT_EQ(Part(f.format, f.format_length), Part(c.format, c.format ? strlen(c.format) : 0));
      EXPECT_EQ(Part(f.encoding, f.encoding_length),
                Part(c.encoding, c.encoding ? strlen(c.encoding) : 0));
      EXPECT_EQ((f.flags & ka::kFieldPlainName) != 0, c.plain);
      if (pad) {
        EXPECT_TRUE(fields[0].flags & ka::kFieldAscii);
      }
    }
  }
}

}  // namespace
