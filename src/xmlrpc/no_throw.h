// The guard of the exported functions whose work holds C++ containers or
// strings.  When memory runs out in one of them, the exception stops here
// and the function answers its failure instead, with errno ENOMEM, so that
// no exception ever reaches a C caller.  The units that use it are built
// with exceptions (targets.cmake), so that the destructors on the way run;
// the rest of the library is not.
#ifndef ZEL_XMLRPC_NO_THROW_H
#define ZEL_XMLRPC_NO_THROW_H

#include <cerrno>

#if !defined(__cpp_exceptions)
#error "a unit using the guard is built with -fexceptions"
#endif

namespace xmlrpc {

// Answers BODY(), or FAILURE() with errno ENOMEM when BODY throws.
template <class Failure, class Body>
auto answer_or(Failure&& failure, Body&& body) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    errno = ENOMEM;
    return failure();
  }
}

}  // namespace xmlrpc

#endif  // ZEL_XMLRPC_NO_THROW_H
