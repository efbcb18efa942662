// The multi-chassis capability record: loading, writing back, readers,
// setters and the addresses derived from it.
#include "capabilities/caps.h"

#include <errno.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include <zel/os.h>

#include "capabilities/attr.h"
#include "util/errno_keeper.h"

// The record travels to and from sysctlbyname as raw bytes, so the struct must keep exactly this
// size and these offsets. A field moved or resized stops the build here instead of shifting the
// values after it.
static_assert(sizeof(nmchassis_capabilities_t) == NMCHASSIS_CAPS_SIZE);
static_assert(offsetof(nmchassis_capabilities_t, flags) == 212);
static_assert(offsetof(nmchassis_capabilities_t, re_protocol_mode) == 216);
static_assert(offsetof(nmchassis_capabilities_t, chassis_presence_mask) == 224);
static_assert(offsetof(nmchassis_capabilities_t, local_chassis_id) == 240);
static_assert(offsetof(nmchassis_capabilities_t, sd_flags) == 260);
static_assert(offsetof(nmchassis_capabilities_t, pwr_overshoot) == 268);
static_assert(offsetof(nmchassis_capabilities_t, sd_mode) == 308);
static_assert(offsetof(nmchassis_capabilities_t, local_psd_id) == 312);

extern "C" {
ZEL_EXPORT nmchassis_capabilities_t nmchassis_caps;
ZEL_EXPORT nmchassis_capabilities_t* nmchassis_cap_p;
}

