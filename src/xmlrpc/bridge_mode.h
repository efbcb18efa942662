// Hooks through which the reply channel hands elements to the emitter
// bridge when the client asked for structured output.
#ifndef ZEL_XMLRPC_BRIDGE_MODE_H
#define ZEL_XMLRPC_BRIDGE_MODE_H

#include <zel/os_xml.h>

#include <cstdarg>

namespace zel::xmlrpc::bridge {

// Runs before every opening tag: answers whether this reply goes through
// the emitter (and turns emitter mode on when it does).
bool mode_test(void* peer);
// Whether emitter mode is on now.
bool mode_on();
// Element events in emitter mode.
int send_open(void* peer, const xml_tag_t* tag);
int send_close(void* peer, const xml_tag_t* tag);
// A whole element: NAME holding VALUE (both text, never formats).
void send_element(const char* name, const char* value);
// Element data: the value of the pending element in emitter mode, else a
// piece written with FLAGS.
int data_v(void* peer, int flags, const char* fmt, va_list ap);

// Forgets a bridged reply in progress without writing anything (tests).
void reset_for_testing();

}  // namespace zel::xmlrpc::bridge

#endif  // ZEL_XMLRPC_BRIDGE_MODE_H
