// The C boundary of the library's C++ code.  The units are built with
// exceptions because the standard containers they use report a failed
// allocation by throwing; an exported function runs its body through
// guard(), which turns anything thrown into the function's documented
// failure, with errno ENOMEM, so that no exception ever reaches a C caller.
// Destructors have run by then: no descriptor, child or lock is left over.
#ifndef ZEL_UTIL_GUARD_H
#define ZEL_UTIL_GUARD_H

#include <errno.h>
#include <unistd.h>

namespace zel::util {

// BODY's answer; ON_FAILURE's when BODY throws.
template <class Fail, class Body>
auto guard_or(Fail&& on_failure, Body&& body) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    return on_failure();
  }
}

// BODY's answer; FAILURE, with errno set to ERR, when BODY throws.
template <class R, class Body>
R guard(R failure, int err, Body&& body) noexcept {
  return guard_or(
      [&]() -> R {
        errno = err;
        return failure;
      },
      [&]() -> R { return body(); });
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

// For the calls that answer an errno-style code: BODY's answer, or ENOMEM
// (in the result and in errno) when it throws.
template <class Body>
int guard_code(Body&& body) noexcept {
  return guard(ENOMEM, ENOMEM, body);
}

// The body of a forked child that must end in _exit: an exception ends
// the child with exit code CODE, instead of unwinding into the child's
// copy of the caller.
template <class Body>
[[noreturn]] void child_guard(int code, Body&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
  _exit(code);
}

}  // namespace zel::util

#endif  // ZEL_UTIL_GUARD_H
