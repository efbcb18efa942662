// The attribute store file: any text as a store file.  Every entry line
// reads back through its own formatting; the loaded store answers reads of
// every entry; and a set or an unset through the store rewrites the file so
// that a fresh load sees exactly that change and nothing else.
#include <errno.h>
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

// Every entry reads as the store holds it: a size query tells the room a
// read needs, that room is enough, and one byte less is ENOMEM.
void ReadEvery(const Map& m) {
  for (const auto& [name, value] : m) {
    if (name.starts_with("pvidb:")) {
      char buf[64];
      for (size_t len : {1, 4, 8, 3, 64}) pvidb_get_value(name.c_str() + 6, buf, len);
      continue;
    }
    size_t len = 0;
    errno = 0;
    int rc = sysctlbyname(name.c_str(), nullptr, &len, nullptr, 0);
    if (value.kind == zel::os::Kind::kFail) {
      FUZZ_CHECK(rc == -1 && errno == value.num);
      continue;
    }
    FUZZ_CHECK(rc == 0);
    std::string want;
    switch (value.kind) {
      case zel::os::Kind::kInt:
        FUZZ_CHECK(len == 4 || len == 8);
        break;
      case zel::os::Kind::kText:
        want = value.data + '\0';
        break;
      default:
        want = value.data;
        break;
    }
    std::string buf(len + 1, '\x7f');
    size_t got = len;
    FUZZ_CHECK(sysctlbyname(name.c_str(), buf.data(), &got, nullptr, 0) == 0 && got == len);
    if (value.kind == zel::os::Kind::kInt) {
      int64_t v = 0;
      if (len == 4) {
        int32_t v32;
        memcpy(&v32, buf.data(), 4);
        v = v32;
      } else {
        memcpy(&v, buf.data(), 8);
      }
      FUZZ_CHECK(v == value.num || (len == 4 && static_cast<uint32_t>(v) == value.num));
    } else {
      FUZZ_CHECK(buf.compare(0, len, want) == 0 && buf[len] == '\x7f');
      if (len > 0) {
        got = len - 1;
        errno = 0;
        FUZZ_CHECK(sysctlbyname(name.c_str(), buf.data(), &got, nullptr, 0) == -1);
        FUZZ_CHECK(errno == ENOMEM && got == len - 1);
      }
    }
    int64_t key = 1;
    len = buf.size();
    sysctlbyname(name.c_str(), buf.data(), &len, &key, sizeof key);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  bool bad = false;
  for (std::string_view rest = text; !rest.empty();) {
    size_t nl = rest.find('\n');
    CheckLine(rest.substr(0, nl));
    bad = bad || zel::os::parse_line(rest.substr(0, nl)).result == zel::os::ParsedLine::kBad;
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }

  static const std::string path = (zel::fuzz::ScratchDir() / "store.conf").string();
  zel::fuzz::WriteFile(path, text);
  if (bad) {
    // A line that does not parse: the store answers nothing, and no write
    // edits the file.
    FUZZ_CHECK(zel_store_load(path.c_str()) == -1 && errno == EINVAL);
    FUZZ_CHECK(zel::os::read_store({}, [](const Map&) { return 0; }) == EINVAL);
    FUZZ_CHECK(zel_store_set("fuzz.new", "1") == -1 && errno == EINVAL);
    zel_store_reset();
    return 0;
  }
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
