// The attribute store file: any text as a store file.  Every entry line
// reads back through its own formatting; the loaded store answers reads of
// every entry; and a set or an unset through the store rewrites the file so
// that a fresh load sees exactly that change and nothing else.
#include <stdint.h>
#include <string.h>

#include <string>
#include <string_view>

#include <zel/os.h>

#include "fuzz_util.h"
#include "os/store.h"
#include "os/value.h"

namespace {

using zel::os::Map;
using zel::os::Value;

Map Snapshot() {
  Map copy;
  zel::os::read_store({}, [&](const Map& m) {
    copy = m;
    return 0;
  });
  return copy;
}

void CheckLine(std::string_view line) {
  zel::os::ParsedLine p = zel::os::parse_line(line);
  if (p.result == zel::os::ParsedLine::kBad) FUZZ_CHECK(p.reason != nullptr);
  if (p.result != zel::os::ParsedLine::kEntry) return;
  FUZZ_CHECK(zel::os::valid_name(p.name));
  std::string text = zel::os::format_value(p.value);
  Value back;
  const char* reason = nullptr;
  FUZZ_CHECK(zel::os::parse_value(text, &back, &reason));
  FUZZ_CHECK(back == p.value);
  // The formatted value also survives as the value of a whole line.
  std::string again = std::string(p.name) + " = " + text;
  zel::os::ParsedLine q = zel::os::parse_line(again);
  FUZZ_CHECK(q.result == zel::os::ParsedLine::kEntry);
  FUZZ_CHECK(q.name == p.name && q.value == p.value);
}

void ReadEvery(const Map& m) {
  for (const auto& [name, value] : m) {
    if (name.starts_with("pvidb:")) {
      char buf[64];
      for (size_t len : {1, 4, 8, 3, 64}) pvidb_get_value(name.c_str() + 6, buf, len);
      continue;
    }
    size_t len = 0;
    sysctlbyname(name.c_str(), nullptr, &len, nullptr, 0);
    char buf[80];
    for (size_t want : {1, 2, 4, 8, 3, 80}) {
      len = want;
      sysctlbyname(name.c_str(), buf, &len, nullptr, 0);
    }
    int64_t key = 1;
    len = sizeof buf;
    sysctlbyname(name.c_str(), buf, &len, &key, sizeof key);
    (void)value;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::string_view rest = text; !rest.empty();) {
    size_t nl = rest.find('\n');
    CheckLine(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }

  static const std::string path = (zel::fuzz::ScratchDir() / "store.conf").string();
  zel::fuzz::WriteFile(path, text);
  FUZZ_CHECK(zel_store_load(path.c_str()) == 0);
  Map before = Snapshot();
  ReadEvery(before);

  // Change one entry (the first, or a new name) and reload from the file.
  std::string name = before.empty() ? "fuzz.new" : before.begin()->first;
  const char* kValue = "\"set by fuzz\"";
  FUZZ_CHECK(zel_store_set(name.c_str(), kValue) == 0);
  Map want = before;
  want[name] = Value::Text("set by fuzz");
  FUZZ_CHECK(Snapshot() == want);
  FUZZ_CHECK(zel_store_load(path.c_str()) == 0);
  FUZZ_CHECK(Snapshot() == want);

  // Remove the last entry and reload.
  std::string last = want.rbegin()->first;
  FUZZ_CHECK(zel_store_unset(last.c_str()) == 0);
  want.erase(last);
  FUZZ_CHECK(zel_store_load(path.c_str()) == 0);
  FUZZ_CHECK(Snapshot() == want);
  zel_store_reset();
  return 0;
}
