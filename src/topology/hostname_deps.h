// Calls of the naming code into chassis identity, membership, mastership and
// node virtualization.  Temporary: each moves to its public header when that
// unit lands.
#ifndef ZEL_TOPOLOGY_HOSTNAME_DEPS_H
#define ZEL_TOPOLOGY_HOSTNAME_DEPS_H

#include <stdint.h>

extern "C" {
int mchassis_is_single(void);
int mchassis_is_virtual_chassis(void);
int mchassis_is_rql_modular_chassis(void);
int mchassis_lcc_slot_num_is_valid(int slot);
int mchassis_lcc_slot_num_to_lcc_cid(int slot);
int mchassis_lcc_cid_to_lcc_slot_num(uint8_t chassis_id);
int nmchassis_is_virtual_chassis(void);
int nmchassis_ui_vc_member_is_present(int member_id);
int nmchassis_is_node_virt_platform(void);
const char* nmchassis_ui_get_peer_node_virt_name(void);
int other_re_present(void);
int mcontrol_re_is_master(void);
int mcontrol_re_is_backup(void);
int mchassis_is_lcc(void);
int mchassis_is_rsd(void);
int mchassis_is_psd(void);
int mchassis_get_chassis_id(void);
int mchassis_get_local_psd_id(void);
int mchassis_get_re_slot(void);
int mchassis_other_re_present(void);
int mchassis_get_local_member_id(void);
int mchassis_lcc_cid_min(void);
int mchassis_lcc_cid_max(void);
int mchassis_lcc_get_re_state(int lcc_slot, int* re0_state, int* re1_state);
int nmchassis_is_rsd(void);
int nmchassis_is_psd(void);
int nmchassis_is_system_domain(void);
int nmchassis_get_local_psd_id(void);
}

#endif  // ZEL_TOPOLOGY_HOSTNAME_DEPS_H
