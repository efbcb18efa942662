// The emitter against the writers a daemon developer would otherwise use.
//
// One record of an interface table, rendered again and again into a reused
// memory sink: text (retained and not retained format) against snprintf and
// fmt::format_to; JSON (an instance of a list inside a container) against
// RapidJSON's Writer and nlohmann-json; XML against libxml2's xmlTextWriter
// and snprintf; HTML on its own, compared with the emitter's text.  Before
// timing, every variant is checked to produce what it is compared with (the
// same text row; JSON and XML equal after parsing).  Then a million records
// in a row count the allocations per record through the emitter's hooks.
//
// Goals: text retained <= 1.0x snprintf; JSON <= 1.0x RapidJSON; XML <= 0.25x
// xmlTextWriter and <= 1.0x snprintf; not retained <= 2x retained; no
// allocation per record after the first records.
//
// Where the time went before the fast paths (perf, "profile text"): a third
// in vsnprintf for the integer conversions, a fifth in parsing each
// conversion again (strchr per character), an eighth converting "%-16s"
// character by character (wcwidth), the rest locale queries and dispatch; in
// XML and JSON also a fifth escaping byte by byte.  With the integer and
// string fast paths, XML and JSON still spent half their time in the general
// per-field chain (field loop, value renderer, value engine, each deciding
// again what the record's plan already knew) and a sixth in the open and
// close of the instance.  Now XML, JSON and text render plain fields from
// the plan in one loop per style: that loop, the digits and the strings take
// two thirds, the instance's open and close most of the rest; not retained,
// the parse of the format takes a third.
// "bench_ka_bench profile STYLE [plain] [RECORDS]" runs only the emitter, for
// perf or callgrind.
#include <inttypes.h>
#include <malloc.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlwriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <nlohmann/json.hpp>

#include "ka/ka.h"

