// The encoder registry and the loading of encoder plug-ins ("NAME.enc").
// The registry and the search path are part of the process state (state.h).
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "ka/encoder.h"
#include "ka/handle.h"
#include "ka/handle_calls.h"
#include "ka/state.h"
#include "ka/writer.h"

struct ka_encoder_entry_s {
  ka_encoder_entry_s* next;
  char* name;
  ka_encoder_fn function;
  void* object;  // dlopen handle, null for encoders the program registered
};

namespace ka {

// A directory of the search path.
struct EncoderDir {
  EncoderDir* next;
  char* dir;
};

namespace {

constexpr const char* kOpNames[] = {
    "unknown",    "create",         "open_container",  "close_container", "open_list",
    "close_list", "open_leaf_list", "close_leaf_list", "open_instance",   "close_instance",
    "string",     "content",        "finish",          "flush",           "destroy",
    "attr",       "version",
};

bool add_dir(const char* dir) {
  auto* d = static_cast<EncoderDir*>(ka_realloc(nullptr, sizeof(EncoderDir)));
  if (!d) return false;
  d->dir = copy_string(dir);
  if (!d->dir) {
    ka_free(d);
    return false;
  }
  d->next = nullptr;
  EncoderDir** tail = &g_state.encoder_dirs;
  while (*tail) tail = &(*tail)->next;
  *tail = d;
  return true;
}

// The search path starts with the installed plug-in directory only.  A
// directory relative to the working directory is never searched unless the
// program adds it: loading code from wherever a program happens to run
// would let anyone who can write there plant an encoder.
void setup() {
  if (g_state.encoders_set_up) return;
  g_state.encoders_set_up = true;
#ifdef KA_ENCODER_DIR
  add_dir(KA_ENCODER_DIR);
#endif
}

ka_encoder_entry_s* find(const char* name) {
  for (ka_encoder_entry_s* e = g_state.encoders; e; e = e->next) {
    if (strcmp(e->name, name) == 0) return e;
  }
  return nullptr;
}

ka_encoder_entry_s* add_entry(const char* name, ka_encoder_fn fn, void* object) {
  auto* e = static_cast<ka_encoder_entry_s*>(ka_realloc(nullptr, sizeof(ka_encoder_entry_s)));
  if (!e) return nullptr;
  e->name = copy_string(name);
  if (!e->name) {
    ka_free(e);
    return nullptr;
  }
  e->function = fn;
  e->object = object;
  e->next = nullptr;
  ka_encoder_entry_s** tail = &g_state.encoders;
  while (*tail) tail = &(*tail)->next;
  *tail = e;
  return e;
}

void release_entry(ka_encoder_entry_s* e) {
  if (e->object) dlclose(e->object);
  ka_free(e->name);
  ka_free(e);
}

ka_encoder_entry_s* load(const char* name) {
  for (EncoderDir* d = g_state.encoder_dirs; d; d = d->next) {
    char path[1024];
    int n = snprintf(path, sizeof path, "%s/%s.enc", d->dir, name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) continue;
    void* object = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!object) continue;
    auto entry =
        reinterpret_cast<ka_encoder_library_init_fn>(dlsym(object, "ka_encoder_library_init"));
    ka_encoder_init_args_t args{1, nullptr};
    if (!entry || entry(&args) != 0 || !args.function) {
      dlclose(object);
      return nullptr;
    }
    ka_encoder_entry_s* e = add_entry(name, args.function, object);
    if (!e) dlclose(object);
    return e;
  }
  return nullptr;
}

}  // namespace

int load_encoder(Handle* h, const char* name) { return ka_encoder_init(h, name); }

void clear_encoders(bool set_up) {
  Lock hold(g_state.encoders_lock);
  while (ka_encoder_entry_s* e = g_state.encoders) {
    g_state.encoders = e->next;
    release_entry(e);
  }
  while (EncoderDir* d = g_state.encoder_dirs) {
    g_state.encoder_dirs = d->next;
    ka_free(d->dir);
    ka_free(d);
  }
  g_state.encoders_set_up = set_up;
}

}  // namespace ka

using namespace ka;

extern "C" {

KA_EXPORT ka_encoder_entry_t* ka_encoder_register(const char* name, ka_encoder_fn encoder) {
  Lock hold(g_state.encoders_lock);
  setup();
  if (!name || !encoder) return nullptr;
  if (ka_encoder_entry_s* e = find(name)) return e;
  return add_entry(name, encoder, nullptr);
}

KA_EXPORT void ka_encoder_unregister(const char* name) {
  Lock hold(g_state.encoders_lock);
  setup();
  if (!name) return;
  for (ka_encoder_entry_s** pp = &g_state.encoders; *pp; pp = &(*pp)->next) {
    if (strcmp((*pp)->name, name) == 0) {
      ka_encoder_entry_s* e = *pp;
      *pp = e->next;
      release_entry(e);
      return;
    }
  }
}

KA_EXPORT int ka_encoder_path_add(const char* dir) {
  Lock hold(g_state.encoders_lock);
  setup();
  if (!dir) return -1;
  return add_dir(dir) ? 0 : -1;
}

KA_EXPORT int ka_encoder_init(ka_handle_t* handle, const char* name) {
  Handle* h = resolve(handle);
  if (!name || strchr(name, '/') || strchr(name, ':')) return -1;
  ka_encoder_fn function;
  {
    Lock hold(g_state.encoders_lock);
    setup();
    ka_encoder_entry_s* e = find(name);
    if (!e) e = load(name);
    if (!e) return -1;
    function = e->function;
  }
  h->encoder = function;
  set_style(h, KA_STYLE_ENCODER);
  return call_encoder(h, KA_OP_CREATE, nullptr, nullptr);
}

KA_EXPORT ka_handle_t* ka_encoder_create(const char* name, ka_flags_t flags) {
  ka_handle_t* h = ka_create(KA_STYLE_ENCODER, flags);
  if (!h) return nullptr;
  if (ka_encoder_init(h, name) < 0) {
    h->encoder = nullptr;
    ka_destroy(h);
    return nullptr;
  }
  return h;
}

KA_EXPORT int ka_encoder_handle(ka_handle_t* handle, unsigned op, const char* name,
                                const char* value) {
  return call_encoder(resolve(handle), op, name, value);
}

KA_EXPORT const char* ka_encoder_op_name(unsigned op) {
  return op < sizeof kOpNames / sizeof kOpNames[0] ? kOpNames[op] : "unknown";
}

// The search path is left empty, not set up afresh: the program asked for
// no encoder directory at all.
KA_EXPORT void ka_encoders_clean(void) { clear_encoders(true); }

}  // extern "C"
