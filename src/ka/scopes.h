// Scopes that keep the output whole when an allocation fails: the watch
// of one call, closing text that must not be lost, and divs and values
// taken back whole.
#ifndef KA_SCOPES_H
#define KA_SCOPES_H

#include <stddef.h>
#include <stdint.h>

#include "ka/buffer.h"
#include "ka/handle.h"
#include "ka/handle_calls.h"

namespace ka {

// Watches one call made by the program: an allocation that failed during
// it makes the call fail and the document incomplete (ka_finish reports it).
// The entry points start with a CallScope (call.h), which does this and
// the rest of a call's start and end; this is the watch alone.
class CallWatch {
 public:
  explicit CallWatch(Handle* h) : h_(h), fails_(alloc_failures()) {}
  bool failed() const { return alloc_failures() != fails_; }
  // rc, or -1 when an allocation failed.
  int result(int rc) { return noted() ? -1 : rc; }
  // Whether an allocation failed; the handle learns of it.
  bool noted() {
    if (!failed()) return false;
    h_->iflags |= kIflagNoMemory;
    return true;
  }

 private:
  Handle* h_;
  unsigned fails_;
};

// Room for n bytes of text that closes what is open, which must not be
// lost: when the buffer cannot grow, the pending output is written out to
// make room.  Null when even that fails.
inline char* reserve_closing(Handle* h, size_t n) {
  if (char* o = h->data.reserve(n)) return o;
  write_out(h);
  return h->data.reserve(n);
}

// Runs write, which appends to the data buffer, whole or not at all: when an
// allocation fails on the way, the buffer is cut back to where it was.
template <class F>
bool write_whole(Handle* h, F&& write) {
  size_t mark = h->data.len();
  unsigned fails = alloc_failures();
  write();
  if (alloc_failures() == fails) return true;
  h->data.truncate(mark);
  return false;
}

// The same for text that closes what is open, which must not be lost: when
// it does not fit, the pending output is written out to make room and it is
// tried again.  False when even that fails.
template <class F>
bool write_closing(Handle* h, F&& write) {
  if (write_whole(h, write)) return true;
  write_out(h);
  return write_whole(h, write);
}

// A div being written: when one of its allocations fails, what it wrote is
// taken back, and the line and units state it set is as it was.  (The
// lighter kin of ValueScope below: a div changes no frame.)
class DivScope {
 public:
  explicit DivScope(Handle* h)
      : h_(h),
        mark_(h->data.len()),
        fails_(alloc_failures()),
        iflags_(h->iflags & kKept),
        units_offset_(h->units_offset) {}
  int end(int rc) {
    if (__builtin_expect(alloc_failures() == fails_, 1)) return rc;
    h_->data.truncate(mark_);
    h_->iflags = (h_->iflags & ~kKept) | iflags_;
    h_->units_offset = units_offset_;
    return -1;
  }

 private:
  static constexpr uint64_t kKept = kIflagLineOpen | kIflagUnitsPending;
  Handle* h_;
  size_t mark_;
  unsigned fails_;
  uint64_t iflags_;
  int units_offset_;  // where pending units go, with the flag that says so
};

// A value or a div being written: when one of its allocations fails, what
// it wrote is taken back, so that the output keeps whole elements, members
// and divs, and the state it set (a member written, a line or the JSON top
// object opened, units pending) is as it was.
class ValueScope {
 public:
  explicit ValueScope(Handle* h)
      : h_(h),
        mark_(h->data.len()),
        fails_(alloc_failures()),
        frame_(h->stack ? &h->stack[h->depth] : nullptr),
        frame_flags_(frame_ ? frame_->flags : 0),
        iflags_(h->iflags & kKept),
        units_offset_(h->units_offset) {}
  // rc, or -1 once the value is taken back.
  int end(int rc) {
    if (alloc_failures() == fails_) return rc;
    h_->data.truncate(mark_);
    if (frame_) frame_->flags = frame_flags_;
    h_->iflags = (h_->iflags & ~kKept) | iflags_;
    h_->units_offset = units_offset_;
    return -1;
  }

 private:
  static constexpr uint64_t kKept = kIflagLineOpen | kIflagTopEmitted | kIflagUnitsPending;
  Handle* h_;
  size_t mark_;
  unsigned fails_;
  ka_frame_t* frame_;
  uint32_t frame_flags_;
  uint64_t iflags_;
  int units_offset_;
};

}  // namespace ka

#endif  // KA_SCOPES_H
