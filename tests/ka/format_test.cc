// Format grammar: parse errors and warnings, inspection calls.
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ka/handle.h"
#include "ka/text.h"
#include "ka_fixture.h"

namespace {

using katest::Capture;

struct Diagnostic {
  int line;
  const char* message;  // exact stderr text
  int rc;               // result of the emit call
  const char* output;   // what the call wrote
  std::function<int(ka_handle_t*)> emit;
};

#define DIAG(message, rc, output, ...)                                                      \
  Diagnostic {                                                                              \
    __LINE__, message, rc, output, [](ka_handle_t* h) { return ka_emit_h(h, __VA_ARGS__); } \
  }

const std::vector<Diagnostic>& Diagnostics() {
  static const std::vector<Diagnostic> rows = {
      DIAG("missing closing '}}': '{{abc}'\n", -1, "", "{{abc}"),
      DIAG("backslash at the end of string\n", -1, "", "{L\\"),
      DIAG("backslash at the end of string\n", -1, "", "{:a\\"),
      DIAG("field descriptor uses multiple types: '{LV:x}'\n", -1, "", "{LV:x}"),
      DIAG("unknown keyword ignored: 'bogus'\n", 0, "x", "{,bogus:x/x}"),
      DIAG("field descriptor uses unknown modifier: '{Z:x}'\n", -1, "", "{Z:x}"),
      DIAG("colon modifier on 'N' or 'U' field ignored: '{Nc:x}'\n", 0, "x", "{Nc:x}"),
      DIAG("missing content (':'): '{V}'\n", -1, "", "{V}"),
      DIAG("missing closing '}': {:a\n", -1, "", "{:a"),
      DIAG("field number exceeds number of fields: '{3:a}{1:b}'\n", -1, "", "{3:a}{1:b}"),
      DIAG("field number 1 reused: '{1:a}{1:b}'\n", -1, "", "{1:a}{1:b}"),
      DIAG("Too many dots in format: '%1.2.3.4d'\n", -1, "", "{:a/%1.2.3.4d}", 1),
      DIAG("unsupported format: '%n'\n", -1, "", "{:a/%n}", nullptr),
      DIAG("unsupported format: '%v'\n", -1, "", "{:a/%v}", nullptr),
      DIAG("field format missing format character: %5\n", 0, "", "{:a/%5}", 1),
      DIAG("invalid UTF-8 character: ff\n", 0, "a", "{:a/%.5s}", "a\xff"),
      DIAG("invalid UTF-8 character: c3/1\n", 0, "a", "{:a/%.5s}", "a\xc3z"),
      DIAG("invalid UTF-8 data: 80\n", 0, "", "ab\x80"),
      DIAG("invalid UTF-8 data (short): e2 (3/2)\n", 0, "ab", "ab\xe2\x82"),
      DIAG("invalid UTF-8 data (byte 1): 41\n", 0, "ab",
           "ab\xe2"
           "AB"),
      DIAG("the anchor already recording is discarded\n", 0, "  x", "{[:2}{[:3}{:v/%s}{]:}", "x"),
      DIAG("no start anchor\n", 0, "", "{]:4}"),
      DIAG("invalid width for anchor: '1x'\n", 0, "x", "{[:1x}{:v/%s}{]:}", "x"),
      DIAG("invalid width format: '%s'\n", 0, "x", "{[:/%s}{:v/%s}{]:}", "x"),
      DIAG("width over 8192 are not supported\n", 0, "x", "{[:9000}{:v/%s}{]:}", "x"),
      DIAG("no comma in plural gettext field: 'file}'\n", 0, "file", "{Np:file}"),
      DIAG("nothing before comma in plural gettext field: ',files}'\n", 0, ",files", "{Np:,files}"),
      DIAG("nothing after comma in plural gettext field: 'file,}'\n", 0, "file,", "{Np:file,}"),
  };
  return rows;
}

TEST(FormatDiagnostics, EachMessageOnlyWithWarn) {
  for (const Diagnostic& d : Diagnostics()) {
    for (ka_flags_t warn : {KA_FLAG_WARN, ka_flags_t{0}}) {
      Capture c(KA_STYLE_TEXT, warn);
      testing::internal::CaptureStderr();
      int rc = d.emit(c.h());
      std::string err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(err, warn ? d.message : "") << "row at line " << d.line;
      EXPECT_EQ(rc, d.rc) << "row at line " << d.line;
      EXPECT_EQ(c.Take(), d.output) << "row at line " << d.line;
    }
  }
}

TEST(FormatDiagnostics, ProgramNamePrefixesAndWarnXmlWritesIntoTheOutput) {
  ka_set_program("prog");
  Capture c(KA_STYLE_TEXT, KA_FLAG_WARN | KA_FLAG_WARN_XML);
  EXPECT_EQ(ka_emit_h(c.h(), "{V}"), -1);
  EXPECT_EQ(c.Take(), "<error><message>prog: missing content (':'): '{V}'</message></error>\n");
  ka_set_program(nullptr);
  Capture x(KA_STYLE_TEXT, KA_FLAG_WARN | KA_FLAG_WARN_XML);
  ka_emit_h(x.h(), "{Z:<&\">}");
  EXPECT_EQ(x.Take(),
            "<error><message>field descriptor uses unknown modifier: '{Z:&lt;&amp;\\\"&gt;}'"
            "</message></error>\n");
}

// A warning raised while a value is being rendered, written into the output
// under warn-xml, must not flush the data the value is being built in: the
// renderer pads the value in place afterwards.
TEST(FormatDiagnostics, WarnXmlDuringAPaddedValueKeepsTheValue) {
  Capture c(KA_STYLE_TEXT, KA_FLAG_WARN | KA_FLAG_WARN_XML);
  EXPECT_EQ(ka_emit_h(c.h(), "[{:s/%6s}]{:t/%-4s}|\n", "ab\xff", "\xc3"), 0);
  EXPECT_EQ(c.Take(),
            "[    ab]    |\n"
            "<error><message>invalid UTF-8 character: ff</message></error>\n");
  Capture h(KA_STYLE_HTML, KA_FLAG_WARN | KA_FLAG_WARN_XML);
  EXPECT_EQ(ka_emit_h(h.h(), "{:s/%6s}", "ab\xff"), 0);
  EXPECT_EQ(h.Take(),
            "<div class=\"line\"><div class=\"data\" data-tag=\"s\">    ab</div>"
            "<error><message>invalid UTF-8 character: ff</message></error>\n");
}

// Each run of digits sets the width anew, so digits separated by other
// characters never add up to a number past an int, and one long run stops
// growing at the largest int.
TEST(FormatDiagnostics, WidthDigitRunsDoNotOverflow) {
  Capture c(KA_STYLE_TEXT, 0);
  EXPECT_EQ(ka_emit_h(c.h(), "[{:a/%1<2<3<4<5<6<7<8<9<0<1<3s}]", "x"), 0);
  EXPECT_EQ(c.Take(), "[  x]");
  EXPECT_EQ(ka_emit_h(c.h(), "[{:a/%-1'0'1'0'1'0'1'0'1'0'4s}]", "x"), 0);
  EXPECT_EQ(c.Take(), "[x   ]");
}

// Only Unicode scalar values can be written as UTF-8: a wide character
// past U+10FFFF or a surrogate (from a wide string, or a 5- or 6-byte
// sequence, once a width makes the string go character by character)
// becomes a question mark, as an unconvertible character does for the
// locale, instead of bytes that are not UTF-8.
TEST(FormatDiagnostics, CharactersOutsideUnicodeBecomeQuestionMarks) {
  const wchar_t wide[] = {
      L'a', static_cast<wchar_t>(0x110000), L'b', static_cast<wchar_t>(0xd800), L'c', 0};
  Capture c(KA_STYLE_JSON, KA_FLAG_WARN);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ka_emit_h(c.h(), "{:w/%ls}{:u/%-4s}", wide, "x\xf8\x88\x80\x80\x80y"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "could not convert wide char: 110000\ncould not convert wide char: d800\n"
            "could not convert wide char: 200000\n");
  EXPECT_EQ(c.Finish(), "{\"w\":\"a?b?c\",\"u\":\"x?y \"}\n");
}

// A positional reference ("%2$d", "%*3$d") would make the C library pick
// arguments from a list the emitter consumes field by field; it is refused
// like "n", before anything reaches vsnprintf.
TEST(FormatDiagnostics, PositionalArgumentsAreUnsupported) {
  for (const char* format : {"{:a/%2$d}", "{:w/%*$d}", "{:w/%*1$d}", "{:s/%1$s}"}) {
    Capture c(KA_STYLE_TEXT, KA_FLAG_WARN);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ka_emit_h(c.h(), format, 1, 2), -1) << format;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("unsupported format: '", 0), 0u) << format << ": " << err;
  }
}

