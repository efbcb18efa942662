// The hierarchy's transition table (data only; hierarchy.cc walks it).
#ifndef KA_TRANSITIONS_H
#define KA_TRANSITIONS_H

#include <stdint.h>

#include <array>
#include <initializer_list>

#include <ka/ka.h>

namespace ka {

// The hierarchy's transitions: what a requested state does from the
// current one (the innermost level that is not a marker), as a table read
// by a short walker.  Each cell holds two programs of up to three steps, one
// for when a marker is the innermost frame and one for when it is not; a
// step that fails ends the program with its result, and the last step's
// result is the transition's.
enum class Act : uint8_t {
  kEnd,
  kUnknown,         // not a transition: reported, nothing done
  kNothing,         // nothing to do
  kFailMarker,      // the marker fences the stack
  kOpen,            // open a level of the step's state (0: the requested one)
  kCloseInnermost,  // close the current level
  kCloseCurrent,    // close the current level under the requested name
  kCloseInit,       // close from the initial state (reported there)
  kCloseMatching,   // close up to the level of the step's state and name
  kWarnInitial,     // an instance or leaf list closed in the initial state
  kAgain,           // the current level changed: look again
};

struct Step {
  Act act;
  uint8_t state;
};

// [0]: no marker is innermost; [1]: a marker is.
// (Four steps a program, the last always kEnd: a cell is 16 bytes.)
struct Cell {
  Step program[2][4];
};

inline constexpr unsigned kStates = 16;
static_assert(KA_STATE_FINISH < kStates);
using TransitionTable = std::array<std::array<Cell, kStates>, kStates>;

constexpr TransitionTable make_transitions() {
  TransitionTable t{};
  constexpr Step unknown{Act::kUnknown, 0};
  for (auto& row : t)
    for (Cell& c : row) c = {{{unknown}, {unknown}}};
  auto set = [&](unsigned requested, unsigned cur, std::initializer_list<Step> otherwise,
                 std::initializer_list<Step> on_marker) {
    Cell& c = t[requested][cur];
    c = {};
    unsigned k = 0;
    for (Step s : otherwise) c.program[0][k++] = s;
    k = 0;
    for (Step s : on_marker) c.program[1][k++] = s;
  };
  // The same program whether or not a marker is innermost.
  auto both = [&](unsigned requested, unsigned cur, std::initializer_list<Step> program) {
    set(requested, cur, program, program);
  };
  // A program that a marker refuses.
  auto fenced = [&](unsigned requested, unsigned cur, std::initializer_list<Step> program) {
    set(requested, cur, program, {{Act::kFailMarker, 0}});
  };
  constexpr unsigned I = KA_STATE_INIT, C = KA_STATE_OPEN_CONTAINER, L = KA_STATE_OPEN_LIST,
                     N = KA_STATE_OPEN_INSTANCE, F = KA_STATE_OPEN_LEAF_LIST;
  constexpr Step open{Act::kOpen, 0}, again{Act::kAgain, 0}, nothing{Act::kNothing, 0},
      innermost{Act::kCloseInnermost, 0};
  auto open_as = [](unsigned s) { return Step{Act::kOpen, static_cast<uint8_t>(s)}; };
  auto matching = [](unsigned s) { return Step{Act::kCloseMatching, static_cast<uint8_t>(s)}; };

  for (unsigned r : {KA_STATE_OPEN_CONTAINER, KA_STATE_OPEN_LIST, KA_STATE_OPEN_LEAF_LIST}) {
    for (unsigned cur : {I, C, N}) both(r, cur, {open});
    for (unsigned cur : {L, F}) fenced(r, cur, {innermost, again});
  }

  // Never pops the marker the caller's code runs inside.
  fenced(KA_STATE_CLOSE_CONTAINER, I, {{Act::kCloseInit, 0}});
  for (unsigned cur : {C, L, N}) fenced(KA_STATE_CLOSE_CONTAINER, cur, {matching(C)});
  fenced(KA_STATE_CLOSE_CONTAINER, F, {innermost, matching(C)});

  fenced(KA_STATE_CLOSE_LIST, L, {matching(L)});
  for (unsigned cur : {I, C, N, F}) both(KA_STATE_CLOSE_LIST, cur, {matching(L)});

  for (unsigned cur : {I, C}) both(KA_STATE_OPEN_INSTANCE, cur, {open_as(L), open_as(N)});
  both(KA_STATE_OPEN_INSTANCE, L, {open_as(N)});
  set(KA_STATE_OPEN_INSTANCE, N, {innermost, open_as(N)}, {open_as(L), open_as(N)});
  fenced(KA_STATE_OPEN_INSTANCE, F, {innermost, again});

  for (unsigned r : {KA_STATE_CLOSE_INSTANCE, KA_STATE_CLOSE_LEAF_LIST}) {
    unsigned kind = r == KA_STATE_CLOSE_INSTANCE ? N : F;
    both(r, I, {{Act::kWarnInitial, 0}});
    for (unsigned cur : {C, L, N, F}) {
      if (cur == kind)
        fenced(r, cur, {{Act::kCloseCurrent, 0}});
      else if (cur == F)
        fenced(r, cur, {innermost, matching(kind)});
      else
        fenced(r, cur, {matching(kind)});
    }
  }

  for (unsigned cur : {I, C, N}) both(KA_STATE_EMIT, cur, {nothing});
  for (unsigned cur : {L, F}) fenced(KA_STATE_EMIT, cur, {innermost});

  for (unsigned cur : {I, C, N}) both(KA_STATE_EMIT_LEAF_LIST, cur, {open_as(F)});
  for (unsigned cur : {L, F}) both(KA_STATE_EMIT_LEAF_LIST, cur, {nothing});
  return t;
}

inline constexpr TransitionTable kTransitions = make_transitions();

}  // namespace ka

#endif  // KA_TRANSITIONS_H
