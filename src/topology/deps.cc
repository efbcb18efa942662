/*
 * Narrows what the lower layers hold to the few values topology queries use, returned by value, so
 * that callers need not test a product record for null.
 */
#include "topology/deps.h"

#include "capabilities/caps.h"
#include "mastership/mcluster.h"

namespace zel::topology {

const nmchassis_capabilities_t* loaded_record() { return capabilities::loaded(); }

const nmchassis_capabilities_t* reloaded_record() { return capabilities::reloaded(); }

ProductFacts product_facts() {
  ProductFacts f;
  const product_info_t* rec = product_info_data();
  if (rec == nullptr) return f;
  f.have = true;
  f.model_id = rec->model_id;
  f.product_line = rec->product_line;
  f.fpc_slots = rec->fpc_slots;
  return f;
}

Cluster cluster_context() {
  Cluster c;
  mcluster_context_t ctx;
  c.read = mastership::refresh_mcluster_context(&ctx);
  c.active = c.read && ctx.active != 0;
  // Copied even after a failed refresh, so callers must look at read first.
  c.primary_plus_one = ctx.primary_node;
  c.fpcs_per_member = ctx.fpcs_per_member;
  return c;
}

}  // namespace zel::topology
