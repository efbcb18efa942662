// The display styles' own fast paths (ASCII labels, decorations, notes and
// padding copied in one piece, their columns counted without decoding)
// against the character-by-character conversion: the same bytes, the same
// columns, with and without UTF-8 output and column counting.
#include <locale.h>
#include <stdint.h>

#include <random>
#include <string>

#include "ka_fixture.h"

namespace {

using katest::Capture;

struct Rendered {
  std::string out;
  int rc;
};

template <class... Args>
Rendered Render(ka_style_t style, ka_flags_t flags, const std::string& fmt, Args... args) {
  Capture c(style, flags);
  Rendered r;
  r.rc = ka_emit_h(c.h(), fmt.c_str(), args...);
  r.out = c.Finish();
  return r;
}

// Content text given as an argument ("{La:}"), which may hold any byte
// and is never a format, against the same characters given wide.
void ExpectArgumentPathsAgree(const std::string& text) {
  std::wstring wide(text.begin(), text.end());
  for (ka_style_t style : {KA_STYLE_TEXT, KA_STYLE_HTML}) {
    for (ka_flags_t flags : {ka_flags_t{0}, ka_flags_t{KA_FLAG_UTF8 | KA_FLAG_COLUMNS}}) {
      for (char role : {'L', 'D', 'N', 'P'}) {
        std::string head = std::string("{") + role;
        Rendered fast = Render(style, flags, head + "a:}x{:v/%d}\n", text.c_str(), 7);
        Rendered general = Render(style, flags, head + ":/%ls}x{:v/%d}\n", wide.c_str(), 7);
        EXPECT_EQ(fast.out, general.out) << role << " '" << text << "' style " << style;
        EXPECT_EQ(fast.rc, general.rc) << role << " '" << text << "' style " << style;
      }
    }
  }
}

// Content text given in the format ("{L:text}") and the same characters
// given as a wide argument ("{L:/%ls}", always converted character by
// character) show alike in every display style.
void ExpectContentPathsAgree(const std::string& text) {
  std::wstring wide(text.begin(), text.end());
  for (ka_style_t style : {KA_STYLE_TEXT, KA_STYLE_HTML}) {
    for (ka_flags_t flags : {ka_flags_t{0}, ka_flags_t{KA_FLAG_UTF8}, ka_flags_t{KA_FLAG_COLUMNS},
                             ka_flags_t{KA_FLAG_UTF8 | KA_FLAG_COLUMNS}}) {
      for (char role : {'L', 'D', 'N', 'P'}) {
        std::string head = std::string("{") + role + ":";
        Rendered fast = Render(style, flags, head + text + "}x{:v/%d}\n", 7);
        Rendered general = Render(style, flags, head + "/%ls}x{:v/%d}\n", wide.c_str(), 7);
        EXPECT_EQ(fast.out, general.out)
            << role << " '" << text << "' style " << style << " flags " << flags;
        EXPECT_EQ(fast.rc, general.rc)
            << role << " '" << text << "' style " << style << " flags " << flags;
      }
    }
  }
}

// Content text given in the format and the same bytes given as an argument
// ("{La:}", never taken for plain format text) show alike: for text beyond
// ASCII, which the wide comparison cannot spell.
void ExpectFormatAndArgumentAgree(const std::string& text) {
  for (ka_style_t style : {KA_STYLE_TEXT, KA_STYLE_HTML}) {
    for (ka_flags_t flags : {ka_flags_t{0}, ka_flags_t{KA_FLAG_UTF8 | KA_FLAG_COLUMNS}}) {
      for (char role : {'L', 'D', 'N', 'P'}) {
        std::string head = std::string("{") + role;
        Rendered format = Render(style, flags, head + ":" + text + "}x{:v/%d}\n", 7);
        Rendered argument = Render(style, flags, head + "a:}x{:v/%d}\n", text.c_str(), 7);
        EXPECT_EQ(format.out, argument.out) << role << " '" << text << "' style " << style;
        EXPECT_EQ(format.rc, argument.rc) << role << " '" << text << "' style " << style;
      }
    }
  }
}

// Printable ASCII takes a column, control characters none.
int Columns(const std::string& text) {
  int cols = 0;
  for (unsigned char c : text) cols += c >= 0x20 && c != 0x7f;
  return cols;
}

// Literal text in a value's format counts its columns as the character
// path does: alone, and around a conversion.
void ExpectFormatTextColumns(const std::string& text) {
  for (ka_style_t style : {KA_STYLE_TEXT, KA_STYLE_HTML}) {
    for (ka_flags_t flags :
         {ka_flags_t{KA_FLAG_COLUMNS}, ka_flags_t{KA_FLAG_UTF8 | KA_FLAG_COLUMNS}}) {
      Rendered alone = Render(style, flags, "{L:/" + text + "}");
      EXPECT_EQ(alone.rc, Columns(text)) << "'" << text << "' style " << style;
      Rendered around = Render(style, flags, "{:v/" + text + "%d" + text + "}", 7);
      EXPECT_EQ(around.rc, 2 * Columns(text) + 1) << "'" << text << "' style " << style;
      Rendered literal = Render(style, flags, text + "{:v/%d}" + text, 7);
      EXPECT_EQ(literal.rc, 2 * Columns(text) + 1) << "'" << text << "' style " << style;
      if (style == KA_STYLE_TEXT) {
        EXPECT_EQ(literal.out, text + "7" + text);
      }
    }
  }
}

class DisplayFastPathTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    saved_ = setlocale(LC_CTYPE, nullptr);
    if (!setlocale(LC_CTYPE, GetParam())) GTEST_SKIP() << "no locale " << GetParam();
  }
  void TearDown() override { setlocale(LC_CTYPE, saved_.c_str()); }
  std::string saved_;
};

