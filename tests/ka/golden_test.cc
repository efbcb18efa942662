// The emitter's golden corpus: every output byte of a fixed set of calls,
// so that a change of the emitter's inside shows any byte it changes.
//
// The cases:
// - "t": each format the ka test suites use (golden/inputs.txt, collected
//   by golden/extract_inputs.py from tests/ka/*.cc), and
// - "f": each input of fuzz/corpus/ka_format (the same file),
//   both called with harmless arguments: every integer-class argument slot
//   points into a zero-guarded area at a fixed low address (so a string
//   conversion reads a short text and an integer one a small number), and
//   the floating ones are fixed values;
// - "g": records of a generator with a fixed seed: fields of every
//   conversion kind and size, widths and precisions given or taken from the
//   arguments, escapes, non-ASCII and bad UTF-8, roles and modifiers,
//   encoding formats, attributes, hierarchy sequences (containers, lists,
//   instances, leaf lists, markers), retained and not retained formats.
// Each case is rendered in every style (the encoder style through an
// encoder that logs its events) under several sets of handle flags, and in
// the text style also in the "C" locale; each rendering records the return
// values, the output, what finish adds and what went to standard error.
//
// golden/digests.txt holds a 64-bit FNV-1a digest of each case's text and
// golden/full.txt the full text of some of them.  The test renders them all
// again and shows the first case that differs, in full.
//
// To record again after an intended change of output:
//   KA_GOLDEN_RECORD=1 build/tests/test_ka --gtest_filter='Golden.*'
// (it writes both files into the source tree; review the diff of full.txt).
// KA_GOLDEN_ONLY=<id> renders that case alone, KA_GOLDEN_TRACE=1 names
// each case (and each call of a generated one) as it goes.
//
// The generated calls pass their arguments as 64-bit integer-class values
// and up to eight doubles through one call signature; that relies on the
// x86-64 and AArch64 calling conventions, where integer-class and floating
// variadic arguments are fetched from separate sequences.
#include <errno.h>
#include <locale.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wchar.h>

#include <cstdlib>
#include <memory>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ka_fixture.h"

#if defined(__x86_64__) || defined(__aarch64__)
#define KA_GOLDEN_ABI 1
#endif

