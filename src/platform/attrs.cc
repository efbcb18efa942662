// Accessors that each wrap one platform attribute, with their read-once
// rules.
#include <stdint.h>

#include <zel/platform.h>

#include "capabilities/attr.h"
#include "platform/model_sets.h"
#include "platform/state.h"

using zel::capabilities::int_or;
using zel::capabilities::read_int;
using Cached = zel::util::ReadOnce<int>;
using zel::platform::state;

namespace {

// The value of NAME, FALLBACK when it cannot be read; kept unless it is
// UNKEPT, which is read again next time.
int32_t read_kept_unless(Cached& c, const char* name, int32_t fallback, int32_t unkept) {
  return c.get([&](int32_t& v) {
    // A failed read is treated like a read that yielded the fallback, so the keep test below
    // applies to failures as well.
    if (!read_int(name, &v)) v = fallback;
    // This answer decides whether the value is kept. When the fallback equals the unkept value a
    // failure is retried on the next call; when they differ the failure sticks, as with fallback 0
    // and unkept -1 in is_prod_virtual.
    return v != unkept;
  });
}

// Read once; a failure is kept as FALLBACK.
int32_t once(Cached& c, const char* name, int32_t fallback) {
  return c.get([&](int32_t& v) {
    if (!read_int(name, &v)) v = fallback;
    return true;
  });
}

// Read once a non-zero value was seen; a failure gives FALLBACK, which is
// kept when non-zero.
int32_t once_nonzero(Cached& c, const char* name, int32_t fallback) {
  return read_kept_unless(c, name, fallback, 0);
}

// Read again while the value is -1.
int32_t once_not_minus_one(Cached& c, const char* name) {
  // Fallback and unkept value are both -1, so a failed read is returned as -1 but never kept.
  return read_kept_unless(c, name, -1, -1);
}

}  // namespace

extern "C" {

int router_enhanced_bbe_support(void) { return int_or("net.enhanced_bbe_support", 0); }
int router_chassis_network_services_value(void) { return int_or("net.netsvc", 0); }

int router_is_ip_control_plane(void) {
  return once(state().ip_control_plane, "net.inet.ip_control_plane", 0);
}

int router_is_vorla_tobelle(void) {
  return once(state().vorla_tobelle, "hw.product.tobelle_simulation", 0) != 0;
}

int router_is_vorla_quessa(void) {
  return once(state().vorla_quessa, "hw.product.quessa_simulation", 0) != 0;
}

int router_get_pmh_vorla_simulation_mode(void) {
  // Not kept, so a change of mode shows on the next call. The default 1 is none of the modes that
  // predicates.cc tests for.
  return int_or("hw.product.obseries_simulation", 1);
}

int router_is_ymseries_simulation(void) {
  int32_t v = once(state().ymseries_simulation, "hw.product.ymseries_simulation", 0);
  // An odd value gives 1, an even one its low byte: 3 gives 1, 2 gives 2, 256 gives 0.
  return (v & 1) != 0 ? 1 : v & 0xff;
}

int router_ports_per_lc(void) { return once(state().ports_per_lc, "hw.product.ports_per_lc", 0); }
int router_lcs_per_nic(void) { return once(state().lcs_per_nic, "hw.product.lcs_per_nic", 0); }

int router_max_pfe_per_fpc(void) {
  // The mask acts on the result, not on the kept value: 258 is kept whole and returned as 2, while
  // 256 counts as non-zero, is kept, and returns 0.
  return once_nonzero(state().max_pfe_per_fpc, "hw.product.router_max_pfe_per_fpc", 2) & 0xff;
}

int norvo_product_info_get_router_max_fpc_slots(void) {
  return once_nonzero(state().router_max_fpc_slots, "hw.product.router_max_fpc_slots", 8) & 0xff;
}

int norvo_product_info_get_chassis_max_fpc_slots(void) {
  return once_nonzero(state().chassis_max_fpc_slots, "hw.product.chassis_max_fpc_slots", 8) & 0xff;
}

int norvo_product_info_get_router_min_virtual_fpc_slot(void) {
  return once_not_minus_one(state().min_virtual_fpc, "net.ep_fpc_min");
}

int norvo_product_info_get_router_max_virtual_fpc_slot(void) {
  return once_not_minus_one(state().max_virtual_fpc, "net.ep_fpc_max");
}

int norvo_product_info_is_virtual_fpc_enabled(void) {
  // Both bounds must be known. While the minimum is -1 the maximum is not even read, and since
  // neither keeps a -1, the answer can turn to 1 later.
  return norvo_product_info_get_router_min_virtual_fpc_slot() != -1 &&
         norvo_product_info_get_router_max_virtual_fpc_slot() != -1;
}

int router_usp_is_l2mode(void) {
  // A 0 or a failure is read again on the next call, but the first non-zero value stays: 1 answers
  // 1 from then on, 2 answers 0 from then on.
  return read_kept_unless(state().usp_l2mode, "net.vpls.vpls_pfe_l2_bridge_mode", 0, 0) == 1;
}

int router_is_fabric_disable_grant_bypass(void) {
  const product_info_t* rec = zel::platform::record();
  if (rec == nullptr) return 0;
  // The attribute counts on these platform ids alone; elsewhere the answer is 0 whatever it holds.
  if (!zel::platform::kFabricGrantBypass.has(rec->platform_id)) return 0;
  return int_or("hw.fabric_disable_grant_bypass", 0);
}

int product_console_redirect_disabled(void) {
  return int_or("hw.vc.disable_console_redirect", 0) > 0;
}

int is_prod_virtual(void) {
  // A failure is kept as 0, since the fallback differs from -1; a -1 actually read is returned but
  // read again.
  return read_kept_unless(state().prod_virtual, "hw.re.prod_is_virt", 0, -1);
}

int zel_check_rql_mode(void) { return int_or("hw.re.rql_mode", 0); }

int is_dpx_mode(void) {
  // Kept once read; 0 while it cannot be.
  return state().dpx_mode.get([](int32_t& v) {
    uint8_t byte = 0;
    if (!zel::capabilities::read_u8("hw.product.pvi.config.platform.dpx_mode", &byte)) return false;
    // A zero byte that was read is kept too; only a failed read is tried again.
    v = byte;
    return true;
  });
}

int is_pakset_ggsn(void) { return int_or("hw.re.ggsn_package", 0) > 0; }

int get_re_installed_memory(void) {
  uint32_t units = static_cast<uint32_t>(int_or("hw.512binstalledmem", 0));
  // Divides by 2048, rounding to nearest: 1023 gives 0, 1024 gives 1, 3072 gives 2. The unsigned
  // type keeps a count above the signed range from turning into a negative quotient.
  return units == 0 ? 0 : static_cast<int>((units + 1024) >> 11);
}

// Bits 32 and 64 of this value select between product_is_obseries_nw_ine and
// product_is_obseries_sine.
int get_re_role(void) { return int_or("hw.re.role", 0); }
int get_re_type(void) { return int_or("hw.re.type", 0); }
int get_re_slotid(void) { return int_or("hw.re.slotid", 0); }
int get_lc_slotid(void) { return int_or("hw.lc.slotid", 0); }
int get_chassis_customerid(void) { return int_or("hw.chassis.customerid", 0); }
int get_product_sub_type(void) { return int_or("hw.product.product_sub_type", 0); }

}  // extern "C"
