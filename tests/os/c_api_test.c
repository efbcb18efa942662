/* The platform layer's header used from plain C. */
#include <stddef.h>
#include <string.h>

#include <zel/os.h>

static int count_entry(const char *name, const char *value, void *arg) {
  (void)name;
  (void)value;
  ++*(int *)arg;
  return 0;
}

/* Called by the C++ test on the default profile: the number of entries,
 * or -1 when a C caller sees a wrong answer. */
int os_from_c(void) {
  int mastership = 0, entries = 0;
  size_t len = sizeof mastership;
  char host[16];
  if (sysctlbyname("hw.re.mastership", &mastership, &len, NULL, 0) != 0 || mastership != 1)
    return -1;
  len = sizeof host;
  if (sysctlbyname("kern.norvo_hostname", host, &len, NULL, 0) != 0 || strcmp(host, "re0") != 0)
    return -1;
  if (zel_store_set("hw.c.value", "0x2a") != 0 || zel_store_foreach(count_entry, &entries) != 0)
    return -1;
  return entries;
}
