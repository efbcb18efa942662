// Platform predicates: named id sets over the current model record and a
// few attributes of the attributized model.
#include <string.h>

#include <atomic>

#include <zel/capabilities.h>
#include <zel/platform.h>

#include "capabilities/attr.h"
#include "platform/model_sets.h"
#include "platform/state.h"

namespace zel::platform {

namespace {

// Without a record the id is -1, which IdSet::has rejects, so the pure set predicates answer 0.
int platform_id() {
  const product_info_t* rec = record();
  return rec != nullptr ? rec->platform_id : -1;
}

int model_id() {
  const product_info_t* rec = record();
  return rec != nullptr ? rec->model_id : -1;
}

bool platform_in(const IdSet& set) { return set.has(platform_id()); }

// A failed read looks like sub-type 0; callers that must tell the two apart use read_sub_model.
int sub_model() { return capabilities::int_or("hw.product.product_sub_type", 0); }

bool read_sub_model(int32_t* out) {
  return capabilities::read_int("hw.product.product_sub_type", out);
}

bool byte_set(const char* name) {
  uint8_t b = 0;
  return capabilities::read_u8(name, &b) && b != 0;
}

// Keeps the first answer of COMPUTE in SLOT.
template <typename F>
int once(util::ReadOnce<int>& slot, F&& compute) {
  return slot.get([&](int32_t& v) {
    v = compute() ? 1 : 0;
    // Both answers are kept, so a 0 computed before the record or an attribute was available stays
    // 0.
    return true;
  });
}

}  // namespace

}  // namespace zel::platform

using namespace zel::platform;

