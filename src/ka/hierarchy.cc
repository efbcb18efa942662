// The hierarchy stack: frames, the walk of the transition table and
// markers; the writers write what opens and closes a level.
#include <stdio.h>
#include <string.h>

#include "ka/hierarchy.h"
#include "ka/call.h"
#include "ka/handle.h"
#include "ka/handle_calls.h"
#include "ka/transitions.h"

namespace ka {
namespace {

constexpr const char* kStateNames[] = {
    "init",          "open_container", "close_container", "open_list",       "close_list",
    "open_instance", "close_instance", "open_leaf_list",  "close_leaf_list", "discarding",
    "marker",        "emit",           "emit_leaf_list",  "finish",
};

const char* state_name(unsigned s) {
  return s < sizeof(kStateNames) / sizeof(kStateNames[0]) ? kStateNames[s] : "unknown";
}

constexpr uint32_t kInheritMask = ~(KA_FRAME_LIST | KA_FRAME_INSTANCE | KA_FRAME_DTRT);

// Frame names are kept allocated after a pop and reused by the next push at
// that depth, so steady open/close traffic does not allocate.
constexpr size_t kNameRound = 32;

size_t rounded(size_t n) { return (n + kNameRound - 1) / kNameRound * kNameRound; }

__attribute__((noinline)) bool store_new_name(ka_frame_t* fr, const char* name) {
  size_t n = strlen(name);
  if (fr->name && rounded(strlen(fr->name) + 1) >= n + 1) {
    memcpy(fr->name, name, n + 1);
    return true;
  }
  char* p = static_cast<char*>(allocate(fr->name, rounded(n + 1)));
  if (!p) return false;
  memcpy(p, name, n + 1);
  fr->name = p;
  return true;
}

inline bool store_name(ka_frame_t* fr, const char* name) {
  if (fr->name && strcmp(fr->name, name) == 0) return true;  // the same name again
  return store_new_name(fr, name);
}

bool indents(const Handle* h) { return !h->writer->is_display; }

// named: the next frame already holds the name.
int push(Handle* h, uint32_t flags, unsigned state, const char* name, bool named = false) {
  if (!stack_room(h, h->depth + 1)) return -1;
  if (h->flags & KA_FLAG_DTRT) flags |= KA_FRAME_DTRT;
  ka_frame_t* next = &h->stack[h->depth + 1];
  if (!named && !store_name(next, name ? name : "failure")) return -1;
  take_not_first(h);
  next->flags = flags;
  next->state = state;
  if (next->keys) release_string(next->keys);
  ++h->depth;
  if (indents(h)) ++h->indent_level;
  return 0;
}

// Whether a close of `kind` (the list and instance bits the closing call
// expects) may pop the innermost frame: 1 it may, 0 an ignored close at
// the top level, -1 a misuse (reported).
int check_pop(Handle* h, const char* name, uint32_t kind) {
  if (h->depth == 0) {
    if (h->flags & KA_FLAG_IGNORE_CLOSE) return 0;
    failure(h, "close with empty stack: '%s'", name ? name : "");
    return -1;
  }
  ka_frame_t* fr = &h->stack[h->depth];
  if (h->flags & KA_FLAG_WARN) {
    if (name && fr->name && name != fr->name && strcmp(name, fr->name) != 0) {
      failure(h, "incorrect close: '%s' .vs. '%s'", name, fr->name);
      return -1;
    }
    if ((kind & KA_FRAME_LIST) != (fr->flags & KA_FRAME_LIST)) {
      failure(h, "list close on list confict: '%s'", name ? name : "");
      return -1;
    }
    if ((kind & KA_FRAME_INSTANCE) != (fr->flags & KA_FRAME_INSTANCE)) {
      failure(h, "list close on instance confict: '%s'", name ? name : "");
      return -1;
    }
  }
  return 1;
}

void pop(Handle* h) {
  ka_frame_t* fr = &h->stack[h->depth];
  if (fr->keys) release_string(fr->keys);
  fr->state = KA_STATE_INIT;
  fr->flags = 0;
  --h->depth;
  if (indents(h) && h->indent_level) --h->indent_level;
}

__attribute__((noinline)) int do_open(Handle* h, uint32_t flags, const char* name, unsigned state) {
  // What the push needs is had first, so that no output is written for a
  // level the stack cannot hold.
  if (!stack_room(h, h->depth + 1) || !store_name(&h->stack[h->depth + 1], name ? name : "failure"))
    return -1;
  take_not_first(h);
  ka_frame_t* fr = &h->stack[h->depth];
  uint32_t frame_flags = fr->flags;
  int rc = 0;
  if (h->writer->open && !h->writer->open(h, name, state, &rc)) {
    fr->flags = frame_flags;
    return -1;
  }
  if (state == KA_STATE_OPEN_LIST || state == KA_STATE_OPEN_LEAF_LIST) flags |= KA_FRAME_LIST;
  if (state == KA_STATE_OPEN_INSTANCE) flags |= KA_FRAME_INSTANCE;
  // The push, its name already stored (an encoder called back may have
  // moved the stack or set a flag meanwhile).
  if (!stack_room(h, h->depth + 1)) return -1;
  if (h->flags & KA_FLAG_DTRT) flags |= KA_FRAME_DTRT;
  take_not_first(h);
  ka_frame_t* next = &h->stack[h->depth + 1];
  next->flags = flags;
  next->state = state;
  if (next->keys) release_string(next->keys);
  ++h->depth;
  if (indents(h)) ++h->indent_level;
  return rc < 0 ? rc : 0;
}

// Closes the innermost frame, which has the given open state.
__attribute__((noinline)) int do_close(Handle* h, unsigned state, const char* name) {
  ka_frame_t* fr = top_frame(h);
  if (!name) {
    if (h->depth > 0 && fr->name) {
      name = fr->name;  // a popped frame keeps its name's storage
    } else {
      if (h->depth > 0 && !(fr->flags & KA_FRAME_DTRT))
        failure(h, "missing name without 'dtrt' mode");
      name = "failure";
    }
  }
  uint32_t kind = 0;
  if (state == KA_STATE_OPEN_LIST || state == KA_STATE_OPEN_LEAF_LIST) kind = KA_FRAME_LIST;
  if (state == KA_STATE_OPEN_INSTANCE) kind = KA_FRAME_INSTANCE;
  // A name given by the caller is checked against the frame; the output
  // always names the level that was opened.
  const char* shown = h->depth > 0 && fr->name ? fr->name : name;
  bool was_top_level = h->depth == 1;
  int rc = check_pop(h, name, kind);
  if (rc < 0 && h->depth > 0) return -1;
  if (rc == 0) return 0;  // an ignored close at the top level
  bool popping = rc > 0;
  // The text is written at the level the close returns to, before the pop:
  // a close whose text cannot be written leaves its frame open.
  int level = h->indent_level;
  if (popping && indents(h) && level) --level;
  if (h->writer->close && !h->writer->close(h, shown, state, level, popping, was_top_level)) {
    failure(h, "out of memory: '%s' is left open", shown);
    return -1;
  }
  if (popping) pop(h);
  int erc = popping && h->writer->closed ? h->writer->closed(h, shown, state) : 0;
  if (rc < 0) return rc;
  return erc < 0 ? erc : 0;
}

// Closes frames from the innermost down to and including frame `to`.
int close_down_to(Handle* h, int to) {
  int result = 0;
  while (h->depth >= to && h->depth > 0) {
    ka_frame_t* fr = top_frame(h);
    unsigned state = fr->state;
    int rc = 0;
    if (state == KA_STATE_MARKER) {
      uint32_t carry = fr->flags & kInheritMask;
      release_string(fr->keys);
      fr->state = KA_STATE_INIT;
      --h->depth;
      if (indents(h) && h->indent_level) --h->indent_level;
      top_frame(h)->flags |= carry;
      continue;
    }
    if (state == KA_STATE_INIT) break;
    int before = h->depth;
    rc = do_close(h, state, nullptr);
    if (rc < 0) {
      failure(h, "close %d failed: %d", static_cast<int>(state), rc);
      result = rc;
      if (h->depth == before) break;  // the frame stays; stop rather than loop
    }
  }
  return result;
}

// Finds the frame a close of `kind` (named or not) ends at; 0 when none.
int find_match(Handle* h, unsigned kind, unsigned requested, const char* name) {
  for (int i = h->depth; i > 0; --i) {
    ka_frame_t* fr = &h->stack[i];
    if (fr->state == KA_STATE_MARKER && kind != KA_STATE_MARKER) {
      if (name) {
        failure(h, "close (ka_%s) fails at marker '%s'; not found '%s'", state_name(requested),
                fr->name ? fr->name : "", name);
        return 0;
      }
      failure(h, "close stops at marker '%s'", fr->name ? fr->name : "");
      return i;
    }
    if (fr->state == kind && (!name || !fr->name || strcmp(name, fr->name) == 0)) return i;
  }
  failure(h, "ka_%s can't find match for '%s'", state_name(requested), name ? name : "");
  return 0;
}

int close_matching(Handle* h, unsigned kind, unsigned requested, const char* name) {
  int at = find_match(h, kind, requested, name);
  if (!at) return -1;
  return close_down_to(h, at);
}

int fail_marker(Handle* h, unsigned from, unsigned to) {
  const char* m = h->stack[h->depth].name;
  failure(h, "marker '%s' prevents transition from %s to %s", m ? m : "", state_name(from),
          state_name(to));
  return -1;
}

int close_innermost(Handle* h, unsigned state) { return do_close(h, state, nullptr); }

__attribute__((noinline)) int run_transition(Handle* h, uint32_t flags, const char* name,
                                             unsigned requested) {
  int i = h->depth;
  while (i > 0 && h->stack[i].state == KA_STATE_MARKER) --i;
  unsigned cur = h->stack[i].state;
  bool on_marker = h->depth > 0 && h->stack[h->depth].state == KA_STATE_MARKER;
  static constexpr Step kUnknownProgram[] = {{Act::kUnknown, 0}};
  const Step* s = (requested | cur) < kStates ? kTransitions[requested][cur].program[on_marker]
                                              : kUnknownProgram;
  int rc = 0;
  for (;; ++s) {
    switch (s->act) {
      case Act::kEnd:
        return rc;
      case Act::kUnknown:
        failure(h, "unknown transition: (%u -> %u)", cur, requested);
        return 0;
      case Act::kNothing:
        return 0;
      case Act::kFailMarker:
        return fail_marker(h, cur, requested);
      case Act::kOpen:
        rc = do_open(h, flags, name, s->state ? s->state : requested);
        break;
      case Act::kCloseInnermost:
        rc = close_innermost(h, cur);
        break;
      case Act::kCloseCurrent:
        rc = do_close(h, cur, name);
        break;
      case Act::kCloseInit:
        rc = do_close(h, KA_STATE_INIT, name);
        break;
      case Act::kCloseMatching:
        rc = close_matching(h, s->state, requested, name);
        break;
      case Act::kWarnInitial:
        failure(h,
                requested == KA_STATE_CLOSE_INSTANCE
                    ? "ka_close_instance ignored when called from initial state ('%s')"
                    : "ka_close_leaf_list ignored when called from initial state ('%s')",
                name ? name : "(unknown)");
        return 0;
      case Act::kAgain:
        return run_transition(h, flags, name, requested);
    }
    if (rc < 0) return rc;
  }
}

// The common transitions, which do one thing from a level that is not a
// marker: an open, the close of the innermost level, or nothing.  Each
// does what run_transition's program does, its result in *rc; false for
// any other transition.
inline bool short_transition(Handle* h, uint32_t flags, const char* name, unsigned requested,
                             int* rc) {
  const ka_frame_t* top = &h->stack[h->depth];
  unsigned cur = top->state;
  if (cur == KA_STATE_MARKER || (requested | cur) >= kStates) return false;
  const Step* s = kTransitions[requested][cur].program[0];
  if (s[1].act != Act::kEnd) return false;
  switch (s->act) {
    case Act::kNothing:
      *rc = 0;
      return true;
    case Act::kOpen:
      *rc = do_open(h, flags, name, s->state ? s->state : requested);
      return true;
    case Act::kCloseCurrent:
      *rc = do_close(h, cur, name);
      return true;
    case Act::kCloseMatching:
      // The match close_matching would find first: the innermost level.
      if (h->depth == 0 || cur != s->state || (name && top->name && strcmp(name, top->name) != 0))
        return false;
      *rc = do_close(h, cur, nullptr);
      if (*rc < 0) failure(h, "close %d failed: %d", static_cast<int>(cur), *rc);
      return true;
    default:
      return false;
  }
}

const char* open_name(Handle* h, const char* name, const char* what) {
  if (name) return name;
  failure(h, "NULL passed for %s name", what);
  return "failure";
}

int open_level(ka_handle_t* handle, const char* name, unsigned state, const char* what, bool dtrt) {
  Handle* h = resolve(handle);
  CallScope call(h, CallKind::kControl);
  name = open_name(h, name, what);
  return call.result(transition(h, dtrt ? KA_FRAME_DTRT : 0, name, state));
}

int close_level(ka_handle_t* handle, const char* name, unsigned state) {
  Handle* h = resolve(handle);
  CallScope call(h, CallKind::kControl);
  return call.result(transition(h, 0, name, state));
}

}  // namespace

void take_not_first(Handle* h) {
  if (h->flags & KA_FLAG_NOT_FIRST) {
    h->stack[h->depth].flags |= KA_FRAME_NOT_FIRST;
    h->flags &= ~KA_FLAG_NOT_FIRST;
  }
}

bool grow_stack(Handle* h, int depth) {
  if (depth < h->stack_size) return true;
  int n = depth + kStackRoom;
  ka_frame_t* p = static_cast<ka_frame_t*>(allocate(h->stack, n * sizeof(ka_frame_t)));
  if (!p) {
    failure(h, "ka_depth_check: out of memory (%d)", n);
    return false;
  }
  memset(p + h->stack_size, 0, (n - h->stack_size) * sizeof(ka_frame_t));
  h->stack = p;
  h->stack_size = n;
  return true;
}

void release_stack(Handle* h) {
  for (int i = 0; i < h->stack_size; ++i) {
    release_string(h->stack[i].name);
    release_string(h->stack[i].keys);
  }
  if (h->stack) ka_free(h->stack);
  h->stack = nullptr;
  h->stack_size = 0;
  h->depth = 0;
}

int transition(Handle* h, uint32_t flags, const char* name, unsigned state) {
  if (!h->stack && !stack_room(h, kStackRoom)) return -1;
  int rc;
  if (!short_transition(h, flags, name, state, &rc)) rc = run_transition(h, flags, name, state);
  if (rc >= 0 && (h->flags & KA_FLAG_FLUSH)) {
    if (flush_handle(h) < 0) return -1;
  }
  return rc;
}

int close_all(Handle* h, int to) {
  if (!h->stack) return 0;
  return close_down_to(h, to);
}



bool first_plain_value(Handle* h) {
  ka_frame_t* fr = &h->stack[h->depth];
  if ((fr->state != KA_STATE_OPEN_CONTAINER && fr->state != KA_STATE_OPEN_INSTANCE) ||
      (h->flags & KA_FLAG_FLUSH))
    return false;
  fr->flags |= KA_FRAME_EMIT;
  return true;
}

int value_hierarchy(Handle* h, const char* name, size_t nlen, uint32_t* flags) {
  if (!h->stack && !stack_room(h, kStackRoom)) return -1;
  // The common case, a plain value after another one: nothing to do.
  const ka_frame_t* fr = top_frame(h);
  if (!(*flags & (KA_FF_LEAF_LIST | KA_FF_KEY))) {
    if ((fr->flags & KA_FRAME_EMIT) && !(fr->flags & KA_FRAME_EMIT_LEAF_LIST)) return 0;
    // The first plain value of a container or an instance: the transition
    // to emitting has nothing to close, so only the frame learns of it.
    if ((fr->state == KA_STATE_OPEN_CONTAINER || fr->state == KA_STATE_OPEN_INSTANCE) &&
        !(fr->flags & KA_FRAME_EMIT_LEAF_LIST) && !(h->flags & KA_FLAG_FLUSH)) {
      top_frame(h)->flags |= KA_FRAME_EMIT;
      return 0;
    }
  } else if (!(*flags & KA_FF_LEAF_LIST) && !(fr->flags & KA_FRAME_EMIT)) {
    // A key before any plain value: a later key has nothing to do, and the
    // first one of a container or an instance nothing to close.
    if (fr->flags & KA_FRAME_EMIT_KEY) return 0;
    if ((fr->state == KA_STATE_OPEN_CONTAINER || fr->state == KA_STATE_OPEN_INSTANCE) &&
        !(h->flags & KA_FLAG_FLUSH)) {
      top_frame(h)->flags |= KA_FRAME_EMIT_KEY;
      return 0;
    }
  }
  char local[256];
  char* heap = nullptr;
  const char* cname = nullptr;
  if (name) {
    char* dst = local;
    if (nlen >= sizeof local) {
      heap = static_cast<char*>(allocate(nullptr, nlen + 1));
      if (!heap) return -1;
      dst = heap;
    }
    memcpy(dst, name, nlen);
    dst[nlen] = '\0';
    cname = dst;
  }
  int rc = value_transitions(h, cname, nlen, flags);
  if (heap) ka_free(heap);
  return rc;
}

int value_transitions(Handle* h, const char* cname, size_t nlen, uint32_t* flags) {
  const char* name = cname;
  ka_frame_t* fr = top_frame(h);
  if (*flags & KA_FF_LEAF_LIST) {
    if (!(fr->flags & KA_FRAME_EMIT_LEAF_LIST)) {
      if (transition(h, 0, cname, KA_STATE_EMIT_LEAF_LIST) < 0) return -1;
      top_frame(h)->flags |= KA_FRAME_EMIT_LEAF_LIST;
    }
    return 0;
  }
  if (*flags & KA_FF_KEY) {
    if ((fr->flags & KA_FRAME_EMIT) && !(*flags & KA_FF_DISPLAY_ONLY)) {
      failure(h, "key field emitted after normal value field: '%.*s'", static_cast<int>(nlen),
              name ? name : "");
      return 0;
    }
    if (!(fr->flags & KA_FRAME_EMIT_KEY)) {
      if (transition(h, 0, cname, KA_STATE_EMIT) < 0) return -1;
      top_frame(h)->flags |= KA_FRAME_EMIT_KEY;
    }
    return 0;
  }
  if (!((fr->flags & KA_FRAME_EMIT) && !(fr->flags & KA_FRAME_EMIT_LEAF_LIST))) {
    if (transition(h, 0, cname, KA_STATE_EMIT) < 0) return -1;
    top_frame(h)->flags |= KA_FRAME_EMIT;
  }
  return 0;
}

int open_marker(Handle* h, const char* name) {
  if (!h->stack && !stack_room(h, kStackRoom)) return -1;
  take_not_first(h);  // the marker continues the current level
  uint32_t flags = top_frame(h)->flags & kInheritMask;
  bool dtrt = h->flags & KA_FLAG_DTRT;
  h->flags &= ~KA_FLAG_DTRT;
  int rc = push(h, flags, KA_STATE_MARKER, name);
  if (dtrt) h->flags |= KA_FLAG_DTRT;
  return rc;
}

int close_marker(Handle* h, const char* name) {
  if (!h->stack) return -1;
  int at = find_match(h, KA_STATE_MARKER, KA_STATE_MARKER, name);
  if (!at) return -1;
  return close_down_to(h, at);
}

}  // namespace ka

