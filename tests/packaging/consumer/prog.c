/* A plain C consumer of the installed library. */
#include <zel/zel.h>

#include <stdio.h>
#include <string.h>

int main(void) {
  char out[16];
  size_t n = string_encode32("abc", 3, out, sizeof out);
  if (n != 5 || memcmp(out, "mfrgg", 5) != 0) return 1;
  logging_set_mode(0);
  printf("consumer ok\n");
  return 0;
}
