// Emitter documents: any bytes as a sequence of hierarchy, emit, attribute,
// message, flush and finish calls on one handle, in every style and with a
// choice of handle flags.
//
// Input: style byte, three flag bytes, a mode byte, then the operations.
// Each operation is one byte (the call in its low bits, a name and a
// variant in its high bits), followed by what the call needs: a format
// index, texts (a length byte and that many bytes), numbers.
//
// Formats, names and attribute names come from tables: only values are
// data, passed as arguments of fixed formats.  Value texts are made valid
// UTF-8 (control characters included) before they are passed.
//
// After the last operation the handle is finished, and what it wrote must
// be: well-formed XML in XML and HTML styles (wrapped in one root element),
// a JSON object up to the first finish in JSON style, valid UTF-8 in every
// style.
// Documented exceptions are not checked: a close of a container at the top
// level writes its end tag in XML; warnings written into JSON as XML
// (warn-xml); a first member treated as not first outside an embedding
// (not-first without no-top); JSON written after a finish, which ends the
// handle's document.
//
// The mode byte's low bits name one allocation to fail (0: none).  When it
// is the growth of a buffer, the call must report failure where that is
// its contract: an attribute in XML, and in text style an emit of value
// fields alone (the value engine's growth is fatal; elsewhere a failed
// growth may drop its addition, and a failed transition the value).  The
// shape of the output is then not checked.
#include <locale.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <string>
#include <vector>

#include <ka/ka.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <nlohmann/json.hpp>

#include "fuzz_util.h"
#include "ka/handle.h"

namespace {

// ---- input ------------------------------------------------------------------

struct Reader : zel::fuzz::ByteReader {
  unsigned number() { return byte() | byte() << 8; }
  // A length byte, then the bytes; a length of 255 asks for a long text
  // (past the emitter's first buffer) made of the next byte repeated.
  std::string raw() {
    uint8_t len = byte();
    if (len == 255) return std::string(9000, static_cast<char>(byte() % 94 + 33));
    std::string s;
    len %= 48;
    for (uint8_t i = 0; i < len && n > 0; ++i) s += static_cast<char>(byte());
    return s;
  }
};

void PutUtf8(std::string& s, uint32_t c) {
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xc0 | c >> 6);
    s += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xe0 | c >> 12);
    s += static_cast<char>(0x80 | (c >> 6 & 0x3f));
    s += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    s += static_cast<char>(0xf0 | c >> 18);
    s += static_cast<char>(0x80 | (c >> 12 & 0x3f));
    s += static_cast<char>(0x80 | (c >> 6 & 0x3f));
    s += static_cast<char>(0x80 | (c & 0x3f));
  }
}

// A value text: ASCII bytes as they are (a NUL becomes a space); a byte
// past 0x7f a character of two, three (a wide one) or four bytes.
std::string Utf8Text(const std::string& raw) {
  std::string s;
  for (unsigned char b : raw) {
    if (b == 0)
      s += ' ';
    else if (b < 0x80)
      s += static_cast<char>(b);
    else if (b < 0xc0)
      PutUtf8(s, 0xa0 + (b - 0x80));
    else if (b < 0xf0)
      PutUtf8(s, 0x4e00 + (b - 0xc0));
    else
      PutUtf8(s, 0x1f600 + (b - 0xf0));
  }
  return s;
}

std::wstring Wide(const std::string& utf8) {
  std::wstring w;
  mbstate_t st{};
  const char* p = utf8.c_str();
  size_t left = utf8.size();
  while (left > 0) {
    wchar_t c;
    size_t k = mbrtowc(&c, p, left, &st);
    if (k == 0 || k > left) break;
    w += c;
    p += k;
    left -= k;
  }
  return w;
}

bool ValidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    uint32_t cp = len == 1 ? c : c & (0x7f >> len);
    for (size_t k = 1; k < len; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xc0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3f);
    }
    static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += len;
  }
  return true;
}

// ---- tables ----------------------------------------------------------------

// Level names; the last one stands for a null name.
constexpr const char* kNames[8] = {"a", "b", "item", "in-octets", "top", "data", "x.y", nullptr};

// What the arguments of a format are.
enum Sig { kNone, kStr, kStr2, kInt, kInt2, kIntStr, kIntNull, kU64, kDbl2, kWide, kNameStr };

struct Format {
  const char* text;
  Sig sig;
};

