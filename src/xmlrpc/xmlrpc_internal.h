// Internal interfaces of the management XML layer.
#ifndef ZEL_XMLRPC_XMLRPC_INTERNAL_H
#define ZEL_XMLRPC_XMLRPC_INTERNAL_H

#include <zel/xmlrpc.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace zel::xmlrpc {

// Source texts of the layer's insist messages.
inline constexpr char kSource[] = "../../../../../src/ui/lib/libnorvo-dorvex/xmlrpc";
inline constexpr char kHeaderSource[] = "../../../../../src/ui/lib/libnorvo-dorvex/h/zel/xmlrpc";

// Formats with the installed formatter, or vsnprintf.
int format_v(char* buf, size_t size, const char* fmt, va_list ap);

// Growable text: 1024 bytes inline, malloc'ed beyond that.  When memory
// runs out, the text keeps what fitted and failed() turns true; a failing
// formatter also sets failed().
class Text {
 public:
  static constexpr size_t kInline = 1024;

  Text() { inline_[0] = '\0'; }
  ~Text();
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;

  // Appends FMT formatted with AP (a null FMT appends nothing).
  void vappendf(const char* fmt, va_list ap);
  void appendf(const char* fmt, ...) ZEL_PRINTF(2, 3);
  void append(const char* s, size_t n);
  void append(const char* s);
  // Replaces the text by its XML-escaped form (quotes too when ATTR).
  void escape(bool attr);
  // Appends S as the value of a double-quoted attribute of a US-ASCII
  // document: markup characters as entities, white space other than the
  // space and every non-ASCII character as character references, and
  // whatever XML cannot carry (control characters, bytes that are no
  // UTF-8) as U+FFFD.
  void append_ascii_attribute(const char* s);
  // Puts a space between two hyphens in a row, which may not appear
  // inside a comment.
  void separate_hyphens();
  // Appends a newline unless the text already ends with one.
  void ensure_newline();
  // Cuts the text to N characters (N <= size()).
  void truncate(size_t n);

  const char* c_str() const { return text_; }
  char* data() { return text_; }
  size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }
  bool failed() const { return failed_; }

 private:
  bool reserve(size_t total);  // room for TOTAL characters and the NUL

  char inline_[kInline];
  char* text_ = inline_;
  size_t len_ = 0;
  size_t cap_ = kInline;  // bytes available at text_, the NUL included
  bool failed_ = false;
};

// The character that the UTF-8 text at P starts with: answers the length
// of its sequence and stores its code point in *CP, or answers 0 when P
// starts no character that XML allows (a control character, a byte that
// is no UTF-8, a surrogate, U+FFFE or U+FFFF).  REQUIRES: *P != 0.
size_t xml_char_at(const char* p, uint32_t* cp);
// TEXT holds only characters that XML allows.
bool is_xml_text(const char* text);

// The NETCONF flag word: XML_SEND_NETCONF while NETCONF-compliant output
// is on, else 0.
int netconf_flags();

// Makes METHOD the send method of every write of the calling thread, the
// per-peer lookup and the installed method aside (null: back to them);
// answers the previous override.
xml_send_method_t set_thread_send_override(xml_send_method_t method);

// Namespace URIs, built from the settings ZEL_XML_NS_SCHEME and
// ZEL_XML_NS_HOST at each call.
struct Uri {
  char text[512];
};
Uri xnm_namespace();                       // SCHEME://HOST/xnm/1.1/xnm
Uri norvo_namespace(const char* release);  // SCHEME://HOST/norvo/RELEASE/norvo
Uri norvo_namespace_base();                // SCHEME://HOST/norvo/

// The syslog call of dx_error_syslog_report; tests replace it.
using SyslogFunction = void (*)(int priority, const char* fmt, ...);
void set_syslog_for_testing(SyslogFunction fn);  // null: syslog
// The syslog call of the layer's own diagnostics (the one above).
SyslogFunction syslog_for_layer();

// The send method that delivers to PEER: the thread's override, else the
// per-peer one when a lookup is installed (insisting that it answers one),
// else the installed send method; null when pieces go to standard output.
xml_send_method_t send_method_for(void* peer);

}  // namespace zel::xmlrpc

#endif  // ZEL_XMLRPC_XMLRPC_INTERNAL_H
