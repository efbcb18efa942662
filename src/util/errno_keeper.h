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
  ~ErrnoKeeper() { errno = saved_; }

  int saved() const { return saved_; }

 private:
  int saved_;
};

}  // namespace zel::util

#endif  // ZEL_UTIL_ERRNO_KEEPER_H
