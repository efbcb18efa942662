// The hierarchy stack (hierarchy.cc): frames, transitions and the
// placing of values, with the shortcut for a value that continues its level.
#ifndef KA_HIERARCHY_H
#define KA_HIERARCHY_H

#include <stddef.h>
#include <stdint.h>

#include <ka/ka.h>

#include "ka/handle.h"

namespace ka {

// Grows the stack to hold DEPTH (reported when it cannot).
bool grow_stack(Handle* h, int depth);
inline bool stack_room(Handle* h, int depth) { return depth < h->stack_size || grow_stack(h, depth); }
// KA_FLAG_NOT_FIRST moves onto the innermost frame before its first member.
void take_not_first(Handle* h);
int transition(Handle* h, uint32_t flags, const char* name, unsigned state);
int close_all(Handle* h, int to);
void release_stack(Handle* h);
int value_hierarchy(Handle* h, const char* name, size_t nlen, uint32_t* flags);
// What value_hierarchy does past its short paths, for a name that is a
// C string (nullptr: none) and a handle that has its stack.
int value_transitions(Handle* h, const char* cname, size_t nlen, uint32_t* flags);
// The first plain value of a frame that has emitted nothing: true when it
// is a container's or an instance's, which then learns that it emits (no
// transition has anything to close).
bool first_plain_value(Handle* h);

// A plain value after another one at the same level, or the first plain
// value of a container or an instance: the hierarchy has nothing to do but
// note, for the first, that the level now emits (all value_hierarchy would
// do).  False: value_hierarchy places the value.
inline bool value_continues(Handle* h, uint32_t flags) {
  if (!h->stack || (flags & (KA_FF_LEAF_LIST | KA_FF_KEY))) return false;
  uint32_t fl = h->stack[h->depth].flags;
  if ((fl & (KA_FRAME_EMIT | KA_FRAME_EMIT_LEAF_LIST)) == KA_FRAME_EMIT) return true;
  return !(fl & (KA_FRAME_EMIT | KA_FRAME_EMIT_LEAF_LIST)) && first_plain_value(h);
}

}  // namespace ka

#endif  // KA_HIERARCHY_H
