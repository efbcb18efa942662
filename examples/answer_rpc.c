/*
 * A daemon answering the management daemon's "get interface information"
 * request: the reply as XML, an error report, and the same reply routed
 * through the emitter when the client asked for structured output.
 */
#define _POSIX_C_SOURCE 200809L

#include <zel/xmlrpc.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

struct interface {
  const char *name;
  const char *status;
  unsigned speed;
  uint64_t input_packets;
  int disabled;
};

static const struct interface interfaces[] = {
    {"ge-0/0/0", "up", 1000, 1234567, 0},
    {"ge-0/0/1", "down", 10000, 0, 1},
};

static const xml_tag_t *tag(int position) { return &odl_ui_tags[position]; }

/* One reply; the same calls serve the XML and the structured-output client.
 * Each subtree is a loop of one turn: the open pushes the element, the
 * close writes its end tag, and xml_subtree_once pops it and ends the loop. */
static void answer_interface_information(void *peer) {
  for (xml_subtree_open(peer, tag(ODL_TAG_INTERFACE_INFORMATION), NULL); xml_subtree_once();
       xml_subtree_close()) {
    for (size_t i = 0; i < sizeof interfaces / sizeof interfaces[0]; i++) {
      const struct interface *ifp = &interfaces[i];
      for (xml_subtree_open(peer, tag(ODL_TAG_PHYSICAL_INTERFACE), NULL); xml_subtree_once();
           xml_subtree_close()) {
        /* Text from data is escaped: XML_SEND_ESCAPE. */
        xml_send_all(peer, tag(ODL_TAG_NAME), XML_SEND_ESCAPE, "%s", ifp->name);
        xml_send_all(peer, tag(ODL_TAG_OPER_STATUS), XML_SEND_ESCAPE, "%s", ifp->status);
        /* A null format takes the default format of the tag's value type. */
        xml_send_all(peer, tag(ODL_TAG_SPEED), 0, NULL, ifp->speed);
        xml_send_all(peer, tag(ODL_TAG_INPUT_PACKETS), 0, NULL, ifp->input_packets);
        if (ifp->disabled) xml_send_open(peer, tag(ODL_TAG_DISABLED), XML_SEND_NEWLINE, NULL);
      }
    }
  } /* closing the outermost subtree also flushes the peer */
}

int main(void) {
  void *peer = stdout; /* xml_file_send_line writes to the stream it is given */
  xml_set_send_method(xml_file_send_line);

  printf("-- XML reply\n");
  answer_interface_information(peer);

  printf("-- an error while answering\n");
  xml_on_board = 1;
  dx_set_error_peer(peer);
  dx_error("interface %s not found", "ge-9/9/9");
  xml_on_board = 0;

  printf("-- the same reply for a structured-output client\n");
  setenv("CLI_TAMD_LIBKA", "1", 1); /* the management daemon's request */
  answer_interface_information(peer);
  return 0;
}
