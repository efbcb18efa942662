// Values of the attribute store and the text syntax of the store file.
//
//   hw.re.slotid = 0                 integer: decimal or 0x hex, may be negative
//   kern.norvo_hostname = re0        text; "quoted" forces text
//   hw.re.mcluster_context = hex:0a0b   opaque bytes
//   hw.re.failover = !EIO            every read and write fails with EIO
//   # comment                        also after a value
#ifndef ZEL_OS_VALUE_H
#define ZEL_OS_VALUE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>

namespace zel::os {

enum class Kind : uint8_t { kInt, kText, kBytes, kFail };

struct Value {
  Kind kind = Kind::kInt;
  int64_t num = 0;   // the integer, or the errno of a failure
  std::string data;  // text or bytes

  static Value Int(int64_t v) { return Value{Kind::kInt, v, {}}; }
  static Value Text(std::string_view t) {
    return Value{Kind::kText, 0, std::string(t)};
  }
  static Value Bytes(std::string_view b) {
    return Value{Kind::kBytes, 0, std::string(b)};
  }
  static Value Fail(int err) { return Value{Kind::kFail, err, {}}; }

  bool operator==(const Value&) const = default;
};

// Parses a value text ("5", "-0x10", "re0", "\"42\"", "hex:0a0b", "!EIO",
// "!5").  On failure returns false and points *reason at a static text.
bool parse_value(std::string_view text, Value* out, const char** reason);

// The value in the store file's syntax; text is quoted where it would not
// read back as the same text.  parse_value(format_value(v)) == v.
std::string format_value(const Value& v);

// The value as shown to people: integers in decimal, text as is, bytes as
// "hex:...", failures as "!ENAME".
std::string display_value(const Value& v);

// Symbolic errno name ("EIO") or its number as text when it has none.
std::string errno_text(int err);

// A valid attribute name: non-empty, printable, no blank, '=', '#' or '"'.
bool valid_name(std::string_view name);

// One line of a store file (without its newline).
struct ParsedLine {
  enum Result { kBlank, kEntry, kBad } result = kBlank;
  std::string_view name;
  Value value;
  size_t comment = std::string_view::npos;  // offset of a trailing comment
  const char* reason = nullptr;             // for kBad
};
ParsedLine parse_line(std::string_view line);

}  // namespace zel::os

#endif  // ZEL_OS_VALUE_H
