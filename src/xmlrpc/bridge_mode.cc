// Emitter-mode decisions of the reply channel.  Until the emitter bridge
// is built, every reply is written as XML: the test answers no and emitter
// mode is never on, so the element events below are never reached.
#include "xmlrpc/bridge_mode.h"

namespace xmlrpc::bridge {

bool mode_test(void*) { return false; }

bool mode_on() { return false; }

int send_open(void*, const xml_tag_t*) { return 0; }

int send_close(void*, const xml_tag_t*) { return 0; }

void send_element(const char*, const char*) {}

}  // namespace xmlrpc::bridge