using namespace ka;

extern "C" {

#define KA_LEVEL_CALLS(kind, what, open_state, close_state)             \
  KA_EXPORT int ka_open_##kind##_h(ka_handle_t* h, const char* name) {  \
    return open_level(h, name, open_state, what, false);                \
  }                                                                     \
  KA_EXPORT int ka_open_##kind(const char* name) {                      \
    return open_level(nullptr, name, open_state, what, false);          \
  }                                                                     \
  KA_EXPORT int ka_open_##kind##_hd(ka_handle_t* h, const char* name) { \
    return open_level(h, name, open_state, what, true);                 \
  }                                                                     \
  KA_EXPORT int ka_open_##kind##_d(const char* name) {                  \
    return open_level(nullptr, name, open_state, what, true);           \
  }                                                                     \
  KA_EXPORT int ka_close_##kind##_h(ka_handle_t* h, const char* name) { \
    return close_level(h, name, close_state);                           \
  }                                                                     \
  KA_EXPORT int ka_close_##kind(const char* name) {                     \
    return close_level(nullptr, name, close_state);                     \
  }                                                                     \
  KA_EXPORT int ka_close_##kind##_hd(ka_handle_t* h) {                  \
    return close_level(h, nullptr, close_state);                        \
  }                                                                     \
  KA_EXPORT int ka_close_##kind##_d(void) { return close_level(nullptr, nullptr, close_state); }

