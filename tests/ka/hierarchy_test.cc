// The hierarchy: every cell of the transition table, markers, tolerant
// closes, finish and the stack dump.
#include <functional>
#include <string>

#include "ka/handle.h"
#include "ka/hierarchy.h"
#include "ka_fixture.h"

namespace {

using katest::Capture;

// One row is one cell: a requested state, a starting state, and whether a marker lies between
// them. The last four fields are what a single ka::transition call must leave behind. To add a
// state, give it rows for each starting state, both with and without the marker.
struct Cell {
  // A short code that StateOf turns into the state: o for open and c for close, followed by c, l,
  // i or ll for container, list, instance or leaf list. The codes emit and ell stand for a plain
  // value and a leaf list value.
  const char* requested;
  // Start builds this state. It shares its codes with the field above, but just init, oc, ol, oi
  // and oll are starting points.
  const char* from;
  bool marker;  // a marker opened on top of the starting state
  // Opens use the new name x. Closes use the name that the matching open level would have (c, l, i
  // or tag), so that a refusal comes from the kind of level or the marker and not from a misspelt
  // name.
  const char* name;
  // The complete text on stderr, with its newline. A row that expects no message thus also fails
  // when an unexpected warning appears.
  const char* message;
  // 0 covers both success and a close that is ignored, such as closing an instance in the initial
  // state; -1 means that the request was refused.
  int rc;
  // The stack depth after the call, with a marker counted as a level. Opening an instance x from
  // init gives 2, because a list x is opened around it. Opening a container from a list l stays at
  // 1, since the list is closed first. A refused call can still change the depth: closing an
  // instance from a leaf list first ends that list, going from 2 to 1, and then fails.
  int depth;
  const char* output;  // JSON, without the top-level object
};

// From each starting state (init; a container c; a list l; an instance i;
// a leaf list tag inside container c), with and without a marker on top.
const Cell kCells[] = {
    {"oc", "init", false, "x", "", 0, 1, "\"x\": {"},
    {"oc", "oc", false, "x", "", 0, 2, "\"x\": {"},
    {"oc", "ol", false, "x", "", 0, 1, "], \"x\": {"},
    {"oc", "oi", false, "x", "", 0, 3, "\"x\": {"},
    {"oc", "oll", false, "x", "", 0, 2, "], \"x\": {"},
    {"cc", "init", false, "c", "close with empty stack: 'c'\n", -1, 0, ""},
    {"cc", "oc", false, "c", "", 0, 0, "}\n"},
    {"cc", "ol", false, "c", "ka_close_container can't find match for 'c'\n", -1, 1, ""},
    {"cc", "oi", false, "c", "ka_close_container can't find match for 'c'\n", -1, 2, ""},
    {"cc", "oll", false, "c", "", 0, 0, "]}\n"},
    {"ol", "init", false, "x", "", 0, 1, "\"x\": ["},
    {"ol", "oc", false, "x", "", 0, 2, "\"x\": ["},
    {"ol", "ol", false, "x", "", 0, 1, "], \"x\": ["},
    {"ol", "oi", false, "x", "", 0, 3, "\"x\": ["},
    {"ol", "oll", false, "x", "", 0, 2, "], \"x\": ["},
    {"cl", "init", false, "c", "ka_close_list can't find match for 'c'\n", -1, 0, ""},
    {"cl", "oc", false, "l", "ka_close_list can't find match for 'l'\n", -1, 1, ""},
    {"cl", "ol", false, "l", "", 0, 0, "]"},
    {"cl", "oi", false, "l", "ka_close_list can't find match for 'l'\n", -1, 2, ""},
    {"cl", "oll", false, "l", "ka_close_list can't find match for 'l'\n", -1, 2, ""},
    {"oi", "init", false, "x", "", 0, 2, "\"x\": [{"},
    {"oi", "oc", false, "x", "", 0, 3, "\"x\": [{"},
    {"oi", "ol", false, "x", "", 0, 2, "{"},
    {"oi", "oi", false, "x", "", 0, 2, "}, {"},
    {"oi", "oll", false, "x", "", 0, 3, "], \"x\": [{"},
    {"ci", "init", false, "c", "ka_close_instance ignored when called from initial state ('c')\n",
     0, 0, ""},
    {"ci", "oc", false, "i", "ka_close_instance can't find match for 'i'\n", -1, 1, ""},
    {"ci", "ol", false, "i", "ka_close_instance can't find match for 'i'\n", -1, 1, ""},
    {"ci", "oi", false, "i", "", 0, 1, "}"},
    {"ci", "oll", false, "i", "ka_close_instance can't find match for 'i'\n", -1, 1, "]"},
    {"oll", "init", false, "x", "", 0, 1, "\"x\": ["},
    {"oll", "oc", false, "x", "", 0, 2, "\"x\": ["},
    {"oll", "ol", false, "x", "", 0, 1, "], \"x\": ["},
    {"oll", "oi", false, "x", "", 0, 3, "\"x\": ["},
    {"oll", "oll", false, "x", "", 0, 2, "], \"x\": ["},
    {"cll", "init", false, "c", "ka_close_leaf_list ignored when called from initial state ('c')\n",
     0, 0, ""},
    {"cll", "oc", false, "tag", "ka_close_leaf_list can't find match for 'tag'\n", -1, 1, ""},
    {"cll", "ol", false, "tag", "ka_close_leaf_list can't find match for 'tag'\n", -1, 1, ""},
    {"cll", "oi", false, "tag", "ka_close_leaf_list can't find match for 'tag'\n", -1, 2, ""},
    {"cll", "oll", false, "tag", "", 0, 1, "]"},
    {"emit", "init", false, "x", "", 0, 0, ""},
    {"emit", "oc", false, "x", "", 0, 1, ""},
    {"emit", "ol", false, "x", "", 0, 0, "]"},
    {"emit", "oi", false, "x", "", 0, 2, ""},
    {"emit", "oll", false, "x", "", 0, 1, "]"},
    {"ell", "init", false, "x", "", 0, 1, "\"x\": ["},
    {"ell", "oc", false, "x", "", 0, 2, "\"x\": ["},
    {"ell", "ol", false, "x", "", 0, 1, ""},
    {"ell", "oi", false, "x", "", 0, 3, "\"x\": ["},
    {"ell", "oll", false, "x", "", 0, 2, ""},
    {"oc", "init", true, "x", "", 0, 2, "\"x\": {"},
    {"oc", "oc", true, "x", "", 0, 3, "\"x\": {"},
    {"oc", "ol", true, "x", "marker 'm' prevents transition from open_list to open_container\n", -1,
     2, ""},
    {"oc", "oi", true, "x", "", 0, 4, "\"x\": {"},
    {"oc", "oll", true, "x",
     "marker 'm' prevents transition from open_leaf_list to open_container\n", -1, 3, ""},
    {"cc", "init", true, "c", "marker 'm' prevents transition from init to close_container\n", -1,
     1, ""},
    {"cc", "oc", true, "c",
     "marker 'm' prevents transition from open_container to close_container\n", -1, 2, ""},
    {"cc", "ol", true, "c", "marker 'm' prevents transition from open_list to close_container\n",
     -1, 2, ""},
    {"cc", "oi", true, "c",
     "marker 'm' prevents transition from open_instance to close_container\n", -1, 3, ""},
    {"cc", "oll", true, "c",
     "marker 'm' prevents transition from open_leaf_list to close_container\n", -1, 3, ""},
    {"ol", "init", true, "x", "", 0, 2, "\"x\": ["},
    {"ol", "oc", true, "x", "", 0, 3, "\"x\": ["},
    {"ol", "ol", true, "x", "marker 'm' prevents transition from open_list to open_list\n", -1, 2,
     ""},
    {"ol", "oi", true, "x", "", 0, 4, "\"x\": ["},
    {"ol", "oll", true, "x", "marker 'm' prevents transition from open_leaf_list to open_list\n",
     -1, 3, ""},
    {"cl", "init", true, "c", "close (ka_close_list) fails at marker 'm'; not found 'c'\n", -1, 1,
     ""},
    {"cl", "oc", true, "l", "close (ka_close_list) fails at marker 'm'; not found 'l'\n", -1, 2,
     ""},
    {"cl", "ol", true, "l", "marker 'm' prevents transition from open_list to close_list\n", -1, 2,
     ""},
    {"cl", "oi", true, "l", "close (ka_close_list) fails at marker 'm'; not found 'l'\n", -1, 3,
     ""},
    {"cl", "oll", true, "l", "close (ka_close_list) fails at marker 'm'; not found 'l'\n", -1, 3,
     ""},
    {"oi", "init", true, "x", "", 0, 3, "\"x\": [{"},
    {"oi", "oc", true, "x", "", 0, 4, "\"x\": [{"},
    {"oi", "ol", true, "x", "", 0, 3, "{"},
    {"oi", "oi", true, "x", "", 0, 5, "\"x\": [{"},
    {"oi", "oll", true, "x",
     "marker 'm' prevents transition from open_leaf_list to open_instance\n", -1, 3, ""},
    {"ci", "init", true, "c", "ka_close_instance ignored when called from initial state ('c')\n", 0,
     1, ""},
    {"ci", "oc", true, "i",
     "marker 'm' prevents transition from open_container to close_instance\n", -1, 2, ""},
    {"ci", "ol", true, "i", "marker 'm' prevents transition from open_list to close_instance\n", -1,
     2, ""},
    {"ci", "oi", true, "i", "marker 'm' prevents transition from open_instance to close_instance\n",
     -1, 3, ""},
    {"ci", "oll", true, "i",
     "marker 'm' prevents transition from open_leaf_list to close_instance\n", -1, 3, ""},
    {"oll", "init", true, "x", "", 0, 2, "\"x\": ["},
    {"oll", "oc", true, "x", "", 0, 3, "\"x\": ["},
    {"oll", "ol", true, "x", "marker 'm' prevents transition from open_list to open_leaf_list\n",
     -1, 2, ""},
    {"oll", "oi", true, "x", "", 0, 4, "\"x\": ["},
    {"oll", "oll", true, "x",
     "marker 'm' prevents transition from open_leaf_list to open_leaf_list\n", -1, 3, ""},
    {"cll", "init", true, "c", "ka_close_leaf_list ignored when called from initial state ('c')\n",
     0, 1, ""},
    {"cll", "oc", true, "tag",
     "marker 'm' prevents transition from open_container to close_leaf_list\n", -1, 2, ""},
    {"cll", "ol", true, "tag", "marker 'm' prevents transition from open_list to close_leaf_list\n",
     -1, 2, ""},
    {"cll", "oi", true, "tag",
     "marker 'm' prevents transition from open_instance to close_leaf_list\n", -1, 3, ""},
    {"cll", "oll", true, "tag",
     "marker 'm' prevents transition from open_leaf_list to close_leaf_list\n", -1, 3, ""},
    {"emit", "init", true, "x", "", 0, 1, ""},
    {"emit", "oc", true, "x", "", 0, 2, ""},
    {"emit", "ol", true, "x", "marker 'm' prevents transition from open_list to emit\n", -1, 2, ""},
    {"emit", "oi", true, "x", "", 0, 3, ""},
    {"emit", "oll", true, "x", "marker 'm' prevents transition from open_leaf_list to emit\n", -1,
     3, ""},
    {"ell", "init", true, "x", "", 0, 2, "\"x\": ["},
    {"ell", "oc", true, "x", "", 0, 3, "\"x\": ["},
    {"ell", "ol", true, "x", "", 0, 2, ""},
    {"ell", "oi", true, "x", "", 0, 4, "\"x\": ["},
    {"ell", "oll", true, "x", "", 0, 3, ""},
};

// Codes are compared as whole strings, so "ol" and "oll" do not get mixed up. The final return
// serves "ell", which means that a code without a line of its own would also be taken for it; add
// new codes above that return.
unsigned StateOf(const std::string& s) {
  if (s == "oc") return KA_STATE_OPEN_CONTAINER;
  if (s == "cc") return KA_STATE_CLOSE_CONTAINER;
  if (s == "ol") return KA_STATE_OPEN_LIST;
  if (s == "cl") return KA_STATE_CLOSE_LIST;
  if (s == "oi") return KA_STATE_OPEN_INSTANCE;
  if (s == "ci") return KA_STATE_CLOSE_INSTANCE;
  if (s == "oll") return KA_STATE_OPEN_LEAF_LIST;
  if (s == "cll") return KA_STATE_CLOSE_LEAF_LIST;
  if (s == "emit") return KA_STATE_EMIT;
  return KA_STATE_EMIT_LEAF_LIST;
}

// Brings a fresh handle into the starting state. For "init" no branch applies and the handle stays
// as it was created. "oi" ends at depth 2, since the instance brings its own list.
void Start(ka_handle_t* h, const std::string& from) {
  if (from == "oc") ka_open_container_h(h, "c");
  if (from == "ol") ka_open_list_h(h, "l");
  if (from == "oi") ka_open_instance_h(h, "i");
  if (from == "oll") {
    ka_open_container_h(h, "c");
    // A leaf list is opened by emitting a value into it, and it stays open after the value in case
    // another follows. This leaves depth 2, c with tag inside.
    ka_emit_h(h, "{l:tag/%d}", 1);
  }
}

TEST(Transitions, EveryCell) {
  for (const Cell& cell : kCells) {
    // Each cell gets its own handle, so a refused transition cannot affect the next row.
    // KA_FLAG_NO_TOP keeps the top-level braces out of the output and KA_FLAG_WARN makes the
    // messages appear.
    Capture c(KA_STYLE_JSON, KA_FLAG_NO_TOP | KA_FLAG_WARN);
    Start(c.h(), cell.from);
    // The marker goes on after the starting state, so it stands between that state and the
    // request.
    if (cell.marker) ka_open_marker_h(c.h(), "m");
    // Throws away what the setup wrote; the output compared below then comes from the transition
    // alone.
    c.Take();
    std::string what =
        std::string(cell.requested) + " from " + cell.from + (cell.marker ? "+m" : "");
    testing::internal::CaptureStderr();
    // Calls the transition directly instead of a public open or close function, so that emit and
    // leaf list states can be requested in the same way as the others.
    int rc = ka::transition(c.h(), 0, cell.name, StateOf(cell.requested));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), cell.message) << what;
    EXPECT_EQ(rc, cell.rc) << what;
    EXPECT_EQ(c.h()->depth, cell.depth) << what;
    EXPECT_EQ(c.Take(), cell.output) << what;
  }
}