namespace {

constexpr size_t kSlots = 40;

// ---- argument passing ----------------------------------------------------

struct Args {
  uint64_t g[kSlots] = {};
  double d[8] = {};
};

#define G8(i) a.g[i], a.g[i + 1], a.g[i + 2], a.g[i + 3], a.g[i + 4], a.g[i + 5], a.g[i + 6], a.g[i + 7]
#define ALLARGS G8(0), G8(8), G8(16), G8(24), G8(32), a.d[0], a.d[1], a.d[2], a.d[3], a.d[4], a.d[5], a.d[6], a.d[7]

int EmitV(ka_handle_t* h, unsigned eflags, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int rc = ka_emit_hvf(h, eflags, fmt, ap);
  va_end(ap);
  return rc;
}

int FieldV(ka_handle_t* h, const char* roles, const char* content, const char* fmt,
           const char* enc, ...) {
  va_list ap;
  va_start(ap, enc);
  int rc = ka_emit_field_hv(h, roles, content, fmt, enc, ap);
  va_end(ap);
  return rc;
}

int AttrV(ka_handle_t* h, const char* name, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int rc = ka_attr_hv(h, name, fmt, ap);
  va_end(ap);
  return rc;
}

int Emit(ka_handle_t* h, unsigned eflags, const char* fmt, const Args& a) {
  return EmitV(h, eflags, fmt, ALLARGS);
}

// ---- the low area of the corpus inputs -------------------------------------

constexpr size_t kCell = 32;
constexpr size_t kAreaSize = 1 << 16;

char* LowArea() {
  static char* area = [] {
    void* want = reinterpret_cast<void*>(uintptr_t{1} << 16);
    void* p = mmap(want, kAreaSize, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (p != want) {
      if (p != MAP_FAILED) munmap(p, kAreaSize);
      return static_cast<char*>(nullptr);
    }
    return static_cast<char*>(p);
  }();
  return area;
}

// Cells from BYTES as the format fuzzer fills them: a length byte, then
// up to 27 bytes (NUL bytes become spaces), four zero bytes after.
Args AreaArgs(const std::string& bytes) {
  char* area = LowArea();
  memset(area, 0, kAreaSize);
  size_t at = 0;
  for (size_t i = 0; i < kSlots && at < bytes.size(); ++i) {
    size_t len = static_cast<unsigned char>(bytes[at++]) % 28;
    for (size_t k = 0; k < len && at < bytes.size(); ++k) {
      char c = bytes[at++];
      area[i * kCell + k] = c != 0 ? c : ' ';
    }
  }
  Args a;
  for (size_t i = 0; i < kSlots; ++i) a.g[i] = reinterpret_cast<uintptr_t>(area + i * kCell);
  const double d[8] = {3.25, -0.5, 1e10, 12345.678, 0.0, -7e-5, 100.0, 2.5};
  memcpy(a.d, d, sizeof d);
  return a;
}

// The argument bytes of the formats taken from the tests.
std::string TestArgBytes() {
  const char* words[] = {"eth0",   "up",     "<&>\"'", "\xc3\xbcn\xc3\xaf", "\xff\xfe x",
                         "1234",   "",       "a b",    "-12",               "x\ty\n",
                         "k\\v",   "10.5",   "]]>",    "\xe2\x82\xac",      "long value text"};
  std::string b;
  for (size_t i = 0; i < kSlots; ++i) {
    const char* w = words[i % (sizeof words / sizeof *words)];
    b += static_cast<char>(strlen(w));
    b += w;
  }
  return b;
}

// An upper bound of the arguments a format takes, as the fuzzer counts.
size_t ArgumentBound(const std::string& f) {
  size_t n = 0;
  for (char c : f) n += (c == '%' || c == '*') + 2 * (c == '{');
  return n;
}

// Widths are kept moderate, as the fuzzer keeps them: no run of more than
// four digits, no width taken from the arguments (each of those is 64 K
// and more here).
bool Moderate(const std::string& f) {
  if (ArgumentBound(f) > kSlots - 8 || f.find('*') != std::string::npos) return false;
  size_t digits = 0;
  for (char c : f) {
    digits = c >= '0' && c <= '9' ? digits + 1 : 0;
    if (digits > 4) return false;
  }
  return true;
}

// ---- rendering -------------------------------------------------------------

struct Out {
  std::string text;
  static int Write(void* opaque, const char* s) {
    static_cast<Out*>(opaque)->text += s;
    return static_cast<int>(strlen(s));
  }
};

std::string* g_events;

int LogEncoder(ka_handle_t*, unsigned op, const char* name, const char* value, void*) {
  if (g_events) {
    *g_events += "<";
    *g_events += ka_encoder_op_name(op);
    *g_events += "|";
    *g_events += name ? name : "(null)";
    *g_events += "|";
    *g_events += value ? value : "(null)";
    *g_events += ">\n";
  }
  return 0;
}

// Standard error of one rendering, caught in a memory file.
class StderrCatch {
 public:
  StderrCatch() {
    fflush(stderr);
    saved_ = dup(2);
    fd_ = memfd_create("ka-golden", 0);
    dup2(fd_, 2);
  }
  std::string Take() {
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    std::string s;
    off_t n = lseek(fd_, 0, SEEK_END);
    s.resize(static_cast<size_t>(n));
    if (n > 0) (void)!pread(fd_, s.data(), s.size(), 0);
    close(fd_);
    // Sanitizer notes ("==PID==...") are the build's, not the emitter's.
    std::string kept;
    std::istringstream lines(s);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("==", 0) != 0) kept += line + "\n";
    if (!s.empty() && s.back() != '\n' && !kept.empty()) kept.pop_back();
    return kept;
  }

 private:
  int saved_, fd_;
};

const ka_info_entry_t kInfo[] = {
    {"count", "number", "How many"},
    {"name", "string", "The name"},
    {"v", "string", "A value"},
};

const char* StyleName(ka_style_t s) {
  static const char* names[] = {"text", "xml", "json", "html", "sdparams", "encoder"};
  return names[s];
}

// One rendering of the calls RUN makes on a fresh handle.
std::string RenderOne(ka_style_t style, ka_flags_t flags, bool c_locale,
                      const std::function<void(ka_handle_t*, std::string&)>& run) {
  std::string saved_locale;
  if (c_locale) {
    saved_locale = setlocale(LC_CTYPE, nullptr);
    setlocale(LC_CTYPE, "C");
  }
  std::string text = "## ";
  text += StyleName(style);
  char fl[32];
  snprintf(fl, sizeof fl, " %llx%s\n", static_cast<unsigned long long>(flags),
           c_locale ? " C" : "");
  text += fl;
  Out out;
  std::string events;
  g_events = &events;
  StderrCatch err;
  ka_handle_t* h = ka_create(style == KA_STYLE_ENCODER ? KA_STYLE_TEXT : style,
                             flags | KA_FLAG_NO_ENV);
  if (!(flags & KA_FLAG_FLUSH_LINE)) ka_clear_flags(h, KA_FLAG_FLUSH_LINE);
  ka_set_writer(h, &out, Out::Write, nullptr, nullptr);
  if (style == KA_STYLE_ENCODER) ka_set_encoder(h, LogEncoder);
  if (flags & KA_FLAG_INFO) ka_set_info(h, kInfo, 3);
  std::string rcs;
  run(h, rcs);
  int frc = ka_finish_h(h);
  ka_destroy(h);
  ka_retain_clear_all();  // the cache is keyed by addresses
  std::string e = err.Take();
  g_events = nullptr;
  if (c_locale) setlocale(LC_CTYPE, saved_locale.c_str());
  text += "rc" + rcs + " finish " + std::to_string(frc) + "\n";
  text += out.text;
  if (!events.empty()) text += "\n-- events\n" + events;
  if (!e.empty()) text += "\n-- stderr\n" + e;
  text += "\n";
  return text;
}

constexpr ka_style_t kStyles[] = {KA_STYLE_TEXT, KA_STYLE_XML,      KA_STYLE_JSON,
                                  KA_STYLE_HTML, KA_STYLE_SDPARAMS, KA_STYLE_ENCODER};

// The flag sets every case is rendered under.
const ka_flags_t kFlagSets[] = {
    0,
    KA_FLAG_PRETTY | KA_FLAG_WARN,
    KA_FLAG_WARN | KA_FLAG_WARN_XML | KA_FLAG_KEYS | KA_FLAG_UNITS,
    KA_FLAG_PRETTY | KA_FLAG_XPATH | KA_FLAG_INFO | KA_FLAG_UNDERSCORES,
    KA_FLAG_COLUMNS | KA_FLAG_DTRT | KA_FLAG_NOT_FIRST | KA_FLAG_COLOR_ALLOWED | KA_FLAG_COLOR,
    KA_FLAG_NO_TOP | KA_FLAG_UTF8 | KA_FLAG_RETAIN_ALL | KA_FLAG_NO_HUMANIZE,
};

// Every style under every flag set, and the text style in the C locale.
std::string RenderAll(const std::function<void(ka_handle_t*, std::string&)>& run,
                      const std::vector<ka_flags_t>& extra = {}) {
  std::string text;
  std::vector<ka_flags_t> sets(std::begin(kFlagSets), std::end(kFlagSets));
  sets.insert(sets.end(), extra.begin(), extra.end());
  for (ka_flags_t fl : sets)
    for (ka_style_t s : kStyles) text += RenderOne(s, fl, false, run);
  text += RenderOne(KA_STYLE_TEXT, 0, true, run);
  text += RenderOne(KA_STYLE_TEXT, KA_FLAG_UTF8 | KA_FLAG_COLUMNS, true, run);
  return text;
}

void AddRc(std::string& rcs, int rc) { rcs += " " + std::to_string(rc); }

// ---- the corpus inputs ---------------------------------------------------------

std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'x') {
      if (i + 3 < s.size() && isxdigit(static_cast<unsigned char>(s[i + 2])) &&
          isxdigit(static_cast<unsigned char>(s[i + 3]))) {
        out += static_cast<char>(std::stoi(s.substr(i + 2, 2), nullptr, 16));
        i += 3;
      } else {
        i += 1;  // "\x" alone: the empty text
      }
      continue;
    }
    out += s[i];
  }
  return out;
}

