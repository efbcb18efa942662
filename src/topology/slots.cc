// LCC, FPC and cluster-member numbering, and LCC presence.
#include <errno.h>

#include <zel/hostname.h>
#include <zel/os.h>

#include "capabilities/attr.h"
#include "topology/deps.h"
#include "topology/state.h"

namespace zel::topology {
namespace {

// The answer when a slot or an FPC maps to no line-card chassis, and both bounds of the id range
// on a single-chassis system.
constexpr int kInvalidChassisId = 63;
// Stands in only when the sysctl cannot be read; a value of 0 that was read stays 0.
constexpr int kDefaultRouterFpcSlots = 8;

// Presence-map bits of LCC slot K: RE0 and RE1 of chassis id K + 1.
int re0_bit(int lcc_slot) { return lcc_slot + 1; }
// Slot 2 has bits 3 and 19. From slot 15 up the RE1 bit is 32 or more, which bit_set reads as
// clear.
int re1_bit(int lcc_slot) { return 16 + lcc_slot + 1; }

// Leaves *map alone on failure, so each caller picks its own failure answer. The sysctl value is
// signed; the cast keeps its bit pattern, bit 31 included.
bool read_map(const char* name, uint32_t* map) {
  int v = 0;
  if (!capabilities::read_int(name, &v)) return false;
  *map = static_cast<uint32_t>(v);
  return true;
}

// Mastership is tested first, so an RE in both maps reads 2 and not 3. An RE in neither map reads
// 0.
int re_state(uint32_t presence, uint32_t master, int bit) {
  if (bit_set(master, bit)) return 2;
  if (bit_set(presence, bit)) return 3;
  return 0;
}

}  // namespace
}  // namespace zel::topology

using namespace zel::topology;
namespace capabilities = zel::capabilities;

