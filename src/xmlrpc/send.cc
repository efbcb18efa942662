// The reply channel: methods, the piece writer and the element writers.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "util/insist.h"
#include "xmlrpc/bridge_mode.h"
#include "xmlrpc/xmlrpc_internal.h"

namespace zel::xmlrpc {
namespace {

// The installed methods are read on every write, from any thread: each
// slot is one atomic pointer, so readers take no lock.
struct Methods {
  std::atomic<xml_send_method_t> send{nullptr};
  std::atomic<xml_rtti_send_method_t> rtti_send{nullptr};
  std::atomic<xml_eof_method_t> eof{nullptr};
  std::atomic<xml_rtti_eof_method_t> rtti_eof{nullptr};
  std::atomic<xml_vsnprintf_method_t> format{nullptr};
  std::atomic<xml_flush_method_t> flush{nullptr};
};

Methods methods;
std::atomic<int> netconf_flag_word{0};
// The send method of this thread's writes while it answers a version
// request on a stream (null: none).
thread_local xml_send_method_t thread_send_override = nullptr;
// Serializes the reads and the consumption of the client's namespace text,
// so that one text serves exactly one opening tag whichever thread writes.
std::mutex client_namespace_mutex;

constexpr int kMaxNamespacePairs = 20;
// Attributes of the caller's own text looked at for names the client's
// text must not repeat.
constexpr int kMaxCallerPairs = 64;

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

bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

bool is_name_char(char c) {
  return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// NAME is a qualified XML name: a name, or a prefix and a name joined by
// one colon (ASCII names only).
bool is_qualified_name(const char* name) {
  bool colon = false;
  const char* part = name;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == ':') {
      if (colon || p == part) return false;
      colon = true;
      part = p + 1;
    } else if (!(p == part ? is_name_start(*p) : is_name_char(*p))) {
      return false;
    }
  }
  return *part != '\0';
}

// Whether the caller's own attribute text ATTRS names attribute NAME.  A
// text that cannot be parsed is searched for the name anywhere, so that a
// doubt drops the client's attribute rather than repeat one.
class CallerNames {
 public:
  explicit CallerNames(const char* attrs) : attrs_(attrs) {
    copy_.append(attrs);
    parsed_ = !copy_.failed() && xml_parse_attributes(pairs_, kMaxCallerPairs, copy_.data()) == 0;
  }
  bool has(const char* name) const {
    return parsed_ ? xml_get_attribute(pairs_, name) != nullptr : strstr(attrs_, name) != nullptr;
  }

 private:
  const char* attrs_;
  Text copy_;
  bool parsed_ = false;
  xml_attr_pair_t pairs_[kMaxCallerPairs + 1] = {};
};

// The client's namespace text comes from the management client: it reaches
// a tag only as the attributes parsed from it, written again with their
// values escaped.  A text that is no well-formed attribute text (a name
// that is no XML name, a name given twice, a character XML does not allow)
// gives nothing, so it cannot add markup to the reply or break it.
class ClientNamespace {
 public:
  // Reads the client's text; CONSUME: the text serves this opening tag
  // only and is released.
  explicit ClientNamespace(bool consume) {
    if (dx_client_data.dcd_use_namespace == 0) return;
    {
      std::lock_guard<std::mutex> lock(client_namespace_mutex);
      if (dx_client_data.dcd_namespace == nullptr) return;
      copy_.append(dx_client_data.dcd_namespace);
      if (consume) {
        free(dx_client_data.dcd_namespace);
        dx_client_data.dcd_namespace = nullptr;
      }
    }
    valid_ = !copy_.failed() &&
             xml_parse_attributes(pairs_, kMaxNamespacePairs, copy_.data()) == 0 &&
             pairs_[0].xap_name != nullptr && well_formed();
  }

  bool valid() const { return valid_; }

  // The declaration for an opening tag: its default namespace, else its
  // "nc" namespace, else all of it; names the caller's text already holds
  // are left to the caller.
  void append_declaration(Text& out, const CallerNames& taken) const {
    static constexpr const char* kPreferred[] = {"xmlns", "xmlns:nc"};
    for (const char* name : kPreferred) {
      if (const char* value = xml_get_attribute(pairs_, name)) {
        if (!taken.has(name)) append_attribute(out, name, value);
        return;
      }
    }
    append_all(out, &taken);
  }

  void append_all(Text& out, const CallerNames* taken = nullptr) const {
    for (const xml_attr_pair_t* p = pairs_; p->xap_name != nullptr; ++p) {
      if (taken != nullptr && taken->has(p->xap_name)) continue;
      if (!out.empty()) out.append(" ");
      append_attribute(out, p->xap_name, p->xap_value);
    }
  }

