// Chassis identity and system-mode queries of the second generation: the
// capability record where it carries the fact, the first generation where
// it does not.
#include <zel/hostname.h>
#include <zel/os.h>

#include "capabilities/attr.h"
#include "capabilities/caps.h"
#include "topology/deps.h"
#include "topology/state.h"

namespace zel::topology {
namespace {

// Answer of nmchassis_get_local_psd_id when a valid record holds a mode other than 1.
constexpr int kNoPsd = 255;

// The null test comes first, so callers may hand in a missing record directly.
bool sd_fields_valid(const nmchassis_capabilities_t* rec) {
  return rec != nullptr && (capabilities::load_be32(rec->sd_flags) & NMCHASSIS_SD_VALID);
}

// The caller must have passed REC through sd_fields_valid first; nothing is checked here.
uint32_t record_sd_mode(const nmchassis_capabilities_t* rec) {
  return capabilities::load_be32(rec->sd_mode);
}

// The system-domain mode: from a freshly read record when its system-domain
// fields are valid, else from the kernel attribute.
uint32_t sd_mode() {
  // This goes through reloaded_record, while nmchassis_is_psd and nmchassis_get_local_psd_id use
  // loaded_record.
  const nmchassis_capabilities_t* rec = reloaded_record();
  if (sd_fields_valid(rec)) return record_sd_mode(rec);
  return static_cast<uint32_t>(mchassis_sd_get_mode_sysctl());
}

// Shared by the two generic protocol queries. The vc_or_single pair leaves the cluster test out,
// so a cluster that is no MC virtual chassis gets the mcontrol answer there.
bool in_mc_vc_or_cluster() {
  return nmchassis_is_mc_virtual_chassis() || nmchassis_cluster_is_enabled();
}

}  // namespace
}  // namespace zel::topology

using namespace zel::topology;
namespace capabilities = zel::capabilities;

namespace {
// Lets the shared presence helpers work on second-generation answers. The entries are positional:
// root test, PSD test, local PSD id.
const SdView kSecondGenSd = {nmchassis_is_rsd, nmchassis_is_psd, nmchassis_get_local_psd_id};
}  // namespace

extern "C" {

int nmchassis_get_chassis_id(void) { return mchassis_get_chassis_id(); }
int nmchassis_is_single_by_cid(void) { return mchassis_is_single_by_cid(); }
int nmchassis_is_sce(void) { return mchassis_is_sce(); }

int nmchassis_get_sd_mode(void) { return static_cast<int>(sd_mode()); }
// Mode 2 is the root and mode 1 a PSD; either one makes nmchassis_is_system_domain true.
int nmchassis_is_rsd(void) { return sd_mode() == 2; }
int nmchassis_is_system_domain(void) { return sd_mode() > 0; }

int nmchassis_is_psd(void) {
  const nmchassis_capabilities_t* rec = loaded_record();
  if (sd_fields_valid(rec)) return record_sd_mode(rec) == 1;
  return mchassis_is_psd();
}

int nmchassis_get_local_psd_id(void) {
  const nmchassis_capabilities_t* rec = loaded_record();
  if (!sd_fields_valid(rec)) return mchassis_get_local_psd_id();
  // A valid record is final: the first generation is not asked even when the record says this is
  // no PSD.
  if (record_sd_mode(rec) != 1) return kNoPsd;
  return static_cast<int>(zel::capabilities::load_be32(rec->local_psd_id));
}

int nmchassis_is_single(void) {
  // In mode 2 on a chassis that is no SCE the answer is 0 without a look at the chassis id; an SCE
  // is judged by its chassis id in any mode.
  if (nmchassis_is_system_domain() && !nmchassis_is_sce()) return 0;
  return nmchassis_is_single_by_cid();
}

int nmchassis_is_rsd_or_standalone_chassis(void) {
  return nmchassis_is_single() || nmchassis_is_rsd();
}

int nmchassis_is_rsd_or_standalone_chassis_or_psd(void) {
  return nmchassis_is_single() || nmchassis_is_rsd() || nmchassis_is_psd();
}

int nmchassis_rsd_is_present(void) { return rsd_is_present(kSecondGenSd); }

int nmchassis_psd_is_present(int psd_id) { return psd_is_present(kSecondGenSd, psd_id); }

int nmchassis_ui_is_primary_chassis(void) { return nmchassis_is_rsd(); }

int nmchassis_ui_is_secondary_chassis(void) { return !nmchassis_is_sce() && nmchassis_is_psd(); }

int nmchassis_ui_is_switch_chassis_master(void) {
  // Tests for not being backup, so an RE that is neither master nor backup still counts as master
  // here.
  return mchassis_is_switch_chassis() && !mcontrol_re_is_backup();
}

int nmchassis_ui_lcc_is_present(int lcc_slot) { return mchassis_lcc_is_present(lcc_slot); }

int nmchassis_is_virtual_chassis(void) {
  return mchassis_is_virtual_chassis() || nmchassis_is_mc_virtual_chassis();
}

int nmchassis_get_local_member_id(void) {
  // This test must stay first: nmchassis_is_virtual_chassis is also true for a first-generation
  // virtual chassis, whose member id comes from another source. Past this line the next test can
  // pass through the MC form alone.
  if (mchassis_is_virtual_chassis()) return mchassis_get_local_member_id();
  if (nmchassis_is_virtual_chassis()) return nmchassis_get_vc_member_id();
  return -1;
}

int nmchassis_is_vc_master(void) {
  if (mchassis_is_virtual_chassis()) return mchassis_is_vc_master();
  return nmchassis_is_virtual_chassis() && nmchassis_is_re_protocol_master();
}

int nmchassis_is_vc_backup(void) {
  // In the first generation whoever is not master is backup. The MC form asks for the backup role
  // itself, so there an RE can be neither.
  if (mchassis_is_virtual_chassis()) return !mchassis_is_vc_master();
  return nmchassis_is_virtual_chassis() && nmchassis_is_re_protocol_backup();
}

int nmchassis_is_generic_protocol_master(void) {
  if (in_mc_vc_or_cluster()) return nmchassis_is_re_protocol_master() != 0;
  return mcontrol_re_is_master() != 0;
}

int nmchassis_is_generic_protocol_backup(void) {
  if (in_mc_vc_or_cluster()) return nmchassis_is_re_protocol_backup() != 0;
  return mcontrol_re_is_backup() != 0;
}

int nmchassis_is_vc_or_single_re_protocol_master(void) {
  if (nmchassis_is_mc_virtual_chassis()) return nmchassis_is_re_protocol_master() != 0;
  return mcontrol_re_is_master() != 0;
}

int nmchassis_is_vc_or_single_re_protocol_backup(void) {
  if (nmchassis_is_mc_virtual_chassis()) return nmchassis_is_re_protocol_backup() != 0;
  return mcontrol_re_is_backup() != 0;
}

int nmchassis_is_tissu_enabled(void) {
  int v = 0;
  // A missing attribute reads as disabled, and V is looked at after a successful read.
  return capabilities::read_int("hw.re.tissu", &v) && v > 0;
}

int nmchassis_get_sd_root_domain_id(void) { return mchassis_get_sd_root_domain_id(); }

}  // extern "C"