// Text safe to keep in a text file: bytes outside printable ASCII (but
// newlines) and backslashes as \xHH.
std::string Escape(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 0x20 && c < 0x7f && c != '\\') || c == '\n') {
      out += static_cast<char>(c);
    } else {
      char b[8];
      snprintf(b, sizeof b, "\\x%02x", c);
      out += b;
    }
  }
  return out;
}

struct Case {
  std::string id;
  std::function<std::string()> render;
};

void AddInputCases(std::vector<Case>& cases) {
  std::ifstream in(KA_GOLDEN_DIR "/inputs.txt");
  ASSERT_TRUE(in) << KA_GOLDEN_DIR "/inputs.txt";
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string kind;
    ls >> kind;
    std::string id = kind + std::to_string(n++);
    if (kind == "t") {
      std::string f;
      ls >> f;
      std::string fmt = Unescape(f);
      if (!Moderate(fmt)) continue;
      cases.push_back({id, [fmt] {
                         return RenderAll([&](ka_handle_t* h, std::string& rcs) {
                           Args a = AreaArgs(TestArgBytes());
                           errno = EACCES;
                           AddRc(rcs, Emit(h, 0, fmt.c_str(), a));
                           AddRc(rcs, Emit(h, KA_EMIT_RETAIN, fmt.c_str(), a));
                           AddRc(rcs, Emit(h, KA_EMIT_RETAIN, fmt.c_str(), a));
                         });
                       }});
    } else if (kind == "f") {
      unsigned style, bits;
      std::string f, b;
      ls >> style >> bits >> f >> b;
      std::string fmt = Unescape(f), bytes = Unescape(b);
      if (!Moderate(fmt)) continue;
      cases.push_back({id, [fmt, bytes, bits] {
                         return RenderAll(
                             [&](ka_handle_t* h, std::string& rcs) {
                               Args a = AreaArgs(bytes);
                               errno = EACCES;
                               unsigned ef = bits & 0x8000 ? KA_EMIT_RETAIN : 0;
                               AddRc(rcs, Emit(h, ef, fmt.c_str(), a));
                               if (bits & 0x4000) AddRc(rcs, Emit(h, KA_EMIT_RETAIN, fmt.c_str(), a));
                             },
                             {ka_flags_t{bits & 0x3fff}});
                       }});
    }
  }
}

