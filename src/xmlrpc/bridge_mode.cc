// Emitter-mode decisions of the reply channel.  Until the emitter bridge
// is built, every reply is written as XML: the test answers no and emitter
// mode is never on, so the element events are never reached and element
// data is always written as a piece.
#include "xmlrpc/bridge_mode.h"

#include <zel/xmlrpc.h>

namespace xmlrpc::bridge {

bool mode_test(void*) { return false; }

bool mode_on() { return false; }

int send_open(void*, const xml_tag_t*) { return 0; }

int send_close(void*, const xml_tag_t*) { return 0; }

void send_element(const char*, const char*) {}

int data_v(void* peer, int flags, const char* fmt, va_list ap) {
  return xml_sendv(peer, flags, fmt, ap);
}

}  // namespace xmlrpc::bridge