// A plural field that renders nothing (here a colour field, before any
// output) has no text to look for the comma in: the buffer may not even
// be allocated yet.
TEST(FormatDiagnostics, EmptyPluralFieldHasNoComma) {
  Capture c(KA_STYLE_TEXT, KA_FLAG_WARN);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ka_emit_h(c.h(), "{pC:/}"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "no comma in plural gettext field: '}'\n");
  EXPECT_EQ(c.Take(), "");
}

// A value with neither a name nor a format (its format is the empty
// default) renders as an empty value, in every style, also after another
// field of the same call.
TEST(FormatDiagnostics, ValueWithoutNameOrFormat) {
  struct Row {
    ka_style_t style;
    const char* alone;
    const char* after;
  };
  const Row rows[] = {
      {KA_STYLE_TEXT, "", "0"},
      {KA_STYLE_XML, "<missing-field-name></missing-field-name>",
       "<missing-field-name></missing-field-name><a>0</a>"},
      {KA_STYLE_JSON, "{\"missing-field-name\":\"\"", "{\"missing-field-name\":\"\",\"a\":0"},
      {KA_STYLE_HTML, "<div class=\"line\"><div class=\"data\"></div>",
       "<div class=\"line\"><div class=\"data\"></div><div class=\"data\" data-tag=\"a\">0</div>"},
      {KA_STYLE_SDPARAMS, "missing-field-name=\"\" ", "missing-field-name=\"\" a=\"0\" "},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.style);
    {
      Capture c(r.style, 0);
      EXPECT_EQ(ka_emit_h(c.h(), "{q:}"), 0);
      EXPECT_EQ(c.Take(), r.alone);
    }
    Capture c(r.style, 0);
    EXPECT_EQ(ka_emit_h(c.h(), "{q:}{:a/%d}", 0), 0);
    EXPECT_EQ(c.Take(), r.after);
  }
}