// ---- the generator -----------------------------------------------------------

// One generated call and what it needs kept alive.
struct Record {
  std::deque<std::string> strings;
  std::deque<std::wstring> wide;
  std::vector<std::function<int(ka_handle_t*)>> calls;
  std::vector<std::string> what;  // each call, for reading a failure
};

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  Record Make() {
    Record r;
    r_ = &r;
    names_.clear();
    int ops = Int(1, 9);
    for (int i = 0; i < ops; ++i) Op();
    r_ = nullptr;
    return r;
  }

 private:
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool Chance(int pct) { return Int(1, 100) <= pct; }
  template <class T, size_t N>
  const T& Pick(const T (&a)[N]) {
    return a[static_cast<size_t>(Int(0, N - 1))];
  }

  const char* Keep(std::string s) {
    r_->strings.push_back(std::move(s));
    return r_->strings.back().c_str();
  }

  std::string Name() {
    static const char* names[] = {"name", "count", "v", "if-name", "a_b", "x", "item", "mtu",
                                  "tag",  "state", "k", "rate",    "n2",  "", "bad name"};
    const char* n = Pick(names);
    if (!*n || strchr(n, ' ')) return Chance(20) ? n : "v";
    return n;
  }

  std::string StringValue() {
    static const char* values[] = {"eth0",         "up",          "<a & b>",  "\"q\"",
                                   "it's",         "",            "  pad  ",  "tab\there",
                                   "nl\nx",        "\xc3\xa9t\xc3\xa9",        "\xe2\x82\xac" "5",
                                   "\xf0\x9f\x99\x82", "\xff\xfe",   "\xc3",      "\xe2\x82",
                                   "\xf8\x88\x80\x80\x80", "\xfc\x84\x80\x80\x80\x80", "\x01\x1f",
                                   "back\\slash", "]]>",         "1234567890123456789012345",
                                   "x",            "%d",          "{braces}"};
    return Pick(values);
  }

  std::wstring WideValue() {
    static const wchar_t* values[] = {L"wide", L"", L"<&>", L"\u00e9t\u00e9", L"\u20ac",
                                      L"\U0001F642", L"a\tb"};
    return Pick(values);
  }

  // Literal text of a format (no '%': literal text has none).
  std::string Literal() {
    static const char* texts[] = {"Name: ", " ",   "\n",     ", ",        "<&>",  "\"",
                                  "\xc3\xa9", "\xff", "{{x}}",  "tab\t",     "-- ",  "\xe2\x82\xac ",
                                  "a]b",     "\\{", "\\\\",   "\x7f",      "long literal text "};
    return Pick(texts);
  }

  // A conversion and the arguments it takes, into ARGS.
  std::string Conversion(std::vector<std::function<void(Args&, int&, int&)>>& args, bool for_encoding_of = false) {
    (void)for_encoding_of;
    static const char* int_sizes[] = {"", "", "", "hh", "h", "l", "ll", "j", "z", "t", "q"};
    static const char* int_kinds = "diouxX";
    std::string c = "%";
    int kind = Int(0, 99);
    auto flagchars = [&] {
      static const char* fl[] = {"", "", "", "-", "0", "+", " ", "#", "-0", "'"};
      c += Pick(fl);
    };
    auto width = [&](bool star_ok) {
      int w = Int(0, 9);
      if (w < 5) return;
      if (w == 9 && star_ok) {
        c += "*";
        int v = Int(-12, 12);
        args.push_back([v](Args& a, int& gi, int&) { a.g[gi++] = static_cast<uint64_t>(static_cast<int64_t>(v)); });
      } else {
        c += std::to_string(Int(1, 14));
      }
    };
    auto precision = [&](bool star_ok) {
      int p = Int(0, 9);
      if (p < 6) return;
      c += ".";
      if (p == 9 && star_ok) {
        c += "*";
        int v = Int(-2, 9);
        args.push_back([v](Args& a, int& gi, int&) { a.g[gi++] = static_cast<uint64_t>(static_cast<int64_t>(v)); });
      } else if (p != 8) {
        c += std::to_string(Int(0, 8));
      }
    };
    if (kind < 40) {  // integers
      flagchars();
      width(true);
      precision(true);
      c += Pick(int_sizes);
      c += int_kinds[Int(0, 5)];
      static const int64_t values[] = {0, 1, -1, 42, -42, 127, 128, 255, 256, -129, 32767, 65535,
                                       -32768, 2147483647, -2147483647 - 1, 4294967295LL,
                                       1099511627776LL, INT64_MAX, INT64_MIN, 1000, 999999};
      int64_t v = Chance(70) ? Pick(values) : static_cast<int64_t>(rng_()) << Int(0, 31);
      args.push_back([v](Args& a, int& gi, int&) { a.g[gi++] = static_cast<uint64_t>(v); });
    } else if (kind < 55) {  // strings
      flagchars();
      width(true);
      precision(true);
      if (Chance(15) && c.back() != '*') c += "." + std::to_string(Int(0, 12));
      if (Chance(20)) {
        c += Chance(50) ? "ls" : "S";
        const wchar_t* w = (r_->wide.push_back(WideValue()), r_->wide.back().c_str());
        args.push_back([w](Args& a, int& gi, int&) { a.g[gi++] = reinterpret_cast<uintptr_t>(w); });
      } else {
        c += "s";
        const char* s = Keep(StringValue());
        args.push_back([s](Args& a, int& gi, int&) { a.g[gi++] = reinterpret_cast<uintptr_t>(s); });
      }
    } else if (kind < 70) {  // floating
      flagchars();
      width(false);
      precision(false);
      c += "eEfFgGaA"[Int(0, 7)];
      static const double values[] = {0.0, -0.0, 1.5, -2.25, 3.14159265358979, 1e300, -1e-300,
                                      123456.789, 0.1, 1e21, 100.0};
      double v = Pick(values);
      args.push_back([v](Args& a, int& gi, int& di) {
        if (di < 8)
          a.d[di++] = v;
        else
          ++gi;  // never reached: records keep to eight
      });
    } else if (kind < 80) {  // characters
      flagchars();
      width(false);
      if (Chance(30)) {
        c += Chance(50) ? "lc" : "C";
        static const wint_t wc[] = {L'a', 0xe9, 0x20ac, 0x1F642, L'<'};
        wint_t v = Pick(wc);
        args.push_back([v](Args& a, int& gi, int&) { a.g[gi++] = v; });
      } else {
        c += "c";
        static const int cv[] = {'a', 'Z', '<', '&', '"', ' ', '\\', 0x7f};
        int v = Pick(cv);
        args.push_back([v](Args& a, int& gi, int&) { a.g[gi++] = static_cast<uint64_t>(v); });
      }
    } else if (kind < 84) {
      c += "p";
      uint64_t v = 0x1000u * static_cast<uint64_t>(Int(0, 300));
      args.push_back([v](Args& a, int& gi, int&) { a.g[gi++] = v; });
    } else if (kind < 87) {
      c += "m";
    } else if (kind < 90) {
      c += "%";
    } else if (kind < 94) {  // the upper-case long forms
      c += "DOU"[Int(0, 2)];
      int64_t v = Int(-100000, 100000);
      args.push_back([v](Args& a, int& gi, int&) { a.g[gi++] = static_cast<uint64_t>(v); });
    } else {  // three numbers of a string: minimum, precision, maximum
      c += std::to_string(Int(0, 10)) + "." + std::to_string(Int(0, 10)) + "." +
           std::to_string(Int(0, 10)) + "s";
      const char* s = Keep(StringValue());
      args.push_back([s](Args& a, int& gi, int&) { a.g[gi++] = reinterpret_cast<uintptr_t>(s); });
    }
    return c;
  }

  struct Built {
    std::string format;
    std::vector<std::function<void(Args&, int&, int&)>> args;
    int doubles = 0;
  };

  // An emitter format of a few fields.
  Built Format() {
    Built b;
    int fields = Int(1, 5);
    for (int i = 0; i < fields; ++i) {
      int k = Int(0, 99);
      if (k < 15) {
        b.format += Literal();
        continue;
      }
      if (k < 20) {
        static const char* other[] = {"{C:fg-red}", "{C:bold,underline}", "{C:}", "{C:reset}",
                                      "{[:/%d}", "{]:}", "\n", "{{", "}}", "{P:   }", "{D:/}",
                                      "{N:note}", "{T:Title}", "{T:/%s}", "{E:oops}", "{W:careful}",
                                      "{Lwc:Label}", "{L:Lab/%s}", "{U:units}", "{Uw:ms}"};
        std::string o = Pick(other);
        b.format += o;
        if (o == "{[:/%d}") {
          int v = Int(-12, 12);
          b.args.push_back([v](Args& a, int& gi, int&) { a.g[gi++] = static_cast<uint64_t>(static_cast<int64_t>(v)); });
        } else if (o == "{T:/%s}") {  // (a content is the argument of its format)
          const char* s = Keep(StringValue());
          b.args.push_back([s](Args& a, int& gi, int&) { a.g[gi++] = reinterpret_cast<uintptr_t>(s); });
        }
        continue;
      }
      // A value.
      std::string roles;
      if (Chance(25)) {
        static const char* roles_[] = {"V", "",  "k", "l", "q", "n", "d", "e", "t", "h",
                                       "hw", "c", "w", "kq", "a", ",key", ",quotes", ",hn-decimal",
                                       ",humanize,hn-space", ",hn-1000", ",trim", ",leaf-list",
                                       ",display", ",encoding", "z", ",bogus"};
        roles = Pick(roles_);
      }
      std::string name = Name();
      // Role letters with "a": the content comes from an argument.
      bool from_argument = !roles.empty() && roles[0] != ',' && roles.find('a') != std::string::npos;
      if (from_argument) {
        const char* s = Keep(StringValue());
        b.args.push_back([s](Args& a, int& gi, int&) { a.g[gi++] = reinterpret_cast<uintptr_t>(s); });
      }
      std::string field = "{" + roles + ":" + name;
      size_t before = b.args.size();
      if (Chance(85)) {
        field += "/";
        int convs = Chance(85) ? 1 : Int(2, 3);
        std::string fmt;
        for (int c = 0; c < convs; ++c) {
          if (c && Chance(50)) fmt += Chance(50) ? "-" : " ";
          fmt += Conversion(b.args);
        }
        if (Chance(5)) fmt += Pick((const char* const[]){"%n", "%1.2.3.4d", "%", "%$d", "%5"});
        field += fmt;
        // An encoding format taking the same arguments: the conversions
        // again without their widths, or the same text.
        if (Chance(25)) {
          std::string enc;
          for (size_t i = 0; i < fmt.size(); ++i) {
            enc += fmt[i];
            if (fmt[i] == '%' && i + 1 < fmt.size() && fmt[i + 1] >= '1' && fmt[i + 1] <= '9' &&
                fmt.find('*') == std::string::npos)
              while (i + 1 < fmt.size() && fmt[i + 1] >= '0' && fmt[i + 1] <= '9') ++i;
          }
          field += "/" + enc;
        }
      } else if (!name.empty() || from_argument) {
        // The default "%s".
        const char* s = Keep(StringValue());
        b.args.push_back([s](Args& a, int& gi, int&) { a.g[gi++] = reinterpret_cast<uintptr_t>(s); });
      }
      (void)before;
      field += "}";
      b.format += field;
    }
    return b;
  }

  void AddEmit() {
    Built b = Format();
    // Keep the arguments within the slots and eight doubles.
    int g = 0, d = 0;
    {
      Args probe;
      for (auto& f : b.args) f(probe, g, d);
    }
    if (g > static_cast<int>(kSlots) || d > 8) return;
    const char* fmt = Keep(b.format);
    auto args = std::make_shared<Args>();
    {
      int gi = 0, di = 0;
      for (auto& f : b.args) f(*args, gi, di);
    }
    bool retain = Chance(30);
    int times = retain && Chance(50) ? 2 : 1;
    for (int t = 0; t < times; ++t) {
      r_->what.push_back(std::string(retain ? "emit retained " : "emit ") + fmt);
      r_->calls.push_back([fmt, args, retain](ka_handle_t* h) {
        errno = ENOENT;
        return Emit(h, retain ? KA_EMIT_RETAIN : 0, fmt, *args);
      });
    }
  }

  void AddField() {
    static const char* roles[] = {"", "V", "L", "k", "T", "l", "U", "d"};
    const char* role = Keep(Pick(roles));
    bool null_roles = Chance(20);
    const char* content = Keep(Name());
    static const char* fmts[] = {"%s", "%5s", "%-8s|", "%.2s"};
    const char* fmt = Chance(70) ? Pick(fmts) : nullptr;
    const char* enc = Chance(30) ? "%s" : nullptr;
    const char* value = Keep(StringValue());
    r_->what.push_back(std::string("field ") + (null_roles ? "(null)" : role) + " " + content + " " +
                       (fmt ? fmt : "(null)") + " " + (enc ? enc : "(null)") + " " + value);
    r_->calls.push_back([=](ka_handle_t* h) {
      return FieldV(h, null_roles ? nullptr : role, content, fmt, enc, value);
    });
  }

  void Op() {
    int k = Int(0, 99);
    auto hier = [&](int (*open)(ka_handle_t*, const char*), int (*close)(ka_handle_t*, const char*)) {
      std::string n = Name();
      const char* name = Keep(n);
      r_->what.push_back(std::string("open ") + name);
      r_->calls.push_back([=](ka_handle_t* h) { return open(h, name); });
      names_.push_back({close, name});
    };
    if (k < 40) {
      AddEmit();
    } else if (k < 48) {
      AddField();
    } else if (k < 58) {
      hier(ka_open_container_h, ka_close_container_h);
    } else if (k < 64) {
      hier(ka_open_list_h, ka_close_list_h);
    } else if (k < 72) {
      hier(ka_open_instance_h, ka_close_instance_h);
    } else if (k < 76) {
      hier(ka_open_marker_h, ka_close_marker_h);
    } else if (k < 90) {
      // Close the innermost level, now and then a wrong one.
      if (names_.empty()) return;
      auto [close, name] = names_.back();
      names_.pop_back();
      if (Chance(10)) name = Keep("wrong");
      r_->what.push_back(std::string("close ") + name);
      r_->calls.push_back([close, name](ka_handle_t* h) { return close(h, name); });
    } else if (k < 96) {
      const char* name = Keep(Name());
      if (Chance(50)) {
        const char* v = Keep(StringValue());
        r_->what.push_back(std::string("attr ") + name + " " + v);
        r_->calls.push_back([=](ka_handle_t* h) { return AttrV(h, name, "%s", v); });
      } else {
        int v = Int(-5, 500);
        r_->what.push_back(std::string("attr ") + name + " %04d " + std::to_string(v));
        r_->calls.push_back([=](ka_handle_t* h) { return AttrV(h, name, "%04d", v); });
      }
    } else if (k < 98) {
      using Close = int (*)(ka_handle_t*);
      static const Close dclose[] = {ka_close_container_hd, ka_close_list_hd,
                                     ka_close_instance_hd};
      int (*close)(ka_handle_t*) = Pick(dclose);
      r_->what.push_back("close innermost");
      r_->calls.push_back([close](ka_handle_t* h) { return close(h); });
    } else {
      const char* v = Chance(50) ? "1.2" : "bad\"version";
      r_->what.push_back(std::string("version ") + v);
      r_->calls.push_back([v](ka_handle_t* h) {
        ka_set_version_h(h, v);
        return 0;
      });
    }
  }

  std::mt19937 rng_;
  Record* r_ = nullptr;
  std::vector<std::pair<int (*)(ka_handle_t*, const char*), const char*>> names_;
};

