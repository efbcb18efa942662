// The per-handle memo of formats parsed lately (memo.cc): a format emitted
// again without being retained, from whatever address, renders from the
// parse of an earlier call whose text was the same, byte for byte.
#ifndef KA_MEMO_H
#define KA_MEMO_H

#include <stddef.h>

#include "ka/handle.h"

namespace ka {

// Formats kept per handle, and the longest text kept.
inline constexpr unsigned kMemoEntries = 8;
inline constexpr size_t kMemoTextLimit = 1024;

enum class MemoUse {
  kNone,      // the memo does not take it: the caller parses
  kFailed,    // the format does not parse (the handle was told)
  kRendered,  // rendered; rc holds what the rendering returned
};

// Renders fmt from the handle's memo, parsing it into an entry first when
// no entry has its text.  Not for retained formats, nor under
// KA_FLAG_RETAIN_NONE.
MemoUse memo_emit(Handle* h, const char* fmt, int* rc);
// Frees the handle's memo (with the handle, and by a reset).
void memo_release(Handle* h);
// Calls rendered from an entry parsed earlier; entries holding a format.
unsigned memo_hits(const Handle* h);
unsigned memo_count(const Handle* h);

}  // namespace ka

#endif  // KA_MEMO_H
