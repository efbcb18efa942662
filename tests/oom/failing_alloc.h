// A failing allocator for the out-of-memory sweeps: operator new (every
// form) and the emitter's allocator hook.
#ifndef ZEL_TESTS_OOM_FAILING_ALLOC_H
#define ZEL_TESTS_OOM_FAILING_ALLOC_H

#include <stddef.h>

#include <functional>
#include <string>

namespace zel::oom {

// From now on the allocation numbered N (counting from 1) fails, and
// every one after it succeeds; 0 plans no failure.
void arm(long n);
void disarm();
// Whether the planned failure happened.
bool failed();

// The emitter's allocator hook that follows the same plan.
void* ka_realloc_hook(void* p, size_t n);

struct SweepResult {
  long points = 0;         // allocation points tried
  std::string escape;      // the first escape ("" when none)
};

// Runs RUN once for every allocation point of it, after FRESH each time,
// with that allocation failing.  RUN answers whether its answers were
// clean; it throws when an exception came out of the library.
SweepResult sweep(const std::function<void()>& fresh, const std::function<bool()>& run);

}  // namespace zel::oom

#endif  // ZEL_TESTS_OOM_FAILING_ALLOC_H
