/*
 * Builds the shared query caches on first use and lets tests start them afresh.
 */
#include "topology/state.h"

#include <zel/hostname.h>
#include <zel/os.h>

namespace zel::topology {

State& state() {
  static State s;
  return s;
}

void reset_for_testing() {
  state() = State{};
  mchassis_vpmh_root_bsd = 0;
  mchassis_get_max_fpc_slots_per_lcc_hook = nullptr;
}

}  // namespace zel::topology
