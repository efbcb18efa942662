// The emitter bridge: while a client asks for structured output, the
// element events of a reply (open, data, close) become hierarchy and emit
// calls of the default emitter handle, whose JSON reaches the peer through
// the send method, framed by the structured-output element written as XML.
#include <syslog.h>

#include <cstdlib>
#include <cstring>

#include <ka/ka.h>
#include <zel/os.h>

#include "util/insist.h"
#include "xmlrpc/bridge_mode.h"
#include "xmlrpc/xmlrpc_internal.h"

namespace zel::xmlrpc::bridge {
namespace {

constexpr char kModeVariable[] = "CLI_TAMD_LIBKA";
// The value of a leaf that was closed without data.
constexpr char kNoData[] = "THERI";
// Leaf values and names always reach the emitter as arguments of this
// format, never as part of a format.
constexpr char kLeafFormat[] = "{a:}";
constexpr int NUM_M_XTAG = 10;

struct State {
  bool started = false;
  const xml_tag_t* pending_leaf = nullptr;
  char* leaf_data = nullptr;  // malloc'ed
  size_t leaf_length = 0;
  int container_depth = 0;
  const xml_tag_t* lists[NUM_M_XTAG] = {};
  int list_count = 0;
  bool instance_closed = false;
  // While the wrapper element is written, its opening tag stays XML.
  bool framing = false;
  xml_send_method_t saved_send = nullptr;
  xml_flush_method_t saved_flush = nullptr;
};
State state;

bool same_name(const char* a, const char* b) {
  return a != nullptr && b != nullptr && strcmp(a, b) == 0;
}

bool is_leaf(const xml_tag_t* tag) { return tag->xt_type != XML_TYPE_NONE; }
bool is_empty(const xml_tag_t* tag) { return (tag->xt_flags & XML_TAG_EMPTY) != 0; }
bool is_instance(const xml_tag_t* tag) { return (tag->xt_flags & XML_TAG_LIST_INSTANCE) != 0; }

const xml_tag_t* innermost_list() {
  return state.list_count > 0 ? state.lists[state.list_count - 1] : nullptr;
}

void release_leaf_data() {
  free(state.leaf_data);
  state.leaf_data = nullptr;
  state.leaf_length = 0;
}

// Zeroes the reply's state; the saved methods stay unless WHOLE.
void clear_state(bool whole) {
  release_leaf_data();
  xml_send_method_t send = state.saved_send;
  xml_flush_method_t flush = state.saved_flush;
  state = State{};
  if (!whole) {
    state.saved_send = send;
    state.saved_flush = flush;
  }
}

void append_leaf_data(const char* text, size_t n) {
  char* p = static_cast<char*>(realloc(state.leaf_data, state.leaf_length + n + 1));
  if (p == nullptr) return;  // the piece is lost, the data collected so far kept
  memcpy(p + state.leaf_length, text, n);
  state.leaf_length += n;
  p[state.leaf_length] = '\0';
  state.leaf_data = p;
}

void emit_leaf(const char* name, const char* value) { ka_emit(kLeafFormat, name, value); }

// The list whose instance closed last ends unless TAG is another instance
// of it.
void close_finished_list(const xml_tag_t* tag) {
  if (!state.instance_closed) return;
  state.instance_closed = false;
  const xml_tag_t* list = innermost_list();
  if (list == nullptr) return;
  if (tag != nullptr && is_instance(tag) && same_name(tag->xt_name, list->xt_name)) return;
  ka_close_list(list->xt_name);
  --state.list_count;
}

int write_to_peer(void* peer, const char* text) {
  return state.saved_send != nullptr ? state.saved_send(peer, "%s", text) : 0;
}

int flush_peer(void* peer) {
  if (state.saved_flush != nullptr) state.saved_flush(peer);
  return 0;
}

const xml_tag_t* wrapper() { return &odl_ui_tags[ODL_TAG_STRUCTURED_OUTPUT]; }

// Removes the mode variable when it is set: a plain reply in another
// thread reads the environment on every opening tag, so it is written only
// when there is something to remove.
void clear_mode_variable() {
  if (getenv(kModeVariable) != nullptr) unsetenv(kModeVariable);
}

void start_reply(void* peer) {
  state.saved_send = send_method_for(peer);
  state.saved_flush = state.saved_send != nullptr ? xml_get_flush_method() : nullptr;
  if (state.saved_send != nullptr) ka_set_writer(nullptr, peer, write_to_peer, nullptr, flush_peer);
  ka_set_style(nullptr, KA_STYLE_JSON);
  ka_set_flags(nullptr, KA_FLAG_PRETTY);

  clear_state(false);
  dx_client_data.dcd_ka_mode = 0;
  state.framing = true;
  xml_send_open(peer, wrapper(), XML_SEND_NEWLINE, nullptr);
  state.framing = false;
  dx_client_data.dcd_ka_mode = 1;
  state.started = true;
}

void end_reply(void* peer) {
  ka_finish();
  ka_destroy(nullptr);
  dx_client_data.dcd_ka_mode = 0;
  dx_client_data.dcd_is_peer = 0;
  xml_send_close(peer, wrapper(), XML_SEND_NEWLINE);
  clear_state(true);
  clear_mode_variable();
}

void log_err(const char* fmt, int a) { syslog_for_layer()(LOG_ERR, fmt, a); }
void log_err(const char* fmt, int a, int b) { syslog_for_layer()(LOG_ERR, fmt, a, b); }

}  // namespace

bool mode_test(void*) {
  if (state.framing) return false;
  if (dx_client_data.dcd_ka_mode != 0 || getenv(kModeVariable) != nullptr) {
    log_err("Libka set libka %d", dx_client_data.dcd_ka_mode);
    dx_client_data.dcd_ka_mode = 1;
    clear_mode_variable();
    return true;
  }
  if (get_ka_format() != 1 || dx_client_data.dcd_is_peer != 0) return false;
  log_err("get_ka_format %d dx_client_is_peer %d", get_ka_format(), dx_client_data.dcd_is_peer);
  dx_client_data.dcd_is_peer = 1;
  dx_client_data.dcd_ka_mode = 1;
  return true;
}

bool mode_on() { return dx_client_data.dcd_ka_mode != 0; }

int send_open(void* peer, const xml_tag_t* tag) {
  if (tag == nullptr) return 0;
  if (!state.started) start_reply(peer);

  if (is_leaf(tag)) {
    close_finished_list(tag);
    if (is_empty(tag)) {
      emit_leaf(tag->xt_name, nullptr);
    } else {
      // Data collected for a leaf that never closed is not this leaf's.
      if (state.pending_leaf != tag) release_leaf_data();
      state.pending_leaf = tag;
    }
  } else if (is_instance(tag)) {
    close_finished_list(tag);
    const xml_tag_t* list = innermost_list();
    if (tag->xt_name != nullptr && (list == nullptr || !same_name(tag->xt_name, list->xt_name))) {
      int i = state.list_count;
      ZEL_INSIST(kSource, i < NUM_M_XTAG);
      state.lists[state.list_count++] = tag;
      ka_open_list(tag->xt_name);
    }
    ka_open_instance(tag->xt_name);
  } else {
    close_finished_list(tag);
    ka_open_container(tag->xt_name);
    ++state.container_depth;
  }
  return 0;
}

int send_close(void* peer, const xml_tag_t* tag) {
  if (tag == nullptr || !state.started) return 0;
  if (is_leaf(tag)) {
    if (is_empty(tag)) return 0;
    close_finished_list(tag);
    if (state.pending_leaf != nullptr && same_name(state.pending_leaf->xt_name, tag->xt_name)) {
      emit_leaf(tag->xt_name, state.leaf_data != nullptr ? state.leaf_data : kNoData);
      release_leaf_data();
      state.pending_leaf = nullptr;
    }
  } else if (is_instance(tag)) {
    close_finished_list(tag);
    ka_close_instance(tag->xt_name);
    state.instance_closed = true;
  } else {
    close_finished_list(tag);
    ka_close_container(tag->xt_name);
    if (state.container_depth > 0 && --state.container_depth == 0) end_reply(peer);
  }
  return 0;
}

void send_element(const char* name, const char* value) {
  close_finished_list(nullptr);
  emit_leaf(name, value);
}

int data_v(void* peer, int flags, const char* fmt, va_list ap) {
  if (!mode_on()) return xml_sendv(peer, flags, fmt, ap);
  if (state.pending_leaf == nullptr) return 0;
  Text text;
  text.vappendf(fmt, ap);
  append_leaf_data(text.c_str(), text.size());
  return 0;
}

void reset_for_testing() {
  if (state.started) {
    ka_set_writer(nullptr, nullptr, nullptr, nullptr, nullptr);
    ka_destroy(nullptr);
  }
  clear_state(true);
}

}  // namespace zel::xmlrpc::bridge

using namespace zel::xmlrpc;

extern "C" {

ZEL_EXPORT int nka_send_open(void* peer, const xml_tag_t* tag) {
  return bridge::send_open(peer, tag);
}

ZEL_EXPORT int nka_send_close(void* peer, const xml_tag_t* tag) {
  return bridge::send_close(peer, tag);
}

ZEL_EXPORT int xml_nka_datav(void* peer, int flags, const char* fmt, va_list ap) {
  return bridge::data_v(peer, flags, fmt, ap);
}

ZEL_EXPORT int xml_nka_data(void* peer, int flags, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int rc = bridge::data_v(peer, flags, fmt, ap);
  va_end(ap);
  return rc;
}

}  // extern "C"
