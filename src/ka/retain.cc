// The retained-format cache: parsed fields keyed by the format's address,
// with their plans and their formats compiled.
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <new>

#include "ka/handle.h"

// Lookups take no lock: entries are complete before they are published
// (release) and read through acquire loads, so any number of threads emit
// retained formats at once.  Adding and forgetting entries take the lock.
// Forgetting frees the entry: ka_retain_clear and ka_retain_clear_all are
// for when no other thread is emitting a retained format.
struct ka_cached_format_s {
  std::atomic<ka_cached_format_s*> next;
  std::atomic<unsigned> hits;
  const char* key;
  unsigned count;
  ka_field_t* fields;
};

namespace ka {
namespace {

constexpr unsigned kBuckets = 64;

std::atomic<ka_cached_format_s*> g_buckets[kBuckets];
std::atomic<unsigned> g_entries;
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;

unsigned bucket_of(const void* p) {
  uint32_t h = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p) >> 4) & 0xffffff;
  h = h ^ 61 ^ (h >> 16);
  h = h * 9;
  h = h ^ (h >> 4);
  h = h * 982451653u;
  h = h ^ (h >> 15);
  return h % kBuckets;
}

ka_cached_format_s* lookup(const char* fmt) {
  for (ka_cached_format_s* e = g_buckets[bucket_of(fmt)].load(std::memory_order_acquire); e;
       e = e->next.load(std::memory_order_acquire)) {
    if (e->key == fmt) return e;
  }
  return nullptr;
}

// The plans of an entry follow its field records in the same allocation,
// aligned as a plan must be (the allocation is aligned for any type).
size_t plans_offset(unsigned count) {
  size_t at = sizeof(ka_cached_format_s) + (count + 1) * sizeof(ka_field_t);
  return (at + alignof(FieldPlan) - 1) / alignof(FieldPlan) * alignof(FieldPlan);
}

FieldPlan* plans_of(ka_cached_format_s* e) {
  return reinterpret_cast<FieldPlan*>(reinterpret_cast<char*>(e) + plans_offset(e->count));
}

// The compiled formats follow the plans.
Program* programs_of(ka_cached_format_s* e) {
  size_t at = plans_offset(e->count) + (e->count + 1) * sizeof(FieldPlan);
  return reinterpret_cast<Program*>(reinterpret_cast<char*>(e) + at);
}

}  // namespace

const ka_field_t* retain_find(const char* fmt, const FieldPlan** plans) {
  if (!g_entries.load(std::memory_order_relaxed)) return nullptr;
  ka_cached_format_s* e = lookup(fmt);
  if (!e) return nullptr;
  // A count for tests, exact on one thread; no read-modify-write on the
  // hot path.
  e->hits.store(e->hits.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  *plans = plans_of(e);
  return e->fields;
}

void retain_store(const char* fmt, const ka_field_t* fields, unsigned count) {
  static_assert(alignof(FieldPlan) <= alignof(max_align_t));
  static_assert(sizeof(FieldPlan) % alignof(Program) == 0);
  unsigned programs = 0;
  for (unsigned i = 0; i < count && fields[i].type; ++i) programs += field_programs(&fields[i]);
  size_t size = plans_offset(count) + (count + 1) * sizeof(FieldPlan) + programs * sizeof(Program);
  auto* e = static_cast<ka_cached_format_s*>(ka_realloc(nullptr, size));
  if (!e) return;
  new (&e->next) std::atomic<ka_cached_format_s*>(nullptr);
  new (&e->hits) std::atomic<unsigned>(0);
  e->key = fmt;
  e->count = count;
  e->fields = reinterpret_cast<ka_field_t*>(e + 1);
  memcpy(e->fields, fields, count * sizeof(ka_field_t));
  memset(&e->fields[count], 0, sizeof(ka_field_t));
  FieldPlan* plans = plans_of(e);
  memset(static_cast<void*>(plans), 0, (count + 1) * sizeof(FieldPlan));
  Program* program = programs_of(e);
  for (unsigned i = 0; i < count && e->fields[i].type; ++i) {
    plan_field(&e->fields[i], &plans[i], program);
    program += plans[i].value.programs + plans[i].encoding.programs;
  }
  unsigned b = bucket_of(fmt);
  Lock hold(g_lock);
  if (lookup(fmt)) {
    // Another thread parsed the same format meanwhile.
    ka_free(e);
    return;
  }
  e->next.store(g_buckets[b].load(std::memory_order_relaxed), std::memory_order_relaxed);
  g_buckets[b].store(e, std::memory_order_release);
  g_entries.fetch_add(1, std::memory_order_relaxed);
}

int retain_hits(const char* fmt) {
  ka_cached_format_s* e = lookup(fmt);
  return e ? static_cast<int>(e->hits.load(std::memory_order_relaxed)) : -1;
}

unsigned retain_count() { return g_entries.load(std::memory_order_relaxed); }

}  // namespace ka

using namespace ka;

extern "C" {

KA_EXPORT void ka_retain_clear(const char* format) {
  unsigned b = bucket_of(format);
  Lock hold(g_lock);
  std::atomic<ka_cached_format_s*>* link = &g_buckets[b];
  for (ka_cached_format_s* e = link->load(std::memory_order_relaxed); e;
       link = &e->next, e = link->load(std::memory_order_relaxed)) {
    if (e->key == format) {
      link->store(e->next.load(std::memory_order_relaxed), std::memory_order_release);
      g_entries.fetch_sub(1, std::memory_order_relaxed);
      ka_free(e);
      return;
    }
  }
}

KA_EXPORT void ka_retain_clear_all(void) {
  Lock hold(g_lock);
  for (std::atomic<ka_cached_format_s*>& head : g_buckets) {
    ka_cached_format_s* e = head.exchange(nullptr, std::memory_order_acq_rel);
    while (e) {
      ka_cached_format_s* next = e->next.load(std::memory_order_relaxed);
      ka_free(e);
      e = next;
    }
  }
  g_entries.store(0, std::memory_order_relaxed);
}

}  // extern "C"