constexpr int kRecords = 1500;
constexpr uint32_t kSeed = 20261225;

void AddGeneratedCases(std::vector<Case>& cases) {
  Generator gen(kSeed);
  for (int i = 0; i < kRecords; ++i) {
    auto rec = std::make_shared<Record>(gen.Make());
    cases.push_back({"g" + std::to_string(i), [rec] {
                       std::string text;
                       if (getenv("KA_GOLDEN_TRACE"))
                         for (auto& s : rec->what) printf("  [%s]\n", Escape(s).c_str());
                       auto run = [&](ka_handle_t* h, std::string& rcs) {
                         for (auto& call : rec->calls) {
                           AddRc(rcs, call(h));
                           if (getenv("KA_GOLDEN_TRACE")) printf("  rc %s\n", rcs.c_str());
                         }
                       };
                       // Fewer flag sets than the corpus inputs: the records are many.
                       for (ka_flags_t fl : {kFlagSets[0], kFlagSets[2], kFlagSets[3], kFlagSets[4]})
                         for (ka_style_t s : kStyles) text += RenderOne(s, fl, false, run);
                       text += RenderOne(KA_STYLE_TEXT, 0, true, run);
                       return text;
                     }});
  }
}

// ---- digests and the stored texts ---------------------------------------------

uint64_t Fnv1a(const std::string& s) {
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

std::string Hex(uint64_t v) {
  char b[20];
  snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(v));
  return b;
}

