// The reply channel: methods, the piece writer and the element writers.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/insist.h"
#include "xmlrpc/bridge_mode.h"
#include "xmlrpc/xmlrpc_internal.h"

namespace xmlrpc {
namespace {

struct Methods {
  xml_send_method_t send = nullptr;
  xml_rtti_send_method_t rtti_send = nullptr;
  xml_eof_method_t eof = nullptr;
  xml_rtti_eof_method_t rtti_eof = nullptr;
  xml_vsnprintf_method_t format = nullptr;
  xml_flush_method_t flush = nullptr;
};

Methods methods;
int netconf_flag_word;

constexpr int kMaxNamespacePairs = 20;

const char* prefix_for(int flags) { return (flags & XML_SEND_NETCONF) ? "nc:" : ""; }

// Hands one finished piece to the peer's send method, or to standard
// output when there is none.
void deliver(void* peer, const char* text) {
  if (xml_send_method_t send = send_method_for(peer)) {
    send(peer, "%s", text);
  } else {
    fputs(text, stdout);
    fflush(stdout);
  }
}

void append_attribute(Text& out, const char* name, const char* value) {
  Text escaped;
  escaped.append(value);
  escaped.escape(true);
  out.appendf("%s=\"%s\"", name, escaped.c_str());
}

// The client's namespace text comes from the management client: it reaches
// a tag only as the attributes parsed from it, written again with their
// values escaped.  A text that is no attribute text gives nothing, so it
// cannot add markup to the reply.
class ClientNamespace {
 public:
  ClientNamespace() {
    if (dx_client_data.dcd_use_namespace == 0 || dx_client_data.dcd_namespace == nullptr) return;
    present_ = true;
    copy_.append(dx_client_data.dcd_namespace);
    valid_ = !copy_.failed() &&
             xml_parse_attributes(pairs_, kMaxNamespacePairs, copy_.data()) == 0 &&
             pairs_[0].xap_name != nullptr;
  }

  bool present() const { return present_; }
  bool valid() const { return valid_; }

  // The declaration for an opening tag: its default namespace, else its
  // "nc" namespace, else all of it.
  void append_declaration(Text& out) const {
    static constexpr const char* kPreferred[] = {"xmlns", "xmlns:nc"};
    for (const char* name : kPreferred) {
      if (const char* value = xml_get_attribute(pairs_, name)) {
        append_attribute(out, name, value);
        return;
      }
    }
    append_all(out);
  }

  void append_all(Text& out) const {
    for (const xml_attr_pair_t* p = pairs_; p->xap_name != nullptr; ++p) {
      if (p != pairs_) out.append(" ");
      append_attribute(out, p->xap_name, p->xap_value);
    }
  }

  // The text serves one opening tag only.
  static void consume() {
    free(dx_client_data.dcd_namespace);
    dx_client_data.dcd_namespace = nullptr;
  }

 private:
  bool present_ = false;
  bool valid_ = false;
  Text copy_;
  xml_attr_pair_t pairs_[kMaxNamespacePairs + 1] = {};
};

int send_open_v(void* peer, const xml_tag_t* tag, int flags, const char* attr_fmt, va_list ap) {
  if (bridge::mode_test(peer)) return bridge::send_open(peer, tag);

  bool empty = (flags & XML_SEND_EMPTY) || (tag->xt_flags & XML_TAG_EMPTY);
  // Only the caller's attribute format is expanded; the element name and
  // the client's namespace text are written as text.
  Text attrs;
  attrs.vappendf(attr_fmt, ap);

  Text out;
  out.appendf("<%s%s", prefix_for(flags), tag->xt_name);
  ClientNamespace ns;
  if (ns.present()) ClientNamespace::consume();
  if (ns.valid()) {
    out.append(" ");
    ns.append_declaration(out);
    // The client's declaration wins over the caller's own default one.
    const char* rest = xml_attr_strip_xmlns_namespace(attrs.data(), nullptr);
    while (*rest == ' ') ++rest;
    if (*rest != '\0') {
      out.append(" ");
      out.append(rest);
    }
  } else if (attr_fmt != nullptr) {
    out.append(" ");
    out.append(attrs.c_str());
  }
  out.append(empty ? "/>" : ">");
  return xml_send(peer, flags & ~XML_SEND_ESCAPE, "%s", out.c_str());
}

int send_wrapped_v(void* peer, int flags, const char* outer, const char* name1,
                   const char* name2, const char* fmt, va_list ap) {
  Text body;
  body.vappendf(fmt, ap);
  if (!body.empty()) body.ensure_newline();
  body.escape(false);

  Text out;
  out.appendf("<%s>\n", outer);
  if (name1 != nullptr) out.appendf("<%s>\n", name1);
  if (name2 != nullptr) out.appendf("<%s>\n", name2);
  out.append(body.c_str(), body.size());
  if (name2 != nullptr) out.appendf("</%s>\n", name2);
  if (name1 != nullptr) out.appendf("</%s>\n", name1);
  out.appendf("</%s>\n", outer);
  xml_send(peer, flags & ~XML_SEND_ESCAPE, "%s", out.c_str());
  return 0;
}

}  // namespace

xml_send_method_t send_method_for(void* peer) {
  if (peer != nullptr && methods.rtti_send != nullptr) {
    xml_send_method_t cur_send_method = methods.rtti_send(peer);
    ZEL_INSIST(kSource, cur_send_method);
    return cur_send_method;
  }
  return methods.send;
}

int format_v(char* buf, size_t size, const char* fmt, va_list ap) {
  return methods.format != nullptr ? methods.format(buf, size, fmt, ap)
                                   : vsnprintf(buf, size, fmt, ap);
}

int netconf_flags() { return netconf_flag_word; }

xml_rtti_send_method_t rtti_send_method() { return methods.rtti_send; }

}  // namespace xmlrpc

