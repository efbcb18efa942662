// Error and warning reports: rpc-error elements, xnm error and warning
// elements, and the reporter used while no request is being answered.
#include <syslog.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "util/errno_keeper.h"
#include "xmlrpc/bridge_mode.h"
#include "xmlrpc/xmlrpc_internal.h"

namespace zel::xmlrpc {
namespace {

constexpr char kNetconfNamespace[] = "urn:ietf:params:xml:ns:netconf:base:1.0";
constexpr size_t kMessageSize = 1024;

// Shared by the reports of all threads, hence atomic. The peer is borrowed: whoever sets it keeps
// it valid while reports can still be written. The reporter is never null, because
// dx_error_override replaces null with the stderr one, so it is called without a check.
struct ErrorState {
  std::atomic<void*> peer{nullptr};
  std::atomic<dx_error_reporter_t> reporter{dx_error_stderr_report};
};
ErrorState errors;

std::atomic<SyslogFunction> syslog_function{syslog};

const xml_tag_t* tag(int position) { return &odl_ui_tags[position]; }

// Both flags must be set: a client that asks for no warnings but is not marked NETCONF compliant
// still gets them. Errors do not pass through this test.
bool warning_suppressed() {
  return dx_client_data.dcd_netconf_compliant != 0 && dx_client_data.dcd_suppress_warnings != 0;
}

// An attribute text, or "" when the rolling buffer could not hold it.
const char* or_empty(const char* text) { return text != nullptr ? text : ""; }

// Opens the reply wrapper when the client wants one and none is open yet;
// answers whether it did.
bool open_reply_wrapper(void* peer) {
  // False also covers a wrapper that somebody else opened. Callers close the wrapper only on true,
  // so an enclosing reply is not ended early by an error inside it.
  if (dx_client_data.dcd_reply_wrapper == 0 || dx_client_data.dcd_reply_wrapper_open != 0)
    return false;
  // The compliant form binds the prefix nc to the NETCONF namespace on the wrapper itself; the
  // plain form carries no attributes.
  if (dx_client_data.dcd_netconf_compliant != 0)
    xml_send_open(peer, tag(ODL_TAG_RPC_REPLY), XML_SEND_NETCONF | XML_SEND_NEWLINE, "%s",
                  or_empty(xml_attr_named_xmlns(kNetconfNamespace, "nc")));
  else
    xml_send_open(peer, tag(ODL_TAG_RPC_REPLY), XML_SEND_NEWLINE, nullptr);
  return true;
}

void close_reply_wrapper(void* peer) {
  xml_send_close(peer, tag(ODL_TAG_RPC_REPLY), netconf_flags() | XML_SEND_NEWLINE);
}

// A child element holding TEXT, escaped; nothing when TEXT is null.
void text_child(void* peer, int position, int flags, const char* fmt, const char* text) {
  // Callers pass optional arguments straight in and rely on the null test to leave the element
  // out. An empty string is not null and still yields an element.
  if (text != nullptr) xml_send_all(peer, tag(position), flags | XML_SEND_ESCAPE, fmt, text);
}

// Element TAG holding the formatted message, escaped and ending in a
// newline.
void message_element(void* peer, int position, int flags, const char* fmt, va_list ap) {
  // The value goes through bridge::data_v so that in emitter mode it is collected for the element
  // just opened instead of being written as XML. Formatting uses up AP, so a caller can't format
  // the same list again afterwards.
  xml_send_open(peer, tag(position), flags, nullptr);
  bridge::data_v(peer, XML_SEND_ESCAPE | XML_SEND_NEWLINE, fmt, ap);
  xml_send_close(peer, tag(position), flags | XML_SEND_NEWLINE);
}

// Gives message_element a va_list when the caller holds plain arguments, as dx_ddl_error does when
// it joins prefix and message.
void message_elementf(void* peer, int position, int flags, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  message_element(peer, position, flags, fmt, ap);
  va_end(ap);
}

// The same namespace is declared twice, as the default and under the prefix xnm. close_xnm picks
// its tag afresh, so it must be given the same WARNING value or the elements won't pair up.
void open_xnm(void* peer, bool warning) {
  Uri xnm = xnm_namespace();
  xml_send_open(peer, tag(warning ? ODL_TAG_XNM_WARNING : ODL_TAG_XNM_ERROR), XML_SEND_NEWLINE,
                "%s %s", or_empty(xml_attr_xmlns(xnm.text)),
                or_empty(xml_attr_named_xmlns(xnm.text, "xnm")));
}

void close_xnm(void* peer, bool warning) {
  xml_send_close(peer, tag(warning ? ODL_TAG_XNM_WARNING : ODL_TAG_XNM_ERROR), XML_SEND_NEWLINE);
}

// Holds the fixed head of a report that has no type or tag of its own: an error is given
// "protocol" and "operation-failed", a warning only its severity. dx_ddl_error and
// dx_netconf_error write their own heads and share only close_rpc_error.
void open_rpc_error(void* peer, int nf, bool warning) {
  xml_send_open(peer, tag(ODL_TAG_RPC_ERROR), nf | XML_SEND_NEWLINE, nullptr);
  if (!warning) {
    text_child(peer, ODL_TAG_ERROR_TYPE, nf, "%s", "protocol");
    text_child(peer, ODL_TAG_ERROR_TAG, nf, "%s", "operation-failed");
  }
  text_child(peer, ODL_TAG_ERROR_SEVERITY, nf, "%s", warning ? "warning" : "error");
}

void close_rpc_error(void* peer, int nf) {
  xml_send_close(peer, tag(ODL_TAG_RPC_ERROR), nf | XML_SEND_NEWLINE);
}

// What sets one kind of report apart from another. The defaults describe a plain error, so an
// entry point fills in only what differs. The pointers are borrowed for the length of the call.
struct Report {
  bool warning = false;
  // A position in odl_ui_tags; 0 means that the report has no detail, and then the detail text is
  // ignored too.
  int detail_tag = 0;
  const char* detail = nullptr;
  // Runs while the error element is still open, after the message, so whatever it writes to the
  // peer lands inside that element.
  dx_error_callback_t callback = nullptr;
  void* callback_arg = nullptr;
};

// Called only for the xnm form, so a NETCONF reply carries no detail. A nonzero position outside
// the table still produces the detail element and its text; just the empty element named by the
// position is left out.
void detail_element(void* peer, const Report& r) {
  if (r.detail_tag == 0) return;
  xml_send_open(peer, tag(ODL_TAG_DETAIL), XML_SEND_NEWLINE, nullptr);
  xml_send_all(peer, tag(ODL_TAG_DETAIL_TEXT), XML_SEND_ESCAPE, "%s",
               r.detail != nullptr ? r.detail : "");
  // A position outside the table names no element.
  if (r.detail_tag > 0 && r.detail_tag < ODL_UI_TAGS_COUNT)
    xml_send_open(peer, tag(r.detail_tag), XML_SEND_EMPTY | XML_SEND_NEWLINE, nullptr);
  xml_send_close(peer, tag(ODL_TAG_DETAIL), XML_SEND_NEWLINE);
}

// Common path of dx_error, dx_warning, the daemon variants and dx_error_callback. It chooses
// between the reporter and the peer, then between rpc-error and xnm elements. AP is consumed
// exactly once on whichever path is taken.
void report_v(const Report& r, const char* fmt, va_list ap) {
  if (r.warning && warning_suppressed()) return;
  zel::util::ErrnoKeeper keep;
  // With no request being answered there is no reply to write into. The reporter gets the
  // unformatted message, and neither the detail nor the callback is used.
  if (xml_on_board == 0) {
    errors.reporter.load()(r.warning ? 1 : 0, fmt, ap);
    return;
  }
  // Read once, so that the whole report goes to one peer even if dx_set_error_peer runs meanwhile.
  void* peer = errors.peer.load();
  bool wrapper = open_reply_wrapper(peer);
  int nf = netconf_flags();
  if (dx_client_data.dcd_netconf != 0) {
    open_rpc_error(peer, nf, r.warning);
    message_element(peer, ODL_TAG_ERROR_MESSAGE, nf, fmt, ap);
    if (r.callback != nullptr) r.callback(r.callback_arg);
    close_rpc_error(peer, nf);
  } else {
    open_xnm(peer, r.warning);
    message_element(peer, ODL_TAG_MESSAGE, 0, fmt, ap);
    detail_element(peer, r);
    if (r.callback != nullptr) r.callback(r.callback_arg);
    close_xnm(peer, r.warning);
  }
  // Comes last because the error element has to end inside the wrapper.
  if (wrapper) close_reply_wrapper(peer);
}

// LIST ends with a null pointer: {"a", "b", nullptr} writes two elements. A null list writes none,
// and so does one holding just the terminator.
void list_children(void* peer, int position, int nf, const char* const* list) {
  for (const char* const* p = list; p != nullptr && *p != nullptr; ++p)
    text_child(peer, position, nf, "%s", *p);
}

}  // namespace

// Null puts the system's syslog back, so the stored function can be called without a check.
void set_syslog_for_testing(SyslogFunction fn) { syslog_function.store(fn ? fn : syslog); }

SyslogFunction syslog_for_layer() { return syslog_function.load(); }

}  // namespace zel::xmlrpc