TEST(Transitions, UnknownPair) {
  Capture c(KA_STYLE_JSON, KA_FLAG_WARN);
  testing::internal::CaptureStderr();
  // A finish is not a transition that can be requested from the initial state. The message shows
  // the two states as numbers, 0 for the current and 13 for the requested one, and the call still
  // returns 0.
  EXPECT_EQ(ka::transition(c.h(), 0, "x", KA_STATE_FINISH), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "unknown transition: (0 -> 13)\n");
}

TEST(Hierarchy, ImplicitListAroundInstancesClosesWithTheContainer) {
  Capture c(KA_STYLE_JSON, 0);
  ka_open_container_h(c.h(), "top");
  // No list has been opened, so the instance opens a list "item" around itself.
  ka_open_instance_h(c.h(), "item");
  ka_emit_h(c.h(), "{:a/%d}", 1);
  // This one close has to end three levels: the instance, its implied list and the container. That
  // gives }, ] and } in the output, and the brace on the last line comes from Finish.
  EXPECT_EQ(ka_close_container_h(c.h(), "top"), 0);
  EXPECT_EQ(c.h()->depth, 0);
  std::string out = c.Finish();
  EXPECT_EQ(out, "{\"top\": {\"item\": [{\"a\":1}]}\n}\n");
  katest::ExpectJson(out);
}

