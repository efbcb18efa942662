// Every allocation of a whole document fails in turn: each time the
// document ends cleanly (ka_finish reports the failure, the output parses,
// nothing leaks) or succeeds with the same output as without failures.
#include <stdlib.h>

#include <string>
#include <vector>

#include <libxml/parser.h>
#include <nlohmann/json.hpp>

#include "ka_fixture.h"

namespace {

// Each style is run with two flag sets, first without failures to count the allocations and keep a
// reference output, then again with a different allocation failing each time. Document builds the
// same document on every run and returns what the calls reported together with the text written.
// The allocator hooks take no context argument, so they count in globals, which the test must
// reset before it installs them. After each run the normal allocator goes back in, and the live
// count, the syntax and the results are compared.
long g_count;    // allocations made
long g_fail_at;  // the one that fails (1-based); 0: none
long g_live;     // blocks held

// The count moves before the comparison, so with g_fail_at at 3 calls 1 and 2 go through, the
// third returns null and the later ones work again. A value of 0 never matches, since the first
// call is already 1. A refused growth leaves p allocated and still counted, and a successful one
// only resizes a block that was counted before.
void* SweepRealloc(void* p, size_t n) {
  if (++g_count == g_fail_at) return nullptr;
  void* q = realloc(p, n);
  if (q && !p) ++g_live;
  return q;
}

void SweepFree(void* p) {
  if (p) --g_live;
  free(p);
}

// Encoder events as text, opens and closes checked for nesting.
struct Events {
  // A stack of keys, each the open code followed by the name, so closing the right name with the
  // wrong kind of close is also a mismatch.
  std::vector<std::string> open;
  bool nested = true;
  std::string text;
};
// Must be set before an encoder document starts and must point to an object that outlives its
// handle, because RecordEvent writes through it without a null check.
Events* g_events;

int RecordEvent(ka_handle_t*, unsigned op, const char* name, const char* value, void*) {
  Events& e = *g_events;
  std::string n = name ? name : "";
  e.text += std::string(ka_encoder_op_name(op)) + " " + n + "=" + (value ? value : "") + "\n";
  switch (op) {
    case KA_OP_OPEN_CONTAINER:
    case KA_OP_OPEN_LIST:
    case KA_OP_OPEN_LEAF_LIST:
    case KA_OP_OPEN_INSTANCE:
      e.open.push_back(std::to_string(op) + n);
      break;
    case KA_OP_CLOSE_CONTAINER:
    case KA_OP_CLOSE_LIST:
    case KA_OP_CLOSE_LEAF_LIST:
    case KA_OP_CLOSE_INSTANCE:
      // The match relies on each close code being its open code plus one. The empty test comes
      // first because back() on an empty vector is undefined, and nested never returns to true.
      if (e.open.empty() || e.open.back() != std::to_string(op - 1) + n)
        e.nested = false;
      else
        e.open.pop_back();
      break;
    default:
      break;
  }
  return 0;
}

struct Outcome {
  bool created = false;
  int finish = 0;
  bool any_failed = false;  // some call returned -1
  int first_failed = 0;     // which
  std::string out;
};

// Takes five arguments: two strings, then three ints for n and the two leaf values. The Uw and E
// fields hold literal text and take none.
const char kRetained[] = "{k:name/%s}{:big/%s}{:n/%d}{Uw:kb}{l:leaf/%d}{l:leaf/%d}{E:oops}\n";

Outcome Document(ka_style_t style, ka_flags_t flags, Events* events) {
  Outcome o;
  katest::Sink sink;
  ka_handle_t* h = ka_create(style, flags | KA_FLAG_NO_ENV);
  if (!h) return o;
  o.created = true;
  ka_clear_flags(h, KA_FLAG_FLUSH_LINE);
  ka_set_flags(h, KA_FLAG_COLOR);
  ka_set_writer(h, &sink, katest::Sink::Write, nullptr, nullptr);
  if (style == KA_STYLE_ENCODER) {
    g_events = events;
    ka_set_encoder(h, RecordEvent);
  }
  int step = 0;
  // Steps count from 1 over the checked calls, successful or not: the attribute is 1, opening top
  // is 2, so a first_failed of 4 is the first retained emit.
  auto check = [&](int rc) {
    ++step;
    if (rc < 0 && !o.any_failed) o.first_failed = step;
    o.any_failed |= rc < 0;
  };
  const std::string big(9000, 'z');
  const std::string long_name(300, 'q');
  std::string many;
  // Builds {:f0/%d} up to {:f39/%d}, so the call that uses it must pass exactly forty ints. Change
  // the bound and that list together.
  for (int i = 0; i < 40; ++i) many += "{:f" + std::to_string(i) + "/%d}";
  ka_set_leading_xpath(h, "/lead");
  ka_set_version_h(h, "2.0");
  check(ka_attr_h(h, "style", "%s", "a<b\x01"));
  check(ka_open_container_h(h, "top"));
  for (int i = 0; i < 3; ++i) {
    check(ka_open_instance_h(h, "item"));
    // The name holds markup characters, a quote and a control byte, so the output only parses if
    // the style escapes or removes them.
    check(ka_emit_hf(h, KA_EMIT_RETAIN, kRetained, "n<&\"\x02", big.c_str(), i, i, i + 1));
    check(ka_close_instance_h(h, "item"));
  }
  check(ka_open_container_h(h, long_name.c_str()));
  check(ka_emit_h(h, "{C:fg-red}{T:Title}{Lwc:Label}{:v/%8s}{C:}\n", "abc"));
  check(ka_emit_h(h, many.c_str(), 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
                  19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38,
                  39));
  check(ka_close_container_h(h, long_name.c_str()));
  check(ka_open_marker_h(h, "m"));
  check(ka_emit_h(h, "{G:/%s}{:w/%s}{Lw:label}{:x/%d}", "dom", "x", 5));
  check(ka_close_marker_h(h, "m"));
  check(ka_emit_field_h(h, "V", "f", "%s", nullptr, "v"));
  check(ka_emit_h(h, "{:tail/%s}", "end"));  // the last line is left open in HTML
  o.finish = ka_finish_h(h);
  ka_destroy(h);
  // Cached formats outlive the handle. Clearing them here lets the live count return to 0 and
  // makes the next run start with an empty cache, so its allocations are numbered as in the
  // reference run.
  ka_retain_clear_all();
  // Copied after ka_destroy, so anything written while the handle is torn down is part of the
  // comparison.
  o.out = sink.out;
  return o;
}

// Styles without a branch here, such as text, have no syntax to check and pass.
void ExpectWellFormed(ka_style_t style, const std::string& out, const Events& events,
                      const std::string& where) {
  if (style == KA_STYLE_JSON) {
    EXPECT_TRUE(nlohmann::json::accept(out)) << where << out;
  } else if (style == KA_STYLE_XML || style == KA_STYLE_HTML) {
    // The output may have several top-level elements or bare text, while an XML document needs a
    // single root.
    std::string doc = "<r>" + out + "</r>";
    xmlDocPtr d =
        xmlReadMemory(doc.data(), static_cast<int>(doc.size()), "out.xml", nullptr,
                      XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    EXPECT_NE(d, nullptr) << where << out;
    if (d) xmlFreeDoc(d);
  } else if (style == KA_STYLE_ENCODER) {
    EXPECT_TRUE(events.nested && events.open.empty()) << where << events.text;
  }
}

TEST(AllocationSweep, EveryFailureEndsCleanly) {
  testing::internal::CaptureStderr();
  for (ka_flags_t flags :
       {ka_flags_t{KA_FLAG_WARN},
        ka_flags_t{KA_FLAG_WARN | KA_FLAG_PRETTY | KA_FLAG_UNITS | KA_FLAG_XPATH | KA_FLAG_KEYS}}) {
    // Counts through the style values, so it relies on them being consecutive from text to
    // encoder.
    for (int s = KA_STYLE_TEXT; s <= KA_STYLE_ENCODER; ++s) {
      ka_style_t style = static_cast<ka_style_t>(s);
      Events ref_events;
      g_count = 0;
      g_fail_at = 0;
      g_live = 0;
      ka_set_allocator(SweepRealloc, SweepFree);
      Outcome ref = Document(style, flags, &ref_events);
      ka_set_allocator(realloc, free);
      long total = g_count;
      ASSERT_TRUE(ref.created);
      ASSERT_GE(ref.finish, 0) << "style " << s;
      ASSERT_FALSE(ref.any_failed) << "style " << s << " call " << ref.first_failed;
      ASSERT_EQ(g_live, 0) << "style " << s;
      ExpectWellFormed(style, ref.out, ref_events, "reference: ");
      ASSERT_GT(total, 10) << "the document should allocate";
      // The extra step, total + 1, lies past the last allocation of the reference run: with 50
      // allocations, run 51 should meet no failure and give the full output.
      for (long n = 1; n <= total + 1; ++n) {
        Events events;
        g_count = 0;
        g_fail_at = n;
        g_live = 0;
        ka_set_allocator(SweepRealloc, SweepFree);
        Outcome o = Document(style, flags, &events);
        ka_set_allocator(realloc, free);
        std::string where = "style " + std::to_string(s) + " flags " + std::to_string(flags) +
                            " failing allocation " + std::to_string(n) + ": ";
        // Comes before the test of created, so a ka_create that fails halfway must also give back
        // its blocks.
        EXPECT_EQ(g_live, 0) << where << "leak";
        if (!o.created) continue;  // ka_create failed: nothing to say
        ExpectWellFormed(style, o.out, events, where);
        // A clean failure is told by ka_finish; a clean success (an
        // allocation that is retried later, or a cache entry skipped) has
        // the whole document.
        if (o.finish < 0) continue;
        EXPECT_FALSE(o.any_failed) << where << "a failed call, and ka_finish did not tell";
        EXPECT_EQ(o.out, ref.out) << where << "a cut document, and ka_finish did not tell";
      }
    }
  }
  testing::internal::GetCapturedStderr();
}

}  // namespace