// The message of a plural field names the field's text, also when that
// text is a copy (content whose backslashes were dropped): the copy ends
// where the text does.
TEST(FormatDiagnostics, PluralMessageNamesOnlyTheFieldText) {
  Capture c(KA_STYLE_TEXT, KA_FLAG_WARN);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ka_emit_h(c.h(), "{L:xxxxxxxx\\y}{pL:a\\b}"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "no comma in plural gettext field: 'ab'\n");
  EXPECT_EQ(c.Take(), "xxxxxxxxyab");
}

TEST(FormatDiagnostics, NullFileIsReported) {
  Capture c(KA_STYLE_TEXT, KA_FLAG_WARN);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ka_set_file_h(c.h(), nullptr), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ka_set_file: NULL fp\n");
}

TEST(FormatDiagnostics, PrintableFormIsBoundedAndEscaped) {
  std::string longfmt = "{V" + std::string(300, 'x') + "\n";
  Capture c(KA_STYLE_TEXT, KA_FLAG_WARN);
  testing::internal::CaptureStderr();
  ka_emit_h(c.h(), longfmt.c_str());
  std::string err = testing::internal::GetCapturedStderr();
  // "{V" + 125 x's: 127 characters at most.
  EXPECT_EQ(err, "field descriptor uses unknown modifier: '{V" + std::string(125, 'x') + "'\n");
}