TEST(Hierarchy, ClosingOuterClosesInnerFirst) {
  Capture c(KA_STYLE_XML, 0);
  ka_open_container_h(c.h(), "b");
  ka_open_container_h(c.h(), "a");
  // The close names the outer container while a is still open. The search goes down the stack to
  // b, and a is closed on the way so that the tags stay properly nested.
  EXPECT_EQ(ka_close_container_h(c.h(), "b"), 0);
  EXPECT_EQ(c.Finish(), "<b><a></a></b>");
}

TEST(Hierarchy, MarkerFencesEarlierLevels) {
  Capture c(KA_STYLE_XML, KA_FLAG_WARN);
  ka_open_container_h(c.h(), "outer");
  ka_open_marker_h(c.h(), "m");
  ka_open_container_h(c.h(), "inner");
  testing::internal::CaptureStderr();
  // The search for "outer" starts at inner and stops at the marker, although a matching container
  // lies beneath it.
  EXPECT_EQ(ka_close_container_h(c.h(), "outer"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "close (ka_close_container) fails at marker 'm'; not found 'outer'\n");
  // The refused close left all three levels in place: outer, the marker and inner.
  EXPECT_EQ(c.h()->depth, 3);
  // Closing the marker also closes what was opened above it, here inner, which takes the depth
  // from 3 to 1. With the fence gone, outer can be closed.
  EXPECT_EQ(ka_close_marker_h(c.h(), "m"), 0);
  EXPECT_EQ(c.h()->depth, 1);
  EXPECT_EQ(ka_close_container_h(c.h(), "outer"), 0);
  std::string out = c.Finish();
  // The marker is a level on the stack but has no tag in the output.
  EXPECT_EQ(out, "<outer><inner></inner></outer>");
  katest::ExpectXml(out);
}

TEST(Hierarchy, MarkerPassesItsFlagsBack) {
  Capture c(KA_STYLE_JSON, KA_FLAG_NO_TOP);
  ka_open_marker_h(c.h(), "m");
  ka_emit_h(c.h(), "{:a/%d}", 1);
  ka_close_marker_h(c.h(), "m");
  // A member was written inside the marker's level, and that knowledge must go back to the level
  // beneath when the marker closes. Otherwise b would follow a without a comma.
  ka_emit_h(c.h(), "{:b/%d}", 2);
  EXPECT_EQ(c.Finish(), "\"a\":1,\"b\":2");
  // The same in the other direction: KA_FLAG_NOT_FIRST says that something precedes this output,
  // and the first member inside the marker has to honour it with a leading comma.
  Capture n(KA_STYLE_JSON, KA_FLAG_NO_TOP | KA_FLAG_NOT_FIRST);
  ka_open_marker_h(n.h(), "m");
  ka_emit_h(n.h(), "{:a/%d}", 1);
  ka_close_marker_h(n.h(), "m");
  EXPECT_EQ(n.Finish(), ",\"a\":1");
}

TEST(Hierarchy, TolerantClosesTakeNoName) {
  Capture c(KA_STYLE_XML, KA_FLAG_WARN);
  ka_open_container_hd(c.h(), "a");
  ka_open_list_hd(c.h(), "l");
  ka_open_instance_hd(c.h(), "l");
  // stack[depth] is the innermost open level. The opens with the hd suffix mark their frame with
  // KA_FRAME_DTRT.
  EXPECT_TRUE(c.h()->stack[c.h()->depth].flags & KA_FRAME_DTRT);
  // The closes go from the inside out, and each takes the name from the stack instead of an
  // argument.
  EXPECT_EQ(ka_close_instance_hd(c.h()), 0);
  EXPECT_EQ(ka_close_list_hd(c.h()), 0);
  EXPECT_EQ(ka_close_container_hd(c.h()), 0);
  // In XML the list writes no element of its own; the l element comes from the instance.
  EXPECT_EQ(c.Finish(), "<a><l></l></a>");
}

TEST(Hierarchy, Misuse) {
  struct Case {
    const char* message;
    // Some rows need several calls to reach the misuse. The result compared is that of the last
    // call, and the message must be the whole output of the row, so the earlier calls have to be
    // silent.
    std::function<int(ka_handle_t*)> run;
    // A warning does not always mean failure: a null name or a key after a normal value is
    // reported but returns 0, and so does an unnamed close that ends at a marker.
    int rc;
  } cases[] = {
      {"ka_close_instance ignored when called from initial state ('x')\n",
       [](ka_handle_t* h) { return ka_close_instance_h(h, "x"); }, 0},
      {"ka_close_instance ignored when called from initial state ('(unknown)')\n",
       [](ka_handle_t* h) { return ka_close_instance_hd(h); }, 0},
      {"close with empty stack: 'x'\n", [](ka_handle_t* h) { return ka_close_container_h(h, "x"); },
       -1},
      {"NULL passed for container name\n",
       [](ka_handle_t* h) { return ka_open_container_h(h, nullptr); }, 0},
      {"NULL passed for list name\n", [](ka_handle_t* h) { return ka_open_list_h(h, nullptr); }, 0},
      {"NULL passed for instance name\n",
       [](ka_handle_t* h) { return ka_open_instance_h(h, nullptr); }, 0},
      {"ka_close_list can't find match for 'zz'\n",
       [](ka_handle_t* h) {
         ka_open_list_h(h, "l");
         return ka_close_list_h(h, "zz");
       },
       -1},
      {"key field emitted after normal value field: 'k'\n",
       [](ka_handle_t* h) { return ka_emit_h(h, "{:v/%d}{k:k/%d}", 1, 2); }, 0},
      {"incorrect close: 'zz' .vs. 'i'\n",
       [](ka_handle_t* h) {
         ka_open_instance_h(h, "i");
         return ka_close_instance_h(h, "zz");
       },
       -1},
      {"close stops at marker 'm'\n",
       [](ka_handle_t* h) {
         ka_open_container_h(h, "a");
         ka_open_marker_h(h, "m");
         ka_open_list_h(h, "l");
         return ka_close_container_hd(h);
       },
       0},
  };
  // The handles here have KA_FLAG_WARN, without which these messages would not be expected.
  for (const Case& k : cases) {
    Capture c(KA_STYLE_XML, KA_FLAG_WARN);
    testing::internal::CaptureStderr();
    EXPECT_EQ(k.run(c.h()), k.rc) << k.message;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), k.message);
  }
  // KA_FLAG_IGNORE_CLOSE turns a close on an empty stack into a success without a warning, even
  // though warnings are on.
  Capture quiet(KA_STYLE_XML, KA_FLAG_WARN | KA_FLAG_IGNORE_CLOSE);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ka_close_container_h(quiet.h(), "x"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(quiet.Take(), "");
  Capture loud(KA_STYLE_XML, 0);
  EXPECT_EQ(ka_close_container_h(loud.h(), "x"), -1);
  // Without that flag the close returns -1, yet XML still writes the end tag under the name that
  // was passed.
  EXPECT_EQ(loud.Take(), "</x>");
  // Without KA_FLAG_WARN a misnamed close still ends the element it closes.
  ka_open_instance_h(loud.h(), "i");
  // The end tag takes its name from the open level, i, and not from the argument. The same call in
  // the table above returns -1 because warnings are on there.
  EXPECT_EQ(ka_close_instance_h(loud.h(), "zz"), 0);
  EXPECT_EQ(loud.Take(), "<i></i>");
}

