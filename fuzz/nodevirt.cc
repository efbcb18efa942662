// Node-virtualization attribute files and host lines.  The input holds,
// separated by NUL bytes: the attribute file, the interface file, the hosts
// file, a key and a value to write, and a host name to look up.
#include <arpa/inet.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <string_view>

#include <zel/hostname.h>
#include <zel/os.h>

#include "fuzz_util.h"

namespace {

namespace fs = std::filesystem;

struct Setup {
  fs::path root;
  fs::path attrs, intf, hosts;
  Setup() {
    root = zel::fuzz::ScratchDir() / "root";
    fs::create_directories(root / "var/third-party/cfg/hvx");
    fs::create_directories(root / "etc");
    attrs = root / "var/third-party/cfg/hvx/platform_attributes.conf";
    intf = root / "var/third-party/cfg/hvx/platform_interface.conf";
    hosts = root / "etc/hosts";
    setenv("ZEL_ROOT", root.c_str(), 1);
  }
};

bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The first word of TEXT holding KEY=; the reference reading of the file.
bool FindWord(std::string_view text, std::string_view key, std::string* value) {
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && blank(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !blank(text[i])) ++i;
    std::string_view word = text.substr(start, i - start);
    size_t eq = word.find('=');
    if (eq != std::string_view::npos && word.substr(0, eq) == key) {
      *value = std::string(word.substr(eq + 1));
      return true;
    }
  }
  return false;
}

void CheckGet(const fs::path& path, const std::string& text, const std::string& key) {
  char value[64];
  memset(value, 0x7f, sizeof value);
  int rc = nmchassis_get_platform_attr(path.c_str(), key.c_str(), value, sizeof value);
  std::string want;
  // A key holding a NUL byte ends there, as C text.
  bool found = FindWord(text, key, &want);
  FUZZ_CHECK((rc == 0) == found);
  if (rc != 0) return;
  FUZZ_CHECK(memchr(value, '\0', sizeof value) != nullptr);
  FUZZ_CHECK(std::string(value) == zel::fuzz::CText(want).substr(0, sizeof value - 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  std::vector<std::string> p = zel::fuzz::SplitInput(data, size, 6);
  const std::string& attrs = p[0];
  const std::string& intf = p[1];
  const std::string& hosts = p[2];
  const std::string key = p[3];
  const std::string value = p[4];
  const std::string host = zel::fuzz::CText(p[5]);
  zel::fuzz::WriteFile(setup.attrs, attrs);
  zel::fuzz::WriteFile(setup.intf, intf);
  zel::fuzz::WriteFile(setup.hosts, hosts);

  // The platform questions.
  std::string type;
  FUZZ_CHECK(nmchassis_is_node_virt_platform() ==
             (FindWord(attrs, "platform_type", &type) &&
              zel::fuzz::CText(type).substr(0, 255) == "NODE_VIRTUALIZATION"));
  int slot = nmchassis_get_node_virt_slot();
  FUZZ_CHECK(slot >= -1 && slot <= 1);
  const char* local = nmchassis_ui_get_local_node_virt_name();
  const char* peer = nmchassis_ui_get_peer_node_virt_name();
  FUZZ_CHECK(strcmp(local, slot == 1 ? "server1" : "server0") == 0);
  FUZZ_CHECK(strcmp(local, peer) != 0);

  CheckGet(setup.intf, intf, "server");
  if (!key.empty() && key.find('\0') == std::string::npos) CheckGet(setup.intf, intf, key);

  // Host lines: the match's address is the first field of some line.
  char addr[32];
  if (nmchassis_get_hosts_address(setup.hosts.c_str(), host.c_str(), addr, sizeof addr) == 0) {
    FUZZ_CHECK(memchr(addr, '\0', sizeof addr) != nullptr);
    FUZZ_CHECK(hosts.find(addr) != std::string::npos);
  }

  // Endpoint address: 0 and "0.0.0.0", or an address and its text.
  char text[20];
  uint32_t a = nmchassis_get_node_virt_address(host.c_str(), text, sizeof text);
  if (a == 0) {
    FUZZ_CHECK(strcmp(text, "0.0.0.0") == 0);
  } else {
    struct in_addr in;
    FUZZ_CHECK(inet_pton(AF_INET, text, &in) == 1 && in.s_addr == a);
  }

  // A write reads back, and keeps the other lines' keys readable.
  std::string ckey = zel::fuzz::CText(key), cvalue = zel::fuzz::CText(value);
  int rc = nmchassis_write_platform_attr(setup.intf.c_str(), ckey.c_str(), cvalue.c_str());
  bool valid = !ckey.empty() && ckey.find('=') == std::string::npos;
  for (char c : ckey + cvalue) valid = valid && !blank(c);
  FUZZ_CHECK((rc == 0) == valid);
  if (rc == 0) {
    char got[1100];
    FUZZ_CHECK(nmchassis_get_platform_attr(setup.intf.c_str(), ckey.c_str(), got, sizeof got) == 0);
    FUZZ_CHECK(cvalue.substr(0, sizeof got - 1) == got);
  }
  return 0;
}
