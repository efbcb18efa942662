// The HTML writer's common div (a value or content shown as it stands,
// written in one reservation from parts built once) against its general
// div: the same bytes and the same result for every role, with the handle
// flags the common div acts on, retained and not, over a table of formats
// and random names and values.  The humanize modifier "h", on a handle
// that ignores it, sends a field to the general div without changing what
// it shows.
#include <stdint.h>
#include <stdlib.h>

#include <libxml/parser.h>

#include <random>
#include <string>
#include <vector>

#include "ka_fixture.h"

namespace {

using katest::Capture;

struct Rendered {
  std::string out;
  int rc;
};

// "@" in a template marks where a field's modifiers go: nothing for the
// common div, "h" for the general one.
std::string Variant(const std::string& tmpl, bool general) {
  std::string s;
  for (char c : tmpl) {
    if (c == '@') {
      if (general) s += 'h';
    } else {
      s += c;
    }
  }
  return s;
}

template <class... Args>
Rendered Render(ka_flags_t flags, bool retain, const std::string& fmt, Args... args) {
  Capture c(KA_STYLE_HTML, flags | KA_FLAG_NO_HUMANIZE);
  Rendered r;
  ka_open_container_h(c.h(), "top");
  // Twice: the second call of a retained format renders from its plan.
  r.rc = ka_emit_hf(c.h(), retain ? KA_EMIT_RETAIN : 0, fmt.c_str(), args...);
  int again = ka_emit_hf(c.h(), retain ? KA_EMIT_RETAIN : 0, fmt.c_str(), args...);
  EXPECT_EQ(again, r.rc) << fmt;
  ka_close_container_h(c.h(), "top");
  r.out = c.Finish();
  if (retain) ka_retain_clear(fmt.c_str());
  return r;
}

constexpr ka_flags_t kFlagSets[] = {
    0,
    KA_FLAG_PRETTY,
    KA_FLAG_UNITS,
    KA_FLAG_KEYS,
    KA_FLAG_COLUMNS,
    KA_FLAG_COLOR,
    KA_FLAG_PRETTY | KA_FLAG_UNITS | KA_FLAG_KEYS | KA_FLAG_COLUMNS | KA_FLAG_COLOR,
};

template <class... Args>
void ExpectDivsAgree(const std::string& tmpl, Args... args) {
  std::string common = Variant(tmpl, false);
  std::string general = Variant(tmpl, true);
  for (ka_flags_t flags : kFlagSets) {
    for (bool retain : {false, true}) {
      Rendered a = Render(flags, retain, common, args...);
      Rendered b = Render(flags, retain, general, args...);
      EXPECT_EQ(a.out, b.out) << common << " flags " << flags << " retain " << retain;
      EXPECT_EQ(a.rc, b.rc) << common << " flags " << flags << " retain " << retain;
    }
  }
}

TEST(HtmlDiv, CommonDivMatchesTheGeneralOne) {
  // Every content role, literal text, values of each common kind and of
  // others, keys, units, colour classes, anchors, names around the size
  // a plan keeps as one block.
  static const char* const kTemplates[] = {
      "{@L:Physical interface}{@D:: }{@P:  }{@N:note}{@W:warning}{@E:error}{@U:bps}\n",
      "{@Lwc:Input rate}{@:input-bps/%llu}{@Uw:bps}{@D: (}{@:pps/%u}{@D:)}\n",
      "{k@:name/%-16s/%s} {@:in/%14ju} {@:status/%s}\n",
      "{@:v/%d}{@U:units}{@U:more units}\n",
      "{@:a/%5.1f} {@:b/%#x} {@:c/%c} {@:d/%hhd} {@:e/%s%s}\n",
      "{@:n/%d/%u}{@:text/plain text} {@L:} {@D:}\n",
      "{C:fg-red}{@L:red}{@:v/%d}{C:bold}{@D:, }{C:reset}{@:w/%d}\n",
      "{[:12}{@:v/%d}{@U:pps}{]:}{[:-10}{@L:label}{]:}\n",
      "{@:abcdefghijklmnopqrstuvwxyz01234/%d}{@:abcdefghijklmnopqrstuvwxyz012345/%d}"
      "{@:abcdefghijklmnopqrstuvwxyz0123456/%d}\n",
  };
  static_assert(sizeof(long long) == 8);
  for (const char* t : kTemplates) {
    std::string s(t);
    if (s.find("%llu") != std::string::npos) {
      ExpectDivsAgree(s, 1234567890123ull, 77u);
    } else if (s.find("%-16s") != std::string::npos) {
      ExpectDivsAgree(s, "ge-0/0/0", uintmax_t{42}, "up & <ok>");
    } else if (s.find("%5.1f") != std::string::npos) {
      ExpectDivsAgree(s, 3.25, 0xbeefu, 'q', -5, "x<", "y&");
    } else if (s.find("%d/%u") != std::string::npos) {
      ExpectDivsAgree(s, -7);
    } else {
      ExpectDivsAgree(s, 1, 2, 3);
    }
  }
}

TEST(HtmlDiv, NamesAndTextNeedingEscapesStayOnTheGeneralPath) {
  // Names with characters HTML escapes, content with a conversion, a
  // backslash or non-ASCII text, and text from the arguments.
  ExpectDivsAgree("{@:a&b/%d}{@:\"q\"/%d}{@L:a<b}{@L:50%%}{@L:a\\/b}{@L:caf\xc3\xa9}\n", 1, 2);
  ExpectDivsAgree("{@La:}{@Da:}{@Pa:}{@Na:}\n", "<&>", "100%", "a\\b", "\x01");
  // Strings: null, empty, with escapes and control characters, non-ASCII.
  ExpectDivsAgree("{@:a/%s}{@:b/%s}{@:c/%s}{@:d/%s}{@:e/%s}\n", static_cast<const char*>(nullptr),
                  "", "<a href=\"x\">&amp;</a>", "tab\there\x01", "caf\xc3\xa9 \xe2\x82\xac");
}

TEST(HtmlDiv, RandomNamesTextAndValuesAgree) {
  std::mt19937 rng(11);
  auto word = [&](size_t max, bool plain) {
    static const char kPlain[] = "abcdefghijklmnopqrstuvwxyz-_0123456789";
    static const char kAny[] = "abcXYZ-_ 09 <>&\"'%;[]()=+";
    std::string w;
    size_t n = 1 + rng() % max;
    while (w.size() < n) {
      w += plain ? kPlain[rng() % (sizeof kPlain - 1)] : kAny[rng() % (sizeof kAny - 1)];
    }
    return w;
  };
  for (int round = 0; round < 60; ++round) {
    std::string name = word(40, true);
    std::string label = word(30, round % 2 == 0);
    for (char& c : label) {
      if (c == '%') c = '+';  // the format's own markup is left out of content
    }
    std::string arg = word(30, false);
    std::string tmpl = "{@L:" + label + "}{@D:: }{k@:" + name + "/%s}{@P: }{@:" + name + "-n/%" +
                       std::to_string(rng() % 12) + "u}{@U:" + label + "}\n";
    ExpectDivsAgree(tmpl, arg.c_str(), static_cast<unsigned>(rng()));
  }
}

// Literal text has no modifiers to send it elsewhere: its divs are held
// to the bytes they must be, built here, at the start of a line and after a
// value, with and without colour classes, pretty or not.
TEST(HtmlDiv, LiteralTextDivs) {
  auto escaped = [](const std::string& t) {
    std::string e;
    for (char c : t) {
      if (c == '<')
        e += "&lt;";
      else if (c == '>')
        e += "&gt;";
      else if (c == '&')
        e += "&amp;";
      else
        e += c;
    }
    return e;
  };
  static const char* const kTexts[] = {
      " ",
      "x",
      "~",
      "<",
      "&",
      ", ",
      "a b",
      "a<b&c>",
      "caf\xc3\xa9",
      "tab\there",
      "sixteen bytes ab",
      "a literal text that runs past thirty-two bytes",
  };
  for (const char* t : kTexts) {
    for (bool pretty : {false, true}) {
      for (bool color : {false, true}) {
        ka_flags_t flags = (pretty ? KA_FLAG_PRETTY : 0) | (color ? KA_FLAG_COLOR : 0);
        Capture c(KA_STYLE_HTML, flags);
        std::string text(t);
        std::string fmt = std::string(color ? "{C:fg-red}" : "") + text + "{:v/%d}" + text + "\n";
        ASSERT_EQ(ka_emit_h(c.h(), fmt.c_str(), 7), 0) << fmt;
        std::string nl = pretty ? "\n" : "";
        std::string in = pretty ? "  " : "";
        std::string cls = color ? " color-fg-red" : "";
        std::string div = in + "<div class=\"text" + cls + "\">" + escaped(text) + "</div>" + nl;
        std::string want = "<div class=\"line\">" + nl + div + in + "<div class=\"data" + cls +
                           "\" data-tag=\"v\">7</div>" + nl + div + "</div>" + nl;
        EXPECT_EQ(c.Finish(), want) << fmt;
      }
    }
  }
}

long g_allocs;    // allocations made
long g_fail_at;  // the one that fails (1-based); 0: none

void* FailingRealloc(void* p, size_t n) {
  if (++g_allocs == g_fail_at) return nullptr;
  return realloc(p, n);
}

bool WellFormed(const std::string& out) {
  std::string doc = "<r>" + out + "</r>";
  xmlDocPtr d = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), "out.xml", nullptr,
                              XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOERROR |
                                  XML_PARSE_NOWARNING);
  if (d) xmlFreeDoc(d);
  return d != nullptr;
}