TEST(Hierarchy, FinishClosesEverythingUnlessNoClose) {
  Capture c(KA_STYLE_JSON, KA_FLAG_PRETTY);
  ka_open_container_h(c.h(), "a");
  ka_open_list_h(c.h(), "b");
  ka_open_instance_h(c.h(), "b");
  // The leaf list is left open too, so Finish has to end x, the instance b, the list b and the
  // container a, in that order.
  ka_emit_h(c.h(), "{l:x/%d}", 1);
  std::string out = c.Finish();
  katest::ExpectJson(out);
  EXPECT_EQ(c.h()->depth, 0);
  // KA_FLAG_NO_CLOSE leaves open levels to the caller: the start tag is written without its end
  // tag, and the stack keeps its one level.
  Capture n(KA_STYLE_XML, KA_FLAG_NO_CLOSE);
  ka_open_container_h(n.h(), "a");
  EXPECT_EQ(n.Finish(), "<a>");
  EXPECT_EQ(n.h()->depth, 1);
}

TEST(Hierarchy, SdparamsDepthStaysFlat) {
  Capture c(KA_STYLE_SDPARAMS, 0);
  // Opens and closes are balanced, so a level left behind on each round would show up as a depth
  // of 1000.
  for (int i = 0; i < 1000; ++i) {
    ka_open_container_h(c.h(), "a");
    ka_close_container_h(c.h(), "a");
  }
  EXPECT_EQ(c.h()->depth, 0);
  EXPECT_EQ(c.Finish(), "");
}

