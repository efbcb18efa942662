// The C boundary of the library's C++ code: the one place where a C++
// failure becomes a C answer.  The units are built with exceptions because
// the standard containers they use report a failed allocation by throwing;
// an exported function runs its body through one of the guards below,
// which turn what was thrown into the function's documented failure, with
// errno ENOMEM (or the error given), so that no exception ever reaches a C
// caller.  Destructors have run by then: no descriptor, child or lock is
// left over.
//
// What is caught is std::exception: the failures the standard library
// reports.
#ifndef ZEL_UTIL_GUARD_H
#define ZEL_UTIL_GUARD_H

#include <errno.h>
#include <unistd.h>

#include <exception>
#include <type_traits>

#if !defined(__cpp_exceptions)
#error "a unit using the guard is built with exceptions"
#endif

namespace zel::util {

// BODY's answer; when BODY throws, errno becomes ENOMEM and ON_FAILURE()
// answers (it may also undo what BODY began, or set errno otherwise).
template <class Fail, class Body>
auto guard_or(Fail&& on_failure, Body&& body) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception&) {
    errno = ENOMEM;
    return on_failure();
  }
}

// BODY's answer; FAILURE, with errno set to ERR, when BODY throws.
template <class R, class Body>
R guard(R failure, int err, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::exception&) {
    errno = err;
    return failure;
  }
}

// BODY's answer; FAILURE, with errno ENOMEM, when BODY throws.
template <class Body>
auto answer_or(std::invoke_result_t<Body&> failure, Body&& body) noexcept
    -> std::invoke_result_t<Body&> {
  return guard(failure, ENOMEM, body);
}

// The same for a body that answers nothing: a throw only sets errno.
template <class Body>
void guard_void(int err, Body&& body) noexcept {
  try {
    body();
  } catch (const std::exception&) {
    errno = err;
  }
}

// For the calls that answer an errno-style code: BODY's answer, or ENOMEM
// (in the result and in errno) when it throws.
template <class Body>
int guard_code(Body&& body) noexcept {
  return guard(ENOMEM, ENOMEM, body);
}

// The body of a forked child that must end in _exit: anything thrown ends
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
