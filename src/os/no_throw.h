// The one place where the platform layer's C++ failures (an allocation
// that fails, a string grown past its limit) become C answers.  Every
// exported function of src/os runs its body through answer_or, so no
// exception ever reaches a C caller.
#ifndef ZEL_OS_NO_THROW_H
#define ZEL_OS_NO_THROW_H

#include <errno.h>

#include <exception>
#include <type_traits>

namespace zel::os {

// Runs BODY and answers what it answers; when BODY throws, sets errno to
// ENOMEM and answers FAILURE.  Only std::exception is caught: the forced
// unwinding of a cancelled thread goes on as it must.
template <class Body>
auto answer_or(std::invoke_result_t<Body&> failure, Body&& body) noexcept
    -> std::invoke_result_t<Body&> {
  try {
    return body();
  } catch (const std::exception&) {
    errno = ENOMEM;
    return failure;
  }
}

// The same for a body without an answer: a failure is only dropped.
template <class Body>
void run_no_throw(Body&& body) noexcept {
  try {
    body();
  } catch (const std::exception&) {
    errno = ENOMEM;
  }
}

}  // namespace zel::os

#endif  // ZEL_OS_NO_THROW_H
