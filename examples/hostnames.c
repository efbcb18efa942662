/*
 * Forming and parsing routing-engine hostnames on a multi-chassis router
 * (this RE is RE0 of the switch-card chassis).
 */
#include <zel/hostname.h>
#include <zel/logging.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>

static const char *error_name(int e) {
  switch (e) {
    case EINVAL: return "EINVAL";
    case ERANGE: return "ERANGE";
    case EFTYPE: return "EFTYPE";
    case EOPNOTSUPP: return "EOPNOTSUPP";
    default: return strerror(e);
  }
}

static void show_formed(const char *what, int rc, const char *buf, size_t size) {
  if (rc == 0)
    printf("%-26s %s\n", what, buf);
  else
    printf("%-26s -1, %s (size %zu, buffer \"%s\")\n", what, error_name(errno), size, buf);
}

static void parse(const char *name) {
  zel_hostname_token_t t;
  if (zel_hostname_tokenize(name, &t, 1) != 0) {
    printf("%-16s does not parse: %s\n", name, error_name(errno));
    return;
  }
  printf("%-16s chassis id %d, RE slot %d, %s%s%s\n", name, zel_hostname_to_chassis_id(&t),
         zel_hostname_to_re_slotid(&t), t.scc ? "scc" : t.lcc ? "lcc" : "single chassis",
         t.master ? ", master" : "", t.backup ? ", backup" : "");
}

int main(void) {
  char buf[ZEL_HOSTNAME_SIZE];
  size_t size;
  int rc;

  /* The grammar reports bad ids through the logging facility, which
   * writes to standard error until a daemon sends it to syslog. */
  logging_set_mode(2);

  /* Every forming call takes the buffer and a pointer to its size; on
   * return the size is the full name's length plus one. */
  size = sizeof buf;
  rc = zel_hostname_form_chassis_re(buf, &size, 3, 1); /* LCC 2 = chassis id 3 */
  show_formed("chassis 3, RE1:", rc, buf, size);
  size = sizeof buf;
  rc = zel_hostname_form_scc_master(buf, &size);
  show_formed("the SCC's master:", rc, buf, size);
  size = sizeof buf;
  rc = zel_hostname_form_re(buf, &size, 1); /* the local chassis */
  show_formed("this chassis, RE1:", rc, buf, size);
  size = sizeof buf;
  rc = zel_hostname_form_ore(buf, &size, 1); /* the RE other than RE1 */
  show_formed("the other RE of RE1:", rc, buf, size);
  size = sizeof buf;
  rc = zel_hostname_form_single_re0(buf, &size);
  show_formed("single chassis, RE0:", rc, buf, size);

  /* Too small a buffer: truncated, terminated, ERANGE, and the size needed. */
  char small[5];
  size = sizeof small;
  rc = zel_hostname_form_chassis_re(small, &size, 3, 1);
  show_formed("into 5 bytes:", rc, small, size);
  /* A bad argument. */
  size = sizeof buf;
  buf[0] = '\0';
  rc = zel_hostname_form_chassis_re(buf, &size, 3, 2);
  show_formed("RE slot 2:", rc, buf, size);

  printf("\n");
  const char *names[] = {"lcc2-re1", "SCC-Master", "scc-re0", "re1", "lcc2-re7", "member3-backup"};
  for (size_t i = 0; i < sizeof names / sizeof names[0]; i++) parse(names[i]);
  return 0;
}