// Every role, modifier and kind of value: keys, leaf lists, units,
// labels, padding, titles, notes, anchors, colours, gettext, humanize.
constexpr Format kFormats[] = {
    {"{:name/%s}", kStr},
    {"{k:name/%s}", kStr},
    {"{k:id/%d}{:descr/%s}", kIntStr},
    {"{l:item/%s}", kStr},
    {"{l:num/%d}", kInt},
    {"{,leaf-list,quotes:tag/%d}", kInt},
    {"{:size/%u}{U:bytes}", kInt},
    {"{:size/%u}{Uw:/%s}", kIntStr},
    {"{:mtu/%d}{U:bytes}{U:octets}", kInt},
    {"{L:Name}{P:   }{:name/%s}\n", kStr},
    {"{Lwc:Label}{:label/%-10s}\n", kStr},
    {"{T:Title}{T:/%s}\n", kStr},
    {"{D:,}{N:note}{E:disk full}{W:/%s}", kStr},
    {"{h:bytes/%llu}", kU64},
    {"{,humanize,hn-space,hn-decimal,hn-1000:rate/%llu}{U:bps}", kU64},
    {"{q:count/%d}{n:none/%s}", kIntNull},
    {"{e:enc/%s}{d:disp/%s}", kStr2},
    {"{t:trimmed/%s}", kStr},
    {"{[:10}{:n/%d}{]:}", kInt},
    {"{[:-12}{:s/%s}{]:}\n", kStr},
    {"{[:/%d}{:w/%s}{]:}", kIntStr},
    {"{C:fg-red,bold}{:c/%s}{C:reset}", kStr},
    {"{G:dom}{:count/%d} {Ngp:file,files}\n", kInt},
    {"text {{braces}} 100%% done\n", kNone},
    {"{a:/%s}", kNameStr},
    {"{:flag/}", kNone},
    {"{:hex/%#x}{:ch/%c}", kInt2},
    {"{:f/%5.2f}{:g/%g}", kDbl2},
    {"{:wide/%ls}", kWide},
    {"{:pad/%08d}{:cut/%3.1.6s}", kIntStr},
    {"{:/%s}", kStr},
    {"{,key,display:dk/%s}{,encoding:ek/%s}", kStr2},
    {"{:v1/%s}{:v2/%s}\n", kStr2},
    {"{k:id/%d}{l:member/%s}", kIntStr},
    {"\n", kNone},
};
constexpr size_t kFormatCount = sizeof kFormats / sizeof kFormats[0];

// Fields of ka_emit_field: roles, content, format, encoding, arguments.
struct Field {
  const char* roles;
  const char* content;
  const char* format;
  const char* encoding;
  Sig sig;
};
constexpr Field kFields[] = {
    {"Vk", "name", "%s", nullptr, kStr},     {"Vl", "item", "%d", nullptr, kInt},
    {"U", "ms", nullptr, nullptr, kNone},    {nullptr, "v", "%s", "%s", kStr},
    {"L", "Label", nullptr, nullptr, kNone}, {"Vq", "q", "%x", nullptr, kInt},
    {"W", nullptr, "%s", nullptr, kStr},     {"V", "plain", "%-8s", "%s", kStr},
};
constexpr size_t kFieldCount = sizeof kFields / sizeof kFields[0];

// Formats of the structured warnings (emitter formats).
constexpr Format kWarnings[] = {
    {"{:bad/%s}", kStr}, {"{:path/%s} is full", kStr}, {"{:code/%d} failed\n", kInt}, {"", kNone}};

constexpr const char* kVersions[] = {"1.0", "2.3-beta", "say \"hi\"", "x<y&z\\w"};

constexpr ka_info_entry_t kInfo[] = {
    {"a", "string", "help of a"},       {"item", "integer", "An <item>"},
    {"name", "string", "The \"name\""}, {"size", nullptr, "Size"},
    {nullptr, nullptr, nullptr},
};

constexpr ka_flags_t kFlagChoices[24] = {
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
    KA_FLAG_NOT_FIRST,
    KA_FLAG_NO_TOP,
    KA_FLAG_IGNORE_CLOSE,
    KA_FLAG_FLUSH,
    KA_FLAG_RETAIN_ALL,
    KA_FLAG_UTF8,
    KA_FLAG_NO_HUMANIZE,
    KA_FLAG_FLUSH_LINE,
    KA_FLAG_RETAIN_NONE,
    KA_FLAG_NO_LOCALE,
    KA_FLAG_LOG_SYSLOG,
    KA_FLAG_LOG_GETTEXT,
    0,
};