// Each use of the printable form has its own storage: nine in one message,
// and uses on several threads at once, never overwrite each other.
TEST(FormatDiagnostics, PrintableFormsDoNotShareStorage) {
  char out[2048];
  snprintf(out, sizeof out, "%s %s %s %s %s %s %s %s %s", ka::printable("1").text,
           ka::printable("2").text, ka::printable("3").text, ka::printable("4").text,
           ka::printable("5").text, ka::printable("6").text, ka::printable("7").text,
           ka::printable("8").text, ka::printable("9\n").text);
  EXPECT_STREQ(out, "1 2 3 4 5 6 7 8 9\\n");
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      std::string mine(20, static_cast<char>('a' + t));
      for (int i = 0; i < 2000; ++i) {
        if (mine != ka::printable(mine.c_str()).text) ++wrong;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(Simplify, DropsModifiersAndNumbersFields) {
  static std::vector<std::string> seen;
  seen.clear();
  auto cb = [](const char* content, int len, int plural) {
    seen.push_back(std::string(content, len) + (plural ? "/p" : ""));
  };
  char* s = ka_simplify_format(nullptr, "{Lwc:Name}{:name/%-10s}{{x}}\n{G:dom}{Ngp:a,b}", 0, cb);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "{L:Name}{:name}{x}\n{N:a,b}");
  ka_free(s);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "a,b/p");
  s = ka_simplify_format(nullptr, "{L:a}{:b} text {T:c}{G:x}{:d}", 1, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "{L1:a}{2:b} text {T3:c}{4:d}");
  ka_free(s);
  s = ka_simplify_format(nullptr, "{L:a}{2:b}{:c}", 1, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "{L1:a}{2:b}{3:c}");
  ka_free(s);
  EXPECT_EQ(ka_simplify_format(nullptr, "{V}", 0, nullptr), nullptr);
}

TEST(DumpFields, OneLinePerField) {
  ka_field_t f[3] = {};
  f[0].type = 'L';
  f[0].flags = 0x5;
  f[0].content = "Name";
  f[0].content_length = 4;
  f[1].type = '\n';
  fflush(stdout);
  testing::internal::CaptureStdout();
  ka_dump_fields(f);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "0(0): 5 [L/76] [Name] [] []\n1(0): 0 [ /10] [] [] []\n");
}

}  // namespace

#include <locale.h>

namespace {

// Text style writes the locale's encoding: under the C locale nothing beyond
// ASCII converts.
TEST(FormatDiagnostics, LocaleConversionFailures) {
  katest::Capture c(KA_STYLE_TEXT, KA_FLAG_WARN);
  std::string saved = setlocale(LC_CTYPE, nullptr);
  setlocale(LC_CTYPE, "C");
  testing::internal::CaptureStderr();
  ka_emit_h(c.h(), "{:a/%.5s}|{:b/%.5hs}|x\xc3\xa9y|", "\xc3\xa9t",
            "a\xff"
            "b");
  std::string err = testing::internal::GetCapturedStderr();
  std::string out = c.Take();
  katest::Capture u(KA_STYLE_TEXT, KA_FLAG_WARN | KA_FLAG_UTF8);
  ka_emit_h(u.h(), "{:a/%.5s}|", "\xc3\xa9t");
  std::string utf8 = u.Take();
  setlocale(LC_CTYPE, saved.c_str());
  EXPECT_EQ(out, "?t|a?b|x?y|");
  EXPECT_EQ(err,
            "could not convert wide char: e9\ninvalid mbs char: ff\n"
            "could not convert wide char: e9\n");
  EXPECT_EQ(utf8, "\xc3\xa9t|") << "KA_FLAG_UTF8 keeps UTF-8";
}

TEST(FormatDiagnostics, SurrogateInLiteralText) {
  katest::Capture c(KA_STYLE_TEXT, KA_FLAG_WARN);
  testing::internal::CaptureStderr();
  ka_emit_h(c.h(),
            "a\xed\xa0\x80"
            "b");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "invalid utf-8 byte sequence\n");
  EXPECT_EQ(c.Take(), "a");
}

}  // namespace
