// Sets (or, with a null value, removes) an environment variable for the
// life of the guard, then puts back what was there.  ScopedEnvs does the
// same for several variables, set one by one (a fixture's SetUp) and put
// back together, last first.
#ifndef ZEL_TESTS_SUPPORT_SCOPED_ENV_H
#define ZEL_TESTS_SUPPORT_SCOPED_ENV_H

#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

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

class ScopedEnvs {
 public:
  ScopedEnvs() = default;
  ScopedEnvs(const ScopedEnvs&) = delete;
  ScopedEnvs& operator=(const ScopedEnvs&) = delete;
  ~ScopedEnvs() { restore(); }

  void set(const char* name, const std::string& value) {
    guards_.push_back(std::make_unique<ScopedEnv>(name, value));
  }
  void unset(const char* name) { guards_.push_back(std::make_unique<ScopedEnv>(name, nullptr)); }
  // Puts back every variable changed so far.
  void restore() {
    while (!guards_.empty()) guards_.pop_back();
  }

 private:
  std::vector<std::unique_ptr<ScopedEnv>> guards_;
};

}  // namespace zel::test

#endif  // ZEL_TESTS_SUPPORT_SCOPED_ENV_H
