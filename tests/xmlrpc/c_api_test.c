/* The management XML layer used from plain C: a C send method collects a
 * reply and an error report into a buffer. */
#include <zel/xmlrpc.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

struct c_buffer {
  char text[1024];
  size_t len;
};

static int c_send(void *peer, const char *fmt, ...) {
  struct c_buffer *b = (struct c_buffer *)peer;
  va_list ap;
  int n;
  va_start(ap, fmt);
  n = vsnprintf(b->text + b->len, sizeof b->text - b->len, fmt, ap);
  va_end(ap);
  if (n > 0) b->len += (size_t)n < sizeof b->text - b->len ? (size_t)n : sizeof b->text - b->len - 1;
  return n;
}

/* Writes a small reply into OUT (SIZE bytes); answers its length. */
size_t c_api_write_reply(char *out, size_t size);

size_t c_api_write_reply(char *out, size_t size) {
  static struct c_buffer buffer;
  xml_send_method_t old = xml_set_send_method(c_send);
  buffer.len = 0;
  buffer.text[0] = '\0';
  xml_subtree_open(&buffer, &odl_ui_tags[ODL_TAG_OUTPUT], "%s", xml_attr_seconds(5));
  xml_send_all(&buffer, &odl_ui_tags[ODL_TAG_SPEED], 0, NULL, 100u);
  xml_subtree_close();
  xml_subtree_once();
  xml_on_board = 1;
  dx_set_error_peer(&buffer);
  dx_error("c %s", "says no");
  xml_on_board = 0;
  dx_set_error_peer(NULL);
  xml_set_send_method(old);
  snprintf(out, size, "%s", buffer.text);
  return strlen(out);
}