KA_LEVEL_CALLS(container, "container", KA_STATE_OPEN_CONTAINER, KA_STATE_CLOSE_CONTAINER)
KA_LEVEL_CALLS(list, "list", KA_STATE_OPEN_LIST, KA_STATE_CLOSE_LIST)
KA_LEVEL_CALLS(instance, "instance", KA_STATE_OPEN_INSTANCE, KA_STATE_CLOSE_INSTANCE)

KA_EXPORT int ka_open_marker_h(ka_handle_t* handle, const char* name) {
  Handle* h = resolve(handle);
  CallScope call(h, CallKind::kControl);
  return call.result(open_marker(h, name));
}
KA_EXPORT int ka_open_marker(const char* name) { return ka_open_marker_h(nullptr, name); }
KA_EXPORT int ka_close_marker_h(ka_handle_t* handle, const char* name) {
  Handle* h = resolve(handle);
  CallScope call(h, CallKind::kControl);
  return call.result(close_marker(h, name));
}
KA_EXPORT int ka_close_marker(const char* name) { return ka_close_marker_h(nullptr, name); }

KA_EXPORT void ka_dump_stack(ka_handle_t* handle) {
  Handle* h = resolve(handle);
  fprintf(stderr, "Stack dump:\n");
  for (int i = 1; i <= h->depth; ++i) {
    const ka_frame_t& fr = h->stack[i];
    fprintf(stderr, "   [%d] %s '%s' [%x]\n", i, state_name(fr.state), fr.name ? fr.name : "--",
            fr.flags);
  }
}

}  // extern "C"