// ---- sink and allocator ------------------------------------------------------

constexpr size_t kOutputCap = 1 << 22;

struct Sink {
  std::string out;
  bool capped = false;
};

int Write(void* opaque, const char* text) {
  Sink* s = static_cast<Sink*>(opaque);
  size_t n = strlen(text);
  if (s->out.size() + n > kOutputCap)
    s->capped = true;
  else
    s->out.append(text, n);
  return 0;
}

// The allocation to fail (counted from 1 after the handle is made), and
// whether it has failed.
long g_fail_at = 0;
long g_allocs = 0;
bool g_failed = false;
bool g_failed_growth = false;  // the failed allocation grew a buffer

// Buffers grow in steps of this size.
constexpr size_t kBufferStep = 8192;

void* FailingRealloc(void* p, size_t n) {
  if (g_fail_at > 0 && ++g_allocs == g_fail_at) {
    g_failed = true;
    g_failed_growth = n % kBufferStep == 0;
    return nullptr;
  }
  return realloc(p, n);
}

// A format of value fields alone (plain or key values, no humanize, no
// literal text or newline): in text style all it writes is rendered by the
// value engine.
bool ValueFieldsOnly(const char* f) {
  while (*f == '{') {
    ++f;
    if (*f == 'k') ++f;
    if (*f++ != ':') return false;
    while (*f && *f != '}') ++f;
    if (*f++ != '}') return false;
  }
  return *f == '\0';
}

// ---- calls -------------------------------------------------------------------

struct Run {
  ka_handle_t* h;
  Reader in;
  Sink* sink;
  unsigned attrs = 0;  // attribute names are never repeated
  bool version_set = false;
  bool stray_close = false;
  size_t first_finish = std::string::npos;  // the output's length then
  // A text value was dropped for want of memory: the emit itself answers
  // as if written (the addition is dropped), the next finish tells.
  bool loss_to_report = false;
};

std::string Text(Run& r) { return Utf8Text(r.in.raw()); }

int EmitWith(Run& r, Sig sig, const char* fmt, ka_emit_flags_t eflags) {
  ka_handle_t* h = r.h;
  switch (sig) {
    case kNone:
      return ka_emit_hf(h, eflags, fmt);
    case kStr: {
      std::string s = Text(r);
      return ka_emit_hf(h, eflags, fmt, s.c_str());
    }
    case kStr2: {
      std::string a = Text(r), b = Text(r);
      return ka_emit_hf(h, eflags, fmt, a.c_str(), b.c_str());
    }
    case kInt: {
      int v = static_cast<int16_t>(r.in.number());
      return ka_emit_hf(h, eflags, fmt, v);
    }
    case kInt2: {
      int v = static_cast<int16_t>(r.in.number());
      int c = ' ' + r.in.byte() % 95;  // a printable character
      return ka_emit_hf(h, eflags, fmt, v, c);
    }
    case kIntStr: {
      int v = static_cast<int16_t>(r.in.number()) % 1000;
      std::string s = Text(r);
      return ka_emit_hf(h, eflags, fmt, v, s.c_str());
    }
    case kIntNull: {
      // A null string without quotes: JSON shows null.
      int v = static_cast<int16_t>(r.in.number());
      return ka_emit_hf(h, eflags, fmt, v, static_cast<const char*>(nullptr));
    }
    case kU64: {
      unsigned long long v = 1;
      for (int i = r.in.byte() % 9; i > 0; --i) v = v * 257 + r.in.byte();
      return ka_emit_hf(h, eflags, fmt, v);
    }
    case kDbl2: {
      double a = static_cast<int16_t>(r.in.number()) / 7.0;
      double b = static_cast<int16_t>(r.in.number()) * 1e3;
      return ka_emit_hf(h, eflags, fmt, a, b);
    }
    case kWide: {
      std::wstring w = Wide(Text(r));
      return ka_emit_hf(h, eflags, fmt, w.c_str());
    }
    case kNameStr: {
      const char* name = kNames[r.in.byte() % 7];
      std::string s = Text(r);
      return ka_emit_hf(h, eflags, fmt, name, s.c_str());
    }
  }
  return 0;
}