// Values and labels long enough that the buffer must grow at each point of
// their divs in turn (the opening, the value, the closing): when that
// growth fails, the div is taken back whole and the document stays well
// formed, or the call succeeds with every byte.
TEST(HtmlDiv, FailedGrowthTakesTheDivBackWhole) {
  for (bool retain : {false, true}) {
    for (size_t len = 8100; len < 8200; len += 3) {
      std::string value(len, 'v');
      std::string label(len, 'l');
      std::string fmt = "{:v/%s}{L:" + label + "}{:n/%d} \n";
      std::string whole = "<div class=\"line\"><div class=\"data\" data-tag=\"v\">" + value +
                          "</div><div class=\"label\">" + label +
                          "</div><div class=\"data\" data-tag=\"n\">7</div>"
                          "<div class=\"text\"> </div></div>";
      for (long fail = 0; fail <= 4; ++fail) {
        std::string where = "len " + std::to_string(len) + " failing " + std::to_string(fail) +
                            " retain " + std::to_string(retain);
        Capture c(KA_STYLE_HTML, 0);
        g_allocs = 0;
        g_fail_at = fail;
        ka_set_allocator(FailingRealloc, free);
        int rc = ka_emit_hf(c.h(), retain ? KA_EMIT_RETAIN : 0, fmt.c_str(), value.c_str(), 7);
        ka_set_allocator(realloc, free);
        int finish = ka_finish_h(c.h());
        std::string out = c.Take();
        if (retain) ka_retain_clear(fmt.c_str());
        EXPECT_TRUE(WellFormed(out)) << where << ": " << out.size() << " bytes";
        if (rc == 0 && finish == 0) {
          EXPECT_TRUE(out == whole) << where << ": " << out.size() << " bytes, not "
                                    << whole.size();
        } else {
          EXPECT_LT(finish, 0) << where << ": a failure ka_finish does not tell";
        }
      }
    }
  }
}

}  // namespace
