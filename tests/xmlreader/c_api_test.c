/* The input side used from plain C: a reader over a pipe feeds the
 * handshake check and an RPC answer; the version record keeps its layout. */
#include <zel/xmlreader.h>
#include <zel/xmlrpc.h>

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

_Static_assert(sizeof(sw_version_t) == SW_VERSION_SIZE, "record size");
_Static_assert(offsetof(sw_version_t, sv_release) == 10, "release string");
_Static_assert(offsetof(sw_version_t, sv_component) == 1794, "component name");
_Static_assert(offsetof(sw_version_t, sv_additional) == 1858, "additional number");

/* Answers 0 when every step went as expected, else the failed step. */
int c_api_read_answer(void);

int c_api_read_answer(void) {
  static const char doc[] =
      "<?xml version=\"1.0\"?><dorvex version=\"1.0\">"
      "<rpc-reply><value unit=\"s\">42</value></rpc-reply>";
  int fds[2];
  zel_xml_reader_t *r;
  int type = 0, flags = 0, status = 0, rc = 0;
  const char *name = "xml";
  char *attrs = NULL, *answer = NULL, *answer_attrs = NULL, *value = NULL;
  if (pipe(fds) != 0) return 1;
  if (write(fds[1], doc, sizeof doc - 1) != (ssize_t)(sizeof doc - 1)) return 2;
  close(fds[1]);
  r = zel_xml_reader_open(fds[0], -1);
  xml_set_get_method(zel_xml_reader_get);
  xml_set_eof_method(zel_xml_reader_eof);
  if (!xml_input_match(r, XML_ITEM_PI, &type, &name, &attrs, &flags)) rc = 3;
  name = XML_SESSION_ROOT;
  if (!rc && !xml_input_match(r, XML_ITEM_START, &type, &name, &attrs, &flags)) rc = 4;
  if (!rc && xml_check_initial_attributes(attrs, NULL) != 0) rc = 5;
  if (!rc && xml_input_rpc(r, NULL, 0, &status, &answer, &answer_attrs, &value, NULL, NULL,
                           NULL) != 0)
    rc = 6;
  if (!rc && (status != XML_RPC_OK || strcmp(answer, "value") != 0 ||
              strcmp(answer_attrs, "unit=\"s\"") != 0 || strcmp(value, "42") != 0))
    rc = 7;
  free(answer);
  free(answer_attrs);
  free(value);
  xml_set_get_method(NULL);
  xml_set_eof_method(NULL);
  zel_xml_reader_close(r);
  close(fds[0]);
  return rc;
}
