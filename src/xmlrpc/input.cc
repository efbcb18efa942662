// The input side of the management protocol: item matching through the
// installed get method, RPC answers and the forwarding of error answers.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/guard.h"
#include "util/insist.h"
#include "xmlrpc/xmlrpc_internal.h"

namespace zel::xmlrpc {
namespace {

// Reads items from a peer through the installed get method, matches them, and builds on that a
// request and answer exchange and the copying of error answers to another peer. xml_input_match2
// does the reading; read_item keeps its results as copies, and read_answer and forward_error walk
// a reply with it. An item that does not match is consumed all the same, so the reads must follow
// the order of the reply. The method slots and dx_client_data are shared by all callers.
constexpr char kInputSource[] = "../../../../../src/ui/lib/libnorvo-dorvex/xmlinput";
constexpr char kRpcReply[] = "rpc-reply";
constexpr char kError[] = "error";
constexpr char kNoCondition[] = "unknown error condition: communication error";

struct GetMethods {
  std::atomic<xml_get_method_t> get{nullptr};
  std::atomic<xml_rtti_get_method_t> rtti_get{nullptr};
};

GetMethods get_methods;

// A non-null peer goes through the per-peer lookup if one is installed; otherwise, and for a null
// peer, the plain slot decides. Either route must yield a method.
xml_get_method_t get_method_for(void* peer) {
  xml_rtti_get_method_t lookup = get_methods.rtti_get.load();
  xml_get_method_t cur_get_method =
      (peer != nullptr && lookup != nullptr) ? lookup(peer) : get_methods.get.load();
  ZEL_INSIST(kInputSource, cur_get_method != NULL);
  return cur_get_method;
}

int get_mode(int flags) {
  int mode = 0;
  if (!(flags & XML_MATCH_KEEP_BLANKS)) mode |= XML_GET_SKIP_BLANK;
  if (flags & XML_MATCH_VERBATIM) mode |= XML_GET_VERBATIM;
  return mode;
}

void set_break_marker() { dx_client_data.dcd_break = 1; }

bool is(const char* name, const char* wanted) {
  return name != nullptr && strcmp(name, wanted) == 0;
}

// One item read from a peer, kept as our own copy: a get method's texts
// need not survive its next call.
struct Item {
  int type = 0;
  bool present = false;
  std::string name;
  bool has_attrs = false;
  std::string attrs;

