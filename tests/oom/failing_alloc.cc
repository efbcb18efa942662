#include "failing_alloc.h"

#include <stdlib.h>

#include <new>

namespace {

// 0: no failure planned.  Otherwise the allocation numbered g_fail_at
// (counting from 1 since arming) fails, and every one after it succeeds.
long g_fail_at = 0;
long g_count = 0;
bool g_failed = false;

bool next_fails() {
  if (g_fail_at == 0) return false;
  if (++g_count != g_fail_at) return false;
  g_failed = true;
  return true;
}

[[gnu::noinline]] void* plain_new(size_t n) {
  if (next_fails()) return nullptr;
  return malloc(n == 0 ? 1 : n);
}

// Out of line, so that the compiler does not pair the replaced operators
// with malloc and free.
[[gnu::noinline]] void plain_delete(void* p) { free(p); }

}  // namespace

void* operator new(size_t n) {
  void* p = plain_new(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return plain_new(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return plain_new(n); }
void operator delete(void* p) noexcept { plain_delete(p); }
void operator delete[](void* p) noexcept { plain_delete(p); }
void operator delete(void* p, size_t) noexcept { plain_delete(p); }
void operator delete[](void* p, size_t) noexcept { plain_delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { plain_delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { plain_delete(p); }

namespace zel::oom {

void arm(long n) {
  g_fail_at = n;
  g_count = 0;
  g_failed = false;
}

void disarm() { g_fail_at = 0; }
bool failed() { return g_failed; }

void* ka_realloc_hook(void* p, size_t n) {
  if (next_fails()) return nullptr;
  return realloc(p, n);
}

SweepResult sweep(const std::function<void()>& fresh, const std::function<bool()>& run) {
  SweepResult r;
  for (long n = 1;; ++n) {
    fresh();
    arm(n);
    bool clean = false;
    std::string escaped;
    try {
      clean = run();
    } catch (const std::exception& e) {
      escaped = e.what();
    } catch (...) {
      escaped = "an exception";
    }
    disarm();
    if (!escaped.empty() || !clean) {
      r.escape = "allocation " + std::to_string(n) + ": " +
                 (escaped.empty() ? std::string("unclean answer") : escaped + " escaped");
      return r;
    }
    if (!failed()) return r;  // fewer than N allocations: every point was tried
    ++r.points;
  }
}

}  // namespace zel::oom
