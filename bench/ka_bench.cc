// The emitter against the writers a daemon developer would otherwise use.
//
// Seven workloads, each rendered as text, JSON, XML and HTML by the emitter
// (format retained and not retained) and by the peers a careful developer
// would pick: snprintf and fmt::format_to for text; RapidJSON's Writer, yajl
// and nlohmann-json for JSON; libxml2's xmlTextWriter and a hand-written
// snprintf writer that escapes for XML.  HTML is held to the emitter's own
// text.  Every writer streams into the same reused memory sink.
//
//   row     1000 rows of an interface table: a name and three counters
//   list    1000 interface records of mixed fields: strings with and without
//           characters to escape, integers of every size, 64-bit counters,
//           doubles (%.2f, %g), hexadecimal, a character, a boolean word
//   deep    records of seven nested containers, three leaves each
//   wide    records of 33 fields in one call
//   single  100 000 calls of one value each
//   show    the multi-line labelled "show interfaces" form of a CLI
//   utf8    non-ASCII names padded by display columns, escapes among them
//
// Before timing, every writer's output is checked against the others (text
// byte for byte, JSON and XML equal after parsing with nlohmann-json and
// libxml2, each style retained against not retained); a difference fails
// the run.  Timing: rounds go over every writer of a workload in turn
// (reversed every other round), and each ratio is the median of the
// per-round ratios, so a busy machine slows both sides of a ratio alike.
// Allocations are counted through the emitter's hooks during the timed
// rounds, after the warm-up.
//
// Where the time goes (callgrind, instructions, as shares of the emitter's
// calls; "profile list json 20" and the like):
//   list, JSON (15.8k instructions a record): vsnprintf 37%, of which the
//     two doubles (%.2f, %g: __printf_fp) 23% and the %#x and %c fields,
//     which also leave the plan, 14%; the per-field general chain
//     (render_encoding_value 14%, format_value 11%, format_printf 6%,
//     parse_simple 3%) 34%; the plan loop (render_fields) 11%; digits 6%;
//     escaping 3%; the instance open/close and its transition 6%.
//   list, text: vsnprintf 38% (doubles 24%); render_fields 12%,
//     format_value 12%, format_printf 6%; the literal text between fields
//     7%; strings padded by columns 7%; digits 8%.
//   single, JSON (600 instructions a call): the planned-field encoder 36%;
//     digits (reading the argument, render_decimal, put_digits) 19%; the
//     call's entry and end (ka_emit_hf, emit_args: the call scope, errno,
//     the retained-format lookup, the write-out check) 19%, down from 26%
//     (170 instructions: the lookup's hash and chain walk, an out-of-line
//     gettext check, the field array's frame); emit_fields 9%,
//     render_planned 8%.  In time the entry also waited on a copy of the
//     argument list just made (its load read back stores not yet settled):
//     the variadic calls now start the list on the handle.
//   single, text (540 instructions): the planned-field loop 21%, entry 21%,
//     digits 21%, emit_fields 10%, the string conversion with its padding
//     check 8%, render_planned 6%, a locale query per string field 2%.
//   show, HTML (22.2k instructions a record: 81 divs in 8 lines; 52.5k
//     when every div went through the format pass): a content div (label,
//     decoration, padding) 170, the dispatch 54 and the div 117 (its text
//     checked to show as it stands, then written with its pre-built opening
//     in one reservation), down from 590 (the format pass 273: two memchr,
//     escaping and columns byte by byte; the div's own 186, the class's
//     strlen, the line's check); a value div 157 around its rendering; the
//     sink's copy of the larger output 14%.
//   deep, text (11.2k instructions a record): the 21 values 41% (the
//     strings 16%, of which the codeset asked once a call 4%; the integers
//     19%); the field loop with the literal spaces 21%; the 16 opens and
//     closes 25% (about 170 each: the call scope, the transition's one
//     step, the frame's push or pop, its name compared on both); the
//     calls' entries 7%.
//   show, text (14.2k): the 65 content writes of labels, colons, padding
//     and units 42%; the values 32%, of which the two that leave the plan
//     (%20llu, %5.1f) 10%; the field loop 22%.
//   row, JSON, instructions a record (RapidJSON's Writer: ~1810): 2730
//     before the common member took one reservation, 2240 after; of those,
//     the instance's open and close 550, the dispatch loop and placing
//     values ~330, a member ~60 of its own plus its value (a 64-bit decimal
//     ~115, a plain string ~100, a short %f or %g ~110 through
//     render_double).  show: the content roles, which write nothing in
//     JSON and XML, cost the loop ~40 and the writer ~13 each until the
//     encoding styles' loop stepped over them (a record 8680 -> 6290 in
//     JSON, 8650 -> 6740 in XML); in text the colon and space after a
//     label became one write (13450 -> 12180).
// Not retained against retained (instructions a record): the parse of the
// format is most of the difference, at about 120 instructions a field
// record whatever the scanner (the walk over the stops is under half of
// it; the rest is the records themselves).  wide, JSON: 14.0k retained,
// 27.3k not, of which the parse 8.1k (67 records), the per-value check for
// the common member (its encoding conversion compiled) 3.7k, %c %#x %.2f
// compiled 0.6k.  show, XML: 11.5k and 25.0k, the parse 10.8k (59
// descriptors).  single, JSON: 560 and 970, the parse 240, the value check
// 90.  So 1.5x is past what a faster parse alone reaches on those rows.
// A format not retained is now parsed once per handle and text (the
// handle's memo); "ka parsed each call" (KA_FLAG_RETAIN_NONE, no memo) keeps
// the parse's cost in view, with no goal.
// So, once doubles, hexadecimal and characters took their own renderers:
// what is left is the cost of a field (the loop, the opens and closes
// around it, a label's bytes checked each call) and the call's own entry.
// "bench_ka_bench profile WORKLOAD STYLE [plain|parsed] [ROUNDS]" runs only
// the emitter, for perf or callgrind.
#include <inttypes.h>
#include <locale.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wchar.h>

#include <algorithm>
#include <charconv>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlwriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <yajl/yajl_gen.h>

#include <nlohmann/json.hpp>

#include "ka/ka.h"
#include "ka/render_double.h"

