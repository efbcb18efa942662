// Allocation failures: every emitter allocation goes through the hooks, and a
// failed growth drops the addition without crashing or leaking.
#include <stdlib.h>

#include <string>

#include <nlohmann/json.hpp>

#include "ka/handle.h"
#include "ka_fixture.h"

namespace {

int g_allowed;  // allocations left before the hook starts failing
int g_calls;

void* FailingRealloc(void* p, size_t n) {
  ++g_calls;
  if (g_allowed-- <= 0) return nullptr;
  return realloc(p, n);
}

class HookGuard {
 public:
  explicit HookGuard(int allowed) {
    g_allowed = allowed;
    g_calls = 0;
    ka_set_allocator(FailingRealloc, free);
  }
  ~HookGuard() { ka_set_allocator(realloc, free); }
};

void Workload(ka_style_t style) {
  katest::Sink sink;
  ka_handle_t* h = ka_create(style, KA_FLAG_NO_ENV | KA_FLAG_PRETTY | KA_FLAG_XPATH | KA_FLAG_WARN);
  if (!h) return;
  ka_set_writer(h, &sink, katest::Sink::Write, nullptr, nullptr);
  std::string big(20000, 'z');
  ka_set_leading_xpath(h, "/lead");
  ka_set_version_h(h, "2.0");
  ka_attr_h(h, "style", "%s", "x");
  ka_open_container_h(h, "top");
  for (int i = 0; i < 3; ++i) {
    ka_open_instance_h(h, "item");
    ka_emit_hf(h, KA_EMIT_RETAIN, "{k:name/%s}{:big/%s}{l:leaf/%d}{E:oops}\n", "n", big.c_str(), i);
    ka_close_instance_h(h, "item");
  }
  ka_open_marker_h(h, "m");
  ka_emit_h(h, "{G:/%s}{T:Title}{:v/%8s}", "domain", "abc");
  ka_close_marker_h(h, "m");
  char* s = ka_simplify_format(h, "{L:a}{:b}", 1, nullptr);
  if (s) ka_free(s);
  ka_finish_h(h);
  ka_destroy(h);
  ka_retain_clear_all();
}

TEST(Allocation, FailingHookNeverCrashesOrLeaks) {
  testing::internal::CaptureStderr();
  for (ka_style_t style : {KA_STYLE_TEXT, KA_STYLE_HTML, KA_STYLE_XML, KA_STYLE_JSON}) {
    int total;
    {
      HookGuard guard(1 << 30);
      Workload(style);
      total = g_calls;
    }
    for (int n = 0; n <= total; ++n) {
      HookGuard guard(n);
      Workload(style);
    }
  }
  testing::internal::GetCapturedStderr();
}

TEST(Allocation, FailedGrowthDropsTheAddition) {
  katest::Capture c(KA_STYLE_TEXT, 0);
  std::string big(20000, 'z');
  {
    HookGuard guard(0);
    EXPECT_EQ(ka_emit_h(c.h(), "a{:big/%s}b", big.c_str()), 0);
  }
  EXPECT_EQ(c.Take(), "ab");
  katest::Capture j(KA_STYLE_JSON, 0);
  {
    HookGuard guard(0);
    EXPECT_EQ(ka_attr_h(j.h(), "a", "%s", "b"), 0) << "not XML: nothing to do";
    EXPECT_EQ(ka_create(KA_STYLE_TEXT, 0), nullptr);
  }
  katest::Capture x(KA_STYLE_XML, 0);
  {
    HookGuard guard(0);
    EXPECT_EQ(ka_attr_h(x.h(), "a", "%s", "b"), -1);
  }
  ka_emit_h(x.h(), "{:v/%d}", 1);
  EXPECT_EQ(x.Take(), "<v>1</v>");
}

// A value whose growth fails halfway through it (a string to escape,
// longer than the room left) is taken back whole, its common form as its
// general one: the same bytes and result either way, the call failing.
TEST(Allocation, ValueCutByFailedGrowthIsTakenBackInEveryForm) {
  std::string big(20000, 'x');
  big[10] = '<';
  big[20] = '"';
  for (ka_style_t style : {KA_STYLE_XML, KA_STYLE_JSON}) {
    std::string want;
    for (bool general : {true, false}) {
      for (ka_emit_flags_t retain : {ka_emit_flags_t{0}, ka_emit_flags_t{KA_EMIT_RETAIN}}) {
        SCOPED_TRACE(testing::Message() << "style " << style << " general " << general
                                        << " retained " << retain);
        katest::Capture c(style, 0);
        if (general) c.h()->iflags |= ka::kIflagGeneralValues;
        ka_open_container_h(c.h(), "top");
        ka_emit_hf(c.h(), retain, "{:a/%d}", 1);
        {
          HookGuard guard(0);
          EXPECT_EQ(ka_emit_hf(c.h(), retain, "{:b/%d}{:c/%s}", 2, big.c_str()), -1);
        }
        ka_emit_hf(c.h(), retain, "{:d/%d}", 3);
        ka_close_container_h(c.h(), "top");
        std::string out = c.Finish();
        if (want.empty()) want = out;
        EXPECT_EQ(out, want);
        ka_retain_clear_all();
      }
    }
  }
}

int g_fail_only;  // the one allocation that fails (1-based); 0: none
int g_made;
void* FailOnceRealloc(void* p, size_t n) {
  return ++g_made == g_fail_only ? nullptr : realloc(p, n);
}

// Whichever allocation fails, a simplified format is whole or not given.
TEST(Allocation, SimplifiedFormatIsWholeOrNull) {
  katest::Capture c(KA_STYLE_TEXT, 0);
  std::string fmt;
  for (int i = 0; i < 40; ++i)
    fmt += "{L:label" + std::to_string(i) + "}{:v" + std::string(300, 'x') + "/%d}";
  char* ref = ka_simplify_format(c.h(), fmt.c_str(), 1, nullptr);
  ASSERT_NE(ref, nullptr);
  const std::string whole = ref;
  ka_free(ref);
  for (g_fail_only = 1;; ++g_fail_only) {
    g_made = 0;
    ka_set_allocator(FailOnceRealloc, free);
    char* s = ka_simplify_format(c.h(), fmt.c_str(), 1, nullptr);
    ka_set_allocator(realloc, free);
    if (s) {
      EXPECT_EQ(s, whole) << "allocation " << g_fail_only << " failed";
      ka_free(s);
    }
    if (g_fail_only > g_made) break;  // no allocation failed: the sweep is done
  }
  EXPECT_GT(g_fail_only, 2) << "the format should need several allocations";
}

// A message lost for want of memory leaves the document incomplete: the
// next ka_finish tells, once.
TEST(Allocation, LostMessageIsReported) {
  struct Case {
    ka_style_t style;
    void (*call)(ka_handle_t*);
  };
  const Case cases[] = {
      {KA_STYLE_XML, [](ka_handle_t* h) { ka_message_hc(h, -1, "disk %s", "full"); }},
      {KA_STYLE_TEXT, [](ka_handle_t* h) { ka_message_hc(h, -1, "disk %s", "full"); }},
      {KA_STYLE_HTML, [](ka_handle_t* h) { ka_message_hc(h, -1, "disk %s", "full"); }},
      {KA_STYLE_TEXT, [](ka_handle_t* h) { ka_error_h(h, "disk %s", "full"); }},
  };
  testing::internal::CaptureStderr();
  for (const Case& k : cases) {
    katest::Capture c(k.style, 0);
    {
      HookGuard guard(0);
      k.call(c.h());
    }
    EXPECT_EQ(ka_finish_h(c.h()), -1) << "style " << k.style;
    EXPECT_EQ(ka_finish_h(c.h()), 0) << "style " << k.style;
  }
  testing::internal::GetCapturedStderr();
}

TEST(Allocation, StackGrowthFailureIsReported) {
  katest::Capture c(KA_STYLE_XML, KA_FLAG_WARN);
  for (int i = 0; i < 255; ++i) ASSERT_EQ(ka_open_container_h(c.h(), "d"), 0);
  testing::internal::CaptureStderr();
  {
    HookGuard guard(0);
    EXPECT_EQ(ka_open_container_h(c.h(), "d"), -1);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ka_depth_check: out of memory (384)\n");
  EXPECT_EQ(ka_open_container_h(c.h(), "d"), 0) << "the next growth succeeds";
}

}  // namespace

namespace {

int g_counted;
void* CountingRealloc(void* p, size_t n) {
  ++g_counted;
  return realloc(p, n);
}

// Steady-state emitting reuses the handle's buffers and frames.
TEST(Allocation, NoHeapTrafficPerValue) {
  for (ka_style_t style :
       {KA_STYLE_TEXT, KA_STYLE_HTML, KA_STYLE_XML, KA_STYLE_JSON, KA_STYLE_SDPARAMS}) {
    katest::Capture c(style, KA_FLAG_PRETTY);
    auto round = [&](int i) {
      ka_open_container_h(c.h(), "interfaces");
      ka_open_instance_h(c.h(), "interface");
      ka_emit_h(c.h(), "{Lwc:Name}{k:name/%s}{:mtu/%5d}{:rate/%.2f}{l:tag/%s}{l:tag/%s}\n", "eth0",
                i, 1.5, "a", "b");
      ka_close_instance_h(c.h(), "interface");
      ka_close_container_h(c.h(), "interfaces");
    };
    round(0);  // warm-up: names are allocated once per depth
    c.Take();
    g_counted = 0;
    ka_set_allocator(CountingRealloc, free);
    for (int i = 0; i < 200; ++i) round(i);
    ka_set_allocator(realloc, free);
    EXPECT_EQ(g_counted, 0) << "style " << style;
  }
}

// A format of more fields than fit on the stack, not retained: its fields
// go to the heap once, and later calls reuse that array.
TEST(Allocation, WideFormatsReuseTheirFields) {
  std::string wide;
  for (int i = 0; i < 40; ++i) wide += "{:f" + std::to_string(i) + "/%s}";
  for (ka_style_t style : {KA_STYLE_TEXT, KA_STYLE_XML, KA_STYLE_JSON}) {
    katest::Capture c(style, 0);
    auto round = [&] {
      ka_open_instance_h(c.h(), "row");
      for (int k = 0; k < 2; ++k)
        ka_emit_h(c.h(), wide.c_str(), "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l",
                  "m", "n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "A", "B",
                  "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N");
      ka_close_instance_h(c.h(), "row");
    };
    round();
    c.Take();
    round();
    std::string later = c.Take();  // a later row: in JSON the first has no comma
    g_counted = 0;
    ka_set_allocator(CountingRealloc, free);
    for (int i = 0; i < 20; ++i) round();
    ka_set_allocator(realloc, free);
    EXPECT_EQ(g_counted, 0) << "style " << style;
    c.Take();
    round();
    EXPECT_EQ(c.Take(), later) << "style " << style;
  }
}

}  // namespace