// Which cases keep their full text: some of each kind, not too long.
bool KeepsFull(const std::string& id, const std::string& text) {
  if (text.size() > 6000) return false;
  int n = std::stoi(id.substr(1));
  return id[0] == 'g' ? n % 8 == 0 : n % 3 == 0;
}

std::map<std::string, std::string> ReadFull() {
  std::map<std::string, std::string> full;
  std::ifstream in(KA_GOLDEN_DIR "/full.txt");
  std::string line, id, text;
  auto done = [&] {
    if (!id.empty()) full[id] = Unescape(text);
  };
  while (std::getline(in, line)) {
    if (line.rfind("=== ", 0) == 0) {
      done();
      id = line.substr(4);
      text.clear();
    } else {
      text += line + "\n";
    }
  }
  done();
  return full;
}

TEST(Golden, EveryCaseRendersAsRecorded) {
#ifndef KA_GOLDEN_ABI
  GTEST_SKIP() << "the generated calls need the x86-64 or AArch64 calling convention";
#else
  if (!LowArea()) GTEST_SKIP() << "the low argument area cannot be mapped";
  ka_set_program("golden");
  // The emitter sets the locale up on its first emit: after that, the
  // test picks the locale of each rendering.
  katest::Emit(KA_STYLE_TEXT, 0, "x");
  std::string saved_locale = setlocale(LC_CTYPE, nullptr);
  ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  std::vector<Case> cases;
  AddInputCases(cases);
  AddGeneratedCases(cases);

  bool record = getenv("KA_GOLDEN_RECORD") != nullptr;
  ASSERT_FALSE(record && getenv("KA_GOLDEN_ONLY")) << "record every case, not one";
  std::vector<std::pair<std::string, std::string>> digests;
  std::string full_out;
  std::map<std::string, std::string> expected;
  std::map<std::string, std::string> expected_full;
  if (!record) {
    std::ifstream in(KA_GOLDEN_DIR "/digests.txt");
    ASSERT_TRUE(in) << "no " KA_GOLDEN_DIR "/digests.txt: record with KA_GOLDEN_RECORD=1";
    std::string id, d;
    while (in >> id >> d) expected[id] = d;
    expected_full = ReadFull();
    ASSERT_EQ(expected.size(), cases.size()) << "the cases changed: record again";
  }
  int differing = 0;
  for (const Case& c : cases) {
    if (getenv("KA_GOLDEN_TRACE")) fprintf(stdout, "%s\n", c.id.c_str()), fflush(stdout);
    if (getenv("KA_GOLDEN_ONLY") && c.id != getenv("KA_GOLDEN_ONLY")) continue;
    std::string text = c.render();
    std::string d = Hex(Fnv1a(text));
    if (record) {
      digests.push_back({c.id, d});
      if (KeepsFull(c.id, text)) full_out += "=== " + c.id + "\n" + Escape(text);
      continue;
    }
    auto it = expected.find(c.id);
    ASSERT_NE(it, expected.end()) << c.id;
    if (it->second == d) continue;
    if (differing++ == 0) {
      auto f = expected_full.find(c.id);
      ADD_FAILURE() << "case " << c.id << " differs; now:\n"
                    << Escape(text)
                    << (f != expected_full.end() ? "\nrecorded:\n" + Escape(f->second)
                                                 : std::string("\n(no recorded text kept)"));
    }
  }
  EXPECT_EQ(differing, 0) << "cases differing from the recorded output";
  setlocale(LC_CTYPE, saved_locale.c_str());
  ka_set_program(nullptr);
  if (record) {
    std::ofstream dg(KA_GOLDEN_DIR "/digests.txt");
    for (auto& [id, d] : digests) dg << id << " " << d << "\n";
    std::ofstream fo(KA_GOLDEN_DIR "/full.txt");
    fo << full_out;
    printf("recorded %zu cases\n", digests.size());
  }
#endif
}

}  // namespace
