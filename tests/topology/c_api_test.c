/* The topology calls used from plain C: the header compiles as C11, and a
 * C platform can install its own per-LCC FPC count. */
#include <stdint.h>

#include <zel/hostname.h>

static int six_fpcs_per_lcc(void) { return 6; }

/* Called by the C++ test with the 4-LCC profile loaded: global FPC slot 13
 * through a C-installed hook. */
int topology_from_c(int* lcc, int* local) {
  mchassis_get_max_fpc_slots_per_lcc_hook = six_fpcs_per_lcc;
  int rc = mchassis_scc_fpc_slot_to_lcc_fpc_slot(13, lcc, local);
  mchassis_get_max_fpc_slots_per_lcc_hook = 0;
  return rc == 0 && mchassis_lcc_slot_num_to_lcc_cid(*lcc) == *lcc + 1 &&
         mchassis_lcc_cid_is_valid(*lcc + 1);
}