namespace {

// The record.
const char* const kName = "ge-0/0/0.0";
const uint64_t kInOctets = 1234567890123ULL;
const uint64_t kOutOctets = 987654321ULL;
const uint64_t kInPackets = 4242424ULL;
const char* const kStatus = "up";

// The text row, as the emitter and the hand-written writers see it.
const char kTextFormat[] =
    "{:name/%-16s} {:in-octets/%14ju} {:out-octets/%14ju} {:in-packets/%10ju} {:status}\n";
const char kPrintfRow[] = "%-16s %14ju %14ju %10ju %s\n";
// The same fields for the encoding styles: the widths are display only.
const char kRecordFormat[] =
    "{:name/%-16s/%s} {:in-octets/%14ju/%ju} {:out-octets/%14ju/%ju} "
    "{:in-packets/%10ju/%ju} {:status}\n";
const char kPrintfXml[] =
    "<interface><name>%s</name><in-octets>%ju</in-octets><out-octets>%ju</out-octets>"
    "<in-packets>%ju</in-packets><status>%s</status></interface>";

// The sink every variant writes into: appends, and starts over when full.
struct Sink {
  std::vector<char> mem = std::vector<char>(1 << 20);
  size_t used = 0;
  uint64_t total = 0;
  void put(const char* s, size_t n) {
    if (used + n > mem.size()) used = 0;
    memcpy(mem.data() + used, s, n);
    used += n;
    total += n;
  }
};

Sink g_sink;

int sink_write(void* opaque, const char* text) {
  size_t n = strlen(text);
  static_cast<Sink*>(opaque)->put(text, n);
  return static_cast<int>(n);
}

// Captures what a handle writes, for the checks.
int capture_write(void* opaque, const char* text) {
  static_cast<std::string*>(opaque)->append(text);
  return 0;
}

// Allocation accounting through the emitter's hooks.
struct AllocStats {
  uint64_t calls = 0;
  int64_t live = 0;
  int64_t peak = 0;
} g_alloc;

void* counting_realloc(void* p, size_t n) {
  ++g_alloc.calls;
  int64_t before = p ? static_cast<int64_t>(malloc_usable_size(p)) : 0;
  void* q = realloc(p, n);
  if (q) {
    g_alloc.live += static_cast<int64_t>(malloc_usable_size(q)) - before;
    g_alloc.peak = std::max(g_alloc.peak, g_alloc.live);
  }
  return q;
}

void counting_free(void* p) {
  if (p) g_alloc.live -= static_cast<int64_t>(malloc_usable_size(p));
  free(p);
}

ka_handle_t* new_handle(ka_style_t style, void* opaque, ka_write_fn fn) {
  ka_handle_t* h = ka_create(style, KA_FLAG_NO_ENV);
  if (!h) abort();
  ka_clear_flags(h, KA_FLAG_FLUSH_LINE);  // a terminal on stdout must not matter
  ka_set_writer(h, opaque, fn, nullptr, nullptr);
  return h;
}

// ---- the variants: each renders one record --------------------------------

struct Emitter {
  ka_handle_t* h;
  ka_style_t style;
  bool hierarchy;
  Emitter(ka_style_t s, void* opaque, ka_write_fn fn) : style(s) {
    h = new_handle(s, opaque, fn);
    hierarchy = s == KA_STYLE_JSON || s == KA_STYLE_XML;
    if (hierarchy) {
      ka_open_container_h(h, "interfaces");
      ka_open_list_h(h, "interface");
    }
  }
  void record(const char* fmt, ka_emit_flags_t flags) {
    if (hierarchy) ka_open_instance_h(h, "interface");
    ka_emit_hf(h, flags, fmt, kName, kInOctets, kOutOctets, kInPackets, kStatus);
    if (hierarchy) ka_close_instance_h(h, "interface");
  }
  void finish() {
    if (hierarchy) {
      ka_close_list_h(h, "interface");
      ka_close_container_h(h, "interfaces");
    }
    ka_finish_h(h);
  }
  ~Emitter() { ka_destroy(h); }
};

char g_row[512];

size_t snprintf_text() {
  int n = snprintf(g_row, sizeof g_row, kPrintfRow, kName, static_cast<uintmax_t>(kInOctets),
                   static_cast<uintmax_t>(kOutOctets), static_cast<uintmax_t>(kInPackets),
                   kStatus);
  g_sink.put(g_row, static_cast<size_t>(n));
  return static_cast<size_t>(n);
}

size_t snprintf_xml() {
  int n = snprintf(g_row, sizeof g_row, kPrintfXml, kName, static_cast<uintmax_t>(kInOctets),
                   static_cast<uintmax_t>(kOutOctets), static_cast<uintmax_t>(kInPackets),
                   kStatus);
  g_sink.put(g_row, static_cast<size_t>(n));
  return static_cast<size_t>(n);
}

fmt::memory_buffer g_fmt_buf;

size_t fmt_text() {
  g_fmt_buf.clear();
  fmt::format_to(std::back_inserter(g_fmt_buf), "{:<16} {:>14} {:>14} {:>10} {}\n", kName,
                 kInOctets, kOutOctets, kInPackets, kStatus);
  g_sink.put(g_fmt_buf.data(), g_fmt_buf.size());
  return g_fmt_buf.size();
}

rapidjson::StringBuffer g_rj_buf;
rapidjson::Writer<rapidjson::StringBuffer> g_rj_writer;

size_t rapidjson_record() {
  g_rj_buf.Clear();
  g_rj_writer.Reset(g_rj_buf);
  auto& w = g_rj_writer;
  w.StartObject();
  w.Key("name");
  w.String(kName);
  w.Key("in-octets");
  w.Uint64(kInOctets);
  w.Key("out-octets");
  w.Uint64(kOutOctets);
  w.Key("in-packets");
  w.Uint64(kInPackets);
  w.Key("status");
  w.String(kStatus);
  w.EndObject();
  g_sink.put(g_rj_buf.GetString(), g_rj_buf.GetSize());
  return g_rj_buf.GetSize();
}

std::string g_nl_out;

size_t nlohmann_record() {
  nlohmann::ordered_json j;
  j["name"] = kName;
  j["in-octets"] = kInOctets;
  j["out-octets"] = kOutOctets;
  j["in-packets"] = kInPackets;
  j["status"] = kStatus;
  g_nl_out = j.dump();
  g_sink.put(g_nl_out.data(), g_nl_out.size());
  return g_nl_out.size();
}

struct XmlWriter {
  xmlBufferPtr buf = xmlBufferCreateSize(4096);
  xmlTextWriterPtr w = xmlNewTextWriterMemory(buf, 0);
  ~XmlWriter() {
    xmlFreeTextWriter(w);
    xmlBufferFree(buf);
  }
  void write() {
    xmlTextWriterStartElement(w, BAD_CAST "interface");
    xmlTextWriterWriteElement(w, BAD_CAST "name", BAD_CAST kName);
    xmlTextWriterWriteFormatElement(w, BAD_CAST "in-octets", "%" PRIu64, kInOctets);
    xmlTextWriterWriteFormatElement(w, BAD_CAST "out-octets", "%" PRIu64, kOutOctets);
    xmlTextWriterWriteFormatElement(w, BAD_CAST "in-packets", "%" PRIu64, kInPackets);
    xmlTextWriterWriteElement(w, BAD_CAST "status", BAD_CAST kStatus);
    xmlTextWriterEndElement(w);
    xmlTextWriterFlush(w);
  }
  size_t record() {
    write();
    size_t n = static_cast<size_t>(xmlBufferLength(buf));
    g_sink.put(reinterpret_cast<const char*>(xmlBufferContent(buf)), n);
    xmlBufferEmpty(buf);
    return n;
  }
};

// ---- checks -----------------------------------------------------------------

int g_failures;

void check(bool ok, const char* what, const std::string& got, const std::string& want) {
  if (ok) return;
  ++g_failures;
  fprintf(stderr, "MISMATCH %s:\n  got:  %s\n  want: %s\n", what, got.c_str(), want.c_str());
}

std::string emitter_document(ka_style_t style, const char* fmt, ka_emit_flags_t flags,
                             int records) {
  std::string out;
  {
    Emitter e(style, &out, capture_write);
    for (int i = 0; i < records; ++i) e.record(fmt, flags);
    e.finish();
  }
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

xmlNodePtr first_interface(xmlDocPtr doc) {
  xmlNodePtr root = xmlDocGetRootElement(doc);
  if (root && xmlStrcmp(root->name, BAD_CAST "interfaces") == 0) {
    for (xmlNodePtr n = root->children; n; n = n->next) {
      if (n->type == XML_ELEMENT_NODE) return n;
    }
  }
  return root;
}

void check_xml(const char* what, const std::string& got, const std::string& want) {
  xmlDocPtr dg = xmlReadMemory(got.data(), static_cast<int>(got.size()), "got.xml", nullptr, 0);
  xmlDocPtr dw = xmlReadMemory(want.data(), static_cast<int>(want.size()), "want.xml", nullptr, 0);
  bool ok = dg && dw;
  if (ok) {
    xmlNodePtr g = first_interface(dg);
    xmlNodePtr w = first_interface(dw);
    ok = g && w;  // only the first instance counts
    if (ok) {
      xmlNodePtr gnext = g->next, wnext = w->next;
      g->next = nullptr;
      w->next = nullptr;
      ok = same_xml(g, w);
      g->next = gnext;
      w->next = wnext;
    }
  }
  if (dg) xmlFreeDoc(dg);
  if (dw) xmlFreeDoc(dw);
  check(ok, what, got, want);
}

void run_checks() {
  // Text: byte for byte.
  std::string text = emitter_document(KA_STYLE_TEXT, kTextFormat, KA_EMIT_RETAIN, 1);
  std::string plain = emitter_document(KA_STYLE_TEXT, kTextFormat, 0, 1);
  snprintf_text();
  std::string row = g_row;
  fmt_text();
  std::string viafmt(g_fmt_buf.data(), g_fmt_buf.size());
  check(text == row, "text retained vs snprintf", text, row);
  check(plain == row, "text not retained vs snprintf", plain, row);
  check(viafmt == row, "fmt::format_to vs snprintf", viafmt, row);
  std::string text_rec = emitter_document(KA_STYLE_TEXT, kRecordFormat, KA_EMIT_RETAIN, 1);
  check(text_rec == row, "text of the record format vs snprintf", text_rec, row);

  // JSON: equal after parsing.
  std::string json = emitter_document(KA_STYLE_JSON, kRecordFormat, KA_EMIT_RETAIN, 2);
  nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
  nlohmann::json mine;
  if (!doc.is_discarded() && doc.contains("interfaces") &&
      doc["interfaces"].contains("interface") && doc["interfaces"]["interface"].is_array() &&
      doc["interfaces"]["interface"].size() == 2) {
    mine = doc["interfaces"]["interface"][0];
  }
  rapidjson_record();
  std::string rj(g_rj_buf.GetString(), g_rj_buf.GetSize());
  nlohmann_record();
  check(mine == nlohmann::json::parse(rj, nullptr, false), "JSON vs RapidJSON", json, rj);
  check(mine == nlohmann::json::parse(g_nl_out, nullptr, false), "JSON vs nlohmann-json", json,
        g_nl_out);

  // XML: equal after parsing.
  std::string xml = emitter_document(KA_STYLE_XML, kRecordFormat, KA_EMIT_RETAIN, 2);
  std::string lxml;
  {
    XmlWriter one;
    one.write();
    lxml.assign(reinterpret_cast<const char*>(xmlBufferContent(one.buf)),
                static_cast<size_t>(xmlBufferLength(one.buf)));
  }
  snprintf_xml();
  std::string sx = g_row;
  check_xml("XML vs xmlTextWriter", xml, lxml);
  check_xml("XML vs snprintf", xml, sx);

  // HTML: one line div holding the five data divs.
  std::string html = emitter_document(KA_STYLE_HTML, kTextFormat, KA_EMIT_RETAIN, 1);
  bool html_ok = html.rfind("<div class=\"line\">", 0) == 0 &&
                 html.find("data-tag=\"in-octets\"> 1234567890123</div>") != std::string::npos &&
                 html.find("data-tag=\"status\">up</div>") != std::string::npos;
  check(html_ok, "HTML line", html, "<div class=\"line\">...");
}

// ---- timing -----------------------------------------------------------------

double now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

struct Result {
  std::string name;
  double ns;
  double bytes;  // per record
  std::string peer;
};

std::vector<Result> g_results;

struct Variant {
  std::string name;
  std::string peer;
  std::function<void()> one;
  double best = 1e30;
  double bytes = 0;
};

std::vector<Variant> g_variants;

void add(const std::string& name, const std::string& peer, std::function<void()> one) {
  g_variants.push_back({name, peer, std::move(one)});
}

// Rounds go round-robin over the variants so that a busy machine slows them
// alike; each keeps its best round.
void measure_all() {
  const int kPerRound = 10000;
  const int kRounds = 40;
  for (Variant& v : g_variants) {
    for (int i = 0; i < 2000; ++i) v.one();  // warm up
  }
  for (int round = 0; round < kRounds; ++round) {
    for (Variant& v : g_variants) {
      uint64_t before = g_sink.total;
      double t0 = now_ns();
      for (int i = 0; i < kPerRound; ++i) v.one();
      double t1 = now_ns();
      v.best = std::min(v.best, (t1 - t0) / kPerRound);
      v.bytes = static_cast<double>(g_sink.total - before) / kPerRound;
    }
  }
  for (const Variant& v : g_variants) g_results.push_back({v.name, v.best, v.bytes, v.peer});
}

const Result* find(const std::string& name) {
  for (const Result& r : g_results) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

struct Goal {
  const char* what;
  const char* variant;
  const char* peer;
  double limit;
};

void run_timings() {
  Emitter text(KA_STYLE_TEXT, &g_sink, sink_write);
  Emitter json(KA_STYLE_JSON, &g_sink, sink_write);
  Emitter xml(KA_STYLE_XML, &g_sink, sink_write);
  Emitter html(KA_STYLE_HTML, &g_sink, sink_write);
  XmlWriter lx;

  add("snprintf text", "", [] { snprintf_text(); });
  add("fmt::format_to text", "snprintf text", [] { fmt_text(); });
  add("ka text retained", "snprintf text", [&] { text.record(kTextFormat, KA_EMIT_RETAIN); });
  add("ka text not retained", "ka text retained", [&] { text.record(kTextFormat, 0); });
  add("RapidJSON Writer", "", [] { rapidjson_record(); });
  add("nlohmann-json dump", "RapidJSON Writer", [] { nlohmann_record(); });
  add("ka json retained", "RapidJSON Writer",
          [&] { json.record(kRecordFormat, KA_EMIT_RETAIN); });
  add("ka json not retained", "ka json retained", [&] { json.record(kRecordFormat, 0); });
  add("libxml2 xmlTextWriter", "", [&] { lx.record(); });
  add("snprintf xml", "libxml2 xmlTextWriter", [] { snprintf_xml(); });
  add("ka xml retained", "libxml2 xmlTextWriter",
          [&] { xml.record(kRecordFormat, KA_EMIT_RETAIN); });
  add("ka xml not retained", "ka xml retained", [&] { xml.record(kRecordFormat, 0); });
  add("ka html retained", "ka text retained",
          [&] { html.record(kTextFormat, KA_EMIT_RETAIN); });
  add("ka html not retained", "ka html retained", [&] { html.record(kTextFormat, 0); });
  measure_all();
  text.finish();
  json.finish();
  xml.finish();
  html.finish();

  printf("%-24s %10s %9s  %-24s %7s\n", "variant", "ns/record", "MB/s", "peer", "ratio");
  for (const Result& r : g_results) {
    const Result* p = r.peer.empty() ? nullptr : find(r.peer);
    char ratio[32] = "";
    if (p) snprintf(ratio, sizeof ratio, "%.2f", r.ns / p->ns);
    printf("%-24s %10.1f %9.1f  %-24s %7s\n", r.name.c_str(), r.ns, r.bytes * 1e3 / r.ns,
           r.peer.c_str(), ratio);
  }
  const Goal goals[] = {
      {"text retained <= 1.0x snprintf", "ka text retained", "snprintf text", 1.0},
      {"text not retained <= 2x retained", "ka text not retained", "ka text retained", 2.0},
      {"JSON not retained <= 2x retained", "ka json not retained", "ka json retained", 2.0},
      {"XML not retained <= 2x retained", "ka xml not retained", "ka xml retained", 2.0},
      {"JSON <= 1.0x RapidJSON", "ka json retained", "RapidJSON Writer", 1.0},
      {"XML <= 0.25x xmlTextWriter", "ka xml retained", "libxml2 xmlTextWriter", 0.25},
      {"XML <= 1.0x snprintf", "ka xml retained", "snprintf xml", 1.0},
  };
  printf("\n");
  for (const Goal& g : goals) {
    double ratio = find(g.variant)->ns / find(g.peer)->ns;
    printf("goal %-32s %5.2f  %s\n", g.what, ratio, ratio <= g.limit ? "met" : "NOT MET");
  }
}

// A million records in a row on one handle: allocations through the hooks
// after the first records, and the peak of what the emitter holds.
void run_million() {
  struct Case {
    const char* name;
    ka_style_t style;
    const char* fmt;
    ka_emit_flags_t flags;
  };
  const Case cases[] = {
      {"text retained", KA_STYLE_TEXT, kTextFormat, KA_EMIT_RETAIN},
      {"text not retained", KA_STYLE_TEXT, kTextFormat, 0},
      {"json retained", KA_STYLE_JSON, kRecordFormat, KA_EMIT_RETAIN},
      {"xml retained", KA_STYLE_XML, kRecordFormat, KA_EMIT_RETAIN},
      {"html retained", KA_STYLE_HTML, kTextFormat, KA_EMIT_RETAIN},
  };
  const int kRecords = 1000000;
  const int kFirst = 100;
  printf("\n%-20s %12s %12s %14s %14s\n", "1e6 records", "allocs", "allocs/rec", "ka peak bytes",
         "ns/record");
  bool zero = true;
  for (const Case& c : cases) {
    ka_retain_clear_all();
    g_alloc = AllocStats{};
    ka_set_allocator(counting_realloc, counting_free);
    uint64_t after_first = 0;
    double t0 = 0;
    {
      Emitter e(c.style, &g_sink, sink_write);
      for (int i = 0; i < kRecords; ++i) {
        if (i == kFirst) {
          after_first = g_alloc.calls;
          t0 = now_ns();
        }
        e.record(c.fmt, c.flags);
      }
      double t1 = now_ns();
      uint64_t steady = g_alloc.calls - after_first;
      printf("%-20s %12" PRIu64 " %12.6f %14" PRId64 " %14.1f\n", c.name, steady,
             static_cast<double>(steady) / (kRecords - kFirst), g_alloc.peak,
             (t1 - t0) / (kRecords - kFirst));
      if (steady) zero = false;
      e.finish();
    }
    ka_set_allocator(realloc, free);
  }
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  printf("process peak RSS %ld KiB\n", ru.ru_maxrss);
  printf("goal %-32s %s\n", "no allocation per record", zero ? "met" : "NOT MET");
}

// "profile STYLE [plain] [RECORDS]": only the emitter's records of that
// style (plain: with a format not retained), for a profiler.
int profile(const char* style_name, ka_emit_flags_t flags, int records) {
  ka_handle_t* probe = ka_create(KA_STYLE_TEXT, KA_FLAG_NO_ENV);
  if (ka_set_style_name(probe, style_name) < 0) return 2;
  ka_style_t style = ka_get_style(probe);
  ka_destroy(probe);
  const char* fmt = style == KA_STYLE_JSON || style == KA_STYLE_XML ? kRecordFormat : kTextFormat;
  Emitter e(style, &g_sink, sink_write);
  for (int i = 0; i < records; ++i) e.record(fmt, flags);
  e.finish();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && strcmp(argv[1], "profile") == 0) {
    int arg = 3;
    ka_emit_flags_t flags = KA_EMIT_RETAIN;
    if (arg < argc && strcmp(argv[arg], "plain") == 0) {
      flags = 0;
      ++arg;
    }
    int records = arg < argc ? atoi(argv[arg]) : 3000000;
    return profile(argv[2], flags, records > 0 ? records : 3000000);
  }
  run_checks();
  if (g_failures) {
    fprintf(stderr, "%d variants do not produce what they are compared with\n", g_failures);
    return 1;
  }
  printf("all variants produce the same records\n\n");
  run_timings();
  run_million();
  return 0;
}
