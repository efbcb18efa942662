// Emitter options: any text through ka_set_options on a fresh handle,
// which then renders a small format; and any argument vector (NUL bytes
// separate the arguments) through ka_parse_args, which must keep every
// argument that is not an emitter option, in order.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <ka/ka.h>

#include "fuzz_util.h"

namespace {

int Write(void* opaque, const char* text) {
  std::string* out = static_cast<std::string*>(opaque);
  if (out->size() < (1u << 20)) out->append(text);
  return 0;
}

char kProgram[] = "/usr/bin/fuzz_ka_options";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ka_no_setlocale();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args = zel::fuzz::SplitInput(data, size, 8);

  // One option string on a handle of its own.
  std::string out;
  ka_handle_t* h = ka_create(KA_STYLE_TEXT, KA_FLAG_NO_ENV);
  if (h == nullptr) return 0;
  ka_set_writer(h, &out, Write, nullptr, nullptr);
  int rc = ka_set_options(h, args[0].c_str());
  FUZZ_CHECK(rc == 0 || rc == -1);
  FUZZ_CHECK(ka_get_style(h) <= KA_STYLE_ENCODER);
  ka_open_container_h(h, "top");
  ka_emit_h(h, "{L:label}{:name/%s}{:count/%d}{U:units}\n", "eth0", 42);
  ka_close_container_h(h, "top");
  ka_finish_h(h);
  ka_destroy(h);

  // An argument vector; "--libka-..." forms other than the known ones end
  // the process by design, so they are left out.
  std::vector<std::string> kept;
  std::vector<char*> argv{kProgram};
  for (std::string& a : args) {
    a = zel::fuzz::CText(a);
    if (a.starts_with("--libka-")) return 0;
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  std::vector<std::string> plain;
  bool option_next = false;
  for (size_t i = 1; i + 1 < argv.size(); ++i) {
    std::string a = argv[i];
    if (option_next) {
      option_next = false;
      continue;
    }
    if (a == "--libka") {
      option_next = true;
      continue;
    }
    if (!a.starts_with("--libka")) plain.push_back(a);
  }
  int argc = static_cast<int>(argv.size() - 1);
  int n = ka_parse_args(argc, argv.data());
  if (n >= 0) {
    FUZZ_CHECK(n <= argc && argv[n] == nullptr);
    FUZZ_CHECK(strcmp(argv[0], kProgram) == 0);
    FUZZ_CHECK(static_cast<size_t>(n) == plain.size() + 1);
    for (int i = 1; i < n; ++i) FUZZ_CHECK(plain[i - 1] == argv[i]);
  }
  return 0;
}
