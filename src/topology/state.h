// Process-wide read-once caches of the topology queries, and helpers the
// query units share.
#ifndef ZEL_TOPOLOGY_STATE_H
#define ZEL_TOPOLOGY_STATE_H

#include <stddef.h>
#include <stdint.h>

namespace zel::topology {

// A value read once; HAVE stays false until the first fill.
struct Once {
  bool have = false;
  int value = 0;
};

struct State {
  int re_slot = -1;       // filled by the first successful read
  int ore_slot = -1;      // filled while the other RE is present
  Once vc_enabled;        // for mchassis_is_virtual_chassis
  Once vc_enabled_mixed;  // for the mixed-mode answer, its own copy
  int mixed_mode = 0;
  Once vm_mode;
  Once lcc_slots;  // cached after the first success only
  Once fpc_slots;  // refilled while 0
};

State& state();

// Forgets every cache, the vpmh root mark and the per-LCC hook, so that a
// test can run the next platform scenario in the same process.
void reset_for_testing();

// Bit N of a 32-bit map; bits outside 0..31 read as clear.
inline bool BitSet(uint32_t map, int n) { return n >= 0 && n < 32 && (map >> n) & 1u; }

// The presence answers of system domains, shared by both generations: each
// passes its own system-domain predicates.
struct SdView {
  int (*is_rsd)();
  int (*is_psd)();
  int (*local_psd_id)();
};
int PsdIsPresent(const SdView& sd, int psd_id);
int RsdIsPresent(const SdView& sd);

}  // namespace zel::topology

#endif  // ZEL_TOPOLOGY_STATE_H
