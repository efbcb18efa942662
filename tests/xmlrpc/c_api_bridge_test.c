/* A bridged reply written from plain C. */
#include <zel/xmlrpc.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static char c_reply[4096];
static size_t c_reply_len;

static int c_collect(void *peer, const char *fmt, ...) {
  va_list ap;
  int n;
  (void)peer;
  va_start(ap, fmt);
  n = vsnprintf(c_reply + c_reply_len, sizeof c_reply - c_reply_len, fmt, ap);
  va_end(ap);
  /* The length advances only when the piece fitted whole. A truncated piece or a negative result
     leaves it alone, so the next piece starts over the same bytes and the remaining size never
     reaches zero. */
  if (n > 0 && (size_t)n < sizeof c_reply - c_reply_len) c_reply_len += (size_t)n;
  return n;
}

/* Writes a container holding one leaf through the emitter into OUT. */
size_t c_api_write_bridged_reply(char *out, size_t size);

size_t c_api_write_bridged_reply(char *out, size_t size) {
  static int peer;
  const xml_tag_t *info = &odl_ui_tags[ODL_TAG_INTERFACE_INFORMATION];
  const xml_tag_t *speed = &odl_ui_tags[ODL_TAG_SPEED];
  /* The previous send method is kept and put back before returning; otherwise later writers in the
     same program would still send into this file's static buffer. */
  xml_send_method_t old = xml_set_send_method(c_collect);
  c_reply_len = 0;
  c_reply[0] = '\0';
  setenv("CLI_TAMD_LIBKA", "1", 1);
  xml_send_open(&peer, info, XML_SEND_NEWLINE, NULL);
  nka_send_open(&peer, speed);
  xml_nka_data(&peer, 0, "%u", 10u);
  nka_send_close(&peer, speed);
  xml_send_close(&peer, info, XML_SEND_NEWLINE);
  xml_set_send_method(old);
  snprintf(out, size, "%s", c_reply);
  return strlen(out);
}