 private:
  bool well_formed() const {
    for (const xml_attr_pair_t* p = pairs_; p->xap_name != nullptr; ++p) {
      if (!is_qualified_name(p->xap_name) || !is_xml_text(p->xap_value)) return false;
      for (const xml_attr_pair_t* q = pairs_; q != p; ++q)
        if (strcmp(q->xap_name, p->xap_name) == 0) return false;
    }
    return true;
  }

  bool valid_ = false;
  Text copy_;
  xml_attr_pair_t pairs_[kMaxNamespacePairs + 1] = {};
};

int send_open_v(void* peer, const xml_tag_t* tag, int flags, const char* attr_fmt, va_list ap) {
  if (bridge::mode_test(peer)) return bridge::send_open(peer, tag);
  ZEL_INSIST(kSource, tag);

  bool empty = (flags & XML_SEND_EMPTY) || (tag->xt_flags & XML_TAG_EMPTY);
  // Only the caller's attribute format is expanded; the element name and
  // the client's namespace text are written as text.
  Text attrs;
  attrs.vappendf(attr_fmt, ap);

  Text out;
  out.appendf("<%s%s", prefix_for(flags), tag->xt_name);
  ClientNamespace ns(true);
  if (ns.valid()) {
    // The client's declaration wins over the caller's own default one.
    const char* rest = xml_attr_strip_xmlns_namespace(attrs.data(), nullptr);
    while (*rest == ' ') ++rest;
    CallerNames taken(rest);
    Text declaration;
    ns.append_declaration(declaration, taken);
    if (!declaration.empty()) {
      out.append(" ");
      out.append(declaration.c_str(), declaration.size());
    }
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
  if (thread_send_override != nullptr) return thread_send_override;
  xml_rtti_send_method_t lookup = methods.rtti_send.load();
  if (peer != nullptr && lookup != nullptr) {
    xml_send_method_t cur_send_method = lookup(peer);
    ZEL_INSIST(kSource, cur_send_method);
    return cur_send_method;
  }
  return methods.send.load();
}

xml_send_method_t set_thread_send_override(xml_send_method_t method) {
  xml_send_method_t old = thread_send_override;
  thread_send_override = method;
  return old;
}

int format_v(char* buf, size_t size, const char* fmt, va_list ap) {
  xml_vsnprintf_method_t format = methods.format.load();
  return format != nullptr ? format(buf, size, fmt, ap) : vsnprintf(buf, size, fmt, ap);
}

int netconf_flags() { return netconf_flag_word.load(std::memory_order_relaxed); }

}  // namespace zel::xmlrpc

using namespace zel::xmlrpc;

extern "C" {

ZEL_EXPORT dx_client_data_t dx_client_data;

const char* const xml_formats[XML_FORMATS_COUNT] = {"", "%d", "%u", "%s", "%qd", "%qu"};

ZEL_EXPORT xml_send_method_t xml_set_send_method(xml_send_method_t method) {
  return methods.send.exchange(method);
}

ZEL_EXPORT void xml_set_rtti_send_metod(xml_rtti_send_method_t lookup) {
  methods.rtti_send.store(lookup);
}

ZEL_EXPORT xml_eof_method_t xml_set_eof_method(xml_eof_method_t method) {
  return methods.eof.exchange(method);
}

ZEL_EXPORT void xml_set_rtti_eof_method(xml_rtti_eof_method_t lookup) {
  methods.rtti_eof.store(lookup);
}

ZEL_EXPORT void xml_set_vsnprintf_method(xml_vsnprintf_method_t method) {
  methods.format.store(method);
}

ZEL_EXPORT void xml_set_flush_method(xml_flush_method_t method) { methods.flush.store(method); }

ZEL_EXPORT xml_flush_method_t xml_get_flush_method(void) { return methods.flush.load(); }

ZEL_EXPORT void xml_set_netconf_compliant(int on) {
  dx_client_data.dcd_netconf_compliant = on ? 1 : 0;
  netconf_flag_word.store(on ? XML_SEND_NETCONF : 0, std::memory_order_relaxed);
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
  ZEL_INSIST(kSource, tag);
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
  ClientNamespace ns(false);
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
  text.separate_hyphens();
  return xml_send(peer, flags & ~XML_SEND_ESCAPE, "<!-- %s -->", text.c_str());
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
  xml_rtti_eof_method_t lookup = methods.rtti_eof.load();
  if (peer != nullptr && lookup != nullptr) {
    xml_eof_method_t cur_eof_method = lookup(peer);
    ZEL_INSIST(kSource, cur_eof_method);
    return cur_eof_method(peer);
  }
  // Without an input method there is nothing left to read.
  xml_eof_method_t eof = methods.eof.load();
  return eof != nullptr ? eof(peer) : 1;
}

}  // extern "C"
