/* The mastership header used from plain C: it compiles as C11 and the
 * record layouts are those a C caller sees. */
#include <stddef.h>
#include <stdint.h>

#include <zel/hostname.h>
#include <zel/mastership.h>

_Static_assert(sizeof(mcluster_context_t) == 14, "14-byte context record");
_Static_assert(offsetof(mcluster_context_t, protocol_role) == 2, "byte 2");
_Static_assert(offsetof(mcluster_context_t, primary_node) == 3, "byte 3");
_Static_assert(offsetof(mcluster_context_t, fpcs_per_member) == 6, "byte 6");
_Static_assert(sizeof(mcontrol_re_cap_t) == 12, "three 32-bit words");
/* Boolean queries answer unsigned int, the address query included. */
_Static_assert(_Generic(get_other_re_fxp0_hwaddr((uint8_t *)0), unsigned int: 1, default: 0),
               "get_other_re_fxp0_hwaddr answers unsigned int");
_Static_assert(_Generic(mcontrol_re_is_master(), unsigned int: 1, default: 0),
               "mcontrol_re_is_master answers unsigned int");

/* Called by the C++ test: the protocol mode seen through C, and whether
 * the RE capability record agrees with it. */
int mastership_from_c(unsigned int *protocol_mode) {
  mcontrol_re_cap_t cap;
  mcontrol_get_re_cap(&cap);
  *protocol_mode = mcontrol_get_protocol_mode();
  return cap.protocol_mode == *protocol_mode && cap.is_master == mcontrol_re_is_master();
}
