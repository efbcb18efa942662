// The formatter path of `zel emit`: any bytes as the format, with its
// printf(1)-style escapes, and as the command-line arguments its
// conversions take, in every style but the encoder's.
//
// Input: a style byte, an options byte, then NUL-separated parts: the
// format, then at most eight arguments.
//
// Checks: a rendering either succeeds with output that ends its last line
// or fails with a complaint and no output; unescaping never grows the
// format; in JSON, a format of plain string fields inside a container gives
// output that parses.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <ka/ka.h>
#include <nlohmann/json.hpp>

#include "../tools/zel/capture.cc"
#include "../tools/zel/emit_render.cc"
#include "fuzz_util.h"

namespace {

// {:name/%s} fields only, with plain names.
bool PlainStrings(const std::string& f) {
  size_t i = 0;
  if (f.empty()) return false;
  while (i < f.size()) {
    if (f.compare(i, 2, "{:") != 0) return false;
    i += 2;
    size_t name = i;
    while (i < f.size() && (isalnum(static_cast<unsigned char>(f[i])) || f[i] == '-')) ++i;
    if (i == name || f.compare(i, 4, "/%s}") != 0) return false;
    i += 4;
  }
  return true;
}

bool Ascii(const std::string& s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80 || c < 0x20) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ka_no_setlocale();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 4096) return 0;
  ka_style_t style = data[0] % 5;
  unsigned options = data[1];
  std::vector<std::string> parts = zel::fuzz::SplitInput(data + 2, size - 2, 9);
  std::string raw = zel::fuzz::CText(parts[0]);
  // As many arguments as NUL bytes follow the format, up to eight.
  size_t count = static_cast<size_t>(std::count(data + 2, data + size, '\0'));
  if (count > 8) count = 8;
  std::vector<std::string> texts;
  for (size_t i = 1; i <= count; ++i) texts.push_back(zel::fuzz::CText(parts[i]));
  std::vector<char*> args;
  for (std::string& t : texts) args.push_back(t.data());

  std::string format = zel_tool::unescape_format(raw.c_str());
  FUZZ_CHECK(format.size() <= raw.size());

  ka_destroy(nullptr);  // the default handle starts afresh
  ka_set_flags(nullptr, KA_FLAG_NO_ENV);
  ka_set_style(nullptr, style);
  if (options & 1) ka_set_flags(nullptr, KA_FLAG_PRETTY);
  if (options & 2) ka_set_flags(nullptr, KA_FLAG_XPATH);
  std::vector<const char*> containers;
  if (options & 4) containers.push_back("top");
  if (options & 8) containers.push_back("inner");
  const char* instance = (options & 16) ? "row" : nullptr;
  zel_tool::EmitResult r = zel_tool::render_emit(format, containers, instance, args.data(),
                                                 static_cast<int>(args.size()));
  if (r.status != 0) {
    FUZZ_CHECK(r.status == 2);
    FUZZ_CHECK(!r.error.empty());
    return 0;
  }
  FUZZ_CHECK(r.error.empty());
  FUZZ_CHECK(r.out.empty() || r.out.back() == '\n');
  bool ascii = true;
  for (const std::string& t : texts) ascii = ascii && Ascii(t);
  if (style == KA_STYLE_JSON && !containers.empty() && ascii && PlainStrings(format) &&
      !nlohmann::json::accept(r.out)) {
    fprintf(stderr, "format '%s' gives JSON that does not parse:\n%s\n", format.c_str(),
            r.out.c_str());
    abort();
  }
  return 0;
}
