// The hierarchy's short paths for a value (a plain value, a key) against
// its general walk: after every step of a table of sequences and of random
// ones, in each style and with and without flushing, the same result, the
// same flags for the value, the same frames, and at the end the same bytes.
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ka/handle.h"
#include "ka/handle_calls.h"
#include "ka/hierarchy.h"
#include "ka_fixture.h"

namespace {

using katest::Capture;

// Steps: C/c open/close a container, L/l a list, N/n an instance, M/m a
// marker; k a key, d a display-only key, v a plain value, f a leaf-list
// value.
void open_step(ka_handle_t* h, char op, std::vector<char>* open) {
  switch (op) {
    case 'C': ka_open_container_h(h, "box"); break;
    case 'L': ka_open_list_h(h, "row"); break;
    case 'N': ka_open_instance_h(h, "row"); break;
    case 'M': ka_open_marker_h(h, "mark"); break;
    case 'c': ka_close_container_h(h, "box"); break;
    case 'l': ka_close_list_h(h, "row"); break;
    case 'n': ka_close_instance_h(h, "row"); break;
    case 'm': ka_close_marker_h(h, "mark"); break;
  }
  if (op >= 'A' && op <= 'Z') open->push_back(op);
  if (op >= 'a' && op <= 'z' && !open->empty()) open->pop_back();
}

uint32_t value_flags(char op) {
  switch (op) {
    case 'k': return KA_FF_KEY;
    case 'd': return KA_FF_KEY | KA_FF_DISPLAY_ONLY;
    case 'f': return KA_FF_LEAF_LIST;
    default: return 0;
  }
}

bool is_value(char op) { return op == 'k' || op == 'd' || op == 'v' || op == 'f'; }

void expect_same_frames(ka::Handle* a, ka::Handle* b, const std::string& where) {
  ASSERT_EQ(a->depth, b->depth) << where;
  for (int i = 0; i <= a->depth; ++i) {
    EXPECT_EQ(a->stack[i].flags, b->stack[i].flags) << where << " frame " << i;
    EXPECT_EQ(a->stack[i].state, b->stack[i].state) << where << " frame " << i;
  }
}

// Runs steps on two handles, values through value_hierarchy on one and
// value_transitions on the other.
void expect_same(ka_style_t style, unsigned flags, const std::string& steps) {
  Capture fast(style, flags), general(style, flags);
  std::vector<char> open_fast, open_general;
  std::string where = std::string("style ") + std::to_string(style) + " flags " +
                      std::to_string(flags) + " steps " + steps;
  for (size_t i = 0; i < steps.size(); ++i) {
    char op = steps[i];
    std::string at = where + " at " + std::to_string(i);
    if (!is_value(op)) {
      open_step(fast.h(), op, &open_fast);
      open_step(general.h(), op, &open_general);
    } else {
      ka::Handle* a = ka::resolve(fast.h());
      ka::Handle* b = ka::resolve(general.h());
      ASSERT_TRUE(ka::stack_room(a, ka::kStackRoom) && ka::stack_room(b, ka::kStackRoom));
      uint32_t fa = value_flags(op), fb = fa;
      int ra = ka::value_hierarchy(a, "name", 4, &fa);
      int rb = ka::value_transitions(b, "name", 4, &fb);
      EXPECT_EQ(ra, rb) << at;
      EXPECT_EQ(fa, fb) << at;
    }
    expect_same_frames(ka::resolve(fast.h()), ka::resolve(general.h()), at);
  }
  EXPECT_EQ(fast.Finish(), general.Finish()) << where;
}

constexpr ka_style_t kStyles[] = {KA_STYLE_TEXT, KA_STYLE_XML, KA_STYLE_JSON};
constexpr unsigned kFlags[] = {0, KA_FLAG_FLUSH, KA_FLAG_WARN};

TEST(ValueHierarchy, ShortPathsMatchTheGeneralWalk) {
  const char* const kSteps[] = {
      "Ckvv",        "Ckkvc",      "CvkC",       "LNkkvnNkvnl", "LNdkvn",     "LNvdkn",
      "CMkvmc",      "CMvkmkc",    "CffkvC",     "CfkfvC",      "LNfknNkfn",  "kv",
      "vk",          "CkCkvcvc",   "LNkMkvmnl",  "CdkdC",       "LNkfkvnl",   "CvfvkC",
  };
  for (ka_style_t style : kStyles)
    for (unsigned flags : kFlags)
      for (const char* steps : kSteps) expect_same(style, flags, steps);
}

// Random well-formed sequences: every close matches the innermost open.
TEST(ValueHierarchy, RandomSequencesMatchTheGeneralWalk) {
  std::mt19937 rng(20261226);
  const char kOps[] = "CLNMkdvf";
  for (int round = 0; round < 120; ++round) {
    std::string steps;
    std::vector<char> open;
    int n = 4 + static_cast<int>(rng() % 16);
    for (int i = 0; i < n; ++i) {
      if (!open.empty() && rng() % 4 == 0) {
        char o = open.back();
        open.pop_back();
        steps += static_cast<char>(o - 'A' + 'a');
        continue;
      }
      char op = kOps[rng() % (sizeof kOps - 1)];
      if (op == 'N' && (open.empty() || open.back() != 'L')) op = 'L';
      if (op == 'L' && !open.empty() && open.back() == 'L') op = 'N';
      if (op >= 'A' && op <= 'Z') open.push_back(op);
      steps += op;
    }
    expect_same(kStyles[round % 3], kFlags[(round / 3) % 3], steps);
  }
}

}  // namespace
