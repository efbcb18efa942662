// The library's fatal invariant check.  A failed condition is logged as
// "FILE:LINE: insist 'COND' failed" at emergency priority, which ends the
// process.  FILE is the unit's own source path text, fixed per unit.
#ifndef ZEL_UTIL_INSIST_H
#define ZEL_UTIL_INSIST_H

namespace zel::util {

[[noreturn]] void insist_failed(const char* source, int line,
                                const char* condition);

}  // namespace zel::util

#define ZEL_INSIST(source, cond)                                      \
  do {                                                                \
    if (!(cond)) ::zel::util::insist_failed(source, __LINE__, #cond); \
  } while (0)

#endif  // ZEL_UTIL_INSIST_H
