// csv.enc: an encoder plug-in writing each instance of a list as one CSV row
// (RFC 4180) on standard output.  The member names of the first instance
// form the header row; later rows follow the header's columns.  Values
// outside list instances are ignored.
#include <stdio.h>
#include <string.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <ka/ka.h>

namespace {

struct State {
  ka_handle_t* handle = nullptr;
  int instance_depth = 0;  // instances open, the row being the outermost
  bool header_written = false;
  std::vector<std::string> header;
  std::vector<std::pair<std::string, std::string>> row;
};

// The plug-in keeps its own per-handle state, so it needs nothing of libka
// beyond the entry protocol.  Handles on several threads share the list, so
// every event takes the lock (the plug-in writes a line per row: the lock
// is not what costs).  What is left in the list when the plug-in is
// unloaded, or the process exits, is released then.
struct Registry {
  std::vector<State*> states;
  ~Registry() {
    for (State* s : states) delete s;
  }
};
std::mutex g_lock;
Registry g_registry;

std::vector<State*>& states() { return g_registry.states; }

State* state_of(ka_handle_t* h, bool create) {
  std::vector<State*>& g_states = states();
  for (State* s : g_states) {
    if (s->handle == h) return s;
  }
  if (!create) return nullptr;
  auto s = std::make_unique<State>();
  s->handle = h;
  g_states.push_back(s.get());
  return s.release();
}

void forget(ka_handle_t* h) {
  std::vector<State*>& g_states = states();
  for (size_t i = 0; i < g_states.size(); ++i) {
    if (g_states[i]->handle == h) {
      delete g_states[i];
      g_states.erase(g_states.begin() + static_cast<long>(i));
      return;
    }
  }
}

void put_field(std::string& line, const std::string& v) {
  if (v.find_first_of(",\"\r\n") == std::string::npos) {
    line += v;
    return;
  }
  line += '"';
  for (char c : v) {
    if (c == '"') line += '"';
    line += c;
  }
  line += '"';
}

void put_line(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) line += ',';
    put_field(line, fields[i]);
  }
  line += "\r\n";
  fwrite(line.data(), 1, line.size(), stdout);
}

void end_row(State* s) {
  if (!s->header_written) {
    for (const auto& kv : s->row) s->header.push_back(kv.first);
    put_line(s->header);
    s->header_written = true;
  }
  std::vector<std::string> values;
  for (const std::string& name : s->header) {
    std::string v;
    for (const auto& kv : s->row) {
      if (kv.first == name) {
        v = kv.second;
        break;
      }
    }
    values.push_back(v);
  }
  put_line(values);
  s->row.clear();
}

int encode(ka_handle_t* h, unsigned op, const char* name, const char* value) {
  switch (op) {
    case KA_OP_CREATE:
      forget(h);
      state_of(h, true);
      return 0;
    case KA_OP_OPEN_INSTANCE:
      ++state_of(h, true)->instance_depth;
      return 0;
    case KA_OP_CLOSE_INSTANCE: {
      State* s = state_of(h, true);
      if (s->instance_depth > 0 && --s->instance_depth == 0) end_row(s);
      return 0;
    }
    case KA_OP_STRING:
    case KA_OP_CONTENT: {
      State* s = state_of(h, true);
      if (s->instance_depth == 1 && name) s->row.emplace_back(name, value ? value : "");
      return 0;
    }
    case KA_OP_FLUSH:
      fflush(stdout);
      return 0;
    case KA_OP_FINISH:
      fflush(stdout);
      forget(h);  // a finished document ends here
      return 0;
    case KA_OP_DESTROY:
      forget(h);  // a handle destroyed before its document was finished
      return 0;
    default:
      return 0;
  }
}

// No exception leaves the plug-in: a row that cannot be held is a failed
// event.
int csv_encoder(ka_handle_t* h, unsigned op, const char* name, const char* value, void*) {
  std::lock_guard<std::mutex> hold(g_lock);
  try {
    return encode(h, op, name, value);
  } catch (...) {
    return -1;
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int ka_encoder_library_init(
    ka_encoder_init_args_t* args) {
  if (!args || args->version < 1) return -1;
  args->function = csv_encoder;
  return 0;
}