  bool is(int t, const char* n) const { return present && type == t && name == n; }
};

// Reads one item with xml_input_match; answers whether it matched.
bool read_item(void* peer, int wanted, const char* name, Item& item, int& flags) {
  int type = 0;
  // Goes in as the name to match, null for any, and comes back as the item read, even on a
  // mismatch.
  const char* got = name;
  char* attrs = nullptr;
  int matched = xml_input_match(peer, wanted, &type, &got, &attrs, &flags);
  item.type = type;
  item.present = got != nullptr;
  item.name = got != nullptr ? got : "";
  item.has_attrs = attrs != nullptr;
  item.attrs = attrs != nullptr ? attrs : "";
  return matched != 0;
}

char* copy_or_null(const std::string& s, bool present) {
  return present ? strdup(s.c_str()) : nullptr;
}

// Takes over value: the caller's slot receives it and the caller must free it, or it is freed here
// when there is no slot.
void put_out(char** out, char* value) {
  if (out != nullptr)
    *out = value;
  else
    free(value);
}

// Writes one item of the error being forwarded; answers whether it was an
// element.
bool forward_item(void* out_peer, const Item& item) {
  xml_tag_t tag = {item.name.c_str(), XML_TYPE_NONE, 0};
  // Stays null when there are no attributes, because a non-null format can make xml_send_open put
  // a space after the name.
  const char* attrs = item.has_attrs && !item.attrs.empty() ? item.attrs.c_str() : nullptr;
  switch (item.type) {
    case XML_ITEM_TEXT:
      // The match unescaped the text; it is escaped again so that the
      // peer's text cannot become markup in our output.
      xml_send(out_peer, XML_SEND_ESCAPE | XML_SEND_NEWLINE, "%s", item.name.c_str());
      return false;
    case XML_ITEM_START:
    case XML_ITEM_EMPTY:
      if (attrs != nullptr)
        xml_send_open(out_peer, &tag, item.type == XML_ITEM_EMPTY ? XML_SEND_EMPTY : 0, "%s",
                      attrs);
      else
        xml_send_open(out_peer, &tag, item.type == XML_ITEM_EMPTY ? XML_SEND_EMPTY : 0, nullptr);
      return true;
    case XML_ITEM_END:
      xml_send_close(out_peer, &tag, 0);
      return false;
    default:
      return false;
  }
}

// The error's start tag must have been read already, or it would be copied as an element. Answers
// 0 only when the error's end tag stops the loop; with XML_MATCH_FORWARD_ALL the rest of the reply
// is read without being written, and the answer is 1.
int forward_error(void* out_peer, void* in_peer, int flags) {
  Uri xnm = xnm_namespace();
  const char* xmlns = xml_attr_xmlns(xnm.text);
  const char* xmlns_xnm = xml_attr_named_xmlns(xnm.text, "xnm");
  xml_send_open(out_peer, &odl_ui_tags[ODL_TAG_XNM_ERROR], XML_SEND_NEWLINE, "%s %s",
                xmlns != nullptr ? xmlns : "", xmlns_xnm != nullptr ? xmlns_xnm : "");

  bool copied_element = false;
  bool error_ended = false;
  int rc = 1;
  for (;;) {
    Item item;
    read_item(in_peer, 0, nullptr, item, flags);
    // Nothing could be read: the input has ended, whatever the end-of-file
    // method says.
    if (!item.present) break;
    if (item.is(XML_ITEM_END, kRpcReply)) break;
    if (!error_ended && item.is(XML_ITEM_END, kError)) {
      error_ended = true;
      if (!(flags & XML_MATCH_FORWARD_ALL)) {
        rc = 0;
        break;
      }
    } else if (!error_ended && forward_item(out_peer, item)) {
      copied_element = true;
    }
    // Asked only after the item was handled, so the last item of the input is still written.
    if (xml_eof(in_peer)) break;
  }

  // Text does not count as an element: an error holding only the text abc has it written, followed
  // by this message.
  if (!copied_element)
    xml_send_all(out_peer, &odl_ui_tags[ODL_TAG_MESSAGE], XML_SEND_ESCAPE, "%s", kNoCondition);
  xml_send_close(out_peer, &odl_ui_tags[ODL_TAG_XNM_ERROR], XML_SEND_NEWLINE);
  return rc;
}

struct RpcAnswer {
  Item element;
  bool has_value = false;
  std::string value;
};

// Reads the answer after the request; answers 0 (a complete answer), 1
// (failed) or, for an empty answer, the break bit of the working flags.
int read_answer(void* in_peer, void* out_peer, int caller_flags, int& flags, RpcAnswer& answer,
                bool& empty) {
  Item item;
  if (!read_item(in_peer, XML_ITEM_START, kRpcReply, item, flags)) return 1;

  read_item(in_peer, 0, nullptr, item, flags);
  if (item.is(XML_ITEM_END, kRpcReply)) {
    empty = true;
    return flags & XML_MATCH_BREAK_SEEN;
  }
  if (!item.present) return 1;
  // A self-closed element is a complete answer whose value is an empty string, not null.
  if (item.type == XML_ITEM_EMPTY) {
    answer.element = item;
    answer.has_value = true;
  } else if (item.type == XML_ITEM_START && item.name == kError) {
    // XML_MATCH_FORWARD_ALL reads on past the error to the end of the reply, so that its remainder
    // is not taken for the next answer.
    forward_error(out_peer, in_peer,
                  XML_MATCH_FORWARD_ALL | XML_MATCH_SKIP_BREAKS | XML_MATCH_SKIP_COMMENTS);
    return 1;
  } else if (item.type == XML_ITEM_START) {
    answer.element = item;
    // input_rpc took this flag out; it comes back only here, so the tags read before the value are
    // not read verbatim.
    if (caller_flags & XML_MATCH_VERBATIM) flags |= XML_MATCH_VERBATIM;
    Item text;
    if (!read_item(in_peer, XML_ITEM_TEXT, nullptr, text, flags)) return 1;
    answer.has_value = true;
    answer.value = text.name;
    Item end;
    if (!read_item(in_peer, XML_ITEM_END, answer.element.name.c_str(), end, flags)) return 1;
  } else {
    return 1;
  }

  if (!read_item(in_peer, XML_ITEM_END, kRpcReply, item, flags)) return 1;
  // Breaks were skipped during the reads, so one met anywhere in the reply fails an otherwise
  // complete answer here.
  if (flags & XML_MATCH_BREAK_SEEN) return 1;
  return 0;
}

int input_rpc(void* in_peer, void* out_peer, int flags, int* status, char** name, char** attrs,
              char** value, const char* request, const char* inner, const char* fmt, va_list ap) {
  int work = (flags & ~XML_MATCH_VERBATIM) | XML_MATCH_SKIP_COMMENTS | XML_MATCH_SKIP_BREAKS;
  if (request != nullptr) xml_send_rpcv(in_peer, 0, request, inner, fmt, ap);

  RpcAnswer answer;
  bool empty = false;
  int rc = read_answer(in_peer, out_peer, flags, work, answer, empty);
  bool broke = (work & XML_MATCH_BREAK_SEEN) != 0;
  // The order of the tests matters, as a break outranks an empty answer. An empty reply with a
  // break gives XML_RPC_BREAK and a nonzero rc; without one it gives XML_RPC_OK and 0. Both leave
  // the outputs null.
  if (status != nullptr)
    *status = rc == 0 && !empty ? XML_RPC_OK
              : broke           ? XML_RPC_BREAK
              : empty           ? XML_RPC_OK
                                : XML_RPC_FAILED;
  bool complete = rc == 0 && !empty;
  put_out(name, complete ? copy_or_null(answer.element.name, true) : nullptr);
  put_out(attrs, complete ? copy_or_null(answer.element.attrs, answer.element.has_attrs) : nullptr);
  put_out(value, complete ? copy_or_null(answer.value, answer.has_value) : nullptr);
  return rc;
}

}  // namespace
}  // namespace zel::xmlrpc