namespace {

// ---- the sink ----------------------------------------------------------------

// Appends, and starts over when full; or, for the checks, captures.
struct Sink {
  std::vector<char> mem = std::vector<char>(1 << 22);
  size_t used = 0;
  uint64_t total = 0;
  std::string* capture = nullptr;
  void put(const char* s, size_t n) {
    total += n;
    if (capture) {
      capture->append(s, n);
      return;
    }
    if (used + n > mem.size()) used = 0;
    memcpy(mem.data() + used, s, n);
    used += n;
  }
};

Sink g_sink;

int sink_write(void*, const char* text) {
  size_t n = strlen(text);
  g_sink.put(text, n);
  return static_cast<int>(n);
}

uint64_t g_ka_allocs;

void* counting_realloc(void* p, size_t n) {
  ++g_ka_allocs;
  return realloc(p, n);
}

// ---- the data ----------------------------------------------------------------

constexpr int kData = 1024;  // distinct records; record i is data[i % kData]

uint64_t g_seed = 0x9e3779b97f4a7c15ULL;
uint64_t rnd() {
  g_seed ^= g_seed << 13;
  g_seed ^= g_seed >> 7;
  g_seed ^= g_seed << 17;
  return g_seed;
}

const char* const kDescriptions[] = {
    "uplink to \"core-1\" <ae0>", "customer A", "R&D lab \\ rack 4", "transit",
    "peering <ix> & backup",      "management", "a/b \"quoted\"",    "to-spine-2",
};
const char* const kCities[] = {"Zürich", "Kraków",    "São Paulo", "東京",
                               "Москва", "Reykjavík", "İzmir",     "Αθήνα"};
const char* const kStations[] = {"Zürich-Örlikon", "東京-渋谷", "Kraków Główny", "Malmö C",
                                 "Łódź Fabryczna", "Ålesund",   "Ñuñoa",         "Ōsaka-梅田"};
const char* const kNotes[] = {"Café «B&B» <nord>", "naïve \"quote\"", "smørrebrød", "ok",
                              "€ 5 < 10 € & more", "水 & 火",         "plain",      "ü\\ü"};

struct ListRec {
  char name[16];
  const char* descr;
  int8_t i8;
  uint16_t u16;
  int32_t i32;
  uint32_t u32;
  int64_t i64;
  uint64_t u64;
  double rate;  // quarters: %.2f is exact
  double util;  // eighths under 100: %g is exact
  unsigned flags;
  char state;
  bool enabled;
};

struct WideRec {
  char peer[20], local[20];
  const char *descr, *group, *state, *last_state, *last_error;
  uint32_t peer_as, local_as;
  char type;
  unsigned flags;
  uint16_t holdtime, keepalive;
  int32_t preference;
  uint32_t local_pref, med;
  int8_t rib;
  uint32_t uptime, flaps;
  uint64_t in_msgs, out_msgs, in_upd, out_upd, in_oct, out_oct;
  int64_t queue;
  uint32_t active, received, accepted, suppressed;
  double rx_rate;
  bool bfd;
  int16_t penalty;
};

struct ShowRec {
  char name[16];
  const char *admin, *oper, *descr, *type, *speed;
  uint32_t index, snmp, mtu;
  uint64_t in_bps, in_pps, out_bps, out_pps, in_pkts, out_pkts;
  double util;  // halves: %.1f is exact
};

struct Utf8Rec {
  const char *name, *city, *note;
  uint32_t id;
  double temp;  // halves
};

ListRec g_list[kData];
WideRec g_wide[kData];
ShowRec g_show[kData];
Utf8Rec g_utf8[kData];

void make_data() {
  for (int i = 0; i < kData; ++i) {
    ListRec& r = g_list[i];
    snprintf(r.name, sizeof r.name, "ge-%d/%d/%d", i / 64, (i / 8) % 8, i % 8);
    r.descr = kDescriptions[i % 8];
    r.i8 = static_cast<int8_t>(rnd());
    r.u16 = static_cast<uint16_t>(rnd());
    r.i32 = static_cast<int32_t>(rnd());
    r.u32 = static_cast<uint32_t>(rnd());
    r.i64 = static_cast<int64_t>(rnd()) >> (rnd() % 40);
    r.u64 = rnd() >> (rnd() % 50);
    r.rate = static_cast<double>(rnd() % 4000000) / 4;
    r.util = static_cast<double>(rnd() % 800) / 8;
    r.flags = static_cast<unsigned>(rnd() % 0xfffff) + 1;
    r.state = "UDTA"[i % 4];
    r.enabled = rnd() & 1;

    WideRec& w = g_wide[i];
    snprintf(w.peer, sizeof w.peer, "10.%d.%d.%d", i % 250, (i * 7) % 250, (i * 13) % 250 + 1);
    snprintf(w.local, sizeof w.local, "192.0.2.%d", i % 250 + 1);
    w.descr = kDescriptions[(i + 3) % 8];
    w.group = i % 3 ? "ibgp-rr" : "ebgp-transit";
    w.state = i % 5 ? "Established" : "Active";
    w.last_state = "OpenConfirm";
    w.last_error = i % 2 ? "Cease: \"admin reset\" <peer>" : "None";
    w.peer_as = static_cast<uint32_t>(rnd() % 4200000000u);
    w.local_as = 64512 + static_cast<uint32_t>(i % 100);
    w.type = i % 3 ? 'I' : 'E';
    w.flags = static_cast<unsigned>(rnd() % 0xffff) + 1;
    w.holdtime = 90;
    w.keepalive = 30;
    w.preference = 170 - i % 50;
    w.local_pref = 100 + static_cast<uint32_t>(i % 3) * 50;
    w.med = static_cast<uint32_t>(rnd() % 10000);
    w.rib = static_cast<int8_t>(i % 8 - 1);
    w.uptime = static_cast<uint32_t>(rnd() % 100000000);
    w.flaps = static_cast<uint32_t>(rnd() % 100);
    w.in_msgs = rnd() >> 20;
    w.out_msgs = rnd() >> 22;
    w.in_upd = rnd() >> 24;
    w.out_upd = rnd() >> 26;
    w.in_oct = rnd() >> 8;
    w.out_oct = rnd();
    w.queue = static_cast<int64_t>(rnd() % 2000) - 1000;
    w.active = static_cast<uint32_t>(rnd() % 1000000);
    w.received = w.active + static_cast<uint32_t>(rnd() % 1000);
    w.accepted = w.active;
    w.suppressed = static_cast<uint32_t>(rnd() % 10);
    w.rx_rate = static_cast<double>(rnd() % 100000) / 4;
    w.bfd = i % 2;
    w.penalty = static_cast<int16_t>(rnd());

    ShowRec& s = g_show[i];
    snprintf(s.name, sizeof s.name, "xe-%d/%d/%d", i / 48, (i / 4) % 12, i % 4);
    s.admin = i % 9 ? "Enabled" : "Disabled";
    s.oper = i % 7 ? "Up" : "Down";
    s.descr = kDescriptions[(i + 5) % 8];
    s.type = "Ethernet";
    s.speed = i % 2 ? "10Gbps" : "100Gbps";
    s.index = 128 + static_cast<uint32_t>(i);
    s.snmp = 500 + static_cast<uint32_t>(i);
    s.mtu = i % 4 ? 1514 : 9192;
    s.in_bps = rnd() >> 30;
    s.in_pps = s.in_bps / 700;
    s.out_bps = rnd() >> 31;
    s.out_pps = s.out_bps / 900;
    s.in_pkts = rnd() >> 12;
    s.out_pkts = rnd() >> 13;
    s.util = static_cast<double>(rnd() % 200) / 2;

    Utf8Rec& u = g_utf8[i];
    u.name = kStations[i % 8];
    u.city = kCities[(i / 8) % 8];
    u.note = kNotes[(i + i / 8) % 8];
    u.id = static_cast<uint32_t>(rnd() % 1000000);
    u.temp = static_cast<double>(static_cast<int>(rnd() % 1200) - 400) / 2;
  }
}

// ---- shared helpers of the hand-written writers -------------------------------

// "0x" and lower-case digits, as %#x writes a non-zero value.
size_t hex_digits(char* out, unsigned v) {
  out[0] = '0';
  out[1] = 'x';
  auto r = std::to_chars(out + 2, out + 18, v, 16);
  return static_cast<size_t>(r.ptr - out);
}

// Escapes for XML element content into out (room for 6x the input).
const char* xml_escape(char* out, const char* s) {
  char* p = out;
  for (; *s; ++s) {
    switch (*s) {
      case '<':
        memcpy(p, "&lt;", 4);
        p += 4;
        break;
      case '>':
        memcpy(p, "&gt;", 4);
        p += 4;
        break;
      case '&':
        memcpy(p, "&amp;", 5);
        p += 5;
        break;
      default:
        *p++ = *s;
    }
  }
  *p = '\0';
  return out;
}

// Display columns of a UTF-8 string, as a careful writer pads a table.
int columns(const char* s) {
  mbstate_t st{};
  int cols = 0;
  size_t n = strlen(s);
  while (n) {
    wchar_t wc;
    size_t k = mbrtowc(&wc, s, n, &st);
    if (k == 0 || k > n) break;
    int w = wcwidth(wc);
    cols += w > 0 ? w : 0;
    s += k;
    n -= k;
  }
  return cols;
}

int pad_to(const char* s, int width) { return std::max(0, width - columns(s)); }

char g_row[8192];
void put_row(int n) { g_sink.put(g_row, static_cast<size_t>(n)); }

// ---- the visitors: one per structured peer ----------------------------------
//
// A workload describes a record once as calls on a visitor; each peer's
// visitor is inlined into straight-line code, as that peer's user would
// write it by hand.

struct RapidJsonVisitor {
  rapidjson::StringBuffer buf;
  rapidjson::Writer<rapidjson::StringBuffer> w{buf};
  template <size_t N>
  void key(const char (&k)[N]) {
    w.Key(k, N - 1);
  }
  void doc_begin(const char* container, const char* list) {
    w.StartObject();
    w.Key(container);
    w.StartObject();
    if (list) {
      w.Key(list);
      w.StartArray();
    }
  }
  void doc_end(const char* list) {
    if (list) w.EndArray();
    w.EndObject();
    w.EndObject();
  }
  void instance_begin(const char*) { w.StartObject(); }
  void instance_end(const char*) { w.EndObject(); }
  template <size_t N>
  void open(const char (&k)[N]) {
    key(k);
    w.StartObject();
  }
  template <size_t N>
  void close(const char (&)[N]) {
    w.EndObject();
  }
  template <size_t N>
  void str(const char (&k)[N], const char* s) {
    key(k);
    w.String(s);
  }
  template <size_t N>
  void i(const char (&k)[N], int64_t v) {
    key(k);
    w.Int64(v);
  }
  template <size_t N>
  void u(const char (&k)[N], uint64_t v) {
    key(k);
    w.Uint64(v);
  }
  template <size_t N>
  void dbl(const char (&k)[N], double v, const char*) {
    key(k);
    w.Double(v);
  }
  template <size_t N>
  void hex(const char (&k)[N], unsigned v) {
    char b[20];
    size_t n = hex_digits(b, v);
    key(k);
    w.String(b, static_cast<rapidjson::SizeType>(n));
  }
  template <size_t N>
  void chr(const char (&k)[N], char c) {
    key(k);
    w.String(&c, 1);
  }
  template <size_t N>
  void boolean(const char (&k)[N], bool b) {
    key(k);
    w.Bool(b);
  }
  void flush() {
    g_sink.put(buf.GetString(), buf.GetSize());
    buf.Clear();
  }
};

struct YajlVisitor {
  yajl_gen g = yajl_gen_alloc(nullptr);
  ~YajlVisitor() { yajl_gen_free(g); }
  template <size_t N>
  void key(const char (&k)[N]) {
    yajl_gen_string(g, reinterpret_cast<const unsigned char*>(k), N - 1);
  }
  void cstr(const char* s) {
    yajl_gen_string(g, reinterpret_cast<const unsigned char*>(s), strlen(s));
  }
  void doc_begin(const char* container, const char* list) {
    yajl_gen_map_open(g);
    cstr(container);
    yajl_gen_map_open(g);
    if (list) {
      cstr(list);
      yajl_gen_array_open(g);
    }
  }
  void doc_end(const char* list) {
    if (list) yajl_gen_array_close(g);
    yajl_gen_map_close(g);
    yajl_gen_map_close(g);
  }
  void instance_begin(const char*) { yajl_gen_map_open(g); }
  void instance_end(const char*) { yajl_gen_map_close(g); }
  template <size_t N>
  void open(const char (&k)[N]) {
    key(k);
    yajl_gen_map_open(g);
  }
  template <size_t N>
  void close(const char (&)[N]) {
    yajl_gen_map_close(g);
  }
  template <size_t N>
  void str(const char (&k)[N], const char* s) {
    key(k);
    cstr(s);
  }
  template <size_t N>
  void i(const char (&k)[N], int64_t v) {
    key(k);
    yajl_gen_integer(g, v);
  }
  template <size_t N>
  void u(const char (&k)[N], uint64_t v) {
    key(k);
    if (v <= INT64_MAX) {
      yajl_gen_integer(g, static_cast<long long>(v));
    } else {
      char b[24];
      auto r = std::to_chars(b, b + sizeof b, v);
      yajl_gen_number(g, b, static_cast<size_t>(r.ptr - b));
    }
  }
  template <size_t N>
  void dbl(const char (&k)[N], double v, const char*) {
    key(k);
    yajl_gen_double(g, v);
  }
  template <size_t N>
  void hex(const char (&k)[N], unsigned v) {
    char b[20];
    size_t n = hex_digits(b, v);
    key(k);
    yajl_gen_string(g, reinterpret_cast<const unsigned char*>(b), n);
  }
  template <size_t N>
  void chr(const char (&k)[N], char c) {
    key(k);
    yajl_gen_string(g, reinterpret_cast<const unsigned char*>(&c), 1);
  }
  template <size_t N>
  void boolean(const char (&k)[N], bool b) {
    key(k);
    yajl_gen_bool(g, b);
  }
  void flush() {
    const unsigned char* b;
    size_t n;
    yajl_gen_get_buf(g, &b, &n);
    g_sink.put(reinterpret_cast<const char*>(b), n);
    yajl_gen_clear(g);
  }
};

// nlohmann-json has no streaming writer: a batch of records becomes a tree,
// dumped once into a reused string.
struct NlohmannVisitor {
  nlohmann::ordered_json batch = nlohmann::ordered_json::array();
  std::vector<nlohmann::ordered_json*> stack;
  std::string out;
  const char* container = nullptr;
  const char* list = nullptr;
  bool in_doc = false;
  nlohmann::ordered_json& top() { return *stack.back(); }
  void doc_begin(const char* c, const char* l) {
    container = c;
    list = l;
    in_doc = true;
  }
  // The checks see one whole document, at its end.
  void doc_end(const char*) {
    if (!g_sink.capture) return;
    nlohmann::ordered_json doc;
    if (list) {
      doc[container][list] = std::move(batch);
    } else {
      doc[container] = nlohmann::ordered_json::object();
    }
    out = doc.dump();
    g_sink.put(out.data(), out.size());
    batch = nlohmann::ordered_json::array();
  }
  void instance_begin(const char*) {
    batch.push_back(nlohmann::ordered_json::object());
    stack.assign(1, &batch.back());
  }
  void instance_end(const char*) { stack.clear(); }
  template <size_t N>
  void open(const char (&k)[N]) {
    stack.push_back(&top()[k]);
    top() = nlohmann::ordered_json::object();
  }
  template <size_t N>
  void close(const char (&)[N]) {
    stack.pop_back();
  }
  template <size_t N>
  void str(const char (&k)[N], const char* s) {
    top()[k] = s;
  }
  template <size_t N>
  void i(const char (&k)[N], int64_t v) {
    top()[k] = v;
  }
  template <size_t N>
  void u(const char (&k)[N], uint64_t v) {
    top()[k] = v;
  }
  template <size_t N>
  void dbl(const char (&k)[N], double v, const char*) {
    top()[k] = v;
  }
  template <size_t N>
  void hex(const char (&k)[N], unsigned v) {
    char b[20];
    size_t n = hex_digits(b, v);
    top()[k] = std::string(b, n);
  }
  template <size_t N>
  void chr(const char (&k)[N], char c) {
    top()[k] = std::string(1, c);
  }
  template <size_t N>
  void boolean(const char (&k)[N], bool b) {
    top()[k] = b;
  }
  void flush() {
    if (g_sink.capture) return;
    out = batch.dump();
    g_sink.put(out.data(), out.size());
    batch = nlohmann::ordered_json::array();
  }
};

struct LibxmlVisitor {
  xmlBufferPtr buf = xmlBufferCreateSize(1 << 16);
  xmlTextWriterPtr w = xmlNewTextWriterMemory(buf, 0);
  ~LibxmlVisitor() {
    xmlFreeTextWriter(w);
    xmlBufferFree(buf);
  }
  void elem(const char* k, const char* v) { xmlTextWriterWriteElement(w, BAD_CAST k, BAD_CAST v); }
  void doc_begin(const char* container, const char*) {
    xmlTextWriterStartElement(w, BAD_CAST container);
  }
  void doc_end(const char*) { xmlTextWriterEndElement(w); }
  void instance_begin(const char* name) { xmlTextWriterStartElement(w, BAD_CAST name); }
  void instance_end(const char*) { xmlTextWriterEndElement(w); }
  void open(const char* k) { xmlTextWriterStartElement(w, BAD_CAST k); }
  void close(const char*) { xmlTextWriterEndElement(w); }
  void str(const char* k, const char* s) { elem(k, s); }
  template <class T>
  void num(const char* k, T v) {
    char b[24];
    auto r = std::to_chars(b, b + sizeof b - 1, v);
    *r.ptr = '\0';
    elem(k, b);
  }
  void i(const char* k, int64_t v) { num(k, v); }
  void u(const char* k, uint64_t v) { num(k, v); }
  void dbl(const char* k, double v, const char* conv) {
    char b[64];
    snprintf(b, sizeof b, conv, v);
    elem(k, b);
  }
  void hex(const char* k, unsigned v) {
    char b[20];
    b[hex_digits(b, v)] = '\0';
    elem(k, b);
  }
  void chr(const char* k, char c) {
    char b[2] = {c, 0};
    elem(k, b);
  }
  void boolean(const char* k, bool v) { elem(k, v ? "true" : "false"); }
  void flush() {
    xmlTextWriterFlush(w);
    g_sink.put(reinterpret_cast<const char*>(xmlBufferContent(buf)),
               static_cast<size_t>(xmlBufferLength(buf)));
    xmlBufferEmpty(buf);
  }
};

// ---- the workloads ------------------------------------------------------------

struct Variant {
  virtual ~Variant() = default;
  virtual void begin() {}
  virtual void record(int i) = 0;
  virtual void flush() {}  // after a batch of records
  virtual void end() {}
};

using Factory = std::function<std::unique_ptr<Variant>()>;

enum Style { kText, kJson, kXml, kHtml, kStyles };
const char* const kStyleNames[] = {"text", "json", "xml", "html"};
const ka_style_t kKaStyles[] = {KA_STYLE_TEXT, KA_STYLE_JSON, KA_STYLE_XML, KA_STYLE_HTML};

struct Peer {
  const char* name;
  Style style;
  Factory make;
};

using EmitFn = void (*)(ka_handle_t*, ka_emit_flags_t, int);

struct Workload {
  const char* name;
  int records;  // per batch
  const char* container;
  const char* list;  // null: the values go straight into the container
  EmitFn emit;
  std::vector<Peer> peers;
};

// The emitter as a variant.
struct EmitterVariant : Variant {
  const Workload& w;
  ka_handle_t* h;
  ka_emit_flags_t flags;
  bool hierarchy;
  EmitterVariant(const Workload& wl, ka_style_t style, ka_emit_flags_t f, ka_flags_t hflags = 0)
      : w(wl), flags(f) {
    h = ka_create(style, KA_FLAG_NO_ENV | hflags);
    if (!h) abort();
    ka_clear_flags(h, KA_FLAG_FLUSH_LINE);
    ka_set_writer(h, nullptr, sink_write, nullptr, nullptr);
    hierarchy = style == KA_STYLE_JSON || style == KA_STYLE_XML;
  }
  ~EmitterVariant() override { ka_destroy(h); }
  void begin() override {
    ka_open_container_h(h, w.container);
    if (w.list) ka_open_list_h(h, w.list);
  }
  void record(int i) override { w.emit(h, flags, i); }
  void end() override {
    if (w.list) ka_close_list_h(h, w.list);
    ka_close_container_h(h, w.container);
    ka_finish_h(h);
  }
};

// A structured peer driven by a workload's visit function.
template <class V, void (*Visit)(V&, int)>
struct VisitorVariant : Variant {
  V v;
  const char* container;
  const char* list;
  VisitorVariant(const char* c, const char* l) : container(c), list(l) {}
  void begin() override { v.doc_begin(container, list); }
  void record(int i) override { Visit(v, i); }
  void flush() override { v.flush(); }
  void end() override {
    v.doc_end(list);
    v.flush();
  }
};

// A hand-written writer: one function per record, documents wrapped as XML.
struct FnVariant : Variant {
  void (*fn)(int);
  const char* open_text;
  const char* close_text;
  FnVariant(void (*f)(int), const char* o, const char* c) : fn(f), open_text(o), close_text(c) {}
  void begin() override { g_sink.put(open_text, strlen(open_text)); }
  void record(int i) override { fn(i); }
  void end() override { g_sink.put(close_text, strlen(close_text)); }
};

template <class V, void (*Visit)(V&, int)>
Factory visitor(const char* c, const char* l) {
  return [c, l] { return std::make_unique<VisitorVariant<V, Visit>>(c, l); };
}

Factory hand(void (*f)(int), const char* open_text = "", const char* close_text = "") {
  return [=] { return std::make_unique<FnVariant>(f, open_text, close_text); };
}

// The structured peers of a workload from its visit template.
template <template <class> class Visit>
void structured_peers(std::vector<Peer>& peers, const char* c, const char* l, bool tree) {
  peers.push_back(
      {"RapidJSON Writer", kJson, visitor<RapidJsonVisitor, Visit<RapidJsonVisitor>::run>(c, l)});
  peers.push_back({"yajl", kJson, visitor<YajlVisitor, Visit<YajlVisitor>::run>(c, l)});
  if (tree) {
    peers.push_back(
        {"nlohmann-json", kJson, visitor<NlohmannVisitor, Visit<NlohmannVisitor>::run>(c, l)});
  }
  peers.push_back({"xmlTextWriter", kXml, visitor<LibxmlVisitor, Visit<LibxmlVisitor>::run>(c, l)});
}

// -- row: the interface-table row this suite started with

const char kRowFormat[] =
    "{k:name/%-16s/%s} {:in-octets/%14ju} {:out-octets/%14ju} {:in-packets/%10ju} {:status}\n";

void emit_row(ka_handle_t* h, ka_emit_flags_t f, int i) {
  const ListRec& r = g_list[i % kData];
  ka_open_instance_h(h, "interface");
  ka_emit_hf(h, f, kRowFormat, r.name, uintmax_t(r.u64), uintmax_t(r.u64 >> 3), uintmax_t(r.u32),
             r.enabled ? "up" : "down");
  ka_close_instance_h(h, "interface");
}

void row_snprintf(int i) {
  const ListRec& r = g_list[i % kData];
  put_row(snprintf(g_row, sizeof g_row, "%-16s %14ju %14ju %10ju %s\n", r.name, uintmax_t(r.u64),
                   uintmax_t(r.u64 >> 3), uintmax_t(r.u32), r.enabled ? "up" : "down"));
}

void row_fmt(int i);
void row_xml_snprintf(int i);

template <class V>
struct VisitRow {
  static void run(V& v, int i) {
    const ListRec& r = g_list[i % kData];
    v.instance_begin("interface");
    v.str("name", r.name);
    v.u("in-octets", r.u64);
    v.u("out-octets", r.u64 >> 3);
    v.u("in-packets", r.u32);
    v.str("status", r.enabled ? "up" : "down");
    v.instance_end("interface");
  }
};

// -- list

const char kListFormat[] =
    "{k:name/%-12s/%s} {:descr/%-26s/%s} {:i8/%4hhd} {:u16/%5hu} {:i32/%11d} {:u32/%10u} "
    "{:i64/%20lld} {:u64/%20llu} {:rate/%9.2f} {:util/%g} {:flags/%#x} {:state/%c} "
    "{n:enabled/%s}\n";

void emit_list(ka_handle_t* h, ka_emit_flags_t f, int i) {
  const ListRec& r = g_list[i % kData];
  ka_open_instance_h(h, "interface");
  ka_emit_hf(h, f, kListFormat, r.name, r.descr, r.i8, r.u16, r.i32, r.u32,
             static_cast<long long>(r.i64), static_cast<unsigned long long>(r.u64), r.rate, r.util,
             r.flags, r.state, r.enabled ? "true" : "false");
  ka_close_instance_h(h, "interface");
}

void list_snprintf(int i) {
  const ListRec& r = g_list[i % kData];
  put_row(snprintf(g_row, sizeof g_row,
                   "%-12s %-26s %4hhd %5hu %11d %10u %20lld %20llu %9.2f %g %#x %c %s\n", r.name,
                   r.descr, r.i8, r.u16, r.i32, r.u32, static_cast<long long>(r.i64),
                   static_cast<unsigned long long>(r.u64), r.rate, r.util, r.flags, r.state,
                   r.enabled ? "true" : "false"));
}

fmt::memory_buffer g_fmt;
void put_fmt() {
  g_sink.put(g_fmt.data(), g_fmt.size());
  g_fmt.clear();
}

void list_fmt(int i) {
  const ListRec& r = g_list[i % kData];
  fmt::format_to(std::back_inserter(g_fmt),
                 "{:<12} {:<26} {:>4} {:>5} {:>11} {:>10} {:>20} {:>20} {:>9.2f} {:g} {:#x} {} "
                 "{}\n",
                 r.name, r.descr, r.i8, r.u16, r.i32, r.u32, r.i64, r.u64, r.rate, r.util, r.flags,
                 r.state, r.enabled);
  put_fmt();
}

void row_fmt(int i) {
  const ListRec& r = g_list[i % kData];
  fmt::format_to(std::back_inserter(g_fmt), "{:<16} {:>14} {:>14} {:>10} {}\n", r.name, r.u64,
                 r.u64 >> 3, r.u32, r.enabled ? "up" : "down");
  put_fmt();
}

void row_xml_snprintf(int i) {
  const ListRec& r = g_list[i % kData];
  char name[128];
  put_row(snprintf(g_row, sizeof g_row,
                   "<interface><name>%s</name><in-octets>%ju</in-octets><out-octets>%ju"
                   "</out-octets><in-packets>%ju</in-packets><status>%s</status></interface>",
                   xml_escape(name, r.name), uintmax_t(r.u64), uintmax_t(r.u64 >> 3),
                   uintmax_t(r.u32), r.enabled ? "up" : "down"));
}

void list_xml_snprintf(int i) {
  const ListRec& r = g_list[i % kData];
  char name[128], descr[256];
  put_row(snprintf(g_row, sizeof g_row,
                   "<interface><name>%s</name><descr>%s</descr><i8>%hhd</i8><u16>%hu</u16>"
                   "<i32>%d</i32><u32>%u</u32><i64>%lld</i64><u64>%llu</u64><rate>%.2f</rate>"
                   "<util>%g</util><flags>%#x</flags><state>%c</state><enabled>%s</enabled>"
                   "</interface>",
                   xml_escape(name, r.name), xml_escape(descr, r.descr), r.i8, r.u16, r.i32, r.u32,
                   static_cast<long long>(r.i64), static_cast<unsigned long long>(r.u64), r.rate,
                   r.util, r.flags, r.state, r.enabled ? "true" : "false"));
}

template <class V>
struct VisitList {
  static void run(V& v, int i) {
    const ListRec& r = g_list[i % kData];
    v.instance_begin("interface");
    v.str("name", r.name);
    v.str("descr", r.descr);
    v.i("i8", r.i8);
    v.u("u16", r.u16);
    v.i("i32", r.i32);
    v.u("u32", r.u32);
    v.i("i64", r.i64);
    v.u("u64", r.u64);
    v.dbl("rate", r.rate, "%.2f");
    v.dbl("util", r.util, "%g");
    v.hex("flags", r.flags);
    v.chr("state", r.state);
    v.boolean("enabled", r.enabled);
    v.instance_end("interface");
  }
};

// -- deep: seven nested containers of three leaves

const char kDeepFormat[] = "{:name/%s} {:index/%u} {:octets/%llu}\n";
const char* const kLevels[] = {"chassis", "fpc", "pic", "port", "unit", "family", "address"};
constexpr int kDepth = 7;

void emit_deep(ka_handle_t* h, ka_emit_flags_t f, int i) {
  const ListRec& r = g_list[i % kData];
  ka_open_instance_h(h, "node");
  for (int l = 0; l < kDepth; ++l) {
    ka_open_container_h(h, kLevels[l]);
    ka_emit_hf(h, f, kDeepFormat, r.name, r.u32 + static_cast<unsigned>(l),
               static_cast<unsigned long long>(r.u64 >> l));
  }
  for (int l = kDepth - 1; l >= 0; --l) ka_close_container_h(h, kLevels[l]);
  ka_close_instance_h(h, "node");
}

void deep_snprintf(int i) {
  const ListRec& r = g_list[i % kData];
  for (int l = 0; l < kDepth; ++l) {
    put_row(snprintf(g_row, sizeof g_row, "%s %u %llu\n", r.name, r.u32 + static_cast<unsigned>(l),
                     static_cast<unsigned long long>(r.u64 >> l)));
  }
}

void deep_fmt(int i) {
  const ListRec& r = g_list[i % kData];
  for (int l = 0; l < kDepth; ++l) {
    fmt::format_to(std::back_inserter(g_fmt), "{} {} {}\n", r.name,
                   r.u32 + static_cast<unsigned>(l), r.u64 >> l);
  }
  put_fmt();
}

void deep_xml_snprintf(int i) {
  const ListRec& r = g_list[i % kData];
  char name[128];
  xml_escape(name, r.name);
  char* p = g_row;
  char* end = g_row + sizeof g_row;
  p += snprintf(p, static_cast<size_t>(end - p), "<node>");
  for (int l = 0; l < kDepth; ++l) {
    p += snprintf(p, static_cast<size_t>(end - p),
                  "<%s><name>%s</name><index>%u</index><octets>%llu</octets>", kLevels[l], name,
                  r.u32 + static_cast<unsigned>(l), static_cast<unsigned long long>(r.u64 >> l));
  }
  for (int l = kDepth - 1; l >= 0; --l) {
    p += snprintf(p, static_cast<size_t>(end - p), "</%s>", kLevels[l]);
  }
  p += snprintf(p, static_cast<size_t>(end - p), "</node>");
  put_row(static_cast<int>(p - g_row));
}

template <class V>
struct VisitDeep {
  template <size_t N>
  static void level(V& v, const ListRec& r, const char (&name)[N], int l) {
    v.open(name);
    v.str("name", r.name);
    v.u("index", r.u32 + static_cast<unsigned>(l));
    v.u("octets", r.u64 >> l);
  }
  static void run(V& v, int i) {
    const ListRec& r = g_list[i % kData];
    v.instance_begin("node");
    level(v, r, "chassis", 0);
    level(v, r, "fpc", 1);
    level(v, r, "pic", 2);
    level(v, r, "port", 3);
    level(v, r, "unit", 4);
    level(v, r, "family", 5);
    level(v, r, "address", 6);
    v.close("address");
    v.close("family");
    v.close("unit");
    v.close("port");
    v.close("pic");
    v.close("fpc");
    v.close("chassis");
    v.instance_end("node");
  }
};

// -- wide: 33 fields in one call

const char kWideFormat[] =
    "{k:peer-address/%-16s/%s} {:local-address/%s} {:description/%s} {:group/%s} "
    "{:state/%-12s/%s} {:last-state/%s} {:last-error/%s} {:peer-as/%u} {:local-as/%u} "
    "{:type/%c} {:flags/%#x} {:holdtime/%hu} {:keepalive/%hu} {:preference/%d} "
    "{:local-pref/%u} {:med/%u} {:rib/%hhd} {:uptime/%u} {:flaps/%u} {:input-messages/%llu} "
    "{:output-messages/%llu} {:input-updates/%llu} {:output-updates/%llu} "
    "{:input-octets/%llu} {:output-octets/%llu} {:route-queue/%lld} {:active-prefixes/%u} "
    "{:received-prefixes/%u} {:accepted-prefixes/%u} {:suppressed-prefixes/%u} "
    "{:rx-rate/%.2f} {n:bfd/%s} {:penalty/%hd}\n";

using ull = unsigned long long;
using ll = long long;

void emit_wide(ka_handle_t* h, ka_emit_flags_t f, int i) {
  const WideRec& w = g_wide[i % kData];
  ka_open_instance_h(h, "peer");
  ka_emit_hf(h, f, kWideFormat, w.peer, w.local, w.descr, w.group, w.state, w.last_state,
             w.last_error, w.peer_as, w.local_as, w.type, w.flags, w.holdtime, w.keepalive,
             w.preference, w.local_pref, w.med, w.rib, w.uptime, w.flaps, ull(w.in_msgs),
             ull(w.out_msgs), ull(w.in_upd), ull(w.out_upd), ull(w.in_oct), ull(w.out_oct),
             ll(w.queue), w.active, w.received, w.accepted, w.suppressed, w.rx_rate,
             w.bfd ? "true" : "false", w.penalty);
  ka_close_instance_h(h, "peer");
}

void wide_snprintf(int i) {
  const WideRec& w = g_wide[i % kData];
  put_row(snprintf(g_row, sizeof g_row,
                   "%-16s %s %s %s %-12s %s %s %u %u %c %#x %hu %hu %d %u %u %hhd %u %u %llu "
                   "%llu %llu %llu %llu %llu %lld %u %u %u %u %.2f %s %hd\n",
                   w.peer, w.local, w.descr, w.group, w.state, w.last_state, w.last_error,
                   w.peer_as, w.local_as, w.type, w.flags, w.holdtime, w.keepalive, w.preference,
                   w.local_pref, w.med, w.rib, w.uptime, w.flaps, ull(w.in_msgs), ull(w.out_msgs),
                   ull(w.in_upd), ull(w.out_upd), ull(w.in_oct), ull(w.out_oct), ll(w.queue),
                   w.active, w.received, w.accepted, w.suppressed, w.rx_rate,
                   w.bfd ? "true" : "false", w.penalty));
}

void wide_fmt(int i) {
  const WideRec& w = g_wide[i % kData];
  fmt::format_to(std::back_inserter(g_fmt),
                 "{:<16} {} {} {} {:<12} {} {} {} {} {} {:#x} {} {} {} {} {} {} {} {} {} {} {} "
                 "{} {} {} {} {} {} {} {} {:.2f} {} {}\n",
                 w.peer, w.local, w.descr, w.group, w.state, w.last_state, w.last_error, w.peer_as,
                 w.local_as, w.type, w.flags, w.holdtime, w.keepalive, w.preference, w.local_pref,
                 w.med, w.rib, w.uptime, w.flaps, w.in_msgs, w.out_msgs, w.in_upd, w.out_upd,
                 w.in_oct, w.out_oct, w.queue, w.active, w.received, w.accepted, w.suppressed,
                 w.rx_rate, w.bfd, w.penalty);
  put_fmt();
}

void wide_xml_snprintf(int i) {
  const WideRec& w = g_wide[i % kData];
  char s[7][256];
  put_row(
      snprintf(g_row, sizeof g_row,
               "<peer><peer-address>%s</peer-address><local-address>%s</local-address>"
               "<description>%s</description><group>%s</group><state>%s</state>"
               "<last-state>%s</last-state><last-error>%s</last-error><peer-as>%u</peer-as>"
               "<local-as>%u</local-as><type>%c</type><flags>%#x</flags><holdtime>%hu</holdtime>"
               "<keepalive>%hu</keepalive><preference>%d</preference><local-pref>%u</local-pref>"
               "<med>%u</med><rib>%hhd</rib><uptime>%u</uptime><flaps>%u</flaps>"
               "<input-messages>%llu</input-messages><output-messages>%llu</output-messages>"
               "<input-updates>%llu</input-updates><output-updates>%llu</output-updates>"
               "<input-octets>%llu</input-octets><output-octets>%llu</output-octets>"
               "<route-queue>%lld</route-queue><active-prefixes>%u</active-prefixes>"
               "<received-prefixes>%u</received-prefixes><accepted-prefixes>%u</accepted-prefixes>"
               "<suppressed-prefixes>%u</suppressed-prefixes><rx-rate>%.2f</rx-rate><bfd>%s</bfd>"
               "<penalty>%hd</penalty></peer>",
               xml_escape(s[0], w.peer), xml_escape(s[1], w.local), xml_escape(s[2], w.descr),
               xml_escape(s[3], w.group), xml_escape(s[4], w.state), xml_escape(s[5], w.last_state),
               xml_escape(s[6], w.last_error), w.peer_as, w.local_as, w.type, w.flags, w.holdtime,
               w.keepalive, w.preference, w.local_pref, w.med, w.rib, w.uptime, w.flaps,
               ull(w.in_msgs), ull(w.out_msgs), ull(w.in_upd), ull(w.out_upd), ull(w.in_oct),
               ull(w.out_oct), ll(w.queue), w.active, w.received, w.accepted, w.suppressed,
               w.rx_rate, w.bfd ? "true" : "false", w.penalty));
}

template <class V>
struct VisitWide {
  static void run(V& v, int i) {
    const WideRec& w = g_wide[i % kData];
    v.instance_begin("peer");
    v.str("peer-address", w.peer);
    v.str("local-address", w.local);
    v.str("description", w.descr);
    v.str("group", w.group);
    v.str("state", w.state);
    v.str("last-state", w.last_state);
    v.str("last-error", w.last_error);
    v.u("peer-as", w.peer_as);
    v.u("local-as", w.local_as);
    v.chr("type", w.type);
    v.hex("flags", w.flags);
    v.u("holdtime", w.holdtime);
    v.u("keepalive", w.keepalive);
    v.i("preference", w.preference);
    v.u("local-pref", w.local_pref);
    v.u("med", w.med);
    v.i("rib", w.rib);
    v.u("uptime", w.uptime);
    v.u("flaps", w.flaps);
    v.u("input-messages", w.in_msgs);
    v.u("output-messages", w.out_msgs);
    v.u("input-updates", w.in_upd);
    v.u("output-updates", w.out_upd);
    v.u("input-octets", w.in_oct);
    v.u("output-octets", w.out_oct);
    v.i("route-queue", w.queue);
    v.u("active-prefixes", w.active);
    v.u("received-prefixes", w.received);
    v.u("accepted-prefixes", w.accepted);
    v.u("suppressed-prefixes", w.suppressed);
    v.dbl("rx-rate", w.rx_rate, "%.2f");
    v.boolean("bfd", w.bfd);
    v.i("penalty", w.penalty);
    v.instance_end("peer");
  }
};

// -- single: one value per call

void emit_single(ka_handle_t* h, ka_emit_flags_t f, int i) {
  const ListRec& r = g_list[i % kData];
  switch (i & 3) {
    case 0:
      ka_emit_hf(h, f, "{:name/%s}\n", r.name);
      break;
    case 1:
      ka_emit_hf(h, f, "{:count/%u}\n", r.u32);
      break;
    case 2:
      ka_emit_hf(h, f, "{:octets/%llu}\n", static_cast<unsigned long long>(r.u64));
      break;
    default:
      ka_emit_hf(h, f, "{:mtu/%d}\n", r.i32);
      break;
  }
}

void single_snprintf(int i) {
  const ListRec& r = g_list[i % kData];
  int n;
  switch (i & 3) {
    case 0:
      n = snprintf(g_row, sizeof g_row, "%s\n", r.name);
      break;
    case 1:
      n = snprintf(g_row, sizeof g_row, "%u\n", r.u32);
      break;
    case 2:
      n = snprintf(g_row, sizeof g_row, "%llu\n", static_cast<unsigned long long>(r.u64));
      break;
    default:
      n = snprintf(g_row, sizeof g_row, "%d\n", r.i32);
      break;
  }
  put_row(n);
}

void single_fmt(int i) {
  const ListRec& r = g_list[i % kData];
  auto out = std::back_inserter(g_fmt);
  switch (i & 3) {
    case 0:
      fmt::format_to(out, "{}\n", r.name);
      break;
    case 1:
      fmt::format_to(out, "{}\n", r.u32);
      break;
    case 2:
      fmt::format_to(out, "{}\n", r.u64);
      break;
    default:
      fmt::format_to(out, "{}\n", r.i32);
      break;
  }
  put_fmt();
}

void single_xml_snprintf(int i) {
  const ListRec& r = g_list[i % kData];
  char name[128];
  int n;
  switch (i & 3) {
    case 0:
      n = snprintf(g_row, sizeof g_row, "<name>%s</name>", xml_escape(name, r.name));
      break;
    case 1:
      n = snprintf(g_row, sizeof g_row, "<count>%u</count>", r.u32);
      break;
    case 2:
      n = snprintf(g_row, sizeof g_row, "<octets>%llu</octets>",
                   static_cast<unsigned long long>(r.u64));
      break;
    default:
      n = snprintf(g_row, sizeof g_row, "<mtu>%d</mtu>", r.i32);
      break;
  }
  put_row(n);
}

template <class V>
struct VisitSingle {
  static void run(V& v, int i) {
    const ListRec& r = g_list[i % kData];
    switch (i & 3) {
      case 0:
        v.str("name", r.name);
        break;
      case 1:
        v.u("count", r.u32);
        break;
      case 2:
        v.u("octets", r.u64);
        break;
      default:
        v.i("mtu", r.i32);
        break;
    }
  }
};

// -- show: labels, padding, units, widths

const char kShowFormat[] =
    "{Lwc:Physical interface}{k:name/%s}{D:, }{:admin-status/%s}{D:, }"
    "{Lwc:Physical link is}{:oper-status/%s}\n"
    "{P:  }{Lwc:Interface index}{:index/%u}{D:, }{Lwc:SNMP ifIndex}{:snmp-index/%u}\n"
    "{P:  }{Lwc:Description}{:description/%s}\n"
    "{P:  }{Lwc:Link-level type}{:link-type/%s}{D:, }{Lwc:MTU}{:mtu/%u}{D:, }"
    "{Lwc:Speed}{:speed/%s}\n"
    "{P:  }{Lwc:Input rate}{:input-bps/%llu}{Uw:bps}{D: (}{:input-pps/%llu}{Uw:pps}{D:)}\n"
    "{P:  }{Lwc:Output rate}{:output-bps/%llu}{Uw:bps}{D: (}{:output-pps/%llu}{Uw:pps}{D:)}\n"
    "{P:  }{Lwc:Input packets}{:input-packets/%20llu}{P:  }"
    "{Lwc:Output packets}{:output-packets/%20llu}\n"
    "{P:  }{Lwc:Utilization}{:utilization/%5.1f}{D: percent}\n";

const char kShowPrintf[] =
    "Physical interface: %s, %s, Physical link is: %s\n"
    "  Interface index: %u, SNMP ifIndex: %u\n"
    "  Description: %s\n"
    "  Link-level type: %s, MTU: %u, Speed: %s\n"
    "  Input rate: %llu bps (%llu pps)\n"
    "  Output rate: %llu bps (%llu pps)\n"
    "  Input packets: %20llu  Output packets: %20llu\n"
    "  Utilization: %5.1f percent\n";

void emit_show(ka_handle_t* h, ka_emit_flags_t f, int i) {
  const ShowRec& s = g_show[i % kData];
  ka_open_instance_h(h, "physical-interface");
  ka_emit_hf(h, f, kShowFormat, s.name, s.admin, s.oper, s.index, s.snmp, s.descr, s.type, s.mtu,
             s.speed, ull(s.in_bps), ull(s.in_pps), ull(s.out_bps), ull(s.out_pps), ull(s.in_pkts),
             ull(s.out_pkts), s.util);
  ka_close_instance_h(h, "physical-interface");
}

void show_snprintf(int i) {
  const ShowRec& s = g_show[i % kData];
  put_row(snprintf(g_row, sizeof g_row, kShowPrintf, s.name, s.admin, s.oper, s.index, s.snmp,
                   s.descr, s.type, s.mtu, s.speed, ull(s.in_bps), ull(s.in_pps), ull(s.out_bps),
                   ull(s.out_pps), ull(s.in_pkts), ull(s.out_pkts), s.util));
}

void show_fmt(int i) {
  const ShowRec& s = g_show[i % kData];
  fmt::format_to(std::back_inserter(g_fmt),
                 "Physical interface: {}, {}, Physical link is: {}\n"
                 "  Interface index: {}, SNMP ifIndex: {}\n"
                 "  Description: {}\n"
                 "  Link-level type: {}, MTU: {}, Speed: {}\n"
                 "  Input rate: {} bps ({} pps)\n"
                 "  Output rate: {} bps ({} pps)\n"
                 "  Input packets: {:>20}  Output packets: {:>20}\n"
                 "  Utilization: {:5.1f} percent\n",
                 s.name, s.admin, s.oper, s.index, s.snmp, s.descr, s.type, s.mtu, s.speed,
                 s.in_bps, s.in_pps, s.out_bps, s.out_pps, s.in_pkts, s.out_pkts, s.util);
  put_fmt();
}

void show_xml_snprintf(int i) {
  const ShowRec& s = g_show[i % kData];
  char e[6][256];
  put_row(snprintf(g_row, sizeof g_row,
                   "<physical-interface><name>%s</name><admin-status>%s</admin-status>"
                   "<oper-status>%s</oper-status><index>%u</index><snmp-index>%u</snmp-index>"
                   "<description>%s</description><link-type>%s</link-type><mtu>%u</mtu>"
                   "<speed>%s</speed><input-bps>%llu</input-bps><input-pps>%llu</input-pps>"
                   "<output-bps>%llu</output-bps><output-pps>%llu</output-pps>"
                   "<input-packets>%llu</input-packets><output-packets>%llu</output-packets>"
                   "<utilization>%.1f</utilization></physical-interface>",
                   xml_escape(e[0], s.name), xml_escape(e[1], s.admin), xml_escape(e[2], s.oper),
                   s.index, s.snmp, xml_escape(e[3], s.descr), xml_escape(e[4], s.type), s.mtu,
                   xml_escape(e[5], s.speed), ull(s.in_bps), ull(s.in_pps), ull(s.out_bps),
                   ull(s.out_pps), ull(s.in_pkts), ull(s.out_pkts), s.util));
}

template <class V>
struct VisitShow {
  static void run(V& v, int i) {
    const ShowRec& s = g_show[i % kData];
    v.instance_begin("physical-interface");
    v.str("name", s.name);
    v.str("admin-status", s.admin);
    v.str("oper-status", s.oper);
    v.u("index", s.index);
    v.u("snmp-index", s.snmp);
    v.str("description", s.descr);
    v.str("link-type", s.type);
    v.u("mtu", s.mtu);
    v.str("speed", s.speed);
    v.u("input-bps", s.in_bps);
    v.u("input-pps", s.in_pps);
    v.u("output-bps", s.out_bps);
    v.u("output-pps", s.out_pps);
    v.u("input-packets", s.in_pkts);
    v.u("output-packets", s.out_pkts);
    v.dbl("utilization", s.util, "%.1f");
    v.instance_end("physical-interface");
  }
};

// -- utf8: names padded by display columns

const char kUtf8Format[] =
    "{k:name/%-18s/%s} {:city/%-12s/%s} {:id/%6u} {:temperature/%6.1f} {:note/%s}\n";

void emit_utf8(ka_handle_t* h, ka_emit_flags_t f, int i) {
  const Utf8Rec& u = g_utf8[i % kData];
  ka_open_instance_h(h, "station");
  ka_emit_hf(h, f, kUtf8Format, u.name, u.city, u.id, u.temp, u.note);
  ka_close_instance_h(h, "station");
}

void utf8_snprintf(int i) {
  const Utf8Rec& u = g_utf8[i % kData];
  put_row(snprintf(g_row, sizeof g_row, "%s%*s %s%*s %6u %6.1f %s\n", u.name, pad_to(u.name, 18),
                   "", u.city, pad_to(u.city, 12), "", u.id, u.temp, u.note));
}

void utf8_fmt(int i) {
  const Utf8Rec& u = g_utf8[i % kData];
  fmt::format_to(std::back_inserter(g_fmt), "{}{:{}} {}{:{}} {:>6} {:6.1f} {}\n", u.name, "",
                 pad_to(u.name, 18), u.city, "", pad_to(u.city, 12), u.id, u.temp, u.note);
  put_fmt();
}

void utf8_xml_snprintf(int i) {
  const Utf8Rec& u = g_utf8[i % kData];
  char e[3][256];
  put_row(snprintf(g_row, sizeof g_row,
                   "<station><name>%s</name><city>%s</city><id>%u</id>"
                   "<temperature>%.1f</temperature><note>%s</note></station>",
                   xml_escape(e[0], u.name), xml_escape(e[1], u.city), u.id, u.temp,
                   xml_escape(e[2], u.note)));
}

template <class V>
struct VisitUtf8 {
  static void run(V& v, int i) {
    const Utf8Rec& u = g_utf8[i % kData];
    v.instance_begin("station");
    v.str("name", u.name);
    v.str("city", u.city);
    v.u("id", u.id);
    v.dbl("temperature", u.temp, "%.1f");
    v.str("note", u.note);
    v.instance_end("station");
  }
};

std::vector<Workload> make_workloads() {
  std::vector<Workload> all;
  auto add = [&](const char* name, int records, const char* c, const char* l, EmitFn emit,
                 void (*text)(int), void (*viafmt)(int), void (*xml)(int)) {
    Workload w{name, records, c, l, emit, {}};
    w.peers.push_back({"snprintf", kText, hand(text)});
    w.peers.push_back({"fmt::format_to", kText, hand(viafmt)});
    all.push_back(std::move(w));
    static std::deque<std::string> wrappers;  // the XML documents' own tags
    wrappers.push_back(std::string("<") + c + ">");
    wrappers.push_back(std::string("</") + c + ">");
    const char* open = wrappers[wrappers.size() - 2].c_str();
    const char* close = wrappers.back().c_str();
    all.back().peers.push_back({"snprintf xml", kXml, hand(xml, open, close)});
  };
  all.reserve(7);
  add("row", 1000, "interfaces", "interface", emit_row, row_snprintf, row_fmt, row_xml_snprintf);
  structured_peers<VisitRow>(all.back().peers, "interfaces", "interface", true);
  add("list", 1000, "interfaces", "interface", emit_list, list_snprintf, list_fmt,
      list_xml_snprintf);
  structured_peers<VisitList>(all.back().peers, "interfaces", "interface", true);
  add("deep", 200, "nodes", "node", emit_deep, deep_snprintf, deep_fmt, deep_xml_snprintf);
  structured_peers<VisitDeep>(all.back().peers, "nodes", "node", true);
  add("wide", 1000, "peers", "peer", emit_wide, wide_snprintf, wide_fmt, wide_xml_snprintf);
  structured_peers<VisitWide>(all.back().peers, "peers", "peer", true);
  add("single", 100000, "counters", nullptr, emit_single, single_snprintf, single_fmt,
      single_xml_snprintf);
  structured_peers<VisitSingle>(all.back().peers, "counters", nullptr, false);
  add("show", 1000, "interface-information", "physical-interface", emit_show, show_snprintf,
      show_fmt, show_xml_snprintf);
  structured_peers<VisitShow>(all.back().peers, "interface-information", "physical-interface",
                              true);
  add("utf8", 1000, "stations", "station", emit_utf8, utf8_snprintf, utf8_fmt, utf8_xml_snprintf);
  structured_peers<VisitUtf8>(all.back().peers, "stations", "station", true);
  return all;
}

// ---- checks -----------------------------------------------------------------

int g_failures;

void mismatch(const std::string& what, const std::string& got, const std::string& want) {
  ++g_failures;
  fprintf(stderr, "MISMATCH %s:\n  got:  %.2000s\n  want: %.2000s\n", what.c_str(), got.c_str(),
          want.c_str());
}

std::string document(Variant& v, int records) {
  std::string out;
  g_sink.capture = &out;
  v.begin();
  for (int i = 0; i < records; ++i) v.record(i);
  v.flush();
  v.end();
  g_sink.capture = nullptr;
  return out;
}

// Element trees compared by name, text and children (whitespace-only text
// between elements ignored).
bool same_xml(xmlNodePtr a, xmlNodePtr b) {
  auto skip = [](xmlNodePtr n) {
    while (n && n->type != XML_ELEMENT_NODE) n = n->next;
    return n;
  };
  a = skip(a);
  b = skip(b);
  while (a && b) {
    if (xmlStrcmp(a->name, b->name) != 0) return false;
    xmlChar* ta = xmlNodeGetContent(a);
    xmlChar* tb = xmlNodeGetContent(b);
    bool same = xmlStrcmp(ta, tb) == 0;
    xmlFree(ta);
    xmlFree(tb);
    if (!same || !same_xml(a->children, b->children)) return false;
    a = skip(a->next);
    b = skip(b->next);
  }
  return !a && !b;
}

bool xml_equal(const std::string& a, const std::string& b) {
  xmlDocPtr da = xmlReadMemory(a.data(), static_cast<int>(a.size()), "a.xml", nullptr, 0);
  xmlDocPtr db = xmlReadMemory(b.data(), static_cast<int>(b.size()), "b.xml", nullptr, 0);
  bool ok = da && db && same_xml(xmlDocGetRootElement(da), xmlDocGetRootElement(db));
  if (da) xmlFreeDoc(da);
  if (db) xmlFreeDoc(db);
  return ok;
}

bool json_equal(const std::string& a, const std::string& b) {
  nlohmann::json ja = nlohmann::json::parse(a, nullptr, false);
  nlohmann::json jb = nlohmann::json::parse(b, nullptr, false);
  return !ja.is_discarded() && !jb.is_discarded() && ja == jb;
}

void check_workload(const Workload& w) {
  const int kRecords = w.list ? 12 : 4;  // single: four distinct keys
  std::string ka[kStyles][3];
  for (int s = 0; s < kStyles; ++s) {
    // Retained, not retained, and parsed on each call (no memo).
    for (int plain = 0; plain < 3; ++plain) {
      EmitterVariant e(w, kKaStyles[s], plain ? 0 : KA_EMIT_RETAIN,
                       plain == 2 ? KA_FLAG_RETAIN_NONE : 0);
      ka[s][plain] = document(e, kRecords);
    }
    std::string what = std::string(w.name) + " " + kStyleNames[s];
    if (ka[s][0] != ka[s][1]) mismatch(what + ": retained vs not retained", ka[s][1], ka[s][0]);
    if (ka[s][0] != ka[s][2]) mismatch(what + ": retained vs parsed each call", ka[s][2], ka[s][0]);
    if (ka[s][0].empty()) mismatch(what + ": no output", "", "");
  }
  for (const Peer& p : w.peers) {
    auto v = p.make();
    std::string peer = document(*v, kRecords);
    const std::string& mine = ka[p.style][0];
    bool same = p.style == kText   ? mine == peer
                : p.style == kJson ? json_equal(mine, peer)
                                   : xml_equal(mine, peer);
    if (!same) {
      mismatch(std::string(w.name) + " " + kStyleNames[p.style] + " vs " + p.name, mine, peer);
    }
  }
  // HTML: one line div per text line, holding the first value.
  size_t lines = static_cast<size_t>(std::count(ka[kText][0].begin(), ka[kText][0].end(), '\n'));
  size_t divs = 0;
  for (size_t at = 0; (at = ka[kHtml][0].find("<div class=\"line\">", at)) != std::string::npos;
       ++at) {
    ++divs;
  }
  if (divs != lines) {
    mismatch(std::string(w.name) + " html: one line div per text line", ka[kHtml][0],
             std::to_string(lines) + " lines");
  }
}

// The double renderer against snprintf on the values the micro-benchmark uses.
double g_doubles[kData];
const char* const kDoubleForms[] = {"%.2f", "%g", "%e"};
const char kDoubleConv[] = {'f', 'g', 'e'};
const int kDoublePrec[] = {2, -1, -1};

void check_render_double() {
  for (int k = 0; k < 3; ++k) {
    for (double d : g_doubles) {
      char a[64] = "", b[64];
      int na = ka::render_double(a, sizeof a, d, kDoubleConv[k], 0, 0, kDoublePrec[k]);
      snprintf(b, sizeof b, kDoubleForms[k], d);
      if (na < 0 || strcmp(a, b) != 0)
        mismatch(std::string("render_double ") + kDoubleForms[k], a, b);
    }
  }
}

// ---- timing -----------------------------------------------------------------

double now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Timed {
  std::string name;
  Style style;
  int kind;  // 0 peer, 1 ka retained, 2 ka not retained, 3 ka parsed each call
  std::unique_ptr<Variant> v;
  std::vector<double> ns;  // per record, one per round
  uint64_t allocs = 0;
};

struct GoalLine {
  std::string what;
  double ratio;
  double limit;
  bool at_most;  // ratio <= limit, or ratio >= limit
};
std::vector<GoalLine> g_goals;

std::string goal(const std::string& what, double ratio, double limit, bool at_most = true) {
  g_goals.push_back({what, ratio, limit, at_most});
  bool met = at_most ? ratio <= limit : ratio >= limit;
  char b[160];
  snprintf(b, sizeof b, "%s %.2fx: %s", what.c_str(), ratio, met ? "met" : "NOT MET");
  return b;
}

int g_rounds = 81;

void time_workload(const Workload& w) {
  std::vector<Timed> t;
  for (const Peer& p : w.peers) t.push_back({p.name, p.style, 0, p.make(), {}, 0});
  for (int s = 0; s < kStyles; ++s) {
    t.push_back({"ka retained",
                 Style(s),
                 1,
                 std::make_unique<EmitterVariant>(w, kKaStyles[s], KA_EMIT_RETAIN),
                 {},
                 0});
    t.push_back({"ka not retained",
                 Style(s),
                 2,
                 std::make_unique<EmitterVariant>(w, kKaStyles[s], 0),
                 {},
                 0});
    // Informational: the handle keeps no parsed format, so each call parses
    // (the cost the per-handle memo of the row above saves).
    t.push_back({"ka parsed each call",
                 Style(s),
                 3,
                 std::make_unique<EmitterVariant>(w, kKaStyles[s], 0, KA_FLAG_RETAIN_NONE),
                 {},
                 0});
  }
  for (Timed& x : t) {
    x.v->begin();
    for (int warm = 0; warm < 2; ++warm) {
      for (int i = 0; i < w.records; ++i) x.v->record(i);
      x.v->flush();
    }
  }
  for (int round = 0; round < g_rounds; ++round) {
    for (size_t k = 0; k < t.size(); ++k) {
      Timed& x = t[round % 2 ? t.size() - 1 - k : k];
      uint64_t a0 = g_ka_allocs;
      double t0 = now_ns();
      for (int i = 0; i < w.records; ++i) x.v->record(i);
      x.v->flush();
      double t1 = now_ns();
      x.allocs += g_ka_allocs - a0;
      x.ns.push_back((t1 - t0) / w.records);
    }
  }
  for (Timed& x : t) x.v->end();

  // Paired ratios: this round's time over the same round's time of another.
  auto ratio = [&](const Timed& a, const std::vector<const Timed*>& over) {
    std::vector<double> r;
    for (int i = 0; i < g_rounds; ++i) {
      double best = 1e300;
      for (const Timed* o : over) best = std::min(best, o->ns[i]);
      r.push_back(a.ns[i] / best);
    }
    return median(r);
  };
  auto find = [&](Style s, int kind) -> const Timed* {
    for (const Timed& x : t) {
      if (x.style == s && x.kind == kind) return &x;
    }
    return nullptr;
  };
  auto named = [&](const char* name) -> const Timed* {
    for (const Timed& x : t) {
      if (x.name == name) return &x;
    }
    return nullptr;
  };
  for (int s = 0; s < kStyles; ++s) {
    std::vector<const Timed*> peers;
    for (const Timed& x : t) {
      if (x.style == s && x.kind == 0) peers.push_back(&x);
    }
    const Timed* fastest = nullptr;
    for (const Timed* p : peers) {
      if (!fastest || median(p->ns) < median(fastest->ns)) fastest = p;
    }
    for (const Timed& x : t) {
      if (x.style != s) continue;
      std::string against, note;
      double r = 0;
      const Timed* retained = find(Style(s), 1);
      if (x.kind == 3) {
        r = ratio(x, {retained});
        against = "ka retained";
      } else if (s == kHtml) {
        const Timed* text = find(kText, x.kind);
        r = ratio(x, {text});
        against = "ka text";
        note = goal(
            std::string(w.name) + " html <= 1.5x ka text" + (x.kind == 2 ? " (not retained)" : ""),
            r, 1.5);
      } else if (!peers.empty()) {
        r = ratio(x, peers);
        against = "fastest peer";
      }
      if (x.kind == 1 && s != kHtml) {
        if (s == kText) {
          note = goal(std::string(w.name) + " text <= 1.0x snprintf/fmt", r, 1.0);
        } else if (s == kJson) {
          double limit = w.list ? 1.0 : 2.0;
          note = goal(std::string(w.name) + " json <= " + (w.list ? "1.0" : "2.0") + "x RapidJSON",
                      ratio(x, {named("RapidJSON Writer")}), limit);
        } else if (s == kXml) {
          note = goal(std::string(w.name) + " xml <= 1.0x snprintf xml",
                      ratio(x, {named("snprintf xml")}), 1.0);
          note += "; " + goal(std::string(w.name) + " xml >= 5x faster than xmlTextWriter",
                              1 / ratio(x, {named("xmlTextWriter")}), 5.0, false);
        }
      } else if (x.kind == 2) {
        std::string g =
            goal(std::string(w.name) + " " + kStyleNames[s] + " not retained <= 1.5x retained",
                 ratio(x, {retained}), 1.5);
        note = note.empty() ? g : note + "; " + g;
      }
      char allocs[32] = "";
      if (x.kind == 3) {
        double per = static_cast<double>(x.allocs) / (static_cast<double>(g_rounds) * w.records);
        snprintf(allocs, sizeof allocs, "%.4f", per);
      } else if (x.kind) {
        double per = static_cast<double>(x.allocs) / (static_cast<double>(g_rounds) * w.records);
        snprintf(allocs, sizeof allocs, "%.4f", per);
        g_goals.push_back(
            {std::string(w.name) + " " + kStyleNames[s] + " " + x.name + " allocations per record",
             per, 0, true});
      }
      printf("%-6s %-4s %-19s %9.1f %7.2f %-12s %7s  %s\n", w.name, kStyleNames[s], x.name.c_str(),
             median(x.ns), r, against.c_str(), allocs, note.c_str());
    }
  }
}

// render_double against snprintf, per conversion.
void time_render_double() {
  printf("\n%-22s %9s %9s %7s\n", "double conversion", "snprintf", "render", "speed-up");
  for (int k = 0; k < 3; ++k) {
    std::vector<double> ps, rs, ratios;
    char b[64];
    volatile int sink = 0;
    for (int round = 0; round < g_rounds; ++round) {
      double t0 = now_ns();
      for (double d : g_doubles) sink = sink + snprintf(b, sizeof b, kDoubleForms[k], d);
      double t1 = now_ns();
      for (double d : g_doubles) {
        sink = sink + ka::render_double(b, sizeof b, d, kDoubleConv[k], 0, 0, kDoublePrec[k]);
      }
      double t2 = now_ns();
      ps.push_back((t1 - t0) / kData);
      rs.push_back((t2 - t1) / kData);
      ratios.push_back((t1 - t0) / (t2 - t1));
    }
    printf("%-22s %9.1f %9.1f %6.2fx\n", kDoubleForms[k], median(ps), median(rs), median(ratios));
  }
}

// "profile WORKLOAD STYLE [plain] [ROUNDS]": only the emitter.
int profile(const std::vector<Workload>& all, int argc, char** argv) {
  const Workload* w = nullptr;
  for (const Workload& x : all) {
    if (strcmp(x.name, argv[2]) == 0) w = &x;
  }
  int style = -1;
  for (int s = 0; s < kStyles; ++s) {
    if (argc > 3 && strcmp(argv[3], kStyleNames[s]) == 0) style = s;
  }
  if (!w || style < 0) {
    fprintf(stderr,
            "usage: bench_ka_bench profile WORKLOAD text|json|xml|html [plain|parsed] [ROUNDS]\n");
    return 2;
  }
  int arg = 4;
  ka_emit_flags_t flags = KA_EMIT_RETAIN;
  ka_flags_t hflags = 0;
  if (arg < argc && strcmp(argv[arg], "plain") == 0) {
    flags = 0;
    ++arg;
  } else if (arg < argc && strcmp(argv[arg], "parsed") == 0) {
    flags = 0;
    hflags = KA_FLAG_RETAIN_NONE;
    ++arg;
  }
  int rounds = arg < argc ? atoi(argv[arg]) : 200;
  EmitterVariant e(*w, kKaStyles[style], flags, hflags);
  e.begin();
  for (int r = 0; r < rounds; ++r) {
    for (int i = 0; i < w->records; ++i) e.record(i);
  }
  e.end();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The text writers pad by display columns: a UTF-8 character type.
  if (!setlocale(LC_CTYPE, "C.UTF-8")) setlocale(LC_CTYPE, "en_US.UTF-8");
  ka_no_setlocale();
  ka_set_allocator(counting_realloc, free);
  xmlInitParser();
  make_data();
  for (double& d : g_doubles) {
    d = static_cast<double>(static_cast<int64_t>(rnd() % 20000000) - 10000000) /
        static_cast<double>(1 << (rnd() % 16));
  }
  std::vector<Workload> all = make_workloads();
  if (argc >= 3 && strcmp(argv[1], "profile") == 0) return profile(all, argc, argv);
  if (const char* r = getenv("KA_BENCH_ROUNDS")) g_rounds = std::max(1, atoi(r));

  for (const Workload& w : all) check_workload(w);
  check_render_double();
  if (g_failures) {
    fprintf(stderr, "%d outputs differ from what they are compared with\n", g_failures);
    return 1;
  }
  printf("every writer produces the same records; %d rounds, medians of paired ratios\n\n",
         g_rounds);
  printf("%-6s %-4s %-19s %9s %7s %-12s %7s  %s\n", "work", "sty", "writer", "ns/rec", "ratio",
         "to", "allocs", "goal");
  for (const Workload& w : all) {
    time_workload(w);
    printf("\n");
  }
  time_render_double();

  int met = 0;
  printf("\ngoals not met:\n");
  for (const GoalLine& g : g_goals) {
    bool ok = g.at_most ? g.ratio <= g.limit : g.ratio >= g.limit;
    if (ok) {
      ++met;
    } else {
      printf("  %-62s %.4g (goal %s %.2g)\n", g.what.c_str(), g.ratio,
             g.at_most ? "<=" : ">=", g.limit);
    }
  }
  printf("%d of %zu goals met; zero allocations per record after warm-up: %s\n", met,
         g_goals.size(),
         std::none_of(g_goals.begin(), g_goals.end(),
                      [](const GoalLine& g) { return g.limit == 0 && g.ratio > 0; })
             ? "met"
             : "NOT MET");
  return 0;
}