int EmitField(Run& r, const Field& f) {
  ka_handle_t* h = r.h;
  switch (f.sig) {
    case kStr: {
      std::string s = Text(r);
      return ka_emit_field_h(h, f.roles, f.content, f.format, f.encoding, s.c_str());
    }
    case kInt:
      return ka_emit_field_h(h, f.roles, f.content, f.format, f.encoding,
                             static_cast<int16_t>(r.in.number()));
    default:
      return ka_emit_field_h(h, f.roles, f.content, f.format, f.encoding);
  }
}

void Warn(Run& r, const Format& f, int code) {
  if (f.sig == kStr) {
    std::string s = Text(r);
    ka_emit_warn_hc(r.h, code, f.text, s.c_str());
  } else if (f.sig == kInt) {
    ka_emit_warn_hc(r.h, code, f.text, static_cast<int16_t>(r.in.number()));
  } else {
    ka_emit_warn_hc(r.h, code, f.text);
  }
}

// One operation.  The return value of every call that has one is checked
// against its contract; a call during which the chosen allocation failed
// must report failure when its contract says so.
void Step(Run& r) {
  ka_handle_t* h = r.h;
  uint8_t op = r.in.byte();
  const char* name = kNames[op >> 5];
  bool variant = op & 0x10;
  bool failed_before = g_failed;
  int rc = 0;
  bool must_fail_on_alloc = false;
  switch (op & 0xf) {
    case 0:
      rc = variant ? ka_open_container_hd(h, name) : ka_open_container_h(h, name);
      break;
    case 1:
      // At the top level the end tag is written all the same.
      if (h->style == KA_STYLE_XML && h->depth == 0 && !(h->flags & KA_FLAG_IGNORE_CLOSE))
        r.stray_close = true;
      rc = variant ? ka_close_container_hd(h) : ka_close_container_h(h, name);
      break;
    case 2:
      rc = variant ? ka_open_list_hd(h, name) : ka_open_list_h(h, name);
      break;
    case 3:
      rc = variant ? ka_close_list_hd(h) : ka_close_list_h(h, name);
      break;
    case 4:
      rc = variant ? ka_open_instance_hd(h, name) : ka_open_instance_h(h, name);
      break;
    case 5:
      rc = variant ? ka_close_instance_hd(h) : ka_close_instance_h(h, name);
      break;
    case 6:
      rc = ka_open_marker_h(h, name);
      break;
    case 7:
      rc = ka_close_marker_h(h, name);
      break;
    case 8:
    case 9: {
      const Format& f = kFormats[r.in.byte() % kFormatCount];
      ka_emit_flags_t eflags = variant ? KA_EMIT_RETAIN : 0;
      rc = EmitWith(r, f.sig, f.text, eflags);
      if (h->style == KA_STYLE_TEXT && ValueFieldsOnly(f.text) && g_failed && !failed_before &&
          g_failed_growth)
        r.loss_to_report = true;
      break;
    }
    case 10:
      rc = EmitField(r, kFields[r.in.byte() % kFieldCount]);
      break;
    case 11: {
      char attr[16];
      snprintf(attr, sizeof attr, "at%u", r.attrs++);
      std::string v = Text(r);
      must_fail_on_alloc = h->style == KA_STYLE_XML;
      rc = ka_attr_h(h, attr, "%s", v.c_str());
      break;
    }
    case 12:
      if (variant)
        rc = ka_flush_h(h);
      else
        rc = ka_finish_h(h);
      if (!variant && r.first_finish == std::string::npos) r.first_finish = r.sink->out.size();
      if (!variant && r.loss_to_report) {
        if (rc != -1) {
          fprintf(zel::fuzz::report, "FAULT: finish succeeded (%d) after a text value was lost\n",
                  rc);
          abort();
        }
        r.loss_to_report = false;
      }
      break;
    case 13:
      Warn(r, kWarnings[(op >> 5) % 4], variant ? 2 : 0);
      break;
    case 14: {
      std::string s = Text(r);
      if (variant)
        ka_message_hc(h, op >> 6, "%s", s.c_str());
      else
        ka_error_h(h, "%s", s.c_str());
      break;
    }
    case 15:
      if (!r.version_set) {
        // A second version before the next element would repeat the attribute.
        ka_set_version_h(h, kVersions[op >> 6]);
        r.version_set = true;
      }
      break;
  }
  FUZZ_CHECK(rc >= -1);
  if (must_fail_on_alloc && g_failed && !failed_before && g_failed_growth && rc != -1) {
    fprintf(zel::fuzz::report, "FAULT: operation %u succeeded (%d) although an allocation failed\n",
            op & 0xf, rc);
    abort();
  }
}