extern "C" {

// When set, it replaces the whole calculation of mchassis_get_max_fpc_slots_per_lcc, platform
// check included.
int (*mchassis_get_max_fpc_slots_per_lcc_hook)(void) = nullptr;

// The lambda passes on the result of the read, so a failed read is not cached and a later call
// tries again.
int mchassis_get_router_max_lcc_slots(void) {
  return state().lcc_slots.get(
      [](int& n) { return capabilities::read_int("hw.product.router_max_lcc_slots", &n); });
}

int mchassis_lcc_slot_num_min(void) { return mchassis_is_single() ? -1 : 0; }

// With 4 slots this is 0 + 4 - 1 = 3.
int mchassis_lcc_slot_num_max(void) {
  if (mchassis_is_single()) return -1;
  return mchassis_lcc_slot_num_min() + mchassis_get_router_max_lcc_slots() - 1;
}

// A router without LCC slots has none valid: its maximum (-1) lies below
// the minimum, and must not read as the largest unsigned slot.
int mchassis_lcc_slot_num_is_valid(int lcc_slot) {
  if (mchassis_is_single()) return 0;
  int min = mchassis_lcc_slot_num_min();
  int max = mchassis_lcc_slot_num_max();
  if (max < min) return 0;
  // As unsigned, a negative slot becomes very large and fails the upper bound, so no separate sign
  // test is needed.
  unsigned slot = static_cast<unsigned>(lcc_slot);
  return slot >= static_cast<unsigned>(min) && slot <= static_cast<unsigned>(max);
}

int mchassis_lcc_cid_min(void) { return mchassis_is_single() ? kInvalidChassisId : 1; }

// Ids run one above slots: 4 slots give ids 1 to 4. With no slots the maximum is 0, below the
// minimum of 1, so no id passes the validity check.
int mchassis_lcc_cid_max(void) {
  if (mchassis_is_single()) return kInvalidChassisId;
  return static_cast<uint8_t>(mchassis_lcc_cid_min() - 1 + mchassis_get_router_max_lcc_slots());
}

// Only the low byte counts: 257 is judged as 1.
int mchassis_lcc_cid_is_valid(int chassis_id) {
  if (mchassis_is_single()) return 0;
  uint8_t cid = static_cast<uint8_t>(chassis_id);
  return cid >= mchassis_lcc_cid_min() && cid <= mchassis_lcc_cid_max();
}

// Slot 3 gives id 4. Slot -1 gives id 0, which is below the minimum and so answers 63.
int mchassis_lcc_slot_num_to_lcc_cid(int lcc_slot) {
  uint8_t cid = static_cast<uint8_t>(lcc_slot + 1);
  return mchassis_lcc_cid_is_valid(cid) ? cid : kInvalidChassisId;
}

// The inverse: id 4 gives slot 3, while id 0 gives slot -1, which the validity check refuses.
int mchassis_lcc_cid_to_lcc_slot_num(int chassis_id) {
  int slot = static_cast<uint8_t>(chassis_id) - 1;
  return mchassis_lcc_slot_num_is_valid(slot) ? slot : -1;
}

// Answers -1 when this chassis has an id outside the line-card range.
int mchassis_get_lcc_number(void) {
  return mchassis_lcc_cid_to_lcc_slot_num(mchassis_get_chassis_id());
}

int mchassis_get_router_max_fpc_slots(void) {
  if (mchassis_is_single()) return static_cast<int>(product_facts().fpc_slots);
  // A failed read yields 8, which is nonzero and therefore kept; a value of 0 is handed back but
  // read again on the next call.
  return state().fpc_slots.get([](int& n) {
    if (!capabilities::read_int("hw.product.router_max_fpc_slots", &n)) n = kDefaultRouterFpcSlots;
    return n != 0;
  });
}

// Answers 0 when the count is unknown, so callers must test before dividing. EINVAL marks an
// unsuitable platform or a router with no LCC slots.
int mchassis_get_max_fpc_slots_per_lcc(void) {
  if (mchassis_get_max_fpc_slots_per_lcc_hook != nullptr)
    return mchassis_get_max_fpc_slots_per_lcc_hook();
  if (!mchassis_is_switch_chassis() && !mchassis_is_lcc() && !nmchassis_is_virtual_chassis()) {
    errno = EINVAL;
    return 0;
  }
  // Both values are read directly and not through the cached getters, so a failed FPC read ends in
  // 0 here and not in a share of the default 8. For example, 32 FPCs over 4 LCCs give 8.
  int fpcs = 0, lccs = 0;
  if (!capabilities::read_int("hw.product.router_max_fpc_slots", &fpcs) ||
      !capabilities::read_int("hw.product.router_max_lcc_slots", &lccs))
    return 0;
  if (lccs == 0) {
    errno = EINVAL;
    return 0;
  }
  // Wide, so that no pair of kernel values can trap.
  return static_cast<int>(int64_t{fpcs} / lccs);
}

// The conversions below divide by the per-LCC count, which is 0 when the
// count is unknown (or a hook answers 0): they answer their out-of-range
// value then, and for a negative count too.  No global slot is negative.
int mchassis_get_cid_from_fpc(int global_slot) {
  int per_lcc = mchassis_get_max_fpc_slots_per_lcc();
  if (per_lcc <= 0 || global_slot < 0) return kInvalidChassisId;
  // With 8 FPCs per LCC, global slot 17 gives 17 / 8 + 1 = chassis id 3.
  return global_slot / per_lcc + 1;
}

// The outputs are written only on success: with 8 per LCC, global slot 17 becomes LCC slot 2,
// local slot 1.
int mchassis_scc_fpc_slot_to_lcc_fpc_slot(int global_slot, int* lcc_slot, int* local_slot) {
  if (lcc_slot == nullptr || local_slot == nullptr) return -1;
  // The unsigned comparison also refuses negative slots.
  if (static_cast<unsigned>(global_slot) >=
      static_cast<unsigned>(mchassis_get_router_max_fpc_slots()))
    return -1;
  int per_lcc = mchassis_get_max_fpc_slots_per_lcc();
  if (per_lcc <= 0) return -1;
  *lcc_slot = global_slot / per_lcc;
  *local_slot = global_slot % per_lcc;
  return 0;
}

// The inverse: LCC slot 2, local slot 1 at 8 per LCC gives 2 * 8 + 1 = 17. Neither argument is
// range-checked here.
int mchassis_lcc_fpc_slot_to_scc_fpc_slot(int lcc_slot, int local_slot) {
  return mchassis_get_max_fpc_slots_per_lcc() * lcc_slot + local_slot;
}

int mchassis_global_fpc_slot_to_local_fpc_slot(int global_slot, int* member, int* local_slot) {
  Cluster c = cluster_context();
  if (!c.active) return mchassis_scc_fpc_slot_to_lcc_fpc_slot(global_slot, member, local_slot);
  // The zero test must come before the division and remainder below.
  if (member == nullptr || local_slot == nullptr || c.fpcs_per_member == 0 || global_slot < 0)
    return -1;
  *local_slot = global_slot % c.fpcs_per_member;
  *member = static_cast<uint8_t>(global_slot / c.fpcs_per_member);
  return 0;
}

int mchassis_local_fpc_slot_to_global_fpc_slot(int member, int local_slot) {
  Cluster c = cluster_context();
  if (!c.active) return mchassis_lcc_fpc_slot_to_scc_fpc_slot(member, local_slot);
  return member * c.fpcs_per_member + local_slot;
}

int mchassis_lcc_is_present(int lcc_slot) {
  uint32_t presence = 0;
  if (!read_map("net.tnp.re_presence_bitmap", &presence)) return 0;
  return bit_set(presence, re0_bit(lcc_slot)) || bit_set(presence, re1_bit(lcc_slot));
}

int mchassis_lcc_get_re_state(int lcc_slot, int* re0_state, int* re1_state) {
  uint32_t presence = 0, master = 0;
  int re0 = 0, re1 = 0;
  // Both maps must be readable; otherwise both states stay 0, even if presence alone was known.
  if (read_map("net.tnp.re_presence_bitmap", &presence) &&
      read_map("net.tnp.re_master_bitmap", &master)) {
    re0 = re_state(presence, master, re0_bit(lcc_slot));
    re1 = re_state(presence, master, re1_bit(lcc_slot));
  }
  if (re0_state != nullptr) *re0_state = re0;
  if (re1_state != nullptr) *re1_state = re1;
  return re1;
}

int mchassis_lcc_both_res_are_present(int lcc_slot) {
  uint32_t presence = 0;
  if (!read_map("net.tnp.re_presence_bitmap", &presence)) return 0;
  // Switch members of a multi-chassis virtual chassis count from bit 0.
  int k = nmchassis_is_mc_dw_virtual_chassis() ? lcc_slot : lcc_slot + 1;
  return bit_set(presence, k) == bit_set(presence, 16 + k);
}

// Bit K of the result is LCC slot K, set if either RE is present: map bits 1 and 18 belong to
// slots 0 and 1 and give mask 3. A failed read answers -1.
int mchassis_get_lcc_presence_mask(void) {
  uint32_t presence = 0;
  if (!read_map("net.tnp.re_presence_bitmap", &presence)) return -1;
  int lccs = mchassis_get_router_max_lcc_slots();
  uint32_t mask = 0;
  // The limit of 32 keeps the shift below at 31 or less, where it is defined.
  for (int k = 1; k <= lccs && k <= 32; ++k)
    if (bit_set(presence, k) || bit_set(presence, 16 + k)) mask |= 1u << (k - 1);
  return static_cast<int>(mask);
}

// Changes one bit and writes the whole mask back, so the other slots keep theirs: mask 5 with slot
// 1 present becomes 7. If the read fails nothing is written, since the other bits would be lost.
int mchassis_set_lcc_presence(uint8_t present, int lcc_slot) {
  int32_t mask = 0;
  size_t len = sizeof mask;
  int rc = sysctlbyname("hw.lcc.alive_mask", &mask, &len, nullptr, 0);
  if (rc != 0) return rc;
  uint32_t bits = static_cast<uint32_t>(mask);
  // The modulo keeps the shift count within 0..31 for any slot.
  uint32_t bit = 1u << (static_cast<unsigned>(lcc_slot) % 32);
  bits = present ? bits | bit : bits & ~bit;
  return capabilities::write_int("hw.lcc.alive_mask", static_cast<int>(bits));
}

int mchassis_reset_lcc_presence(void) { return capabilities::write_int("hw.lcc.alive_mask", 0); }

}  // extern "C"
