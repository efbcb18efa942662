#include "failing_alloc.h"

#include <stdlib.h>

#include <new>

namespace {

// 0: no failure planned.  Otherwise the allocation numbered g_fail_at
// (counting from 1 since arming) fails, and every one after it succeeds.
long g_fail_at = 0;
long g_count = 0;
bool g_failed = false;
// How deep the calling thread is inside the platform layer's entry points
// (the wrappers below), and whether the planned failure happened there.
int g_in_store = 0;
bool g_failed_in_store = false;

bool next_fails() {
  if (g_fail_at == 0) return false;
  if (++g_count != g_fail_at) return false;
  g_failed = true;
  g_failed_in_store = g_in_store > 0;
  return true;
}

struct InStore {
  InStore() { ++g_in_store; }
  ~InStore() { --g_in_store; }
  InStore(const InStore&) = delete;
  InStore& operator=(const InStore&) = delete;
};

[[gnu::noinline]] void* plain_new(size_t n) {
  if (next_fails()) return nullptr;
  return malloc(n == 0 ? 1 : n);
}

// Out of line, so that the compiler does not pair the replaced operators
// with malloc and free.
[[gnu::noinline]] void plain_delete(void* p) { free(p); }

}  // namespace

// ---- the platform layer's entry points, marked -----------------------------------

extern "C" {
int __real_sysctlbyname(const char*, void*, size_t*, const void*, size_t);
int __real_pvidb_get_value(const char*, char*, size_t);
int __real_tnp_get_cid(void);
int __real_zel_sysctl_get_re_slotid(void);
int __real_zel_sysctl_get_vc_member_id(void);
int __real_zel_sysctl_tissu_in_progress(void);
char* __real_zel_os_path(const char*, char*, size_t);
const char* __real_path_velmora_product_conf(void);

int __wrap_sysctlbyname(const char* name, void* oldp, size_t* oldlenp, const void* newp,
                        size_t newlen) {
  InStore in;
  return __real_sysctlbyname(name, oldp, oldlenp, newp, newlen);
}
int __wrap_pvidb_get_value(const char* name, char* buf, size_t len) {
  InStore in;
  return __real_pvidb_get_value(name, buf, len);
}
int __wrap_tnp_get_cid(void) {
  InStore in;
  return __real_tnp_get_cid();
}
int __wrap_zel_sysctl_get_re_slotid(void) {
  InStore in;
  return __real_zel_sysctl_get_re_slotid();
}
int __wrap_zel_sysctl_get_vc_member_id(void) {
  InStore in;
  return __real_zel_sysctl_get_vc_member_id();
}
int __wrap_zel_sysctl_tissu_in_progress(void) {
  InStore in;
  return __real_zel_sysctl_tissu_in_progress();
}
char* __wrap_zel_os_path(const char* path, char* buf, size_t size) {
  InStore in;
  return __real_zel_os_path(path, buf, size);
}
const char* __wrap_path_velmora_product_conf(void) {
  InStore in;
  return __real_path_velmora_product_conf();
}
}  // extern "C"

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
  g_failed_in_store = false;
}

void disarm() { g_fail_at = 0; }
bool failed() { return g_failed; }
bool failed_in_store() { return g_failed_in_store; }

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
    // A failure inside the attribute store may still escape it: making the
    // store's entry points fail cleanly is the store's own work, pending;
    // those points are counted, not failed.  Everywhere else, none may.
    if (!escaped.empty() && failed_in_store()) {
      ++r.store_escapes;
    } else if (!escaped.empty() || !clean) {
      r.escape = "allocation " + std::to_string(n) + ": " +
                 (escaped.empty() ? std::string("unclean answer") : escaped + " escaped");
      return r;
    }
    if (!failed()) return r;  // fewer than N allocations: every point was tried
    ++r.points;
  }
}

}  // namespace zel::oom
