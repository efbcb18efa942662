// The built-in default profile: the text of profiles/standalone-dual-re.conf
// (a test keeps the two identical).
#include "os/store.h"

namespace zel::os {

const char kDefaultProfile[] = R"profile(# Standalone router with two routing engines: one chassis (TNP chassis
# id 0), RE0 and RE1 both present and alive.  This file is RE0, the master.
# No system domains, no virtual chassis, graceful switchover not configured.
# It is also the built-in profile used when ZEL_SYSCTL_FILE is unset.

# Platform
hw.product.model = "1"
hw.product.product_sub_type = 1         # routing
hw.chassis.customerid = 0
hw.re.name = "RE-DUAL-0"
hw.re.role = 0
hw.re.type = 0
hw.re.prod_is_virt = 0
hw.re.rql_mode = 0
hw.re.vm_mode = 0
hw.re.ggsn_package = 0
hw.512binstalledmem = 33554432          # 16 GiB
net.enhanced_bbe_support = 0
net.inet.ip_control_plane = 0

# This routing engine
kern.norvo_hostname = re0
hw.re.slotid = 0
hw.re.mastership = 1                    # 0 backup, 1 master, 2 FPC
hw.re.mastership_lost = 0
hw.re.mastership_keepalive = 0
hw.re.issu_state = 0
hw.re.tissu = 0
hw.re.tissu_in_progress = 0
hw.re.sd_mode = 0

# The other routing engine
hw.ore.present = 1
hw.ore.alive = 1
hw.ore.slotid = 1
hw.ore.fxp0_hw_addr = "02:00:00:00:00:01"

# Internal network: chassis id 0, RE0 (bit 0) and RE1 (bit 16) answer
net.tnp.cid = 0
net.tnp.re_presence_bitmap = 0x10001
net.tnp.re_master_bitmap = 0x1

# Virtual chassis: off
hw.vc.enabled = 0
hw.vc.enabled_large = 0
hw.vc.mixed_mode = 0

# Failover and replication state: nothing configured
hw.re.failover = 0
hw.re.failover_error = 0
hw.re.local_failover = 0
hw.re.local_failover_error = 0
hw.re.multichassis = 0
hw.re.multichassis_error = 0
hw.re.is_slave_peer_gres_ready = 0
hw.re.is_local_slave_peer_gres_ready = 0
hw.re.slave_peer_cleanup_complete = 0
hw.re.ksyncd_error = 0
net.pfe.pfe_peers_state_synced = 1
hw.re.mcluster_context = hex:0000000000010000000000000000

# Capability record: protocol group 0, chassis kind 0 (standalone), one chassis
hw.re.zelhost_capabilities_update = hex:0000000000000000000000000000000b0000000c000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000100000000000000000000000000000100000000000000010000000000000000000000000000000000000000000000000000004000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000

# Management session
mgmt.session.ka_format = 0
)profile";

}  // namespace zel::os