namespace zel::capabilities {

namespace {

constexpr int kMaxGroup = 7;

// The exported record is rewritten in place by every reload.  Reloads
// and the library's own readers take this lock: a reload writes only when
// the record changed, and a reader works on its thread's copy.
std::mutex& record_lock() {
  // A function-local static is built on first use, so the lock also works for calls made during
  // static initialisation.
  static std::mutex m;
  return m;
}

// The exported pointer is a plain C variable, so atomic access goes through atomic_ref. The
// release stores pair with the acquire loads: a thread that sees the pointer set also sees the
// record bytes written before it.
std::atomic_ref<nmchassis_capabilities_t*> active() {
  return std::atomic_ref<nmchassis_capabilities_t*>(nmchassis_cap_p);
}

// A copy of the active record for the calling thread; null when none is
// active.  Valid until the thread's next copy.
const nmchassis_capabilities_t* snapshot() {
  thread_local nmchassis_capabilities_t copy;
  std::lock_guard<std::mutex> lock(record_lock());
  // Relaxed order is enough, because loading and the default setup store the pointer under this
  // same lock.
  const nmchassis_capabilities_t* p = active().load(std::memory_order_relaxed);
  if (p == nullptr) return nullptr;
  copy = *p;
  return &copy;
}

// The record a setter changes: the active one, loaded first when possible.
nmchassis_capabilities_t* writable() {
  // Setters change memory only. The kernel gets the change when the record is passed to
  // nmchassis_update_capabilities; a reload that reads different bytes before then replaces it.
  if (active().load(std::memory_order_acquire) == nullptr) nmchassis_setup_capabilities();
  return &nmchassis_caps;
}

uint32_t group(const nmchassis_capabilities_t* c) { return load_be32(c->protocol_group); }
uint32_t kind(const nmchassis_capabilities_t* c) { return load_be32(c->chassis_kind); }

// The router bit is tested first, so it wins when both bits are set.
int subgroup(const nmchassis_capabilities_t* c) {
  uint32_t flags = load_be32(c->flags);
  if (flags & NMCHASSIS_FLAG_SUBGROUP_ROUTER_VC) return NMCHASSIS_SUBGROUP_ROUTER_VC;
  if (flags & NMCHASSIS_FLAG_SUBGROUP_SWITCH_VC) return NMCHASSIS_SUBGROUP_SWITCH_VC;
  return NMCHASSIS_SUBGROUP_NONE;
}

// A missing record never matches, not even for a group whose value is 0.
bool group_is(uint32_t g) {
  const nmchassis_capabilities_t* c = loaded();
  return c != nullptr && group(c) == g;
}

bool kind_is(uint32_t k) {
  const nmchassis_capabilities_t* c = loaded();
  return c != nullptr && kind(c) == k;
}

bool group_kind_is(uint32_t g, uint32_t k) {
  const nmchassis_capabilities_t* c = loaded();
  return c != nullptr && group(c) == g && kind(c) == k;
}

// The subgroup flags count only within the multi-chassis virtual chassis group; in another group
// this is false whatever the flags hold.
bool mc_vc_subgroup_is(int s) {
  const nmchassis_capabilities_t* c = loaded();
  return c != nullptr && group(c) == NMCHASSIS_GROUP_MC_VIRTUAL_CHASSIS &&
         subgroup(c) == s;
}

// Reloads on each call so that the answer follows the kernel's current mode; if the reload fails,
// the earlier record still answers.
int protocol_mode() {
  const nmchassis_capabilities_t* c = reloaded();
  return c != nullptr ? c->re_protocol_mode : NMCHASSIS_RE_PROTOCOL_BLANK;
}

// Without a record no mode holds, blank included.
bool protocol_mode_is(int mode) {
  const nmchassis_capabilities_t* c = reloaded();
  return c != nullptr && c->re_protocol_mode == mode;
}

// FPC slots per chassis; a record without a chassis count is one chassis.
uint32_t per_chassis(const nmchassis_capabilities_t* c) {
  // 32 slots over 4 chassis give 8; a remainder is dropped.
  uint32_t total = load_be32(c->fpc_slot_total);
  uint32_t count = load_be32(c->chassis_count);
  return count != 0 ? total / count : total;
}

// True when GLOBAL converts on record C, whose per-chassis count is then
// in *PER.
bool convertible(const nmchassis_capabilities_t* c, int global, uint32_t* per) {
  *per = per_chassis(c);
  // The cast turns a negative slot into a huge number, so one comparison covers both ends of the
  // range. Callers divide by *per, which is 0 when there are fewer slots than chassis, as with 3
  // slots over 4.
  return static_cast<uint32_t>(global) < load_be32(c->fpc_slot_total) && *per != 0;
}

bool gnf_id_valid(int gnf_id) {
  // Only the low byte is checked, and callers must narrow the id the same way before using it: 261
  // counts as 5 in both places.
  uint8_t id = static_cast<uint8_t>(gnf_id);
  return id >= 1 && id <= 10;
}

constexpr const char* kAfCapableFpcMask = "net.af_capable_fpc_mask";
constexpr const char* kGnfFpcMask = "hw.re.gnf_fpc_mask";
constexpr const char* kGnfConfigMask = "hw.re.gnf_config_mask";
constexpr const char* kBsysFpcGnfId = "hw.re.bsys_fpc_gnf_id";

// Indexed by the mode value, so the order must follow the NMCHASSIS_RE_PROTOCOL_* numbers, and the
// LCC entry must stay last because the lookup uses it as the upper bound.
constexpr const char* kProtocolModeNames[] = {"blank", "master", "backup", "lcc"};

}  // namespace

const nmchassis_capabilities_t* loaded() {
  // The result of the load can be ignored: after a failure the pointer is still null and
  // snapshot() answers null.
  if (active().load(std::memory_order_acquire) == nullptr) nmchassis_setup_capabilities();
  return snapshot();
}

const nmchassis_capabilities_t* reloaded() {
  nmchassis_setup_capabilities();
  return snapshot();
}

void reset_for_testing() {
  // Takes no lock, so no other thread may be using the record. The next loaded() asks the kernel
  // again.
  memset(&nmchassis_caps, 0, sizeof nmchassis_caps);
  nmchassis_cap_p = nullptr;
}

}  // namespace zel::capabilities

using namespace zel::capabilities;

