// The per-handle memo of formats emitted without being retained: keyed by
// the text, never served stale, never hiding a diagnostic.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "ka/handle.h"
#include "ka/handle_calls.h"
#include "ka/memo.h"
#include "ka/retain.h"
#include "ka_fixture.h"

namespace {

using katest::Capture;

unsigned Hits(Capture& c) { return ka::memo_hits(c.h()); }
unsigned Held(Capture& c) { return ka::memo_count(c.h()); }

// A copy of text on the heap, at an address of its own.
struct HeapText {
  explicit HeapText(const char* s) : p(strdup(s)) {}
  ~HeapText() { free(p); }
  HeapText(const HeapText&) = delete;
  HeapText& operator=(const HeapText&) = delete;
  char* p;
};

TEST(Memo, SameTextAtAnotherAddressIsNotParsedAgain) {
  for (ka_style_t style : {KA_STYLE_TEXT, KA_STYLE_XML, KA_STYLE_JSON, KA_STYLE_HTML}) {
    Capture memo(style, 0), none(style, KA_FLAG_RETAIN_NONE);
    for (int i = 0; i < 3; ++i) {
      HeapText fmt("{:name/%s} {:count/%5d} {Lw:label}{:v/%-4u}\n");
      // Freed after each call: an entry must not read the caller's buffer.
      ka_emit_h(memo.h(), fmt.p, "eth0", i, 7u);
      ka_emit_h(none.h(), fmt.p, "eth0", i, 7u);
    }
    EXPECT_EQ(Hits(memo), 2u) << style;
    EXPECT_EQ(Hits(none), 0u) << style;
    EXPECT_EQ(Held(none), 0u) << style;
    EXPECT_EQ(memo.Finish(), none.Finish()) << style;
  }
}

TEST(Memo, TextChangedInPlaceIsParsedAgain) {
  Capture c(KA_STYLE_TEXT, 0);
  char buf[64];
  struct Step {
    const char* text;
    const char* out;
  };
  const Step steps[] = {
      {"{:a/%d}\n", "10\n"},
      {"{:a/%x}\n", "a\n"},  // same length, one byte differs
      {"{:a/%03d}\n", "010\n"},
      {"{:a/%d}", "10"},         // longer, then shorter
      {"{:a/%03d}\n", "010\n"},  // back to an earlier text
      {"{:ab/%d}-\n", "10-\n"},
      {"{:ab/%x}-\n", "a-\n"},
      {"{:first/%d} then\n", "10 then\n"},
      {"{:first/%x} then\n", "a then\n"},
  };
  for (const Step& s : steps) {
    strcpy(buf, s.text);
    ka_emit_h(c.h(), buf, 10);
    EXPECT_EQ(c.Take(), s.out) << s.text;
  }
  EXPECT_EQ(Hits(c), 1u) << "only the repeated text hits";
  strcpy(buf, "{:a/%x}\n");
  ka_emit_h(c.h(), buf, 255);
  EXPECT_EQ(c.Take(), "ff\n");
  EXPECT_EQ(Hits(c), 2u);
}

TEST(Memo, DiagnosticsAreRaisedEveryCall) {
  struct Row {
    const char* fmt;
    int rc;
    const char* message;
  };
  const Row rows[] = {
      {"{,bogus:x/x}", 0, "unknown keyword ignored: 'bogus'\n"},
      {"{Nc:x}", 0, "colon modifier on 'N' or 'U' field ignored: '{Nc:x}'\n"},
      {"{LV:x}", -1, "field descriptor uses multiple types: '{LV:x}'\n"},
      {"{:a", -1, "missing closing '}': {:a\n"},
      {"{1:a}{1:b}", -1, "field number 1 reused: '{1:a}{1:b}'\n"},
      {"{:a/%5}", 0, "field format missing format character: %5\n"},
  };
  for (const Row& r : rows) {
    Capture c(KA_STYLE_TEXT, KA_FLAG_WARN);
    for (int call = 0; call < 3; ++call) {
      HeapText fmt(r.fmt);
      testing::internal::CaptureStderr();
      int rc = ka_emit_h(c.h(), fmt.p, 1);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), r.message) << r.fmt << " call " << call;
      EXPECT_EQ(rc, r.rc) << r.fmt;
    }
  }
}

TEST(Memo, RetainedAndRetainNoneCallsLeaveItAlone) {
  ka_retain_clear_all();
  static const char kFmt[] = "{:v/%d}\n";
  Capture none(KA_STYLE_TEXT, KA_FLAG_RETAIN_NONE);
  for (int i = 0; i < 3; ++i) ka_emit_h(none.h(), kFmt, i);
  EXPECT_EQ(Held(none), 0u);
  EXPECT_EQ(none.Take(), "0\n1\n2\n");
  Capture kept(KA_STYLE_TEXT, 0);
  for (int i = 0; i < 3; ++i) ka_emit_hf(kept.h(), KA_EMIT_RETAIN, kFmt, i);
  EXPECT_EQ(Held(kept), 0u);
  EXPECT_EQ(ka::retain_hits(kFmt), 2);
  EXPECT_EQ(kept.Take(), "0\n1\n2\n");
  ka_retain_clear_all();
}

