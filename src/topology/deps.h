// What topology takes from the layers below it in a form its queries use:
// the capability record (capabilities/), the product record (platform/)
// and the cluster context (mastership/).
#ifndef ZEL_TOPOLOGY_DEPS_H
#define ZEL_TOPOLOGY_DEPS_H

#include <stdint.h>

#include <zel/hostname.h>
#include <zel/mastership.h>
#include <zel/platform.h>

namespace zel::topology {

// The active capability record.  Loaded: loads it first when none is
// active.  Reloaded: reads it afresh (a failed read keeps the previous
// record).  Null while no record can be had.
const nmchassis_capabilities_t* loaded_record();
const nmchassis_capabilities_t* reloaded_record();

// Facts of the product record; each 0 without a record.
struct ProductFacts {
  bool have = false;
  unsigned model_id = 0;
  uint32_t product_line = 0;
  uint32_t fpc_slots = 0;
};
ProductFacts product_facts();

// The cluster context, refreshed from the kernel into `mcluster_context` at
// every use (the default record when that fails).
struct Cluster {
  bool read = false;    // the kernel read succeeded
  bool active = false;  // ... and a multi-member cluster is active
  uint8_t primary_plus_one = 0;
  uint8_t fpcs_per_member = 0;
};
Cluster cluster_context();

}  // namespace zel::topology

#endif  // ZEL_TOPOLOGY_DEPS_H