void NoXmlErrors(void*, const char*, ...) {}

void CheckXml(const std::string& doc, const char* what) {
  // HUGE: the emitter nests as deep as asked, past libxml2's default of 256.
  xmlDocPtr d = xmlReadMemory(
      doc.data(), static_cast<int>(doc.size()), "out.xml", nullptr,
      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);
  if (d == nullptr) {
    const xmlError* e = xmlGetLastError();
    fprintf(zel::fuzz::report, "FAULT: %s output is not well-formed XML (%s, line %d):\n%s\n", what,
            e && e->message ? e->message : "?", e ? e->line : 0, doc.c_str());
    abort();
  }
  xmlFreeDoc(d);
}

// A JSON document, or, without its top object, the members of one (after
// a comma when the first member was not first).
void CheckJson(const std::string& seg, ka_flags_t flags) {
  bool ok;
  if (flags & KA_FLAG_NO_TOP)
    ok = nlohmann::json::accept("{" + seg + "}") || nlohmann::json::accept("{\"\":0" + seg + "}");
  else
    ok = nlohmann::json::accept(seg);
  if (!ok) {
    fprintf(zel::fuzz::report, "FAULT: JSON output does not parse:\n%s\n", seg.c_str());
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setlocale(LC_CTYPE, "C.UTF-8");
  ka_no_setlocale();
  xmlSetGenericErrorFunc(nullptr, NoXmlErrors);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5 || size > 4096) return 0;
  ka_style_t style = data[0] % 5;  // the encoder style has its own target
  uint32_t bits = data[1] | data[2] << 8 | data[3] << 16;
  ka_flags_t flags = KA_FLAG_NO_ENV;
  for (int i = 0; i < 24; ++i)
    if (bits & (1u << i)) flags |= kFlagChoices[i];
  uint8_t mode = data[4];

  Sink sink;
  ka_handle_t* h = ka_create(style, flags);
  if (h == nullptr) return 0;
  ka_set_writer(h, &sink, Write, nullptr, nullptr);
  if (flags & KA_FLAG_INFO) ka_set_info(h, kInfo, mode & 0x80 ? 4 : -1);
  if ((flags & KA_FLAG_XPATH) && (mode & 0x40)) ka_set_leading_xpath(h, "/rpc-reply");

  g_fail_at = mode & 0x3f;
  g_allocs = 0;
  g_failed = false;
  g_failed_growth = false;
  if (g_fail_at) ka_set_allocator(FailingRealloc, free);

  Run r{h, Reader{data + 5, size - 5}, &sink, 0, false, false, std::string::npos};
  for (int ops = 0; !r.in.empty() && ops < 400; ++ops) Step(r);
  ka_finish_h(h);
  ka_destroy(h);
  ka_set_allocator(realloc, free);
  ka_retain_clear_all();  // the cache is keyed by the formats' addresses
  if (g_failed || sink.capped) return 0;

  const std::string& out = sink.out;
  // ZEL_FUZZ_PRINT=1 shows the output of an input being replayed.
  static const bool print = getenv("ZEL_FUZZ_PRINT") != nullptr;
  if (print) fprintf(zel::fuzz::report, "--- output\n%s\n---\n", out.c_str());
  if (!ValidUtf8(out)) {
    fprintf(zel::fuzz::report, "FAULT: output is not valid UTF-8:\n%s\n", out.c_str());
    abort();
  }
  switch (style) {
    case KA_STYLE_XML:
      if (!r.stray_close) CheckXml("<root>" + out + "</root>", "XML");
      break;
    case KA_STYLE_HTML:
      CheckXml("<html>" + out + "</html>", "HTML");
      break;
    case KA_STYLE_JSON: {
      if (flags & KA_FLAG_WARN_XML) break;
      if ((flags & KA_FLAG_NOT_FIRST) && !(flags & KA_FLAG_NO_TOP)) break;
      // A handle is finished once its document is complete: what it writes
      // after a finish is no part of that document.
      CheckJson(out.substr(0, r.first_finish), flags);
      break;
    }
    default:
      break;
  }
  return 0;
}
