// The retained-format cache: parsed fields keyed by the format's address.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "ka/handle.h"

struct ka_cached_format_s {
  ka_cached_format_s* next;
  unsigned hits;
  const char* key;
  unsigned count;
  ka_field_t* fields;
};

namespace ka {
namespace {

constexpr unsigned kBuckets = 64;

ka_cached_format_s* g_buckets[kBuckets];
unsigned g_entries;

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
  for (ka_cached_format_s* e = g_buckets[bucket_of(fmt)]; e; e = e->next) {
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

}  // namespace

const ka_field_t* retain_find(const char* fmt, const FieldPlan** plans) {
  if (!g_entries) return nullptr;
  ka_cached_format_s* e = lookup(fmt);
  if (!e) return nullptr;
  ++e->hits;
  *plans = plans_of(e);
  return e->fields;
}

void retain_store(const char* fmt, const ka_field_t* fields, unsigned count) {
  static_assert(alignof(FieldPlan) <= alignof(max_align_t));
  size_t size = plans_offset(count) + (count + 1) * sizeof(FieldPlan);
  auto* e = static_cast<ka_cached_format_s*>(ka_realloc(nullptr, size));
  if (!e) return;
  e->hits = 0;
  e->key = fmt;
  e->count = count;
  e->fields = reinterpret_cast<ka_field_t*>(e + 1);
  memcpy(e->fields, fields, count * sizeof(ka_field_t));
  memset(&e->fields[count], 0, sizeof(ka_field_t));
  FieldPlan* plans = plans_of(e);
  memset(static_cast<void*>(plans), 0, (count + 1) * sizeof(FieldPlan));
  for (unsigned i = 0; i < count && e->fields[i].type; ++i) plan_field(&e->fields[i], &plans[i]);
  unsigned b = bucket_of(fmt);
  e->next = g_buckets[b];
  g_buckets[b] = e;
  ++g_entries;
}

int retain_hits(const char* fmt) {
  ka_cached_format_s* e = lookup(fmt);
  return e ? static_cast<int>(e->hits) : -1;
}

unsigned retain_count() { return g_entries; }

}  // namespace ka

using namespace ka;

extern "C" {

KA_EXPORT void ka_retain_clear(const char* format) {
  unsigned b = bucket_of(format);
  for (ka_cached_format_s** pp = &g_buckets[b]; *pp; pp = &(*pp)->next) {
    if ((*pp)->key == format) {
      ka_cached_format_s* e = *pp;
      *pp = e->next;
      --g_entries;
      ka_free(e);
      return;
    }
  }
}

KA_EXPORT void ka_retain_clear_all(void) {
  for (ka_cached_format_s*& head : g_buckets) {
    while (head) {
      ka_cached_format_s* e = head;
      head = e->next;
      ka_free(e);
    }
  }
  g_entries = 0;
}

}  // extern "C"
