// Process-wide read-once caches of the topology queries, and helpers the
// query units share.
#ifndef ZEL_TOPOLOGY_STATE_H
#define ZEL_TOPOLOGY_STATE_H

#include <stddef.h>
#include <stdint.h>

#include "util/read_once.h"

namespace zel::topology {

struct State {
  util::ReadOnce<int> re_slot;     // kept from the first successful read
  util::ReadOnce<int> ore_slot;    // kept once the other RE is present with a slot
  util::ReadOnce<int> vc_enabled;  // for mchassis_is_virtual_chassis
  util::ReadOnce<int> mixed_mode;  // its own read of the VC flag, then the mode
  util::ReadOnce<int> vm_mode;
  util::ReadOnce<int> lcc_slots;  // kept after the first success only
  util::ReadOnce<int> fpc_slots;  // read again while 0
};

State& state();

// Forgets every cache, the vpmh root mark and the per-LCC hook, so that a
// test can run the next platform scenario in the same process.
void reset_for_testing();

// Bit N of a 32-bit map; bits outside 0..31 read as clear.
inline bool bit_set(uint32_t map, int n) { return n >= 0 && n < 32 && (map >> n) & 1u; }

// The presence answers of system domains, shared by both generations: each
// passes its own system-domain predicates.
struct SdView {
  int (*is_rsd)();
  int (*is_psd)();
  int (*local_psd_id)();
};
int psd_is_present(const SdView& sd, int psd_id);
int rsd_is_present(const SdView& sd);

}  // namespace zel::topology

#endif  // ZEL_TOPOLOGY_STATE_H
