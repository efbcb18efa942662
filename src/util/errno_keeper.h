// errno across a scope: clean-up that makes system calls (close, kill,
// waitpid, a signal handler's work) must not change the errno a caller is
// about to read.
#ifndef ZEL_UTIL_ERRNO_KEEPER_H
#define ZEL_UTIL_ERRNO_KEEPER_H

#include <errno.h>

namespace zel::util {

class ErrnoKeeper {
 public:
  ErrnoKeeper() : saved_(errno) {}
  ErrnoKeeper(const ErrnoKeeper&) = delete;
  ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;
  ~ErrnoKeeper() {
    if (keep_) errno = saved_;
  }

  int saved() const { return saved_; }
  // Leaves errno as it is at the end of the scope: for a failure, whose
  // errno the caller is to see.
  void dismiss() { keep_ = false; }

 private:
  int saved_;
  bool keep_ = true;
};

}  // namespace zel::util

#endif  // ZEL_UTIL_ERRNO_KEEPER_H
