// The csv encoder plug-in: any bytes as a document of hierarchy and emit
// calls on a handle set up with the option "encoder=csv".
//
// Input: a flag byte, then the operations, each one byte (the call in its
// low bits, a name in its high bits) followed by what the call needs.
// Value texts are data (any bytes but NUL), passed as arguments of fixed
// formats; so are member names, through the argument modifier.
//
// Between the emitter and the plug-in sits a tap that records every
// operation the plug-in receives.  From that record follows what the
// plug-in's rows must be: one row per outermost list instance, the header
// the member names of the first one, each later row the header's columns,
// the value of a column the first member of that name (empty when none);
// values outside instances and inside nested ones are left out; a finish
// ends the table, and the next one starts with its own header.  The
// plug-in's standard output is captured and read back as RFC 4180 records.
//
// The document is run three times: the runs must not leave more and more
// memory in use, whether or not the handle was finished.
#include <fcntl.h>
#include <sanitizer/allocator_interface.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <ka/ka.h>

#include "fuzz_util.h"

namespace {

using Row = std::vector<std::string>;

// ---- the tap and the rows it implies ----------------------------------------

ka_encoder_fn g_csv = nullptr;

struct Expected {
  int depth = 0;  // instances open
  bool have_header = false;
  Row header;
  std::vector<std::pair<std::string, std::string>> members;
  std::vector<Row> rows;

