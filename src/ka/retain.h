// The retained-format cache's additions and counts (retain.cc); the
// look-up, retain_find, is in state.h.
#ifndef KA_RETAIN_H
#define KA_RETAIN_H

#include <ka/ka.h>

namespace ka {

void retain_store(const char* fmt, const ka_field_t* fields, unsigned count);
// Reuse count of the cached entry of fmt, -1 when none; entries held.
int retain_hits(const char* fmt);
unsigned retain_count();

}  // namespace ka

#endif  // KA_RETAIN_H
