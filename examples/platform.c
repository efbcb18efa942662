/*
 * What kind of router is this?  Model, predicates and raw kernel
 * attributes, then the same questions after the test set-up that a
 * daemon's own tests use: the built-in profile, changed in memory.
 */
#include <zel/hostname.h>
#include <zel/mastership.h>
#include <zel/os.h>
#include <zel/platform.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>

static void show_model(void) {
  const product_info_t *model = product_info_data();
  if (model == NULL) {
    printf("model: unknown to the model table\n");
    return;
  }
  printf("model: %s (model id %u, platform id %u): %s\n", get_product_model_name(),
         model->model_id, model->platform_id, product_get_model_desc(model->model_id));
  printf("routing engines: %u, FPC slots: %d\n", model->re_count,
         norvo_product_info_get_router_max_fpc_slots());
  printf("single chassis: %s, virtual chassis: %s\n", mchassis_is_single() ? "yes" : "no",
         mchassis_is_virtual_chassis() ? "yes" : "no");
}

static void read_attributes(void) {
  /* Text: ask for the size first, or pass a buffer that is large enough. */
  char text[64];
  size_t len = 0;
  if (sysctlbyname("kern.norvo_hostname", NULL, &len, NULL, 0) == 0)
    printf("kern.norvo_hostname needs %zu bytes\n", len);
  len = sizeof text;
  if (sysctlbyname("kern.norvo_hostname", text, &len, NULL, 0) == 0)
    printf("kern.norvo_hostname = %s\n", text);

  /* Integers: read at the width of the variable. */
  int slot;
  len = sizeof slot;
  if (sysctlbyname("hw.re.slotid", &slot, &len, NULL, 0) == 0) printf("hw.re.slotid = %d\n", slot);

  len = sizeof slot;
  if (sysctlbyname("hw.no.such.attribute", &slot, &len, NULL, 0) != 0)
    printf("hw.no.such.attribute: %s\n", strerror(errno));

  /* The platform database: 0 found, 4 absent. */
  char value[32];
  int rc = pvidb_get_value("platform.re_count", value, sizeof value);
  if (rc == 0)
    printf("pvidb platform.re_count = %s\n", value);
  else
    printf("pvidb platform.re_count: %s (%d)\n", rc == 4 ? "absent" : "failed", rc);
}

int main(void) {
  printf("-- the store named by ZEL_SYSCTL_FILE\n");
  show_model();
  read_attributes();

  /* A test of a daemon simulates another system without any file: the
   * built-in profile, then changes made in memory only. */
  printf("-- built-in profile, this RE made backup in memory\n");
  zel_store_load(NULL);
  zel_store_set("hw.re.mastership", "0");
  zel_store_set("hw.re.failover", "!EIO"); /* every read fails with EIO */
  printf("master: %u, backup: %u\n", mcontrol_re_is_master(), mcontrol_re_is_backup());
  int32_t state;
  if (failover_get_state(&state) != 0) printf("failover state: %s\n", strerror(errno));
  printf("failover configured: %d\n", failover_is_configured());
  zel_store_reset(); /* back to ZEL_SYSCTL_FILE at the next access */
  return 0;
}