  void end_row() {
    if (!have_header) {
      for (const auto& m : members) header.push_back(m.first);
      rows.push_back(header);
      have_header = true;
    }
    Row row;
    for (const std::string& column : header) {
      std::string v;
      for (const auto& m : members) {
        if (m.first == column) {
          v = m.second;
          break;
        }
      }
      row.push_back(v);
    }
    rows.push_back(row);
    members.clear();
  }
  void end_table() {
    depth = 0;
    have_header = false;
    header.clear();
    members.clear();
  }
};

Expected g_expected;

int Tap(ka_handle_t* h, unsigned op, const char* name, const char* value, void* priv) {
  Expected& e = g_expected;
  switch (op) {
    case KA_OP_OPEN_INSTANCE:
      ++e.depth;
      break;
    case KA_OP_CLOSE_INSTANCE:
      if (e.depth > 0 && --e.depth == 0) e.end_row();
      break;
    case KA_OP_STRING:
    case KA_OP_CONTENT:
      if (e.depth == 1 && name) e.members.emplace_back(name, value ? value : "");
      break;
    case KA_OP_FINISH:
      e.end_table();
      break;
    default:
      break;
  }
  return g_csv(h, op, name, value, priv);
}

// ---- reading the output back ---------------------------------------------------

// RFC 4180 records ending in CRLF; false when the text is not such records.
bool ParseCsv(const std::string& text, std::vector<Row>* rows) {
  size_t i = 0;
  while (i < text.size()) {
    Row row;
    for (;;) {
      std::string field;
      if (i < text.size() && text[i] == '"') {
        ++i;
        for (;;) {
          if (i >= text.size()) return false;
          if (text[i] == '"') {
            if (i + 1 < text.size() && text[i + 1] == '"') {
              field += '"';
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          field += text[i++];
        }
      } else {
        while (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '"' &&
               text[i] != '\n')
          field += text[i++];
      }
      row.push_back(field);
      if (i < text.size() && text[i] == ',') {
        ++i;
        continue;
      }
      if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n') {
        i += 2;
        break;
      }
      return false;  // a stray quote, a bare newline, or no record end
    }
    rows->push_back(row);
  }
  return true;
}

// A record of no field reads back as one empty field.
Row Shown(Row r) {
  if (r.empty()) r.emplace_back();
  return r;
}

// ---- the document -----------------------------------------------------------

struct Reader : zel::fuzz::ByteReader {
  std::string text() {
    uint8_t len = byte() % 40;
    std::string s;
    for (uint8_t i = 0; i < len && n > 0; ++i) {
      char c = static_cast<char>(byte());
      s += c != 0 ? c : ' ';
    }
    return s;
  }
};

constexpr const char* kNames[8] = {"a", "b", "item", "in-octets", "row", "x", "y", nullptr};

// The emitter's output of the handle itself: the encoder style writes none.
int Write(void*, const char*) { return 0; }

void RunDocument(const uint8_t* data, size_t size, ka_flags_t flags, bool finish) {
  ka_handle_t* h = ka_create(KA_STYLE_TEXT, flags);
  FUZZ_CHECK(h != nullptr);
  ka_set_writer(h, nullptr, Write, nullptr, nullptr);
  FUZZ_CHECK(ka_set_options(h, "encoder=csv") == 0);
  FUZZ_CHECK(ka_get_style(h) == KA_STYLE_ENCODER);
  if (!g_csv) g_csv = ka_get_encoder(h);
  FUZZ_CHECK(ka_get_encoder(h) == g_csv);
  ka_set_encoder(h, Tap);

  Reader in{data, size};
  for (int ops = 0; !in.empty() && ops < 300; ++ops) {
    uint8_t op = in.byte();
    const char* name = kNames[op >> 5];
    int rc = 0;
    switch (op & 0xf) {
      case 0:
        rc = ka_open_container_h(h, name);
        break;
      case 1:
        rc = ka_close_container_h(h, name);
        break;
      case 2:
        rc = ka_open_list_h(h, name);
        break;
      case 3:
        rc = ka_close_list_h(h, name);
        break;
      case 4:
        rc = ka_open_instance_h(h, name);
        break;
      case 5:
        rc = ka_close_instance_h(h, name);
        break;
      case 6:
        rc = ka_close_instance_hd(h);
        break;
      case 7: {
        std::string v = in.text();
        rc = ka_emit_h(h, "{:name/%s}", v.c_str());
        break;
      }
      case 8: {
        std::string v = in.text();
        rc = ka_emit_h(h, "{k:name/%s}{:mtu/%d}", v.c_str(), static_cast<int8_t>(in.byte()));
        break;
      }
      case 9: {
        // A member named by data.
        std::string n = in.text(), v = in.text();
        rc = ka_emit_h(h, "{a:/%s}", n.c_str(), v.c_str());
        break;
      }
      case 10: {
        std::string v = in.text();
        rc = ka_emit_h(h, "{l:tag/%s}{e:enc/%x}{d:shown/%s}{:flag/}", v.c_str(), in.byte(),
                       v.c_str());
        break;
      }
      case 11: {
        std::string v = in.text();
        rc = ka_attr_h(h, "at", "%s", v.c_str());
        break;
      }
      case 12:
        rc = ka_flush_h(h);
        break;
      case 13:
        rc = ka_finish_h(h);
        break;
      case 14:
        rc = op & 0x10 ? ka_close_marker_h(h, name) : ka_open_marker_h(h, name);
        break;
      case 15: {
        std::string v = in.text();
        ka_emit_warn_hc(h, 0, "{:reason/%s}", v.c_str());
        break;
      }
    }
    FUZZ_CHECK(rc >= -1);
  }
  if (finish) ka_finish_h(h);
  ka_destroy(h);
  ka_retain_clear_all();
}

int g_out = -1;  // the plug-in's standard output

std::string TakeOutput() {
  fflush(stdout);
  std::string text;
  off_t end = lseek(g_out, 0, SEEK_END);
  if (end > 0) {
    text.resize(static_cast<size_t>(end));
    FUZZ_CHECK(pread(g_out, text.data(), text.size(), 0) == end);
  }
  FUZZ_CHECK(ftruncate(g_out, 0) == 0);
  lseek(g_out, 0, SEEK_SET);
  return text;
}

void CheckRows(const std::string& out) {
  // ZEL_FUZZ_PRINT=1 shows the output of an input being replayed.
  static const bool print = getenv("ZEL_FUZZ_PRINT") != nullptr;
  if (print) fprintf(zel::fuzz::report, "--- output\n%s---\n", out.c_str());
  std::vector<Row> got;
  if (!ParseCsv(out, &got)) {
    fprintf(zel::fuzz::report, "FAULT: plug-in output is not CSV records:\n%s\n", out.c_str());
    abort();
  }
  const std::vector<Row>& want = g_expected.rows;
  bool same = got.size() == want.size();
  for (size_t i = 0; same && i < got.size(); ++i) same = Shown(got[i]) == Shown(want[i]);
  if (!same) {
    fprintf(zel::fuzz::report, "FAULT: plug-in wrote %zu records, expected %zu:\n%s\nexpected:\n",
            got.size(), want.size(), out.c_str());
    for (const Row& r : want) {
      for (const std::string& f : r) fprintf(zel::fuzz::report, "[%s]", f.c_str());
      fprintf(zel::fuzz::report, "\n");
    }
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ka_no_setlocale();
  if (ka_encoder_path_add(ZEL_FUZZ_ENCODER_DIR) != 0) abort();
  g_out = memfd_create("csv-out", 0);
  if (g_out < 0) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 2048) return 0;
  constexpr ka_flags_t kFlagChoices[8] = {
      KA_FLAG_WARN, KA_FLAG_DTRT,         KA_FLAG_FLUSH,       KA_FLAG_RETAIN_ALL,
      KA_FLAG_KEYS, KA_FLAG_IGNORE_CLOSE, KA_FLAG_UNDERSCORES, 0};
  ka_flags_t flags = KA_FLAG_NO_ENV;
  for (int i = 0; i < 7; ++i)
    if (data[0] & (1u << i)) flags |= kFlagChoices[i];
  bool finish = !(data[0] & 0x80);

  // The plug-in writes to standard output: into the capture file here
  // (libFuzzer may have pointed it elsewhere since the last input).
  fflush(stdout);
  if (dup2(g_out, STDOUT_FILENO) < 0) abort();

  // Memory that each run leaves behind shows as growth from run to run;
  // the first run may set up what every later one reuses.
  size_t in_use[3];
  for (int run = 0; run < 3; ++run) {
    g_expected = Expected{};
    RunDocument(data + 1, size - 1, flags, finish);
    CheckRows(TakeOutput());
    g_expected = Expected{};
    in_use[run] = __sanitizer_get_current_allocated_bytes();
  }
  if (in_use[2] > in_use[1] && in_use[1] > in_use[0]) {
    fprintf(zel::fuzz::report,
            "FAULT: each run of the document left %zu more bytes in use (finished: %d)\n",
            in_use[2] - in_use[1], finish);
    abort();
  }
  return 0;
}
