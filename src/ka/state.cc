// The emitter's process-wide state and its return to the start for tests.
#include "ka/state.h"

namespace ka {

constinit State g_state;

void reset_for_testing() {
  ka_destroy(nullptr);  // the default handle, zeroed: set up afresh on next use
  g_state.program.store(nullptr, std::memory_order_relaxed);
  ka_retain_clear_all();
  clear_encoders(false);  // the next use sets up the search path again
}

}  // namespace ka