using namespace xmlrpc;

extern "C" {

ZEL_EXPORT dx_client_data_t dx_client_data;

const char* const xml_formats[XML_FORMATS_COUNT] = {"", "%d", "%u", "%s", "%qd", "%qu"};

ZEL_EXPORT xml_send_method_t xml_set_send_method(xml_send_method_t method) {
  xml_send_method_t old = methods.send;
  methods.send = method;
  return old;
}

ZEL_EXPORT void xml_set_rtti_send_metod(xml_rtti_send_method_t lookup) {
  methods.rtti_send = lookup;
}

ZEL_EXPORT xml_eof_method_t xml_set_eof_method(xml_eof_method_t method) {
  xml_eof_method_t old = methods.eof;
  methods.eof = method;
  return old;
}

ZEL_EXPORT void xml_set_rtti_eof_method(xml_rtti_eof_method_t lookup) {
  methods.rtti_eof = lookup;
}

ZEL_EXPORT void xml_set_vsnprintf_method(xml_vsnprintf_method_t method) {
  methods.format = method;
}

ZEL_EXPORT void xml_set_flush_method(xml_flush_method_t method) { methods.flush = method; }

ZEL_EXPORT xml_flush_method_t xml_get_flush_method(void) { return methods.flush; }

ZEL_EXPORT void xml_set_netconf_compliant(int on) {
  dx_client_data.dcd_netconf_compliant = on ? 1 : 0;
  netconf_flag_word = on ? XML_SEND_NETCONF : 0;
}

ZEL_EXPORT int xml_sendv(void* peer, int flags, const char* fmt, va_list ap) {
  Text text;
  text.vappendf(fmt, ap);
  if (flags & XML_SEND_ESCAPE) text.escape(false);
  if (flags & XML_SEND_NEWLINE) text.ensure_newline();
  deliver(peer, text.c_str());
  return 0;
}

ZEL_EXPORT int xml_send(void* peer, int flags, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  xml_sendv(peer, flags, fmt, ap);
  va_end(ap);
  return 0;
}

ZEL_EXPORT int xml_send_open(void* peer, const xml_tag_t* tag, int flags, const char* attr_fmt,
                             ...) {
  va_list ap;
  va_start(ap, attr_fmt);
  int rc = send_open_v(peer, tag, flags, attr_fmt, ap);
  va_end(ap);
  return rc;
}

ZEL_EXPORT int xml_send_close(void* peer, const xml_tag_t* tag, int flags) {
  if (bridge::mode_on()) return bridge::send_close(peer, tag);
  return xml_send(peer, flags & ~XML_SEND_ESCAPE, "</%s%s>", prefix_for(flags), tag->xt_name);
}

ZEL_EXPORT int xml_send_elementv(void* peer, const char* name, int flags, const char* fmt,
                                 va_list ap) {
  const char* newline = (flags & XML_SEND_NEWLINE) ? "\n" : "";
  const char* prefix = prefix_for(flags);
  Text value;
  value.vappendf(fmt, ap);
  if (flags & XML_SEND_ESCAPE) value.escape(false);

  if (bridge::mode_on()) {
    bridge::send_element(name, value.c_str());
    return 0;
  }
  ClientNamespace ns;
  Text ns_text;
  if (ns.valid()) ns.append_all(ns_text);
  return xml_send(peer, (flags & ~(XML_SEND_ESCAPE | XML_SEND_EMPTY)) | XML_SEND_NEWLINE,
                  "<%s%s%s%s>%s%s%s</%s%s>", prefix, name, ns.valid() ? " " : "", ns_text.c_str(),
                  newline, value.c_str(), newline, prefix, name);
}

ZEL_EXPORT int xml_send_element(void* peer, const char* name, int flags, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int rc = xml_send_elementv(peer, name, flags, fmt, ap);
  va_end(ap);
  return rc;
}

ZEL_EXPORT int xml_send_all(void* peer, const xml_tag_t* tag, int flags, const char* fmt, ...) {
  if (tag == nullptr) return 0;
  if (fmt == nullptr) fmt = tag->xt_type < XML_FORMATS_COUNT ? xml_formats[tag->xt_type] : "";
  va_list ap;
  va_start(ap, fmt);
  int rc = xml_send_elementv(peer, tag->xt_name, flags, fmt, ap);
  va_end(ap);
  return rc;
}

ZEL_EXPORT int xml_send_comment(void* peer, int flags, const char* fmt, ...) {
  Text text;
  va_list ap;
  va_start(ap, fmt);
  text.vappendf(fmt, ap);
  va_end(ap);
  text.escape(false);
  // A comment may not hold "--": a space goes between two dashes.  (One at
  // the end is followed by the space before "-->".)
  Text safe;
  const char* t = text.c_str();
  for (size_t i = 0; t[i]; ++i) {
    if (t[i] == '-' && i > 0 && t[i - 1] == '-') safe.append(" ", 1);
    safe.append(t + i, 1);
  }
  return xml_send(peer, flags & ~XML_SEND_ESCAPE, "<!-- %s -->", safe.c_str());
}

ZEL_EXPORT int xml_send_success_tag(void* peer) {
  return xml_send(peer, XML_SEND_NEWLINE, "%s", "<success/>");
}

ZEL_EXPORT int xml_output_start(void* peer) {
  return xml_send_open(peer, &odl_ui_tags[ODL_TAG_OUTPUT], XML_SEND_NEWLINE, nullptr);
}

ZEL_EXPORT int xml_output_end(void* peer) {
  return xml_send_close(peer, &odl_ui_tags[ODL_TAG_OUTPUT], XML_SEND_NEWLINE);
}

ZEL_EXPORT int xml_output(void* peer, const char* fmt, ...) {
  xml_output_start(peer);
  va_list ap;
  va_start(ap, fmt);
  xml_sendv(peer, XML_SEND_ESCAPE, fmt, ap);
  va_end(ap);
  return xml_output_end(peer);
}

ZEL_EXPORT int xml_send_replyv(void* peer, int flags, const char* name1, const char* name2,
                               const char* fmt, va_list ap) {
  return send_wrapped_v(peer, flags, "rpc-reply", name1, name2, fmt, ap);
}

ZEL_EXPORT int xml_send_reply(void* peer, int flags, const char* name1, const char* name2,
                              const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int rc = send_wrapped_v(peer, flags, "rpc-reply", name1, name2, fmt, ap);
  va_end(ap);
  return rc;
}

ZEL_EXPORT int xml_send_rpcv(void* peer, int flags, const char* name1, const char* name2,
                             const char* fmt, va_list ap) {
  return send_wrapped_v(peer, flags, "rpc", name1, name2, fmt, ap);
}

ZEL_EXPORT int xml_send_rpc(void* peer, int flags, const char* name1, const char* name2,
                            const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int rc = send_wrapped_v(peer, flags, "rpc", name1, name2, fmt, ap);
  va_end(ap);
  return rc;
}

ZEL_EXPORT int xml_eof(void* peer) {
  if (peer != nullptr && methods.rtti_eof != nullptr) {
    xml_eof_method_t cur_eof_method = methods.rtti_eof(peer);
    ZEL_INSIST(kSource, cur_eof_method);
    return cur_eof_method(peer);
  }
  // Without an input method there is nothing left to read.
  return methods.eof != nullptr ? methods.eof(peer) : 1;
}

}  // extern "C"