TEST_P(DisplayFastPathTest, AsciiContentMatchesTheCharacterPath) {
  static const char* const kTexts[] = {
      "",
      "a",
      " ",
      ":",
      "~",
      "\x01",
      "\x7f",
      "Physical interface",
      "  ",
      ", ",
      " (",
      "tab\there",
      "\x01\x1f\x7f controls take no column",
      "<&>\"' to escape",
      "Input packets; [x] = y, 100",
      "a much longer label that runs past sixteen and thirty-two bytes at once",
  };
  for (const char* t : kTexts) {
    ExpectContentPathsAgree(t);
    ExpectArgumentPathsAgree(t);
    ExpectFormatTextColumns(t);
  }
  for (const char* t : {"\\", "%d", "{}", "a\\b/c%%", "100%s {L:x}"}) ExpectArgumentPathsAgree(t);

  // Random ASCII, the format's own markup characters left out.
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    std::string t;
    size_t n = rng() % 40;
    while (t.size() < n) {
      char c = static_cast<char>(1 + rng() % 0x7f);
      if (c == '{' || c == '}' || c == '\\' || c == '/' || c == '%') continue;
      t += c;
    }
    ExpectContentPathsAgree(t);
    ExpectArgumentPathsAgree(t);
    ExpectFormatTextColumns(t);
  }
}

TEST_P(DisplayFastPathTest, ContentBeyondAsciiMatchesTheArgumentPath) {
  static const char* const kTexts[] = {
      "caf\xc3\xa9",
      "\xc3\x9c" "ber alles",
      "na\xc3\xafve label past eight bytes",
      "\xe6\x97\xa5\xe6\x9c\xac",
      "seven\x7f",
      "sixteen bytes ok\x7f",
      "\x7f",
      "ascii, then \xe2\x82\xac at the end",
  };
  for (const char* t : kTexts) ExpectFormatAndArgumentAgree(t);
  // Random printable ASCII with DEL and UTF-8 among it, of every length
  // around a word.
  std::mt19937 rng(11);
  static const char* const kPieces[] = {"a", " ", ",", "\x7f", "\xc3\xa9", "~", "Z"};
  for (int round = 0; round < 60; ++round) {
    std::string t;
    size_t n = rng() % 20;
    while (t.size() < n) t += kPieces[rng() % (sizeof kPieces / sizeof kPieces[0])];
    ExpectFormatAndArgumentAgree(t);
  }
}

// A retained format shows its content fields from their plans (ASCII found
// once, copied as a block): the same bytes and columns as the format not
// retained, wherever the content lands in the buffer.
TEST_P(DisplayFastPathTest, RetainedContentMatchesTheUnretained) {
  static const char* const kTexts[] = {
      "a",
      "Physical interface",
      ", ",
      " percent",
      "exactly thirty-two bytes long ok",
      "thirty-three bytes long, just one",
      "a much longer label that runs past sixteen and thirty-two bytes at once",
      "tab\there",
      "del\x7f",
      "\x01 control",
      "<&>\"' escaped elsewhere",
      "caf\xc3\xa9",
  };
  static const char* const kHeads[] = {"{L:", "{Lwc:", "{D:", "{P:", "{N:", "{Uw:", "{Lc:"};
  std::mt19937 rng(5);
  for (ka_flags_t flags : {ka_flags_t{0}, ka_flags_t{KA_FLAG_UTF8}, ka_flags_t{KA_FLAG_COLUMNS},
                           ka_flags_t{KA_FLAG_UTF8 | KA_FLAG_COLUMNS}}) {
    for (const char* t : kTexts) {
      for (const char* head : kHeads) {
        // A string of a random length first, so that the content meets the
        // buffer's end at every distance.
        std::string lead(rng() % 600, 'x');
        std::string fmt = std::string("{:s/%s}") + head + t + "}{:v/%d}\n";
        Rendered plain = Render(KA_STYLE_TEXT, flags, fmt, lead.c_str(), 7);
        for (int round = 0; round < 2; ++round) {
          Capture c(KA_STYLE_TEXT, flags);
          int rc = ka_emit_hf(c.h(), KA_EMIT_RETAIN, fmt.c_str(), lead.c_str(), 7);
          EXPECT_EQ(c.Finish(), plain.out) << fmt << " flags " << flags << " round " << round;
          EXPECT_EQ(rc, plain.rc) << fmt << " flags " << flags << " round " << round;
        }
        ka_retain_clear(fmt.c_str());
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, DisplayFastPathTest, ::testing::Values("C", "C.UTF-8"));

}  // namespace
