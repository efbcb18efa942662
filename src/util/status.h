// How failures travel inside the library: as errno values.  A C++ function
// that can fail answers a Status (0: success, otherwise the errno value
// that says why) and sets no errno of its own; the exported C function
// turns it into the public convention once, at the boundary: 0, or -1
// with errno set (c_result), or the errno value itself for the calls that
// answer one.
#ifndef ZEL_UTIL_STATUS_H
#define ZEL_UTIL_STATUS_H

#include <errno.h>

namespace zel::util {

class [[nodiscard]] Status {
 public:
  constexpr Status() = default;
  constexpr explicit Status(int err) : err_(err) {}
  // The errno of the system call that just failed.
  static Status last_error() { return Status(errno); }

  constexpr bool ok() const { return err_ == 0; }
  constexpr int error() const { return err_; }

 private:
  int err_ = 0;
};

// The C convention's failure: -1 with errno ERR.
inline int fail(int err) {
  errno = err;
  return -1;
}

// The C convention for an errno value: 0 for 0, otherwise fail(ERR).
inline int c_result(int err) { return err == 0 ? 0 : fail(err); }
inline int c_result(Status s) { return c_result(s.error()); }

}  // namespace zel::util

#endif  // ZEL_UTIL_STATUS_H
