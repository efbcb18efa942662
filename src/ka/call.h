// The start and the end of a call the program makes on a handle: one
// object, so that every entry point begins and ends the same way.
#ifndef KA_CALL_H
#define KA_CALL_H

#include <errno.h>
#include <stdint.h>

#include "ka/handle.h"
#include "ka/handle_calls.h"

namespace ka {

// What a call is, for what its start resets and what its end says.
//   kEmit: it renders fields (the emit calls, the prepared fields of the
//     message calls).  Columns are counted from zero and errno is kept for
//     "%m"; a failed allocation fails the call, except in text style, where
//     a dropped addition leaves the result as it is (the text has no
//     structure to lose) and only ka_finish tells.
//   kControl: it opens or closes a level, sets an attribute or a setting,
//     or writes a message; a failed allocation fails it in every style.
//   kQuery: it parses a format and renders nothing (ka_simplify_format):
//     it starts as an emit call, and what fails in it is not the document's.
enum class CallKind : uint8_t { kEmit, kControl, kQuery };

// From the start of a call to its result.  At the start the allocation
// failures are counted and the locale's codeset is to be asked afresh (and
// then kept for the call, see locale_codeset); an emit call also sets the
// columns and errno aside.  At the end a failed allocation is noted on the
// handle (ka_finish reports it) and the codeset is forgotten; a call inside
// another (a message writing its parts, an encoder or formatter calling
// back) leaves the outer one in its call.
class CallScope {
 public:
  explicit CallScope(Handle* h, CallKind kind = CallKind::kEmit)
      : h_(h), fails_(alloc_failures()), outer_(h->codeset != 0), kind_(kind) {
    if (kind != CallKind::kControl) {
      h->columns = 0;
      h->saved_errno = errno;
    }
    h->codeset = 1;
  }
  ~CallScope() {
    if (__builtin_expect(failed(), 0) && kind_ != CallKind::kQuery) h_->iflags |= kIflagNoMemory;
    h_->codeset = outer_ ? 1 : 0;
  }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

  Handle* handle() const { return h_; }
  // Whether an allocation failed since the call began.
  bool failed() const { return alloc_failures() != fails_; }

  // The end of an emit call that rendered (rc 0, or -1): the pending
  // output is written once it is large or the handle flushes each call,
  // and the call's gettext domain is dropped.  Returns the call's result:
  // the columns under KA_FLAG_COLUMNS, else 0; -1 on failure.
  int end(int rc) {
    Handle* h = h_;
    h->iflags &= ~kIflagReorder;
    if (__builtin_expect(!(h->iflags & kIflagAnchor) &&
                             (h->data.len() > kWriteThreshold || (h->flags & KA_FLAG_FLUSH)),
                         0)) {
      if (flush_handle(h) < 0) rc = -1;
    }
    if (__builtin_expect(h->gettext_domain != nullptr, 0)) release_string(h->gettext_domain);
    rc = rc < 0 ? -1 : (h->flags & KA_FLAG_COLUMNS) ? h->columns : 0;
    return result(rc);
  }

  // The result of a call that ends without that (it stopped early, or it
  // is not an emit call): rc, or -1 when an allocation failed during it.
  int result(int rc) const {
    if (__builtin_expect(!failed(), 1)) return rc;
    return kind_ == CallKind::kEmit && !h_->writer->structured ? rc : -1;
  }

 private:
  Handle* h_;
  unsigned fails_;
  bool outer_;
  CallKind kind_;
};

}  // namespace ka

#endif  // KA_CALL_H