extern "C" {

// --- loading and writing ---------------------------------------------------

int nmchassis_setup_capabilities(void) {
  // Received into a local first, so a failed or wrongly sized read leaves the exported record and
  // its pointer as they were.
  nmchassis_capabilities_t record;
  size_t len = sizeof record;
  int rc = sysctlbyname(NMCHASSIS_CAPS_SYSCTL, &record, &len, nullptr, 0);
  if (rc != 0) return rc;
  if (len != sizeof record) {
    // A record of another size is not one the library understands.
    errno = EIO;
    return -1;
  }
  std::lock_guard<std::mutex> lock(record_lock());
  // An unchanged record is not rewritten, so code reading the exported struct directly, without
  // the lock, meets a write only when the contents really differ.
  if (memcmp(&nmchassis_caps, &record, sizeof record) != 0)
    memcpy(&nmchassis_caps, &record, sizeof record);
  // The pointer is published after the bytes are in place; the other order would let a reader find
  // an active but empty record.
  if (active().load(std::memory_order_relaxed) == nullptr)
    active().store(&nmchassis_caps, std::memory_order_release);
  return 0;
}

// Activates a one-chassis standalone record whose other fields are 0. With no slot total, the
// global slot conversions then answer -1 instead of their no-record fallbacks. Since the pointer
// is now set, loaded() no longer asks the kernel, but a successful reload still replaces these
// defaults.
void nmchassis_default_capabilities_setup(void) {
  std::lock_guard<std::mutex> lock(record_lock());
  memset(&nmchassis_caps, 0, sizeof nmchassis_caps);
  store_be32(nmchassis_caps.protocol_group, NMCHASSIS_GROUP_NONE);
  store_be32(nmchassis_caps.chassis_kind, NMCHASSIS_KIND_STANDALONE);
  store_be32(nmchassis_caps.chassis_count, 1);
  active().store(&nmchassis_caps, std::memory_order_release);
}

// Writes CAPS and then reads the record back, so the library holds what the kernel reports and not
// what was sent. A null CAPS only reloads. When the write fails, the defaults take over and the
// caller gets the write's result and errno. CAPS may be the exported record itself, in which case
// the defaults overwrite it too.
int nmchassis_update_capabilities(nmchassis_capabilities_t* caps) {
  if (caps != nullptr) {
    int rc = zel::capabilities::write_bytes(NMCHASSIS_CAPS_SYSCTL, caps, sizeof *caps);
    if (rc != 0) {
      zel::util::ErrnoKeeper keep;
      nmchassis_default_capabilities_setup();
      return rc;
    }
  }
  return nmchassis_setup_capabilities();
}

int nmchassis_set_vc_member_id(int member_id) {
  if (nmchassis_cap_p == nullptr) {
    int rc = nmchassis_setup_capabilities();
    if (rc != 0) return rc;
  }
  // Member 0 is stored as chassis id 1. The whole record is then written, so earlier setter
  // changes still held in it reach the kernel as well.
  store_be32(nmchassis_cap_p->local_chassis_id,
             static_cast<uint32_t>(nmchassis_logical_id_to_chassis_id(member_id)));
  return nmchassis_update_capabilities(nmchassis_cap_p);
}

// --- readers -------------------------------------------------------------------

int nmchassis_get_protocol_group(void) {
  const nmchassis_capabilities_t* c = loaded();
  return c != nullptr ? static_cast<int>(group(c)) : 0;
}

int nmchassis_get_protocol_subgroup(void) {
  const nmchassis_capabilities_t* c = loaded();
  return c != nullptr ? subgroup(c) : NMCHASSIS_SUBGROUP_NONE;
}

int nmchassis_get_re_protocol_mode(void) { return protocol_mode(); }
int nmchassis_is_re_protocol_blank(void) { return protocol_mode_is(NMCHASSIS_RE_PROTOCOL_BLANK); }
int nmchassis_is_re_protocol_master(void) { return protocol_mode_is(NMCHASSIS_RE_PROTOCOL_MASTER); }
int nmchassis_is_re_protocol_backup(void) { return protocol_mode_is(NMCHASSIS_RE_PROTOCOL_BACKUP); }
int nmchassis_is_re_protocol_lcc(void) { return protocol_mode_is(NMCHASSIS_RE_PROTOCOL_LCC); }

int nmchassis_get_cluster_id(void) {
  const nmchassis_capabilities_t* c = loaded();
  return c != nullptr ? c->cluster_id : 0;
}

int nmchassis_get_ext_cluster_id(void) {
  const nmchassis_capabilities_t* c = loaded();
  return c != nullptr ? c->ext_cluster_id : 0;
}

int nmchassis_get_local_chassis_id(void) {
  const nmchassis_capabilities_t* c = loaded();
  return c != nullptr ? static_cast<int>(load_be32(c->local_chassis_id)) : 0;
}

int nmchassis_get_vc_member_id(void) {
  const nmchassis_capabilities_t* c = loaded();
  // Without a record chassis id 63 stands in, which gives member 62. A stored id of 1 gives member
  // 0.
  uint8_t cid = c != nullptr ? static_cast<uint8_t>(load_be32(c->local_chassis_id)) : 63;
  return nmchassis_chassis_id_to_logical_id(cid);
}

// Without a record only bit 0 is set.
uint64_t nmchassis_get_chassis_presence_mask(void) {
  const nmchassis_capabilities_t* c = loaded();
  return c != nullptr ? load_be64(c->chassis_presence_mask) : 1;
}

// Needs a fresh record: unlike reloaded(), a failed reload answers 0 even when an earlier record
// is still active.
int nmchassis_is_ch_pwr_overshoot(void) {
  if (nmchassis_setup_capabilities() != 0) return 0;
  const nmchassis_capabilities_t* c = snapshot();
  return c != nullptr && load_be32(c->pwr_overshoot) != 0;
}

// --- setters ---------------------------------------------------------------------

void nmchassis_set_protocol_group(int g) {
  // Values outside 0 to 7 are ignored without any report to the caller.
  if (g < 0 || g > kMaxGroup) return;
  store_be32(writable()->protocol_group, static_cast<uint32_t>(g));
}

void nmchassis_set_protocol_subgroup(int s) {
  if (s < 0 || s > kMaxGroup) return;
  nmchassis_capabilities_t* c = writable();
  // Both bits are cleared first so that at most one is set afterwards. A value in range that names
  // neither subgroup leaves both clear, and the other flags are kept.
  uint32_t flags = load_be32(c->flags) &
                   ~(NMCHASSIS_FLAG_SUBGROUP_SWITCH_VC | NMCHASSIS_FLAG_SUBGROUP_ROUTER_VC);
  if (s == NMCHASSIS_SUBGROUP_SWITCH_VC) flags |= NMCHASSIS_FLAG_SUBGROUP_SWITCH_VC;
  if (s == NMCHASSIS_SUBGROUP_ROUTER_VC) flags |= NMCHASSIS_FLAG_SUBGROUP_ROUTER_VC;
  store_be32(c->flags, flags);
}

// --- names and addresses ---------------------------------------------------

int nmchassis_get_protocol_mode_to_string(int mode, char* buf) {
  // BUF has no size argument, so it must hold at least 8 bytes, the length of "unknown" with its
  // terminator. The result is 1 for an unknown mode too; only a null BUF gives 0.
  if (buf == nullptr) return 0;
  const char* name = mode >= 0 && mode <= NMCHASSIS_RE_PROTOCOL_LCC ? kProtocolModeNames[mode]
                                                                     : "unknown";
  memcpy(buf, name, strlen(name) + 1);
  return 1;
}

// Packs the chassis id into bits 24 to 29, the cluster id into bits 20 to 23 and the node into
// bits 0 to 5. Chassis 1 in cluster 2 with node 4 gives 0x01200004. Each part is masked, so a
// value too large for its field wraps instead of spilling into the next: chassis 64 becomes 0.
uint32_t nmchassis_make_chassis_tnp_addr(int chassis_id, int node) {
  uint32_t cluster = static_cast<uint32_t>(nmchassis_get_cluster_id());
  return (static_cast<uint32_t>(chassis_id) & 63) << 24 | (cluster & 15) << 20 |
         (static_cast<uint32_t>(node) & 63);
}

// The primary address uses the fixed chassis id 15: node 1 in cluster 0 gives 0x0f000001.
uint32_t nmchassis_make_primary_tnp_addr(int node) {
  return nmchassis_make_chassis_tnp_addr(15, node);
}

uint32_t nmchassis_make_local_tnp_addr(int node) {
  return nmchassis_make_chassis_tnp_addr(nmchassis_get_local_chassis_id(), node);
}

// --- group, kind and subgroup predicates -----------------------------------------

int nmchassis_is_scc(void) {
  // Looks only at a record that is already active and does not load one, so the answer is 0 until
  // another call has loaded it.
  const nmchassis_capabilities_t* c = snapshot();
  return c != nullptr && kind(c) == NMCHASSIS_KIND_SCC;
}

int nmchassis_is_darbin(void) {
  const nmchassis_capabilities_t* c = snapshot();
  return c != nullptr && group(c) == NMCHASSIS_GROUP_DARBIN;
}

int nmchassis_is_lcc(void) { return kind_is(NMCHASSIS_KIND_LCC); }
int nmchassis_is_sfc(void) { return kind_is(NMCHASSIS_KIND_SFC); }
int nmchassis_is_switch_chassis(void) { return nmchassis_is_scc() || nmchassis_is_sfc(); }
int nmchassis_is_fenric(void) { return group_is(NMCHASSIS_GROUP_FENRIC); }
int nmchassis_cluster_is_enabled(void) { return group_is(NMCHASSIS_GROUP_CLUSTER); }
int nmchassis_is_mc_virtual_chassis(void) { return group_is(NMCHASSIS_GROUP_MC_VIRTUAL_CHASSIS); }
int nmchassis_is_kwr(void) { return group_is(NMCHASSIS_GROUP_KWR); }
int nmchassis_is_kwr_lcc(void) { return group_kind_is(NMCHASSIS_GROUP_KWR, NMCHASSIS_KIND_LCC); }
int nmchassis_is_kwr_sfc(void) { return group_kind_is(NMCHASSIS_GROUP_KWR, NMCHASSIS_KIND_SFC); }

int nmchassis_is_lcc_mc_group_none(void) {
  return group_kind_is(NMCHASSIS_GROUP_NONE, NMCHASSIS_KIND_LCC);
}

int nmchassis_is_mc_dw_virtual_chassis(void) {
  return mc_vc_subgroup_is(NMCHASSIS_SUBGROUP_SWITCH_VC);
}

int nmchassis_is_mc_kv_virtual_chassis(void) {
  return mc_vc_subgroup_is(NMCHASSIS_SUBGROUP_ROUTER_VC);
}

int nmchassis_is_brakm_vc_enabled(void) { return nmchassis_is_mc_dw_virtual_chassis(); }
int nmchassis_is_brakd_vc_enabled(void) { return nmchassis_is_mc_kv_virtual_chassis(); }

// --- slot limits and conversions ---------------------------------------------------

int nmchassis_get_router_max_fpc_slots(void) {
  const nmchassis_capabilities_t* c = loaded();
  return c != nullptr ? static_cast<int>(load_be32(c->fpc_slot_total)) : 8;
}

int nmchassis_get_max_fpc_slot(void) {
  const nmchassis_capabilities_t* c = loaded();
  return c != nullptr ? static_cast<int>(load_be32(c->max_fpc_slot)) : 8;
}

int nmchassis_get_max_lcc(void) {
  const nmchassis_capabilities_t* c = loaded();
  return c != nullptr ? static_cast<int>(load_be32(c->chassis_count)) : 4;
}

// Answers 0 when the reload fails, where nmchassis_get_max_lcc reads the same count from the
// active record and falls back to 4.
int nmchassis_get_max_chassis(void) {
  if (nmchassis_setup_capabilities() != 0) return 0;
  const nmchassis_capabilities_t* c = snapshot();
  return c != nullptr ? static_cast<int>(load_be32(c->chassis_count)) : 0;
}

int nmchassis_get_max_chassis_id(void) {
  const nmchassis_capabilities_t* c = loaded();
  if (c == nullptr) return 0;
  // Ids run on from the base, so base 1 with 4 chassis gives 4 as the highest.
  return static_cast<int>(load_be32(c->base_chassis_id) + load_be32(c->chassis_count) - 1);
}

int nmchassis_get_max_logical_fpc_slots_per_chassis(void) {
  const nmchassis_capabilities_t* c = loaded();
  return c != nullptr ? static_cast<int>(per_chassis(c)) : 8;
}

// The same count as nmchassis_get_max_logical_fpc_slots_per_chassis; they differ only without a
// record, where this one answers 0 and the other 8.
int nmchassis_get_max_global_fpc_slot(void) {
  const nmchassis_capabilities_t* c = loaded();
  return c != nullptr ? static_cast<int>(per_chassis(c)) : 0;
}

int nmchassis_get_max_dest(void) {
  const nmchassis_capabilities_t* c = loaded();
  return c != nullptr ? static_cast<int>(load_be32(c->max_dest)) : 64;
}

int nmchassis_get_local_chassis_slot_number(void) {
  const nmchassis_capabilities_t* c = loaded();
  if (c == nullptr) return 0;
  int id = static_cast<int>(load_be32(c->local_chassis_id));
  // Chassis ids start at 1 and slots at 0, so id 3 is slot 2. Id 0 also maps to slot 0, which
  // keeps the result from becoming -1.
  return id == 0 ? 0 : id - 1;
}

// With 32 slots over 4 chassis, global slot 13 is on chassis slot 1, since 13 / 8 = 1. A slot that
// cannot be converted gives -1, while a missing record gives 0.
int nmchassis_global_fpc_slot_to_chassis_slot(int global) {
  const nmchassis_capabilities_t* c = loaded();
  if (c == nullptr) return 0;
  uint32_t per;
  if (!convertible(c, global, &per)) return -1;
  return static_cast<int>(static_cast<uint32_t>(global) / per);
}

int nmchassis_global_fpc_slot_to_chassis_id(int global) {
  const nmchassis_capabilities_t* c = loaded();
  if (c == nullptr) return 0;
  uint32_t per;
  if (!convertible(c, global, &per)) return -1;
  // The chassis slot is turned into an id, one higher: global slot 13 at 8 per chassis is slot 1,
  // so id 2.
  return nmchassis_logical_id_to_chassis_id(static_cast<int>(static_cast<uint32_t>(global) / per));
}

int nmchassis_global_fpc_slot_to_local_fpc_slot(int global) {
  const nmchassis_capabilities_t* c = loaded();
  // Without a record there is a single chassis of 8 slots, so 0 to 7 map to themselves.
  if (c == nullptr) return static_cast<uint32_t>(global) < 8 ? global : -1;
  uint32_t per;
  if (!convertible(c, global, &per)) return -1;
  // The remainder is the slot within its chassis: 13 % 8 = 5.
  return static_cast<int>(static_cast<uint32_t>(global) % per);
}

// Either pointer may be null to skip that half. The result is 0 in every case, so callers must
// look for -1 in the outputs to notice a slot that was not converted.
int nmchassis_global_fpc_slot_to_chassis_info(int global, int* chassis_slot, int* local_slot) {
  if (chassis_slot != nullptr) *chassis_slot = nmchassis_global_fpc_slot_to_chassis_slot(global);
  if (local_slot != nullptr) *local_slot = nmchassis_global_fpc_slot_to_local_fpc_slot(global);
  return 0;
}

int nmchassis_is_local_fpc_slot(int global) {
  // Handled apart because the conversion below answers 0 without a record, which would make any
  // slot number look local.
  if (loaded() == nullptr) return static_cast<uint32_t>(global) < 8;
  int slot = nmchassis_global_fpc_slot_to_chassis_slot(global);
  return slot != -1 && slot == nmchassis_get_local_chassis_slot_number();
}

int nmchassis_local_fpc_slot_to_global_fpc_slot(int local_slot, int chassis_slot) {
  const nmchassis_capabilities_t* c = loaded();
  if (c == nullptr) return local_slot;
  // The inverse of the conversions above: chassis slot 1 and local slot 5 at 8 per chassis give
  // 13. Neither argument is range-checked.
  return chassis_slot * static_cast<int>(per_chassis(c)) + local_slot;
}

int nmchassis_is_chassis_slot_number_valid(int kind, int slot) {
  // Only the SFC kind is restricted, to slot 0; other kinds accept any number.
  return kind != NMCHASSIS_KIND_SFC || slot == 0;
}

// SFC slot 0 becomes id 34. Every other combination gives 63, the same id
// nmchassis_get_vc_member_id assumes without a record.
int nmchassis_chassis_slot_number_to_chassis_id(int kind, int slot) {
  if (kind == NMCHASSIS_KIND_SFC && nmchassis_is_chassis_slot_number_valid(kind, slot))
    return 34 + slot;
  return 63;
}

int nmchassis_logical_id_to_chassis_id(int logical_id) {
  // The result is cut to one byte, so logical id 255 wraps to chassis id 0.
  return static_cast<uint8_t>(logical_id + 1);
}

int nmchassis_chassis_id_to_logical_id(int chassis_id) {
  // Undoes the step above, including the wrap: chassis id 0 gives 255.
  return static_cast<uint8_t>(chassis_id - 1);
}

// --- node slicing ----------------------------------------------------------------------

int nmchassis_set_gnf_af_capable_fpc_mask(uint32_t high, uint32_t low) {
  // HIGH is widened before the shift, which would not fit in 32 bits: high 1 and low 2 give
  // 0x100000002.
  return zel::capabilities::write_u64(kAfCapableFpcMask, uint64_t{high} << 32 | low) == 0;
}

int nmchassis_set_gnf_af_capable_fpc_slot(int fpc_slot, uint8_t flag) {
  if (fpc_slot < 0 || fpc_slot > 63) return 0;
  uint64_t mask = 0;
  // The attribute holds the mask for all slots, so the current one is read first and one bit
  // changed. If that read fails nothing is written, as a mask built from 0 would clear the other
  // slots.
  if (!zel::capabilities::read_u64(kAfCapableFpcMask, &mask)) return 0;
  // The 64-bit 1 is needed for slots 32 to 63.
  uint64_t bit = uint64_t{1} << fpc_slot;
  mask = flag != 0 ? mask | bit : mask & ~bit;
  return zel::capabilities::write_u64(kAfCapableFpcMask, mask) == 0;
}

int nmchassis_set_gnf_fpc_mask(int gnf_id, uint64_t mask) {
  if (!gnf_id_valid(gnf_id)) return 0;
  // Mask, id and a set low bit share one word: mask 0x5 for id 3 gives 0x507. The shift leaves
  // room for mask bits 0 to 55 only.
  uint64_t value = mask << 8 | uint64_t{static_cast<uint8_t>(gnf_id)} << 1 | 1;
  return zel::capabilities::write_u64(kGnfFpcMask, value) == 0;
}

int nmchassis_get_gnf_fpc_mask(int gnf_id, uint64_t* mask) {
  if (mask == nullptr || !gnf_id_valid(gnf_id)) return 0;
  // The id sits where the setter puts it but the low bit stays clear: id 3 sends 6. The answer
  // comes back in the same call.
  uint64_t key = uint64_t{static_cast<uint8_t>(gnf_id)} << 1;
  return zel::capabilities::query_u64(kGnfFpcMask, key, mask);
}

int nmchassis_set_gnf_config_mask(uint32_t mask) {
  return zel::capabilities::write_int(kGnfConfigMask, static_cast<int32_t>(mask)) == 0;
}

int nmchassis_set_gnf_config_status(int gnf_id, uint8_t flag) {
  if (!gnf_id_valid(gnf_id)) return 0;
  int32_t value = 0;
  if (!zel::capabilities::read_int(kGnfConfigMask, &value)) return 0;
  uint32_t mask = static_cast<uint32_t>(value);
  // The bit number is the id itself, not the id less one: id 3 is 0x8, and bit 0 is never touched
  // here.
  uint32_t bit = 1u << static_cast<uint8_t>(gnf_id);
  mask = flag != 0 ? mask | bit : mask & ~bit;
  return zel::capabilities::write_int(kGnfConfigMask, static_cast<int32_t>(mask)) == 0;
}

int nmchassis_is_gnf_configured(int gnf_id) {
  if (!gnf_id_valid(gnf_id)) return 0;
  int32_t value = 0;
  if (!zel::capabilities::read_int(kGnfConfigMask, &value)) return 0;
  // The shift binds tighter than the &, so this tests the id's own bit. A failed read above counts
  // as not configured.
  return (static_cast<uint32_t>(value) >> static_cast<uint8_t>(gnf_id) & 1) != 0;
}

// Only the low byte of the answer is kept, and *gnf_id is written only when the query succeeds.
// The slot is passed on without a range check.
int nmchassis_get_bsys_fpc_gnf_id(uint8_t fpc_slot, uint8_t* gnf_id) {
  if (gnf_id == nullptr) return 0;
  uint32_t answer = 0;
  if (!zel::capabilities::query_u32(kBsysFpcGnfId, fpc_slot, &answer)) return 0;
  *gnf_id = static_cast<uint8_t>(answer);
  return 1;
}

}  // extern "C"
