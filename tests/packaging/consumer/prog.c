/* A plain C consumer of the installed library. */
#include <zel/zel.h>

#include <stdio.h>
#include <string.h>

int main(void) {
  char out[16];
  size_t n = string_encode32("abc", 3, out, sizeof out);
  if (n != 5 || memcmp(out, "mfrgg", 5) != 0) return 1;
  logging_set_mode(0);

  /* The built-in default profile: RE0 of a dual-RE standalone router. */
  char name[ZEL_HOSTNAME_SIZE];
  size_t size = sizeof name;
  if (zel_hostname_get(name, &size) != 0 || strcmp(name, "re0") != 0) return 2;
  if (!mcontrol_re_is_master()) return 3;
  const char *other = other_re_name();
  if (other == NULL || strcmp(other, "re1") != 0) return 4;
  printf("consumer ok\n");
  return 0;
}
