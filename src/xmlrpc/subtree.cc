// The stack of open subtrees of a reply.
#include <cstring>
#include <mutex>

#include "util/insist.h"
#include "xmlrpc/bridge_mode.h"
#include "xmlrpc/xmlrpc_internal.h"

namespace zel::xmlrpc {
namespace {

// Keeps the open elements of a reply on one global stack, with xsub_idx at the innermost entry and
// -1 when empty. Opening pushes and writes the start tag; closing writes the end tag but leaves
// the entry, which xml_subtree_once or an unwind pops later. Apart from the one-time clearing,
// nothing here locks the stack.
std::once_flag stack_ready;

// Closes the innermost entry when it is still open; the outermost close
// flushes its peer.
void close_innermost() {
  if (xsub_idx < 0) return;
  xml_subtree_t& entry = xsub_stack[xsub_idx];
  if (entry.xs_tag == nullptr) return;
  xml_send_close(entry.xs_peer, entry.xs_tag, XML_SEND_NEWLINE);
  if (xsub_idx == 0) {
    if (xml_flush_method_t flush = xml_get_flush_method()) flush(entry.xs_peer);
  }
  // A null tag marks the entry as closed, so a second close writes nothing.
  entry.xs_tag = nullptr;
}

void pop_innermost() {
  xsub_stack[xsub_idx].xs_peer = nullptr;
  --xsub_idx;
}

}  // namespace
}  // namespace zel::xmlrpc

using namespace zel::xmlrpc;

extern "C" {

ZEL_EXPORT xml_subtree_t xsub_stack[XML_SUBTREE_MAXDEPTH];
ZEL_EXPORT int xsub_idx = -1;

ZEL_EXPORT int xml_subtree_open(void* peer, const xml_tag_t* tag, const char* attr_fmt, ...) {
  std::call_once(stack_ready, [] { memset(xsub_stack, 0, sizeof xsub_stack); });
  ++xsub_idx;
  ZEL_INSIST(kSource, tag);
  ZEL_INSIST(kSource, xsub_idx < XML_SUBTREE_MAXDEPTH);
  xsub_stack[xsub_idx] = {peer, tag};

  if (attr_fmt != nullptr) {
    // Structured output has no attributes: the tag opens without them.
    if (bridge::mode_test(peer)) return bridge::send_open(peer, tag);
    Text attrs;
    va_list ap;
    va_start(ap, attr_fmt);
    attrs.vappendf(attr_fmt, ap);
    va_end(ap);
    return xml_send(peer, XML_SEND_NEWLINE, "<%s %s>", tag->xt_name, attrs.c_str());
  }
  return xml_send_open(peer, tag, XML_SEND_NEWLINE, nullptr);
}

ZEL_EXPORT void xml_subtree_close(void) { close_innermost(); }

// Answers 1 while the innermost subtree is open; after its close, the next call pops it and
// answers 0.
ZEL_EXPORT int xml_subtree_once(void) {
  if (xsub_idx < 0) return 0;
  if (xsub_stack[xsub_idx].xs_tag != nullptr) return 1;
  pop_innermost();
  return 0;
}

ZEL_EXPORT int xml_subtree_marker(void) { return xsub_idx; }

// Entries up to marker stay: with xsub_idx 2 and marker 0, entries 2 and 1 go.
ZEL_EXPORT void xml_subtree_unwind2(int marker) {
  while (xsub_idx > marker && xsub_idx >= 0) {
    close_innermost();
    pop_innermost();
  }
}

ZEL_EXPORT void xml_subtree_unwind(void) { xml_subtree_unwind2(-1); }

}  // extern "C"
