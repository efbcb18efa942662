// Chassis identity and system-mode queries of the first generation: TNP
// chassis id, product record and kernel attributes.
#include <errno.h>
#include <string.h>

#include <zel/hostname.h>
#include <zel/os.h>

#include "capabilities/attr.h"
#include "platform/model_sets.h"
#include "topology/deps.h"
#include "topology/state.h"

namespace zel::topology {
namespace {

// Answered outside PSD mode and when hw.re.sd_psd_id cannot be read.
constexpr int kNoPsd = 255;
constexpr size_t kSpuInfoSize = 80;

// Fills ONCE from NAME the first time; a failed read keeps 0.
int read_int_once(util::ReadOnce<int>& once, const char* name) {
  return once.get([name](int& v) {
    v = capabilities::int_or(name, 0);
    return true;
  });
}

// For the attributized model the sub-model decides at run time; the other models are looked up in
// a fixed set.
bool is_always_vc_model(unsigned model) {
  if (model == platform::kAttributizedModel) return rql_sub_model_is_switching() != 0;
  return platform::kAlwaysVc.has(model);
}

// Two 16-bit numbers at byte offsets 0 and 2 of the SPU info block, taken in host byte order.
struct SpuIds {
  uint16_t first, second;
};

// On failure IDS is left unset, so callers must test the result before using it.
bool read_spu_ids(SpuIds* ids) {
  unsigned char info[kSpuInfoSize] = {};
  if (!capabilities::read_bytes("hw.spu.spu_info", info, sizeof info)) return false;
  memcpy(&ids->first, info, sizeof ids->first);
  memcpy(&ids->second, info + 2, sizeof ids->second);
  return true;
}

}  // namespace

// The answer depends on who asks. An RSD reads the kernel's two-word presence bitmap, and the
// domain's bit in either word is enough. A PSD knows just itself, so it compares PSD_ID with its
// own id. Outside system domains, or when the bitmap cannot be read, the answer is 0.
int psd_is_present(const SdView& sd, int psd_id) {
  // Only the low eight bits count: 256 asks about domain 0.
  uint8_t psd = static_cast<uint8_t>(psd_id);
  if (sd.is_rsd()) {
    uint32_t words[2] = {0, 0};
    if (!capabilities::read_bytes("net.tnp.psd_re_presence_bitmap", words, sizeof words)) return 0;
    return bit_set(words[0], psd) || bit_set(words[1], psd);
  }
  if (sd.is_psd()) return sd.local_psd_id() == psd;
  return 0;
}

// An RSD is present to itself without a read. A PSD that is not an SCE looks at bits 0 and 16 of
// the presence map, and one of them is enough; a failed read means absent.
int rsd_is_present(const SdView& sd) {
  if (sd.is_rsd()) return 1;
  if (!sd.is_psd() || mchassis_is_sce()) return 0;
  int map = 0;
  if (!capabilities::read_int("net.tnp.re_presence_bitmap", &map)) return 0;
  return bit_set(map, 0) || bit_set(map, 16);
}

}  // namespace zel::topology

using namespace zel::topology;
namespace capabilities = zel::capabilities;
namespace platform = zel::platform;

namespace {
// The first-generation probes that the two shared presence queries call. The initializers are
// positional and must follow the field order of SdView.
const SdView kFirstGenSd = {mchassis_is_rsd, mchassis_is_psd, mchassis_get_local_psd_id};
}  // namespace

