/*
 * Reading a kernel attribute of another routing engine.  The read runs
 * the peer's attribute reader over the remote shell in a child process
 * (superuser only), bounded by a time-out, and fills the buffer as a
 * local sysctlbyname would.
 */
#include <zel/os.h>
#include <zel/replicate.h>

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

static void read_remote(const char *host, const char *attribute) {
  char value[128];
  size_t len = sizeof value;
  if (rhost_sysctlbyname_get(attribute, value, &len, host) != 0) {
    printf("%s: %s: %s\n", host, attribute, strerror(errno));
    return;
  }
  printf("%s: %s = %s (%zu bytes)\n", host, attribute, value, len);
}

int main(int argc, char **argv) {
  const char *host = argc > 1 ? argv[1] : "re1";

  /* Each read is tried retry count + 1 times, each within the time-out. */
  rhost_sysctl_timeout_set(2);
  rhost_sysctl_retry_count_set(0);

  read_remote(host, "hw.re.slotid");
  read_remote(host, "kern.norvo_hostname");

  int32_t mastership;
  if (rhost_sysctlbyname_int32_t_get("hw.re.mastership", &mastership, host) == 0)
    printf("%s: hw.re.mastership = %d\n", host, mastership);
  else
    printf("%s: hw.re.mastership: %s\n", host, strerror(errno));

  /* Names are checked before anything runs: they reach the peer's shell. */
  read_remote(host, "hw.re.slotid;reboot");
  return 0;
}
