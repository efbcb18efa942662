// The C boundary of the library's C++ code.  The units are built with
// exceptions because the standard containers they use report a failed
// allocation by throwing; an exported function runs its body through
// guard(), which turns anything thrown into the function's documented
// failure, with errno ENOMEM, so that no exception ever reaches a C caller.
// Destructors have run by then: no descriptor, child or lock is left over.
#ifndef ZEL_UTIL_GUARD_H
#define ZEL_UTIL_GUARD_H

#include <errno.h>


namespace zel::util {

// BODY's answer; FAILURE, with errno set to ERR, when BODY throws.
template <class R, class Body>
R guard(R failure, int err, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    errno = err;
    return failure;
  }
}

// The same for a body that answers nothing: a throw only sets errno.
template <class Body>
void guard_void(int err, Body&& body) noexcept {
  try {
    body();
  } catch (...) {
    errno = err;
  }
}

// An errno-style code: BODY's answer, or ENOMEM when it throws (errno is
// left as it was, the code being the result).
template <class Body>
int guard_code(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return ENOMEM;
  }
}

}  // namespace zel::util

#endif  // ZEL_UTIL_GUARD_H
