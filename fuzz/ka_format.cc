// Emitter format strings: any bytes as the format of an emit call, in
// every style and with a choice of handle flags.
//
// Input: style byte, two flag bytes, the format, a NUL byte and the bytes
// the arguments are made of.
//
// Arguments: every argument slot of the call holds a pointer into a
// zero-guarded area at a low address, each slot its own 32-byte cell
// filled from the input.  Whatever a conversion takes from a slot is then
// harmless: a string or a wide string is a short NUL-terminated text of the
// input, an integer or a character a moderate number (the low bits of the
// address), a double whatever the register save area holds.  So a format
// and its arguments always agree.  Formats that could take more arguments
// than the call passes are skipped.
//
// In JSON style, a format made only of named value fields with plain
// conversions must give output that parses as JSON.
//
// A format emitted twice without the retain flag renders the second time
// from the handle's memo of its text, and twice with it from the retained
// cache: both outputs must be the output of a handle that parses it both
// times (KA_FLAG_RETAIN_NONE), but for the warnings of the parse, which a
// retained format raises once.  Formats that
// could take a double are left out of that comparison, since a double
// argument is whatever the register save area holds at the call.
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include <ka/ka.h>
#include <nlohmann/json.hpp>

#include "fuzz_util.h"

namespace {

constexpr size_t kSlots = 64;
constexpr size_t kCell = 32;
constexpr size_t kAreaSize = 1 << 16;

// True when the area lies at the low address, so that its addresses read
// as integers stay small enough for widths taken from arguments.
bool low_area = false;

char* Area() {
  static char* area = [] {
    void* want = reinterpret_cast<void*>(uintptr_t{1} << 16);
    void* p = mmap(want, kAreaSize, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    low_area = p == want;
    if (p == MAP_FAILED)
      p = mmap(nullptr, kAreaSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) abort();
    return static_cast<char*>(p);
  }();
  return area;
}

// Fills the cells from BYTES: each a text of at most 27 bytes, ended by
// four zero bytes (a NUL for strings and for wide strings alike).
void FillCells(const std::string& bytes, bool ascii) {
  char* area = Area();
  memset(area, 0, kAreaSize);
  size_t at = 0;
  for (size_t i = 0; i < kSlots && at < bytes.size(); ++i) {
    size_t len = static_cast<unsigned char>(bytes[at++]) % 28;
    for (size_t k = 0; k < len && at < bytes.size(); ++k) {
      char c = bytes[at++];
      if (ascii) c &= 0x7f;
      area[i * kCell + k] = c != 0 ? c : ' ';
    }
  }
}

#define ARG(i) static_cast<void*>(area + (i)*kCell)
#define ARGS8(i) \
  ARG(i), ARG(i + 1), ARG(i + 2), ARG(i + 3), ARG(i + 4), ARG(i + 5), ARG(i + 6), ARG(i + 7)
#define ARGS64 ARGS8(0), ARGS8(8), ARGS8(16), ARGS8(24), ARGS8(32), ARGS8(40), ARGS8(48), ARGS8(56)

int Emit(ka_handle_t* h, unsigned flags, const char* format) {
  char* area = Area();
  return ka_emit_hf(h, flags, format, ARGS64);
}

// An upper bound of the arguments FORMAT takes: one per conversion and
// per "*", two per field (a name taken from the arguments, and the value
// of a field without a format).
size_t ArgumentBound(const std::string& format) {
  size_t n = 0;
  for (char c : format) n += (c == '%' || c == '*') + 2 * (c == '{');
  return n;
}

bool NameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// A format made only of {[modifiers]:name[/%[-][width][size]conv]}
// fields whose value JSON must show as a number or a string.
bool OnlyPlainValues(const std::string& f) {
  size_t i = 0;
  if (f.empty()) return false;
  while (i < f.size()) {
    if (f[i++] != '{') return false;
    while (i < f.size() && f[i] != ':') {
      if (!strchr("Vcwektlhq", f[i])) return false;
      ++i;
    }
    if (i == f.size()) return false;
    size_t name = ++i;
    while (i < f.size() && NameChar(f[i])) ++i;
    if (i == name || i == f.size()) return false;
    if (f[i] == '/') {
      ++i;
      if (i == f.size() || f[i++] != '%') return false;
      if (i < f.size() && f[i] == '-') ++i;
      if (i < f.size() && f[i] >= '1' && f[i] <= '9')
        while (i < f.size() && f[i] >= '0' && f[i] <= '9') ++i;
      // A valid size: none, l, ll, h or hh.
      if (i < f.size() && (f[i] == 'l' || f[i] == 'h')) {
        char size = f[i++];
        if (i < f.size() && f[i] == size) ++i;
      }
      // Not "%c": the arguments are addresses, and a byte of one past 0x7f
      // is not UTF-8 (the emitter shows a character as it is given).
      if (i == f.size() || !strchr("diusxX", f[i])) return false;
      ++i;
    }
    if (i == f.size() || f[i++] != '}') return false;
  }
  return true;
}

int Write(void* opaque, const char* text) {
  std::string* out = static_cast<std::string*>(opaque);
  if (out->size() < (1u << 20)) out->append(text);
  return 0;
}

// Whether a conversion of FORMAT could take a double: any of the double
// conversion letters after a '%'.
bool TakesDouble(const std::string& format) {
  size_t pct = format.find('%');
  return pct != std::string::npos && format.find_first_of("aAeEfFgG", pct) != std::string::npos;
}

// The output of two emit calls of FORMAT with EMIT_FLAGS on a new handle.
std::string Twice(ka_style_t style, ka_flags_t flags, unsigned emit_flags, const std::string& format) {
  std::string out;
  ka_handle_t* h = ka_create(style, flags);
  if (h == nullptr) return out;
  ka_set_writer(h, &out, Write, nullptr, nullptr);
  for (int i = 0; i < 2; ++i) {
    errno = 0;  // what %m shows
    if (Emit(h, emit_flags, format.c_str()) < 0) break;
  }
  ka_finish_h(h);
  ka_destroy(h);
  return out;
}

constexpr ka_flags_t kFlagChoices[16] = {
    KA_FLAG_PRETTY,
    KA_FLAG_WARN,
    KA_FLAG_XPATH,
    KA_FLAG_INFO,
    KA_FLAG_WARN_XML,
    KA_FLAG_DTRT,
    KA_FLAG_KEYS,
    KA_FLAG_UNITS,
    KA_FLAG_UNDERSCORES,
    KA_FLAG_COLUMNS,
    KA_FLAG_COLOR_ALLOWED | KA_FLAG_COLOR,
    KA_FLAG_NO_HUMANIZE,
    KA_FLAG_UTF8,
    KA_FLAG_RETAIN_ALL,
    KA_FLAG_NOT_FIRST,
    KA_FLAG_NO_TOP,
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ka_no_setlocale();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  ka_style_t style = data[0] % 5;  // the encoder style needs a plug-in
  unsigned bits = data[1] | data[2] << 8;
  ka_flags_t flags = KA_FLAG_NO_ENV;
  for (int i = 0; i < 16; ++i)
    if (bits & (1u << i)) flags |= kFlagChoices[i];
  std::vector<std::string> parts = zel::fuzz::SplitInput(data + 3, size - 3, 2);
  const std::string& format = parts[0];
  if (ArgumentBound(format) > kSlots - 8) return 0;
  // Widths are bounded so that one input cannot ask for gigabytes: at
  // most four digits in a row, and few widths taken from arguments (each
  // of them 64 K and more), none of them next to digits or another star
  // (the emitter writes a star's value in its place: "%5*3d" with 65536
  // is a width of 5655363).  Flags between digits do not end the run: the
  // string conversions take "%-201-201s" and "%9h9s" as widths of 201201
  // and 99.
  size_t digits = 0, stars = 0;
  bool star_run = false;
  for (char c : format) {
    bool digit = c >= '0' && c <= '9';
    if (digits > 0 && c != '\0' && strchr("-+ #'hljztqL", c) != nullptr) continue;
    if (!digit && c != '*') {
      digits = 0;
      star_run = false;
      continue;
    }
    if ((c == '*' && digits > 0) || (digit && star_run)) return 0;
    star_run = star_run || c == '*';
    if (++digits > 4) return 0;
    stars += c == '*';
  }
  Area();
  if (stars > (low_area ? 2 : 0)) return 0;
  bool plain = style == KA_STYLE_JSON && OnlyPlainValues(format);
  if (plain) flags &= ~(KA_FLAG_NO_TOP | KA_FLAG_NOT_FIRST | KA_FLAG_WARN_XML);
  FillCells(parts[1], plain);

  std::string out;
  ka_handle_t* h = ka_create(style, flags);
  if (h == nullptr) return 0;
  ka_set_writer(h, &out, Write, nullptr, nullptr);
  int rc = Emit(h, bits & 0x8000 ? KA_EMIT_RETAIN : 0, format.c_str());
  if (rc >= 0 && (bits & 0x4000)) Emit(h, KA_EMIT_RETAIN, format.c_str());
  ka_finish_h(h);
  ka_destroy(h);
  ka_retain_clear_all();  // the cache is keyed by the format's address

  if (!(bits & 0x8000) && !TakesDouble(format)) {
    ka_flags_t base = flags & ~(KA_FLAG_RETAIN_ALL | KA_FLAG_RETAIN_NONE);
    std::string parsed = Twice(style, base | KA_FLAG_RETAIN_NONE, 0, format);
    std::string memo = Twice(style, base, 0, format);
    std::string retained = Twice(style, base, KA_EMIT_RETAIN, format);
    ka_retain_clear_all();
    for (const std::string* other : {&memo, &retained}) {
      // A retained format is parsed once, so its parse warns once.
      if (*other == parsed || (other == &retained && (base & KA_FLAG_WARN))) continue;
      fprintf(zel::fuzz::report, "FAULT: format '%s' renders differently %s:\n%s\nparsed each call:\n%s\n",
              format.c_str(), other == &memo ? "from the memo" : "retained", other->c_str(),
              parsed.c_str());
      abort();
    }
  }

  if (plain && rc >= 0 && !nlohmann::json::accept(out)) {
    fprintf(zel::fuzz::report, "FAULT: format '%s' gives JSON that does not parse:\n%s\n",
            format.c_str(), out.c_str());
    abort();
  }
  return 0;
}
