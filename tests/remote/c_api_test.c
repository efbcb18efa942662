/* The replication header used from plain C: it compiles as C11, and the
 * tag table and a refusal read the same as from C++. */
#include <errno.h>
#include <stddef.h>
#include <string.h>

#include <zel/replicate.h>

/* Called by the C++ test: 1 when everything matched. */
int replicate_from_c(void) {
  if (errmsg_norvo_replicate_file_tags[2] != errmsg_norvo_replicate_file_tags_2) return 0;
  if (strcmp(errmsg_norvo_replicate_file_tags_2[0], "error-message") != 0) return 0;
  if (errmsg_norvo_replicate_file_tags_2[1] != NULL) return 0;
  errno = 0;
  if (rsh_to_re("re1", NULL) != EINVAL || errno != EINVAL) return 0;
  return replicate_file_af("/tmp/a;b", 41) == EINVAL;
}
