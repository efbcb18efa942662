// The product configuration file: any text as the file (and, after a NUL
// byte, as the "/var/db/platform" marker), read by a fresh process's first
// model question, then every name question asked of the record.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>

#include <zel/os.h>
#include <zel/platform.h>

#include "capabilities/caps.h"
#include "fuzz_util.h"
#include "platform/state.h"

namespace {

namespace fs = std::filesystem;

struct Setup {
  fs::path conf;
  fs::path marker;
  Setup() {
    const fs::path& dir = zel::fuzz::ScratchDir();
    fs::create_directories(dir / "root/var/db");
    fs::create_directories(dir / "root/dev");
    conf = dir / "product.conf";
    marker = dir / "root/var/db/platform";
    setenv("ZEL_ROOT", (dir / "root").c_str(), 1);
    setenv("ZEL_PRODUCT_CONF", conf.c_str(), 1);
    zel_store_load(nullptr);  // the built-in default profile, in memory
  }
};

void Touch(const char* s) {
  if (s != nullptr) FUZZ_CHECK(strlen(s) < 30000);
}

// The value the file gives KEY: the last line naming it, as the file's
// reader cuts it (up to 63 characters).
bool ConfValue(const std::string& text, const std::string& key, std::string* value) {
  bool found = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? text.size() : nl + 1;
    if (line.size() >= 1023 || line.find('\0') != std::string::npos) return false;
    auto delim = [](char c) { return c == ' ' || c == '=' || c == '\t' || c == ';'; };
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == ';'; };
    size_t p = 0;
    while (p < line.size() && blank(line[p])) ++p;
    if (p == line.size() || line[p] == '#') continue;
    size_t k = p;
    while (p < line.size() && !delim(line[p])) ++p;
    std::string this_key = line.substr(k, p - k);
    if (p < line.size()) ++p;
    while (p < line.size() && blank(line[p])) ++p;
    size_t v = p;
    while (p < line.size() && !delim(line[p])) ++p;
    if (this_key == key) {
      *value = line.substr(v, p - v).substr(0, 63);
      found = true;
    }
  }
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  std::vector<std::string> parts = zel::fuzz::SplitInput(data, size, 2);
  zel::fuzz::WriteFile(setup.conf, parts[0]);
  if (parts[1].empty())
    unlink(setup.marker.c_str());
  else
    zel::fuzz::WriteFile(setup.marker, parts[1]);
  zel::platform::reset_for_testing();
  zel::capabilities::reset_for_testing();

  const product_info_t* rec = product_info_data();
  if (rec == nullptr) return 0;
  FUZZ_CHECK(product_info_data() == rec);
  Touch(rec->model_ident);
  Touch(rec->model_name);
  Touch(rec->model_name2);
  Touch(rec->description);
  Touch(rec->floppy);
  Touch(get_product_name());
  Touch(get_product_model_name());
  Touch(get_re_name());
  Touch(product_get_os());
  Touch(product_get_model_name(rec->model_id));
  Touch(product_get_model_desc(rec->model_id));
  Touch(product_get_product_line(static_cast<int>(rec->product_line)));
  Touch(product_get_os_pline(static_cast<int>(rec->product_line)));
  product_model_or_base_model();
  product_model_change_fix();

  // A record built from a table row carries the file's name.
  std::string name;
  if (rec->model_id != 7 && rec != &product_info_table[rec->model_id] &&
      ConfValue(parts[0], "name", &name) && !name.empty()) {
    FUZZ_CHECK(rec->model_name != nullptr && name == rec->model_name);
  }
  return 0;
}
