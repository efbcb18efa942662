/* The remote-shell transport's header used from plain C. */
#include <stddef.h>
#include <string.h>
#include <unistd.h>

#include <zel/os_rsh.h>

struct text {
  char buf[64];
  size_t len;
};

static int keep(void *arg, const char *data, size_t len) {
  struct text *t = arg;
  if (len > sizeof t->buf - 1 - t->len) return 1;
  memcpy(t->buf + t->len, data, len);
  t->len += len;
  t->buf[t->len] = '\0';
  return 0;
}

/* Called by the C++ test: runs "echo from-c; exit 3" on HOST and answers
 * the remote exit status, or -1 when a C caller sees a wrong answer. */
int rsh_from_c(const char *host) {
  char *h = (char *)host;
  int fd2 = -1, status = -1;
  struct text out = {"", 0};
  int port = zel_getservbyname_port("shell", "rdp");
  int fd = zel_rcmd_ex(&h, (unsigned short)port, "root", "root", "echo from-c; exit 3", &fd2,
                       ZEL_AF_TNP, 1, ZEL_RCMD_STATUS);
  if (fd < 0) return -1;
  int rc = zel_rcmd_collect(fd, fd2, keep, NULL, &out, &status);
  close(fd);
  close(fd2);
  if (rc != 0 || strcmp(out.buf, "from-c\n") != 0) return -1;
  return status;
}
