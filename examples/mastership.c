/*
 * Which routing engine is this, is it the master, and what is the other
 * one called?  The questions a daemon asks at start and after a switchover.
 */
#include <zel/hostname.h>
#include <zel/mastership.h>

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  char name[ZEL_HOSTNAME_SIZE];
  size_t size;

  /* Mastership is read from the kernel at every call: never cache it. */
  int32_t state;
  if (mcontrol_re_get_state(&state) != 0) {
    printf("mastership unreadable: %s\n", strerror(errno));
    return 1;
  }
  printf("this RE: slot %d, %s\n", mchassis_get_re_slot(),
         mcontrol_re_is_master() ? "master" : mcontrol_re_is_backup() ? "backup" : "neither");

  size = sizeof name;
  if (zel_hostname_get(name, &size) == 0) printf("this RE's name: %s\n", name);

  /* The other RE of this chassis. */
  if (!other_re_present()) {
    printf("no other RE\n");
    return 0;
  }
  printf("other RE: slot %d, %s\n", mchassis_get_ore_slot(),
         other_re_alive() ? "alive" : "present but not answering");

  size = sizeof name;
  if (zel_hostname_get_ore(name, &size) == 0)
    printf("other RE's name: %s\n", name);
  else
    printf("other RE's name: %s\n", strerror(errno));

  /* The same in a process-wide buffer, overwritten by the next call. */
  const char *other = other_re_name();
  printf("other_re_name(): %s\n", other != NULL ? other : "(none)");

  size = sizeof name;
  if (zel_hostname_get_master(name, &size) == 0) printf("master: %s\n", name);
  size = sizeof name;
  if (zel_hostname_get_backup(name, &size) == 0) printf("backup: %s\n", name);

  /* Graceful switchover: configured and ready are two bits of one state. */
  int32_t failover;
  if (failover_get_state(&failover) == 0)
    printf("graceful switchover: %s, %s (state %d)\n",
           failover_is_configured() ? "configured" : "not configured",
           failover_is_ready() ? "ready" : "not ready", failover);
  return 0;
}
