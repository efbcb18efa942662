// Sets (or, with a null value, removes) an environment variable for the
// life of the guard, then puts back what was there.
#ifndef ZEL_TESTS_SUPPORT_SCOPED_ENV_H
#define ZEL_TESTS_SUPPORT_SCOPED_ENV_H

#include <stdlib.h>

#include <string>

namespace zel::test {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_;
  std::string old_;
};

}  // namespace zel::test

#endif  // ZEL_TESTS_SUPPORT_SCOPED_ENV_H