using namespace zel::xmlrpc;

extern "C" {

ZEL_EXPORT xml_get_method_t xml_set_get_method(xml_get_method_t method) {
  return get_methods.get.exchange(method);
}

ZEL_EXPORT void xml_set_rtti_get_method(xml_rtti_get_method_t lookup) {
  get_methods.rtti_get.store(lookup);
}

// Reads until an item is left that the flags do not skip, then compares it. The wanted name goes
// in through name and the item read comes out there, so a caller must set it again before each
// call. Outputs are written on a mismatch too; at the end of input the item is null and the answer
// 0.
ZEL_EXPORT int xml_input_match2(void* peer, int wanted, int* type, const char** name, char** attrs,
                                int* flags, xml_break_callback_t brk) {
  xml_get_method_t get = get_method_for(peer);
  int local_flags = 0;
  // XML_MATCH_BREAK_SEEN goes back through the caller's flags and is not cleared here, so it
  // persists over a series of calls.
  int& f = flags != nullptr ? *flags : local_flags;

  int item_type;
  char* item_attrs;
  char* item;
  for (;;) {
    item_type = 0;
    item_attrs = nullptr;
    item = get(peer, &item_type, &item_attrs, get_mode(f));
    if (item == nullptr) break;
    // Done in place before the comparison, so a wanted name is compared with the unescaped text.
    if (item_type == XML_ITEM_TEXT) xml_unescape(item, XML_UNESCAPE_ALL);
    if (item_type == XML_ITEM_COMMENT && (f & XML_MATCH_SKIP_COMMENTS)) continue;
    if (item_type == XML_ITEM_OTHER && !(f & XML_MATCH_OTHER)) continue;
    if (item_type == XML_ITEM_BREAK) {
      if (brk != nullptr) brk();
      if (f & XML_MATCH_SKIP_BREAKS) {
        f |= XML_MATCH_BREAK_SEEN;
        continue;
      }
    }
    break;
  }

  int matched = item != nullptr && (wanted == 0 || item_type == wanted) &&
                (name == nullptr || *name == nullptr || strcmp(item, *name) == 0);
  if (type != nullptr) *type = item_type;
  if (name != nullptr) *name = item;
  if (attrs != nullptr) *attrs = item_attrs;
  return matched;
}

ZEL_EXPORT int xml_input_match(void* peer, int wanted, int* type, const char** name, char** attrs,
                               int* flags) {
  return xml_input_match2(peer, wanted, type, name, attrs, flags, set_break_marker);
}

ZEL_EXPORT int xml_input_rpc(void* in_peer, void* out_peer, int flags, int* status, char** name,
                             char** attrs, char** value, const char* request, const char* inner,
                             const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // The first function is the failure answer: it resets the outputs, so the caller finds nulls and
  // XML_RPC_FAILED.
  int rc = zel::util::guard_or(
      [&] {
        if (status != nullptr) *status = XML_RPC_FAILED;
        for (char** out : {name, attrs, value})
          if (out != nullptr) *out = nullptr;
        return 1;
      },
      [&] {
        return input_rpc(in_peer, out_peer, flags, status, name, attrs, value, request, inner, fmt,
                         ap);
      });
  va_end(ap);
  return rc;
}

ZEL_EXPORT int xml_forward_error(void* out_peer, void* in_peer, int flags) {
  return zel::util::guard_or([] { return 1; }, [&] { return forward_error(out_peer, in_peer, flags); });
}

// The first match wins: with both dcd_synchronize and dcd_netconf set the answer is synchronize.
// dcd_program counts only when dcd_xml_client is set, and a null one gives dorvex.
ZEL_EXPORT const char* dx_client_commit_log_client(void) {
  if (dx_client_data.dcd_commit_log_client != nullptr) return dx_client_data.dcd_commit_log_client;
  if (dx_client_data.dcd_synchronize) return "synchronize";
  if (dx_client_data.dcd_netconf) return "netconf";
  if (!dx_client_data.dcd_xml_client) return "cli";
  if (is(dx_client_data.dcd_program, "snmpset")) return "snmp";
  return "dorvex";
}

}  // extern "C"
