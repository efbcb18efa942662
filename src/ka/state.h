// The emitter's process-wide state, in one object: the default handle, the
// program name, the locale's set-up, the retained-format cache and the
// encoder registry; the lock that guards what handles share, and the
// return to the start for tests.  The allocator hooks are the exported
// ka_realloc and ka_free (ka.h).
//
// What handles on several threads share is atomic or held under the lock
// beside it, as each member says; the default handle and the process-wide
// settings are the program's, changed by one thread at a time
// (docs/threads.md).
#ifndef KA_STATE_H
#define KA_STATE_H

#include <pthread.h>
#include <stdint.h>

#include <atomic>

#include "ka/handle.h"
#include "ka/plan.h"

struct ka_encoder_entry_s;

// A retained format: its parsed fields and their plans, in one allocation
// (retain.cc), keyed by the format's address.  Complete before it is
// published; freed only by ka_retain_clear and ka_retain_clear_all, which
// are for when no other thread is emitting a retained format.
struct ka_cached_format_s {
  std::atomic<ka_cached_format_s*> next;
  std::atomic<unsigned> hits;
  const char* key;
  unsigned count;
  ka_field_t* fields;
  const ka::FieldPlan* plans;
};

namespace ka {

// Holds a process-wide lock for a scope.  The emitter locks only what
// handles on several threads share (the format cache's additions, the
// encoder registry, the locale's first set-up), never a handle.
class Lock {
 public:
  explicit Lock(pthread_mutex_t& m) : m_(m) { pthread_mutex_lock(&m_); }
  ~Lock() { pthread_mutex_unlock(&m_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  pthread_mutex_t& m_;
};

struct EncoderDir;  // encoder.cc

inline constexpr unsigned kFormatBuckets = 64;

struct State {
  // The default handle (handles of a null argument), set up on first use.
  ka_handle_s default_handle{};
  bool default_ready = false;

  // ka_set_program's name; the program keeps the text.
  std::atomic<const char*> program{nullptr};

  // LC_CTYPE has been set from the environment, or the program said not to
  // (ka_no_setlocale).  Set once, the first time under locale_lock.
  std::atomic<bool> locale_done{false};
  pthread_mutex_t locale_lock = PTHREAD_MUTEX_INITIALIZER;

  // The retained-format cache (retain.cc), keyed by the format's address.
  // Lookups take no lock: entries are complete before they are published
  // (release) and are read through acquire loads.  Adding and forgetting
  // entries hold formats_lock.
  std::atomic<ka_cached_format_s*> formats[kFormatBuckets] = {};
  std::atomic<unsigned> format_count{0};
  pthread_mutex_t formats_lock = PTHREAD_MUTEX_INITIALIZER;

  // The encoder registry and its search path (encoder.cc), set up on first
  // use; every use holds encoders_lock (none is on a per-record path).
  ka_encoder_entry_s* encoders = nullptr;
  EncoderDir* encoder_dirs = nullptr;
  bool encoders_set_up = false;
  pthread_mutex_t encoders_lock = PTHREAD_MUTEX_INITIALIZER;
};

// The one State of the process (state.cc).  Hidden: the units reach it
// directly, not through the symbol table.
extern State g_state __attribute__((visibility("hidden")));

// The bucket of a format.  Formats are mostly string literals, a few bytes
// apart: a multiplicative hash spreads their addresses in two instructions.
inline unsigned format_bucket(const void* fmt) {
  static_assert((kFormatBuckets & (kFormatBuckets - 1)) == 0 && kFormatBuckets > 1);
  constexpr int kBits = __builtin_ctz(kFormatBuckets);
  uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(fmt)) * 0x9e3779b97f4a7c15ull;
  return static_cast<unsigned>(h >> (64 - kBits));
}

// The cached entry of fmt, or null; no lock.
inline ka_cached_format_s* find_format(const char* fmt) {
  for (ka_cached_format_s* e = g_state.formats[format_bucket(fmt)].load(std::memory_order_acquire);
       e; e = e->next.load(std::memory_order_acquire)) {
    if (e->key == fmt) return e;
  }
  return nullptr;
}

// The cached fields of fmt and their plans, or null: the look-up of every
// retained emit call.
inline const ka_field_t* retain_find(const char* fmt, const FieldPlan** plans) {
  ka_cached_format_s* e = find_format(fmt);
  if (!e) return nullptr;
  // A count for tests, exact on one thread; no read-modify-write on the
  // per-call path.
  e->hits.store(e->hits.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  *plans = e->plans;
  return e->fields;
}

// Forgets every encoder and search directory (under the lock), leaving the
// registry set up or not as asked.
void clear_encoders(bool set_up);

// state.cc: returns the emitter's process-wide state to its start: the
// default handle, the program name, the format cache and the encoder
// registry (its search path set up afresh on next use).  The locale, once
// set, stays.  REQUIRES: no other thread is in the emitter.
void reset_for_testing();

}  // namespace ka

#endif  // KA_STATE_H