TEST(Hierarchy, DeepNestingGrowsTheStack) {
  Capture c(KA_STYLE_XML, 0);
  // ASSERT ends the loop at the first failed open, since the checks below assume that all 600
  // succeeded.
  for (int i = 0; i < 600; ++i) ASSERT_EQ(ka_open_container_h(c.h(), "d"), 0);
  EXPECT_EQ(c.h()->depth, 600);
  // The level numbered 600 is stored at index 600, above the base level at index 0, so the array
  // needs at least 601 entries.
  EXPECT_GE(c.h()->stack_size, 601);
  std::string out = c.Finish();
  // Finish must unwind all 600 levels for the document to be well formed.
  katest::ExpectXml(out);
}

TEST(Hierarchy, FlushOnOpen) {
  // The test uses the default handle, so it first removes what others left on it.
  ka_destroy(nullptr);
  ka_set_writer(nullptr, nullptr, katest::Sink::Write, nullptr, nullptr);
  ka_set_flags(nullptr, KA_FLAG_FLUSH);
  katest::Sink sink;
  // The sink has to be attached before the first output, because the writer set above has a null
  // argument where Sink::Write expects a sink.
  ka_set_writer(nullptr, &sink, katest::Sink::Write, nullptr, nullptr);
  ka_set_style(nullptr, KA_STYLE_XML);
  EXPECT_GE(ka_open_container("a"), 0);
  // No flush is called in between: with KA_FLAG_FLUSH, opening the container is enough to bring
  // its tag to the sink.
  EXPECT_EQ(sink.out, "<a>");
  // The default handle still points to the local sink, so it has to be destroyed before this
  // function returns.
  ka_destroy(nullptr);
}