using namespace zel::xmlrpc;

extern "C" {

// Zero at start, so until it is set the reports of report_v and dx_netconf_error go to the
// reporter, which is stderr by default. Nonzero sends them to the error peer.
uint8_t xml_on_board;

ZEL_EXPORT void dx_set_error_peer(void* peer) { errors.peer.store(peer); }

ZEL_EXPORT void* dx_error_peer(void) { return errors.peer.load(); }

// Returns the reporter it replaced, so a caller can put it back later. The exchange is one atomic
// step: two threads overriding at once can't both receive the same old entry.
ZEL_EXPORT dx_error_reporter_t dx_error_override(dx_error_reporter_t reporter) {
  return errors.reporter.exchange(reporter != nullptr ? reporter : dx_error_stderr_report);
}

// Adds the line end itself, so messages come without one.
ZEL_EXPORT void dx_error_stderr_report(int warning, const char* fmt, va_list ap) {
  fprintf(stderr, "tamd: %s: ", warning ? "warning" : "error");
  vfprintf(stderr, fmt, ap);
  fputc('\n', stderr);
}

// The message is formatted first and then handed on through "%s", so a percent sign in its text is
// not taken as a conversion. With a limit of 1023 bytes, terminator included, at most 1022
// characters are kept.
ZEL_EXPORT void dx_error_syslog_report(int warning, const char* fmt, va_list ap) {
  char message[kMessageSize];
  vsnprintf(message, kMessageSize - 1, fmt, ap);
  if (warning)
    syslog_function.load()(LOG_DAEMON | LOG_WARNING, "WARNING: %s", message);
  else
    syslog_function.load()(LOG_DAEMON | LOG_ERR, "ERROR: %s", message);
}

// xml_error_tags lists positions in odl_ui_tags and ends with -1. The comparison is
// case-sensitive, and a null name is no error tag.
ZEL_EXPORT int is_xml_error_tag(const char* name) {
  if (name == nullptr) return 0;
  for (const int* p = xml_error_tags; *p != -1; ++p)
    if (strcmp(odl_ui_tags[*p].xt_name, name) == 0) return 1;
  return 0;
}

ZEL_EXPORT void dx_error(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  report_v(Report{}, fmt, ap);
  va_end(ap);
}

ZEL_EXPORT void dx_warning(const char* fmt, ...) {
  Report r;
  r.warning = true;
  va_list ap;
  va_start(ap, fmt);
  report_v(r, fmt, ap);
  va_end(ap);
}

// DETAIL_TAG is an odl_ui_tags position, or 0 for a report without detail; DETAIL may be null and
// then counts as empty text.
ZEL_EXPORT void dx_daemon_error(int detail_tag, const char* detail, const char* fmt, ...) {
  Report r;
  r.detail_tag = detail_tag;
  r.detail = detail;
  va_list ap;
  va_start(ap, fmt);
  report_v(r, fmt, ap);
  va_end(ap);
}

ZEL_EXPORT void dx_daemon_warning(int detail_tag, const char* detail, const char* fmt, ...) {
  Report r;
  r.warning = true;
  r.detail_tag = detail_tag;
  r.detail = detail;
  va_list ap;
  va_start(ap, fmt);
  report_v(r, fmt, ap);
  va_end(ap);
}

// CALLBACK runs only when the report is written to the peer. If the reporter takes it, the
// callback is not called, so it must not carry work that has to happen, such as releasing ARG.
ZEL_EXPORT void dx_error_callback(dx_error_callback_t callback, void* arg, const char* fmt, ...) {
  Report r;
  r.callback = callback;
  r.callback_arg = arg;
  va_list ap;
  va_start(ap, fmt);
  report_v(r, fmt, ap);
  va_end(ap);
}

// Writes straight to the error peer: xml_on_board, the reporter and the reply wrapper play no part
// here. PREFIX, PATH and INFO may be null; a null MESSAGE becomes empty text.
ZEL_EXPORT void dx_ddl_error(int warning, const char* path, const char* info, const char* prefix,
                             const char* message) {
  if (warning && warning_suppressed()) return;
  void* peer = errors.peer.load();
  const char* text = message != nullptr ? message : "";
  int nf = netconf_flags();
  if (dx_client_data.dcd_netconf != 0) {
    xml_send_open(peer, tag(ODL_TAG_RPC_ERROR), nf | XML_SEND_NEWLINE, nullptr);
    if (!warning) {
      text_child(peer, ODL_TAG_ERROR_TYPE, nf, "%s", "application");
      text_child(peer, ODL_TAG_ERROR_TAG, nf, "%s", "invalid-value");
    }
    text_child(peer, ODL_TAG_ERROR_SEVERITY, nf, "%s", warning ? "warning" : "error");
    text_child(peer, ODL_TAG_ERROR_PATH, nf, "%s", path);
    // This form has no element for the source, so prefix "p" and message "bad" become the one text
    // "p: bad". The xnm form below keeps the prefix in an element of its own.
    if (prefix != nullptr)
      message_elementf(peer, ODL_TAG_ERROR_MESSAGE, nf, "%s: %s", prefix, text);
    else
      message_elementf(peer, ODL_TAG_ERROR_MESSAGE, nf, "%s", text);
    if (info != nullptr) {
      xml_send_open(peer, tag(ODL_TAG_ERROR_INFO), nf | XML_SEND_NEWLINE, nullptr);
      text_child(peer, ODL_TAG_BAD_ELEMENT, nf, "%s", info);
      xml_send_close(peer, tag(ODL_TAG_ERROR_INFO), nf | XML_SEND_NEWLINE);
    }
    close_rpc_error(peer, nf);
  } else {
    open_xnm(peer, warning != 0);
    text_child(peer, ODL_TAG_SOURCE_DAEMON, 0, "%s", prefix);
    text_child(peer, ODL_TAG_EDIT_PATH, 0, "%s", path);
    text_child(peer, ODL_TAG_STATEMENT, 0, "%s", info);
    message_elementf(peer, ODL_TAG_MESSAGE, 0, "%s", text);
    close_xnm(peer, warning != 0);
  }
}

// Writes an rpc-error whatever dcd_netconf says, with type, tag and severity chosen by the caller.
// Each null text leaves its element out.
ZEL_EXPORT void dx_netconf_error(const char* error_type, const char* error_tag,
                                 const char* error_severity, const char* error_app_tag,
                                 const char* error_path, int session_id,
                                 const char* const* bad_attribute, const char* const* bad_element,
                                 const char* const* ok_element, const char* const* err_element,
                                 const char* const* noop_element,
                                 const char* const* bad_namespace, const char* fmt, ...) {
  // Only the exact text "warning" makes a warning that can be suppressed; a null or different
  // severity is treated as an error.
  bool warning = error_severity != nullptr && strcmp(error_severity, "warning") == 0;
  if (warning && warning_suppressed()) return;
  zel::util::ErrnoKeeper keep;
  va_list ap;
  va_start(ap, fmt);
  if (xml_on_board == 0) {
    // The reporter needs a real format, so null becomes "". On the peer path a null format leaves
    // out the message element instead.
    errors.reporter.load()(warning ? 1 : 0, fmt != nullptr ? fmt : "", ap);
    va_end(ap);
    return;
  }
  void* peer = errors.peer.load();
  bool wrapper = open_reply_wrapper(peer);
  int nf = netconf_flags();
  xml_send_open(peer, tag(ODL_TAG_RPC_ERROR), nf | XML_SEND_NEWLINE, nullptr);
  text_child(peer, ODL_TAG_ERROR_TYPE, nf, "%s", error_type);
  text_child(peer, ODL_TAG_ERROR_TAG, nf, "%s", error_tag);
  text_child(peer, ODL_TAG_ERROR_SEVERITY, nf, "%s", error_severity);
  text_child(peer, ODL_TAG_ERROR_APP_TAG, nf, "%s", error_app_tag);
  text_child(peer, ODL_TAG_ERROR_PATH, nf, "%s", error_path);
  if (fmt != nullptr) message_element(peer, ODL_TAG_ERROR_MESSAGE, nf, fmt, ap);
  va_end(ap);

  // Paired by index with kListTags: entry 3 is err_element and ODL_TAG_ERR_ELEMENT. A new list
  // must go into both arrays at the same place.
  const char* const* lists[] = {bad_attribute, bad_element, ok_element,
                                err_element,   noop_element, bad_namespace};
  constexpr int kListTags[] = {ODL_TAG_BAD_ATTRIBUTE, ODL_TAG_BAD_ELEMENT,  ODL_TAG_OK_ELEMENT,
                               ODL_TAG_ERR_ELEMENT,   ODL_TAG_NOOP_ELEMENT, ODL_TAG_BAD_NAMESPACE};
  bool any_list = false;
  // Tests the pointers, not the contents: a list with only its terminator still brings an
  // error-info element, which then stays empty.
  for (const char* const* l : lists) any_list = any_list || l != nullptr;
  // A session id of 0 or more takes precedence and the lists are not written; a negative one means
  // there is none. Session 0 with a bad_element list therefore reports only the session.
  if (session_id >= 0 || any_list) {
    xml_send_open(peer, tag(ODL_TAG_ERROR_INFO), nf | XML_SEND_NEWLINE, nullptr);
    if (session_id >= 0)
      xml_send_all(peer, tag(ODL_TAG_SESSION_ID), nf, "%d", session_id);
    else
      for (size_t i = 0; i < sizeof lists / sizeof lists[0]; ++i)
        list_children(peer, kListTags[i], nf, lists[i]);
    xml_send_close(peer, tag(ODL_TAG_ERROR_INFO), nf | XML_SEND_NEWLINE);
  }
  close_rpc_error(peer, nf);
  if (wrapper) close_reply_wrapper(peer);
}

// Writes to the PEER given rather than the error peer, and in the xnm form whatever the client's
// mode. Null texts leave their elements out, and the result is 0 in every case.
ZEL_EXPORT int xml_error(void* peer, int parse, const char* daemon, const char* filename,
                         const char* line_number, const char* column, const char* token,
                         const char* edit_path, const char* fmt, ...) {
  zel::util::ErrnoKeeper keep;
  // Formatted in full before the first element is written; the empty start value keeps it a valid
  // string.
  char message[kMessageSize] = "";
  va_list ap;
  va_start(ap, fmt);
  format_v(message, sizeof message, fmt, ap);
  va_end(ap);

  open_xnm(peer, false);
  if (parse) xml_send_open(peer, tag(ODL_TAG_PARSE), XML_SEND_EMPTY | XML_SEND_NEWLINE, nullptr);
  text_child(peer, ODL_TAG_SOURCE_DAEMON, 0, "%s", daemon);
  text_child(peer, ODL_TAG_FILENAME, 0, "%s", filename);
  text_child(peer, ODL_TAG_LINE_NUMBER, 0, "%s", line_number);
  text_child(peer, ODL_TAG_COLUMN, 0, "%s", column);
  text_child(peer, ODL_TAG_TOKEN, 0, "%s", token);
  text_child(peer, ODL_TAG_EDIT_PATH, 0, "%s", edit_path);
  text_child(peer, ODL_TAG_MESSAGE, 0, "%s", message);
  close_xnm(peer, false);
  return 0;
}

// The counterpart of xml_error without the parse mark and edit path. It does not consult
// warning_suppressed, so the client's wish to suppress warnings has no effect here.
ZEL_EXPORT int xml_warning(void* peer, const char* daemon, const char* filename,
                           const char* line_number, const char* column, const char* token,
                           const char* fmt, ...) {
  zel::util::ErrnoKeeper keep;
  char message[kMessageSize] = "";
  va_list ap;
  va_start(ap, fmt);
  format_v(message, sizeof message, fmt, ap);
  va_end(ap);

  open_xnm(peer, true);
  // Texts are always written through "%s", whatever the tag's value type.
  text_child(peer, ODL_TAG_SOURCE_DAEMON, 0, "%s", daemon);
  text_child(peer, ODL_TAG_FILENAME, 0, "%s", filename);
  text_child(peer, ODL_TAG_LINE_NUMBER, 0, "%s", line_number);
  text_child(peer, ODL_TAG_COLUMN, 0, "%s", column);
  text_child(peer, ODL_TAG_TOKEN, 0, "%s", token);
  text_child(peer, ODL_TAG_MESSAGE, 0, "%s", message);
  close_xnm(peer, true);
  return 0;
}

}  // extern "C"
