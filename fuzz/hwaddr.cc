// The other RE's management-port address: any value text as the attribute
// "hw.ore.fxp0_hw_addr".  An accepted address is one of the written forms
// of the six bytes it answers.
#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include <zel/mastership.h>
#include <zel/os.h>

#include "fuzz_util.h"
#include "os/value.h"

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    zel_store_load(nullptr);
    return zel_store_set("hw.re.failover", "2") == 0;
  }();
  FUZZ_CHECK(ready);
  std::string text = zel::fuzz::CText(std::string_view(reinterpret_cast<const char*>(data), size));
  if (text.find('\n') != std::string::npos) return 0;

  // Once as a value text of the store (a number reads as its decimal
  // text), once quoted as plain text.
  for (int quoted = 0; quoted < 2; ++quoted) {
    std::string value = quoted ? zel::os::format_value(zel::os::Value::Text(text)) : text;
    if (zel_store_set("hw.ore.fxp0_hw_addr", value.c_str()) != 0) continue;
    // The attribute may hold bytes without a NUL: the text is the bytes the
    // read returned, cut at the first NUL, one byte short of a full buffer.
    char seen[24] = {};
    size_t len = sizeof seen;
    bool readable = sysctlbyname("hw.ore.fxp0_hw_addr", seen, &len, nullptr, 0) == 0;
    seen[len < sizeof seen ? len : sizeof seen - 1] = '\0';
    uint8_t out[6];
    memset(out, 0xee, sizeof out);
    int rc = get_other_re_fxp0_hwaddr(out);
    FUZZ_CHECK(rc == 0 || rc == 1);
    if (rc == 0) continue;
    FUZZ_CHECK(readable);
    char forms[3][24];
    snprintf(forms[0], sizeof forms[0], "%02x:%02x:%02x:%02x:%02x:%02x", out[0], out[1], out[2],
             out[3], out[4], out[5]);
    snprintf(forms[1], sizeof forms[1], "%02x%02x.%02x%02x.%02x%02x", out[0], out[1], out[2],
             out[3], out[4], out[5]);
    snprintf(forms[2], sizeof forms[2], "%02x%02x%02x%02x%02x%02x", out[0], out[1], out[2], out[3],
             out[4], out[5]);
    std::string got = Lower(seen);
    FUZZ_CHECK(got == forms[0] || got == forms[1] || got == forms[2]);
  }

  // Without failover configured nothing is read or written.
  zel_store_set("hw.re.failover", "0");
  uint8_t out[6];
  memset(out, 0xee, sizeof out);
  FUZZ_CHECK(get_other_re_fxp0_hwaddr(out) == 0);
  for (uint8_t b : out) FUZZ_CHECK(b == 0xee);
  zel_store_set("hw.re.failover", "2");
  return 0;
}