extern "C" {

int mchassis_vpmh_root_bsd = 0;

int mchassis_get_chassis_id(void) { return tnp_get_cid(); }
int mchassis_is_single_by_cid(void) { return tnp_get_cid() == 0; }
int mchassis_is_single(void) { return mchassis_is_single_by_cid(); }

// Both limits belong to the range.
int mchassis_is_lcc(void) {
  int cid = tnp_get_cid();
  return cid >= mchassis_lcc_cid_min() && cid <= mchassis_lcc_cid_max();
}

int mchassis_is_scc(void) {
  ProductFacts p = product_facts();
  return p.have && p.model_id == platform::kSccModel;
}

int mchassis_is_darbin(void) { return mchassis_is_scc() || mchassis_is_lcc(); }

int mchassis_is_switch_chassis(void) { return nmchassis_is_sfc() || mchassis_is_scc(); }

// Tests for "not backup" rather than for "master", so a routing engine in neither role also
// passes.
int mchassis_is_lcc_master(void) {
  return !mchassis_is_switch_chassis() && tnp_get_cid() != 0 && !mcontrol_re_is_backup();
}

int mchassis_is_sce(void) {
  ProductFacts p = product_facts();
  return p.have && p.model_id == platform::kSceModel;
}

// 1 is a PSD, 2 an RSD and 0 no system domain. Product lines without system domains answer 0
// before the attribute is read; without a product record it is still read.
int mchassis_sd_get_mode_sysctl(void) {
  ProductFacts p = product_facts();
  if (p.have && platform::kNoSystemDomainLines.has(p.product_line)) return 0;
  return capabilities::int_or("hw.re.sd_mode", 0);
}

int mchassis_is_psd(void) { return mchassis_sd_get_mode_sysctl() == 1; }
int mchassis_is_rsd(void) { return mchassis_sd_get_mode_sysctl() == 2; }
int mchassis_is_system_domain(void) { return mchassis_sd_get_mode_sysctl() != 0; }

int mchassis_is_rsd_or_standalone_chassis(void) {
  return mchassis_is_single() || mchassis_is_rsd();
}

// Tests the mode first, so an id found outside PSD mode is not reported.
int mchassis_get_local_psd_id(void) {
  if (!mchassis_is_psd()) return kNoPsd;
  return capabilities::int_or("hw.re.sd_psd_id", kNoPsd);
}

int mchassis_psd_is_present(int psd_id) { return psd_is_present(kFirstGenSd, psd_id); }

int mchassis_rsd_is_present(void) { return rsd_is_present(kFirstGenSd); }

int mchassis_get_sd_root_domain_id(void) {
  return capabilities::int_or("hw.re.sd_root_domain_id", 0);
}

int mchassis_other_re_present(void) { return capabilities::int_or("hw.ore.present", 0) > 0; }

int mchassis_get_re_slot(void) {
  // A negative slot read is answered but not kept, as is a failure (-1).
  return state().re_slot.get([](int& slot) {
    if (!capabilities::read_int("hw.re.slotid", &slot)) slot = -1;
    return slot >= 0;
  });
}

// Asks the kernel again until a slot of 0 or more is found, so a routing engine that appears later
// is noticed. From then on the kept slot is answered without a new presence check.
int mchassis_get_ore_slot(void) {
  return state().ore_slot.get([](int& slot) {
    // A negative slot is no slot: nothing is kept.
    if (!mchassis_other_re_present() || !capabilities::read_int("hw.ore.slotid", &slot) || slot < 0)
      slot = -1;
    return slot >= 0;
  });
}

// Just the low byte is the mode: 0x101 answers 1.
int mchassis_vm_mode(void) { return read_int_once(state().vm_mode, "hw.re.vm_mode") & 0xff; }

int mchassis_get_local_member_id(void) { return capabilities::int_or("hw.vc.member_id", -1); }

// Always-virtual-chassis models answer 1 whatever hw.vc.enabled says, unless they are modular or a
// node virtualization platform. Those and the remaining models go by the attribute, which is kept
// from its first read.
int mchassis_is_virtual_chassis(void) {
  ProductFacts p = product_facts();
  int enabled = read_int_once(state().vc_enabled, "hw.vc.enabled");
  if (is_always_vc_model(p.model_id) && !mchassis_is_rql_modular_chassis() &&
      !nmchassis_is_node_virt_platform())
    return 1;
  return enabled > 0;
}

// MAX_MEMBERS is written only when the answer is 1, so a caller's preset value survives a 0. The
// enabling attribute must be exactly 1.
int mchassis_is_virtual_chassis_large(int* max_members) {
  if (max_members == nullptr) return 0;
  int large = 0;
  if (!capabilities::read_int("hw.vc.enabled_large", &large) || large != 1) return 0;
  int limit = 0;
  if (!capabilities::read_int("hw.vc.max_members_large", &limit)) return 0;
  *max_members = limit;
  return 1;
}

// The whole decision is kept after the first call, a 0 from a failed read included. Later changes
// to the attributes are not seen.
int mchassis_is_virtual_chassis_mixed_mode(void) {
  int mode = state().mixed_mode.get([](int& v) {
    int enabled = capabilities::int_or("hw.vc.enabled", 0);
    ProductFacts p = product_facts();
    bool always = is_always_vc_model(p.model_id) && !mchassis_is_rql_modular_chassis();
    // The condition groups as (always || enabled != 0), so the mixed-mode attribute is read just
    // for a virtual chassis.
    v = always || enabled != 0 ? capabilities::int_or("hw.vc.mixed_mode", 0) : 0;
    return true;
  });
  return mode == 1;
}

int mchassis_is_vc_master(void) {
  return mchassis_is_virtual_chassis() && nmchassis_is_re_protocol_master();
}

int mchassis_is_rql_vc_capable(void) {
  if (product_facts().model_id != platform::kAttributizedModel) return 0;
  int v = 0;
  if (capabilities::read_int("hw.product.pvi.config.platform.virtual_chassis_capable", &v))
    return v == 1;
  // A missing attribute counts as capable, while another read failure does not. errno must be
  // tested before another call can change it.
  return errno == ENOENT;
}

int mchassis_is_rql_modular_chassis(void) {
  if (product_facts().model_id != platform::kAttributizedModel) return 0;
  return capabilities::int_or("hw.product.pvi.config.platform.is_modular_chassis", 0) == 1;
}

// Chassis ids count from 1 and node ids from 0: chassis 2 is node 1.
int mchassis_cluster_node_id(void) { return nmchassis_get_local_chassis_id() - 1; }

// -1 when the context cannot be read, and also when the stored value is 0, which means no primary.
int mchassis_cluster_primary_node_id(void) {
  Cluster c = cluster_context();
  return c.read ? c.primary_plus_one - 1 : -1;
}

int mchassis_get_max_sfb_slots(void) {
  return platform::kEightSfbModels.has(product_facts().model_id) ? 8 : 0;
}

// Two is the answer for models in neither set.
int mchassis_get_max_cb_slots(void) {
  unsigned model = product_facts().model_id;
  if (platform::kThreeCbModels.has(model)) return 3;
  if (platform::kOneCbModels.has(model)) return 1;
  return 2;
}

// Being able to read the SPU info is itself the test; the ids are dropped.
int mchassis_is_sulmar_spu(void) {
  SpuIds ids;
  return read_spu_ids(&ids);
}

int mchassis_get_sulmar_pfe_per_fpc(void) {
  return capabilities::int_or("hw.product.router_max_pfe_per_fpc", 4);
}

// Numbers the SPUs consecutively. With 4 PFEs per FPC, first 2 and second 3 give 3 * 4 + 2 = 14.
int mchassis_get_sulmar_spuid(void) {
  SpuIds ids;
  if (!read_spu_ids(&ids)) return -1;
  return ids.second * mchassis_get_sulmar_pfe_per_fpc() + ids.first;
}

// Replaces bits 8 to 12 of the address with 1 and keeps the rest: 0x2503 becomes 0x2103.
uint32_t mchassis_get_sulmar_spu0_tnp(uint32_t tnp_addr) {
  return (tnp_addr & ~(UINT32_C(0x1f) << 8)) | (UINT32_C(1) << 8);
}

void set_vpmh_root_bsd(int value) { mchassis_vpmh_root_bsd = value; }
int mchassis_is_vpmh_root(void) { return mchassis_vpmh_root_bsd > 0; }

}  // extern "C"