TEST(Hierarchy, DumpStack) {
  Capture c(KA_STYLE_XML, 0);
  ka_open_container_h(c.h(), "a");
  ka_open_marker_h(c.h(), "m");
  // The instance adds two levels, its list and itself, which is why three calls give four lines in
  // the dump.
  ka_open_instance_h(c.h(), "i");
  testing::internal::CaptureStderr();
  // The dump lists the levels from the outermost to the innermost, leaving out the base level at
  // index 0.
  ka_dump_stack(c.h());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Stack dump:\n   [1] open_container 'a' [0]\n   [2] marker 'm' [0]\n"
            "   [3] open_list 'i' [2]\n   [4] open_instance 'i' [4]\n");
}

}  // namespace

namespace {

TEST(Hierarchy, LongNamesAreKeptWhole) {
  std::string name(300, 'n');
  // The same leaf list field twice in one format, so that the second value has to find the list
  // already open by comparing the full 300 characters.
  std::string fmt = "{l:" + name + "/%d}{l:" + name + "/%d}";
  Capture x(KA_STYLE_XML, 0);
  ka_open_container_h(x.h(), name.c_str());
  ka_emit_h(x.h(), fmt.c_str(), 1, 2);
  std::string out = x.Finish();
  // XML repeats the element for each value. The long name must come out uncut in start and end
  // tags, including the end tag of the container, whose name is taken from the stack.
  EXPECT_EQ(out, "<" + name + "><" + name + ">1</" + name + "><" + name + ">2</" + name + "></" +
                     name + ">");
  katest::ExpectXml(out);
  Capture j(KA_STYLE_JSON, 0);
  ka_emit_h(j.h(), fmt.c_str(), 1, 2);
  // JSON puts both values into one array under a single name. A name cut short on the stack would
  // not match the second field and would start another array.
  EXPECT_EQ(j.Finish(), "{\"" + name + "\": [1,2]}\n");
}

TEST(Hierarchy, IgnoredEmptyCloseWritesNothingInJson) {
  Capture c(KA_STYLE_JSON, KA_FLAG_IGNORE_CLOSE);
  ka_emit_h(c.h(), "{:a/%d}", 1);
  // There is no container to close, so not even a brace may be written. A stray one would end the
  // top-level object early, and the brace from Finish would then be one too many.
  EXPECT_EQ(ka_close_container_h(c.h(), "x"), 0);
  std::string out = c.Finish();
  EXPECT_EQ(out, "{\"a\":1}\n");
  katest::ExpectJson(out);
}

}  // namespace

namespace {

TEST(Hierarchy, EmbeddingLevelsCarryNoEarlierNames) {
  Capture c(KA_STYLE_XML, KA_FLAG_WARN);
  // Opening and closing "old" uses the first stack entry, the one that ka_set_depth takes into use
  // again below.
  ka_open_container_h(c.h(), "old");
  ka_close_container_h(c.h(), "old");
  // Removes the tags of old, so that the last check sees nothing but the closing of outer.
  c.Take();
  // Adds a level without opening anything, for output that is embedded in a document begun
  // elsewhere. The level has no name, and the dump shows it as init with two dashes instead of the
  // name old.
  ka_set_depth(c.h(), 1);
  testing::internal::CaptureStderr();
  ka_dump_stack(c.h());
  // As the level has no name to compare, a close under any name fits it; the caller's name goes
  // into the end tag. The stderr check covers this call as well, so the dump must be the sole text
  // and no mismatch warning may follow.
  EXPECT_EQ(ka_close_container_h(c.h(), "outer"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Stack dump:\n   [1] init '--' [0]\n");
  EXPECT_EQ(c.Take(), "</outer>");
}

}  // namespace