extern "C" {

int product_is_kvseries(void) { return platform_in(kKv); }
int product_is_q17(void) { return platform_in(kQ17); }
int product_is_dwseries(void) { return platform_in(kDw); }
int product_is_dw_compact(void) { return platform_in(kDwCompact); }
int product_is_dwseries_ng(void) { return platform_in(kDwNg); }
int product_is_dwseries_fixed_ng(void) { return platform_in(kDwFixedNg); }
int router_is_dw_big_nextgen(void) { return platform_in(kDwBigNextgen); }
int product_is_dw_ork(void) { return platform_id() == 91; }
int product_is_obseries(void) { return platform_in(kOb); }
int product_is_obseries_ng(void) { return platform_in(kObNg); }
int product_is_obseries_apexor(void) { return platform_in(kObApexor); }

int product_is_obseries_standalone(void) {
  return platform_in(kObStandalone) || router_is_pmh_vorla_standalone();
}

int product_is_obseries_si(void) {
  // Platform 94 is not in kObSi, so it qualifies through its product category alone and has to be
  // tested here.
  if (router_is_pmh_si_nvlo()) return 1;
  if (router_is_vorla()) {
    // On these platforms the mode alone decides and kObSi is not consulted. An unreadable mode
    // comes back as 1 and gives 0.
    switch (router_get_pmh_vorla_simulation_mode()) {
      case 4:
      case 8:
      case 128:
      case 256:
      case 512:
      case 2048:
        return 1;
      default:
        return 0;
    }
  }
  return platform_in(kObSi);
}

int product_is_obseries_si_or_l2ng(void) {
  // Has to come first: the apexor ids are all in kObNg as well, so platform 84, for one, would
  // otherwise answer 1.
  if (product_is_obseries_apexor()) return 0;
  return platform_in(kObNg) || product_is_obseries_si();
}

int product_is_obseries_nw_ine(void) {
  // Tests the model id, not the platform id. Bits 32 and 64 are independent: a role of 96 makes
  // both this and product_is_obseries_sine true.
  return once(state().nw_ine, [] { return kIne.has(model_id()) && (get_re_role() & 32) != 0; });
}

int product_is_obseries_sine(void) {
  return once(state().sine, [] { return kIne.has(model_id()) && (get_re_role() & 64) != 0; });
}

int product_is_obseries_ine_tor(void) {
  // Mixes two ids: the model must be in kIne, while the standalone test looks at the platform and
  // possibly the simulation mode. A later change of mode no longer alters the kept answer.
  return once(state().ine_tor,
              [] { return kIne.has(model_id()) && !product_is_obseries_standalone(); });
}

int router_is_vorla(void) { return platform_in(kVorla); }

int router_is_pmh_vorla_standalone(void) {
  if (!router_is_vorla()) return 0;
  int mode = router_get_pmh_vorla_simulation_mode();
  // A narrower list than the one in product_is_obseries_si: mode 256 is accepted there but is not
  // standalone.
  return mode == 128 || mode == 512 || mode == 2048;
}

int router_is_pmh_si_nvlo(void) {
  if (platform_id() != 94) return 0;
  int category = zel::capabilities::int_or("hw.pmh.product_category", 0);
  return category == 1 || category == 4;
}

int router_is_kopsme(void) { return platform_in(kKop); }
int router_is_lseries(void) { return platform_in(kLExtra) || platform_in(kKop); }
int router_is_lwpqseries(void) { return platform_in(kLwpq); }
int router_is_ubrseries(void) { return platform_in(kUbr); }
int router_is_ubr2gseries(void) { return platform_in(kUbr2g); }
int router_is_ivoseries(void) { return platform_in(kIvo); }
int router_is_ambo(void) { return model_id() == 20; }

int product_is_platform_tarq(int32_t* net_services, int id) {
  // An id of 0 means the current platform and uses the wider set. 171 and 199 are only in that
  // one, so passing 171 gives 0 although running on platform 171 gives 1.
  bool tarq = id == 0 ? kTarq.has(platform_id()) : kTarqById.has(id);
  // The output is written only on a positive answer; otherwise the caller's variable keeps its old
  // value.
  if (tarq && net_services != nullptr) *net_services = router_chassis_network_services_value();
  return tarq;
}

int product_is_tarq_ng(void) {
  return once(state().tarq_ng, [] {
    // Models that match neither branch keep this 0 and so answer 0. Only a value of exactly 1
    // counts as yes.
    int32_t v = 0;
    int model = model_id();
    if (model == kAttributizedModel && rql_sub_model_is_routing())
      zel::capabilities::read_int("hw.product.pvi.config.global.is_l2ng_product", &v);
    else if (model == 85)
      zel::capabilities::read_int("hw.chassis.network_services_lan", &v);
    return v == 1;
  });
}

int product_is_tarq_router_and_switch(void) {
  return once(state().tarq_router_and_switch, [] {
    // The attribute is read only after the model and sub-type tests pass, and a negative result is
    // kept as well.
    return model_id() == kAttributizedModel && rql_sub_model_is_routing() &&
           byte_set("hw.product.pvi.config.global.is_router_and_switch_product");
  });
}

int product_is_ipversion_match_supported(void) {
  return once(state().ipversion_match, [] {
    return model_id() == kAttributizedModel && rql_sub_model_is_routing() &&
           byte_set("hw.product.pvi.config.global.is_ipversion_match_supported");
  });
}

int product_is_vtarq_mav_fixed(void) {
  int model = model_id();
  if (model == kAttributizedModel) return rql_sub_model_is_routing_fixed();
  // Read on each call, whereas product_is_tarq_ng keeps its first answer from the same attribute,
  // so the two can differ after a change.
  return model == 85 && zel::capabilities::int_or("hw.chassis.network_services_lan", 0) == 1;
}

int product_is_mav_corvid(int model) {
  // The flag is a plain byte, and atomic_ref lets threads share it without a data race. Relaxed
  // order is enough because no other data is published through it.
  std::atomic_ref<uint8_t> seen(product_mav_corvid);
  // Once set, the flag answers for any MODEL argument, even one that would fail the test below.
  if (seen.load(std::memory_order_relaxed) != 0) return 1;
  if (model != kAttributizedModel) return 0;
  char identity[8];
  if (!zel::capabilities::read_text("hw.product.pvi.config.platform.fwd_asic_identity", identity,
                                    sizeof identity))
    return 0;
  if (strcmp(identity, "qz") != 0) return 0;
  // Only a positive answer is remembered; after a negative one the attribute is read again.
  seen.store(1, std::memory_order_relaxed);
  return 1;
}

int product_is_platform_w9000(void) {
  const product_info_t* rec = record();
  // The comparison needs the joined name: in the table's split form the text would end after "w9"
  // and not match.
  return rec != nullptr && rec->model_name != nullptr && strcmp(rec->model_name, "w9000") == 0;
}

int product_is_platform_wseries_lodan(void) {
  return product_is_platform_w9000() || nmchassis_is_kwr_sfc();
}

int product_koprql_switching_supported(void) {
  return model_id() == 200 && strcmp(platform_model_name(), "kop700") == 0;
}

int router_is_ymseries(void) {
  int id = platform_id();
  // Compares the platform id here, while rql_sub_model tests elsewhere are mostly paired with the
  // model id.
  if (id == kAttributizedModel) {
    uint8_t supported = 0;
    zel::capabilities::read_u8("hw.product.pvi.config.global.ymseries_supported", &supported);
    // Hands back the byte itself, so a stored 3 returns 3; callers should test for non-zero rather
    // than for 1.
    if (supported != 0) return supported;
  }
  if (kYmSeries.has(id)) return 1;
  // Reached by the attributized platform when its byte is zero, since kYmSeries does not contain
  // 169; a switching sub-type still qualifies it.
  if (id == kAttributizedModel && rql_sub_model_is_switching()) return 1;
  // These platforms qualify only in bridge mode, which can turn from 0 to 1 between calls because
  // a 0 there is not kept.
  if (kKop.has(id) || kLExtra.has(id)) return router_usp_is_l2mode();
  return 0;
}

int router_is_ymseries_or_simulation(void) {
  // The || reduces both answers to 0 or 1, including simulation values such as 2.
  return router_is_ymseries() || router_is_ymseries_simulation();
}

int router_supports_stp(void) { return router_is_ymseries_or_simulation(); }

int router_supports_hw_split_horizon(void) {
  return router_is_ymseries_or_simulation() || router_is_lseries();
}

int rql_sub_model_is_routing(void) {
  int s = sub_model();
  return s == PRODUCT_SUB_TYPE_ROUTING || s == PRODUCT_SUB_TYPE_ROUTING_EDGE;
}

int rql_sub_model_is_routing_edge(void) { return sub_model() == PRODUCT_SUB_TYPE_ROUTING_EDGE; }
int rql_sub_model_is_security(void) { return sub_model() == PRODUCT_SUB_TYPE_SECURITY; }

int rql_sub_model_is_switching(void) {
  int32_t s = 0;
  // The mode is a substitute for an unreadable sub-type only; a sub-type that reads as something
  // else answers 0 without consulting it.
  if (!read_sub_model(&s)) return zel_check_rql_mode() != 0;
  return s == PRODUCT_SUB_TYPE_SWITCHING;
}

int rql_sub_model_is_routing_fixed(void) {
  // The routing-edge sub-type is excluded, unlike in rql_sub_model_is_routing.
  if (sub_model() != PRODUCT_SUB_TYPE_ROUTING) return 0;
  int32_t modular = 0;
  // The chassis counts as fixed only when the attribute was read and is 0; a failed read answers
  // 0.
  return zel::capabilities::read_int("hw.product.pvi.config.platform.is_modular_chassis",
                                     &modular) &&
         modular == 0;
}

int zel_check_attrib(void) {
  // A routing-edge sub-type is enough by itself; a security one also needs its attribute byte to
  // be non-zero.
  return rql_sub_model_is_routing_edge() ||
         (rql_sub_model_is_security() &&
          byte_set("hw.product.pvi.config.platform.is_attributized"));
}

}  // extern "C"
