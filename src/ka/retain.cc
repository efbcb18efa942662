// The retained-format cache: parsed fields keyed by the format's address,
// with their plans and their formats compiled.  Its buckets and lock are
// part of the process state (state.h).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <new>

#include "ka/retain.h"
#include "ka/compile.h"
#include "ka/handle.h"
#include "ka/plan.h"
#include "ka/state.h"

// Lookups take no lock (state.h): an entry is complete before it is
// published (release) and read through acquire loads, so any number of
// threads emit retained formats at once.  Adding and forgetting entries take
// the lock.  Forgetting frees the entry: ka_retain_clear and
// ka_retain_clear_all are for when no other thread is emitting a retained
// format.
namespace ka {
namespace {

// The plans of an entry follow its field records in the same allocation,
// aligned as a plan must be (the allocation is aligned for any type).
size_t plans_offset(unsigned count) {
  size_t at = sizeof(ka_cached_format_s) + (count + 1) * sizeof(ka_field_t);
  return (at + alignof(FieldPlan) - 1) / alignof(FieldPlan) * alignof(FieldPlan);
}

// The compiled formats follow the plans.
Program* programs_of(ka_cached_format_s* e) {
  size_t at = plans_offset(e->count) + (e->count + 1) * sizeof(FieldPlan);
  return reinterpret_cast<Program*>(reinterpret_cast<char*>(e) + at);
}

}  // namespace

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
  auto* plans = reinterpret_cast<FieldPlan*>(reinterpret_cast<char*>(e) + plans_offset(count));
  e->plans = plans;
  memset(static_cast<void*>(plans), 0, (count + 1) * sizeof(FieldPlan));
  Program* program = programs_of(e);
  for (unsigned i = 0; i < count && e->fields[i].type; ++i) {
    plan_field(&e->fields[i], &plans[i], program);
    program += plans[i].value.programs + plans[i].encoding.programs;
  }
  unsigned b = format_bucket(fmt);
  Lock hold(g_state.formats_lock);
  if (find_format(fmt)) {
    // Another thread parsed the same format meanwhile.
    ka_free(e);
    return;
  }
  e->next.store(g_state.formats[b].load(std::memory_order_relaxed), std::memory_order_relaxed);
  g_state.formats[b].store(e, std::memory_order_release);
  g_state.format_count.fetch_add(1, std::memory_order_relaxed);
}

int retain_hits(const char* fmt) {
  ka_cached_format_s* e = find_format(fmt);
  return e ? static_cast<int>(e->hits.load(std::memory_order_relaxed)) : -1;
}

unsigned retain_count() { return g_state.format_count.load(std::memory_order_relaxed); }

}  // namespace ka

using namespace ka;

extern "C" {

KA_EXPORT void ka_retain_clear(const char* format) {
  unsigned b = format_bucket(format);
  Lock hold(g_state.formats_lock);
  std::atomic<ka_cached_format_s*>* link = &g_state.formats[b];
  for (ka_cached_format_s* e = link->load(std::memory_order_relaxed); e;
       link = &e->next, e = link->load(std::memory_order_relaxed)) {
    if (e->key == format) {
      link->store(e->next.load(std::memory_order_relaxed), std::memory_order_release);
      g_state.format_count.fetch_sub(1, std::memory_order_relaxed);
      ka_free(e);
      return;
    }
  }
}

KA_EXPORT void ka_retain_clear_all(void) {
  Lock hold(g_state.formats_lock);
  for (std::atomic<ka_cached_format_s*>& head : g_state.formats) {
    ka_cached_format_s* e = head.exchange(nullptr, std::memory_order_acq_rel);
    while (e) {
      ka_cached_format_s* next = e->next.load(std::memory_order_relaxed);
      ka_free(e);
      e = next;
    }
  }
  g_state.format_count.store(0, std::memory_order_relaxed);
}

}  // extern "C"