TEST(Memo, OldestEntryMakesRoomAndLongFormatsAreNotKept) {
  Capture c(KA_STYLE_TEXT, 0);
  std::vector<std::string> fmts;
  for (unsigned i = 0; i < 2 * ka::kMemoEntries; ++i)
    fmts.push_back("{:f" + std::to_string(i) + "/%d}" + std::string(i * 40, 'x') + "\n");
  std::string want;
  for (int round = 0; round < 2; ++round) {
    for (unsigned i = 0; i < fmts.size(); ++i) {
      HeapText fmt(fmts[i].c_str());
      ka_emit_h(c.h(), fmt.p, static_cast<int>(i));
      want += std::to_string(i) + std::string(i * 40, 'x') + "\n";
    }
  }
  EXPECT_EQ(c.Take(), want);
  EXPECT_EQ(Held(c), ka::kMemoEntries);
  EXPECT_EQ(Hits(c), 0u) << "each text was replaced before it came again";
  // The last ones used are held: they hit.
  const std::string& last = fmts.back();
  ka_emit_h(c.h(), HeapText(last.c_str()).p, 1);
  EXPECT_EQ(Hits(c), 1u);
  EXPECT_EQ(c.Take(), "1" + std::string(15 * 40, 'x') + "\n");
  std::string longest = "{:v/%d}" + std::string(ka::kMemoTextLimit, 'y');
  for (int i = 0; i < 2; ++i) ka_emit_h(c.h(), longest.c_str(), i);
  EXPECT_EQ(Hits(c), 1u) << "a long format is parsed each call";
  EXPECT_EQ(c.Take(), "0" + longest.substr(7) + "1" + longest.substr(7));
}

// A formatter that emits on the handle it renders for (text alone, its
// own arguments read first): the outer call's entry stays whole while the
// inner calls fill and replace the others.
ka_handle_t* g_outer;
int g_formatted;

int NestedFormatter(ka_handle_t*, char* dst, size_t size, const char* fmt, va_list ap) {
  char mine[64];
  int n = vsnprintf(mine, sizeof mine, fmt, ap);
  for (unsigned i = 0; i < 2 * ka::kMemoEntries; ++i) {
    std::string inner = "in" + std::to_string(i) + " ";
    ka_emit_h(g_outer, HeapText(inner.c_str()).p);
  }
  snprintf(dst, size, "%s", mine);
  ++g_formatted;
  return n;
}

TEST(Memo, EmitInsideAnEmitKeepsTheOuterEntry) {
  std::string out[2];
  unsigned hits[2];
  for (int memo = 0; memo < 2; ++memo) {
    Capture c(KA_STYLE_TEXT, memo ? 0 : KA_FLAG_RETAIN_NONE);
    g_outer = c.h();
    g_formatted = 0;
    ka_set_formatter(c.h(), NestedFormatter, nullptr);
    for (int i = 0; i < 2; ++i) {
      HeapText fmt("<{:v/%3d}>\n");
      ka_emit_h(c.h(), fmt.p, 5);
    }
    EXPECT_EQ(g_formatted, 2);
    out[memo] = c.Take();
    hits[memo] = Hits(c);
  }
  EXPECT_EQ(out[1], out[0]);
  EXPECT_NE(out[1].find("<  5>\n<  5>\n"), std::string::npos) << out[1];
  EXPECT_EQ(hits[1], 1u) << "the outer text, held through the inner calls";
}

TEST(Memo, DefaultHandleHasOneTooAndLosesItWhenDestroyed) {
  ka_destroy(nullptr);
  katest::Sink sink;
  ka_set_writer(nullptr, &sink, katest::Sink::Write, nullptr, nullptr);
  ka_set_flags(nullptr, KA_FLAG_NO_ENV);
  for (int i = 0; i < 3; ++i) ka_emit(HeapText("{:a/%d}\n").p, i);
  ka_flush();
  EXPECT_EQ(sink.out, "0\n1\n2\n");
  EXPECT_EQ(ka::memo_hits(ka::resolve(nullptr)), 2u);
  ka_destroy(nullptr);  // (the sanitizer build finds the memo if it is left behind)
  EXPECT_EQ(ka::memo_count(ka::resolve(nullptr)), 0u);
  ka_destroy(nullptr);
}

}  // namespace

// A field whose rendering builds a value of its own (the message of an
// error or a warning in the encoding styles) renders it alike whether its
// format was parsed for the call, retained or held in the memo: the
// retained field's plan is its own, not the message's.
TEST(Memo, ParsedRetainedAndMemoAgreeOnWarningsAndErrors) {
  const char* const kFormats[] = {"{W://%s}", "{E://%s}", "{W://%n}", "{W:%s}",
                                  "{E:x/%s}", "{W:/%d/%s}", "{:v/%d}{W://%s}"};
  for (ka_style_t style : {KA_STYLE_XML, KA_STYLE_JSON, KA_STYLE_TEXT}) {
    for (const char* fmt : kFormats) {
      Capture parsed(style, KA_FLAG_RETAIN_NONE), retained(style, KA_FLAG_RETAIN_ALL),
          memo(style, 0);
      for (int i = 0; i < 3; ++i) {
        int want = ka_emit_h(parsed.h(), fmt, "a", "b");
        EXPECT_EQ(ka_emit_h(retained.h(), fmt, "a", "b"), want) << style << " " << fmt << " " << i;
        EXPECT_EQ(ka_emit_h(memo.h(), fmt, "a", "b"), want) << style << " " << fmt << " " << i;
      }
      std::string want = parsed.Finish();
      EXPECT_EQ(retained.Finish(), want) << style << " " << fmt;
      EXPECT_EQ(memo.Finish(), want) << style << " " << fmt;
    }
  }
  ka_retain_clear_all();
}
