// The current model record: the kernel's model, the product configuration
// file, the chassis facts of the running system; and the name lookups.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include <zel/capabilities.h>
#include <zel/os.h>
#include <zel/platform.h>

#include "capabilities/attr.h"
#include "platform/model_sets.h"
#include "platform/model_table.h"
#include "platform/state.h"

namespace zel::platform {

namespace {

constexpr int kModelUnknown = 0;
constexpr int kModelDefault = 1;
constexpr int kModelDefaultWithDisk = 5;
constexpr int kModelMarkerFix = 7;
constexpr int kModelPlatformNamed = 200;

// The order must match enum ConfKey, since parse_conf_line uses the position found here as its
// index into State::conf.
constexpr const char* kConfKeys[kConfKeyCount] = {
    "model", "name", "series",  "product_line", "description", "slot", "pic",    "sfm",
    "pfe",   "re",   "chassis", "spmb",         "sib",         "pem",  "floppy", "dump-device"};

// Joins one split text at SRC into the string buffer at *AT; answers the
// joined copy, or SRC itself when the buffer is full.
const char* join_text(const char* src, size_t* at) {
  // SRC is a run of pieces, each ended by a zero byte, with an empty piece closing the run:
  // "ab\0cd\0\0" is joined to "abcd". The copy ends in a single zero byte, so joining it again
  // would scan past its end.
  if (src == nullptr) return nullptr;
  size_t start = *at;
  const char* p = src;
  while (*p != '\0') {
    while (*p != '\0') {
      if (*at + 1 >= sizeof product_string_buffer) return src;
      product_string_buffer[(*at)++] = *p++;
    }
    ++p;  // the zero byte after each piece
  }
  product_string_buffer[(*at)++] = '\0';
  return product_string_buffer + start;
}

template <typename Visit>
const product_info_t* find_row(Visit&& match) {
  // Names must be joined before they are compared; strcmp would otherwise see just the first piece
  // of a split name. The first match wins, and a row without a model name ends the table.
  product_init_names();
  for (const product_info_t& row : product_info_table) {
    if (row.model_name == nullptr) break;
    if (match(row)) return &row;
  }
  return nullptr;
}

bool is_delim(char c) { return c == ' ' || c == '=' || c == '\t' || c == '\n' || c == ';'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == ';'; }

// Cuts LINE in place into key and value: "slot=8;" gives "slot" and "8". A value stops at the
// first delimiter, so it cannot hold a blank; unknown keys are ignored and a repeated key
// overwrites the earlier value.
void parse_conf_line(char* line, State& s) {
  char* p = line;
  while (is_blank(*p)) ++p;
  if (*p == '\0' || *p == '#') return;
  char* key = p;
  while (*p != '\0' && !is_delim(*p)) ++p;
  if (*p != '\0') *p++ = '\0';
  while (is_blank(*p)) ++p;
  char* value = p;
  while (*p != '\0' && !is_delim(*p)) ++p;
  *p = '\0';
  for (int k = 0; k < kConfKeyCount; ++k) {
    if (strcmp(key, kConfKeys[k]) == 0) {
      snprintf(s.conf[k], kConfValueSize, "%s", value);
      return;
    }
  }
}

void parse_conf_file(State& s) {
  const char* path = path_velmora_product_conf();
  if (path == nullptr) return;
  FILE* f = fopen(path, "re");
  if (f == nullptr) return;
  char line[1024];
  while (fgets(line, sizeof line, f) != nullptr) parse_conf_line(line, s);
  fclose(f);
}

// Accepts a model name, a description or a number. Text that matches no row and starts with no
// number comes out of strtol as 0, which is kModelUnknown and sends build_record to its default
// rows.
int resolve_model(const char* text) {
  const product_info_t* row = find_row([text](const product_info_t& r) {
    return strcmp(r.model_name, text) == 0 ||
           (r.description != nullptr && strcmp(r.description, text) == 0);
  });
  if (row != nullptr) return row->model_id;
  return static_cast<int>(strtol(text, nullptr, 10));
}

// A positive series from the configuration file wins. Otherwise the series is 1, except for model
// 5 when hw.re.model can be read and is not "hkn800", which gives 2.
int choose_series(int model, const State& s) {
  long series = strtol(s.conf[kConfSeries], nullptr, 10);
  if (series > 0) return static_cast<int>(series);
  if (model != kModelDefaultWithDisk) return 1;
  char re_model[1024];
  if (!capabilities::read_text("hw.re.model", re_model, sizeof re_model)) return 1;
  return strcmp(re_model, "hkn800") == 0 ? 1 : 2;
}

// Empty text means the key was not set and keeps the table's number. Base 0 lets strtoul take
// "0x10" as 16 and "010" as 8.
void apply_number(uint32_t* field, const char* value) {
  if (value[0] != '\0') *field = static_cast<uint32_t>(strtoul(value, nullptr, 0));
}

// The texts are not copied: the record points into s.conf, so that array must keep its contents as
// long as the record is used. The name key replaces model_name but not model_name2.
void apply_conf(product_info_t* rec, State& s) {
  if (s.conf[kConfName][0] != '\0') rec->model_name = s.conf[kConfName];
  if (s.conf[kConfDescription][0] != '\0') rec->description = s.conf[kConfDescription];
  if (s.conf[kConfFloppy][0] != '\0') rec->floppy = s.conf[kConfFloppy];
  apply_number(&rec->product_line, s.conf[kConfProductLine]);
  apply_number(&rec->fpc_slots, s.conf[kConfSlot]);
  apply_number(&rec->pics_per_fpc, s.conf[kConfPic]);
  apply_number(&rec->sfm_count, s.conf[kConfSfm]);
  apply_number(&rec->re_count, s.conf[kConfRe]);
  apply_number(&rec->chassis_count, s.conf[kConfChassis]);
  apply_number(&rec->spmb_count, s.conf[kConfSpmb]);
  apply_number(&rec->sib_count, s.conf[kConfSib]);
  apply_number(&rec->pem_count, s.conf[kConfPem]);
}

bool device_opens(const char* path) {
  char buf[4096];
  if (zel_os_path(path, buf, sizeof buf) == nullptr) return false;
  int fd = open(buf, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

void set_positive(uint32_t* field, const char* name) {
  int32_t v = 0;
  if (capabilities::read_int(name, &v) && v > 0) *field = static_cast<uint32_t>(v);
}

void set_readable(uint32_t* field, const char* name) {
  int32_t v = 0;
  if (capabilities::read_int(name, &v)) *field = static_cast<uint32_t>(v);
}

// Platform-database number into FIELD; false when the entry is absent.
bool set_from_pvidb(uint32_t* field, const char* name) {
  int32_t v = static_cast<int32_t>(*field);
  if (!capabilities::pvidb_read_int(name, &v)) return false;
  *field = static_cast<uint32_t>(v);
  return true;
}

// The once-per-process adjustments of the record to the running system.
void adjust_limits(product_info_t* rec) {
  // Later steps overwrite earlier ones: kernel limits first, then the chassis arrangement, then
  // virtual chassis, then the platform's own entries. Reordering them changes which source wins.
  int model = rec->model_id;
  if (rec->flags & PRODUCT_INFO_FLAG_KERNEL_LIMITS) {
    set_positive(&rec->fpc_slots_per_chassis, "hw.product.max_fpcs");
    set_positive(&rec->sib_count, "hw.product.max_sibs");
    int32_t res = 0;
    // The platform database is asked only when the kernel entry cannot be read; an entry that
    // reads as 0 keeps the count already there.
    if (capabilities::read_int("hw.product.max_res", &res)) {
      if (res > 0) rec->re_count = static_cast<uint32_t>(res);
    } else {
      set_from_pvidb(&rec->re_count, "platform.re_count");
    }
    set_positive(&rec->pics_per_fpc, "hw.product.max_pics");
  }

  nmchassis_setup_capabilities();
  if (nmchassis_cluster_is_enabled()) {
    // This step must not be repeated: 8 slots become 16, and a second run would make 32.
    // limits_adjusted in product_info_data guards against that.
    rec->fpc_slots *= 2;
  } else if (nmchassis_is_mc_kv_virtual_chassis()) {
    rec->fpc_slots = static_cast<uint32_t>(nmchassis_get_router_max_fpc_slots());
    rec->fpc_slots_per_chassis =
        static_cast<uint32_t>(nmchassis_get_max_logical_fpc_slots_per_chassis());
  } else if (nmchassis_is_kwr_sfc()) {
    rec->fpc_slots = static_cast<uint32_t>(nmchassis_get_router_max_fpc_slots());
    rec->chassis_count = 9;
  } else if (nmchassis_is_mc_dw_virtual_chassis()) {
    rec->fpc_slots = 128;
  }

  if (capabilities::int_or("hw.vc.enabled_large", 0) != 0) {
    if (kLargeVc.has(model)) {
      rec->fpc_slots = rec->fpc_slots_per_chassis = rec->re_count = 32;
    } else if (model == kAttributizedModel) {
      uint32_t members = 32;
      set_from_pvidb(&members, "global.vc_large_max_members");
      rec->fpc_slots = rec->fpc_slots_per_chassis = rec->re_count = members;
    }
  } else {
    bool vc = kAlwaysVc.has(model) ||
              (model == kAttributizedModel && rql_sub_model_is_switching()) ||
              capabilities::int_or("hw.vc.enabled", 0) != 0;
    if (vc && !nmchassis_is_mc_virtual_chassis()) rec->re_count = 10;
  }
  if (model == kAttributizedModel) {
    uint32_t fpcs = rec->fpc_slots;
    char vc_capable = 0;  // a one-byte entry
    bool have_fpcs = set_from_pvidb(&fpcs, "platform.fpc_count");
    bool have_capable =
        capabilities::pvidb_read("platform.virtual_chassis_capable", &vc_capable, 1);
    // Both entries must be readable and the capable byte 0 before the count is used; an absent
    // entry does not pass for "not capable".
    if (have_fpcs && have_capable && vc_capable == 0)
      rec->fpc_slots = rec->fpc_slots_per_chassis = fpcs;
    uint32_t modular = 0;
    set_from_pvidb(&modular, "platform.is_modular_chassis");
    // The second read starts from what the first one left.
    if (modular != 0 && set_from_pvidb(&fpcs, "platform.fpc_count"))
      rec->fpc_slots = rec->fpc_slots_per_chassis = fpcs;
  }

  // Runs for every model and after hw.product.max_pics, so this entry wins when both can be read,
  // even if it is 0.
  set_readable(&rec->pics_per_fpc, "hw.product.pvi.config.global.max_pic_supported");
  if (model == kAttributizedModel) {
    set_readable(&rec->product_line, "hw.product.pvi.config.global.product_line");
    set_readable(&rec->spmb_count, "hw.product.pvi.config.platform.spmb_count");
  }
}

// The published record: product_infop once the record is complete.
std::atomic_ref<product_info_t*> published() {
  return std::atomic_ref<product_info_t*>(product_infop);
}

// Only one thread builds the record; the others wait for it.  The builder
// itself, should the adjustments ask for the record again, is answered the
// record it is building, as before it was published.
std::mutex& build_lock() {
  static std::mutex m;
  return m;
}
// Set only while adjust_limits runs on this thread. Without it a nested product_info_data call
// would lock build_lock again on the thread that already holds it, which std::mutex does not
// allow.
thread_local product_info_t* t_building = nullptr;

// Names the w-series model of REC from the platform marker.
void fix_record(product_info_t* rec);

// Answers null when a nonzero model has no row for the chosen series; product_info_data does not
// remember that null, so a later call builds again.
product_info_t* build_record() {
  State& s = state();
  product_init_names();
  memset(s.conf, 0, sizeof s.conf);
  capabilities::read_text("hw.product.model", s.conf[kConfModel], kConfValueSize);
  // Read after the kernel's model, so a model key in the file replaces it.
  parse_conf_file(s);

  int model = resolve_model(s.conf[kConfModel]);
  if (model != kModelUnknown) {
    int series = choose_series(model, s);
    const product_info_t* row = find_row([model, series](const product_info_t& r) {
      return r.model_id == model && r.series == series;
    });
    if (row == nullptr) return nullptr;
    // Works on a copy, so the overrides below do not reach the table that the lookups search.
    s.record = *row;
    apply_conf(&s.record, s);
    // Comes after apply_conf, so for model 7 the marker's names replace any configured name and
    // description.
    fix_record(&s.record);
    return &s.record;
  }
  // The constants serve as table positions here: row 5 if the device opens, else row 1. The row
  // itself is answered, not a copy, so adjust_limits changes the table in place, and configured
  // values are not applied.
  int id = device_opens("/dev/ad2s1b") ? kModelDefaultWithDisk : kModelDefault;
  return &product_info_table[id];
}

// All three values must agree; an absent hw.chassis.oem_model counts as 0.
const OemEntry* oem_entry(const product_info_t* rec) {
  if (rec == nullptr) return nullptr;
  uint32_t customer = static_cast<uint32_t>(get_chassis_customerid());
  uint32_t oem_model = static_cast<uint32_t>(capabilities::int_or("hw.chassis.oem_model", 0));
  for (size_t i = 0; i < kOemCount; ++i) {
    const OemEntry& e = kOemTable[i];
    if (e.model_id == rec->model_id && e.customer_id == customer && e.oem_model == oem_model)
      return &e;
  }
  return nullptr;
}

// The exported product_line buffer, copied out and in under one lock; a
// failed read answers what the buffer held, as when it was read in place.
std::mutex& product_line_lock() {
  static std::mutex m;
  return m;
}

void copy_product_line(char (&out)[sizeof product_line]) {
  std::lock_guard<std::mutex> lock(product_line_lock());
  memcpy(out, product_line, sizeof out);
}

void publish_product_line(const char* text) {
  std::lock_guard<std::mutex> lock(product_line_lock());
  if (strcmp(product_line, text) != 0) snprintf(product_line, sizeof product_line, "%s", text);
}

bool uses_platform_names(int model) {
  return model == kAttributizedModel || model == kModelPlatformNamed;
}

}  // namespace

const product_info_t* record() { return product_info_data(); }

// Publishes TEXT (SIZE bytes) into the exported buffer BUF guarded by
// FLAG; answers BUF once published, else the empty text.
const char* publish_text(util::PublishFlag& flag, char* buf, const char* text, size_t size,
                         bool ok) {
  // A failed read leaves the flag unset, so the next call tries again. SIZE bytes are copied, not
  // just the text, so both buffers must be that large.
  if (ok) flag.publish([&] { memcpy(buf, text, size); });
  return flag.published() ? buf : "";
}

// Routing sub-models try the platform.name entry first and fall back to hw.product.pvi_model.
// Reading into a local array keeps a partial text out of the exported buffer.
const char* platform_model_name() {
  util::PublishFlag& flag = state().rql_model_name_read;
  if (flag.published()) return rql_model_name;
  char name[sizeof rql_model_name] = {};
  bool ok = rql_sub_model_is_routing() &&
            capabilities::read_text("hw.product.pvi.config.platform.name", name, sizeof name);
  if (!ok) ok = capabilities::read_text("hw.product.pvi_model", name, sizeof name);
  return publish_text(flag, rql_model_name, name, sizeof name, ok);
}

}  // namespace zel::platform

using namespace zel::platform;

extern "C" {

// Points each row at joined copies of its texts, packed one after another through the shared
// offset. The flag is needed because join_text cannot take a joined text again.
void product_init_names(void) {
  state().names_joined.publish([] {
    size_t at = 0;
    for (product_info_t& row : product_info_table) {
      if (row.model_name == nullptr) break;
      row.model_ident = join_text(row.model_ident, &at);
      row.model_name = join_text(row.model_name, &at);
      row.model_name2 = join_text(row.model_name2, &at);
      row.description = join_text(row.description, &at);
    }
  });
}

product_info_t* product_info_data(void) {
  if (product_info_t* rec = published().load(std::memory_order_acquire)) return rec;
  if (t_building != nullptr) return t_building;
  std::lock_guard<std::mutex> lock(build_lock());
  // Another thread may have published a record while this one waited for the lock.
  if (product_info_t* rec = published().load(std::memory_order_acquire)) return rec;
  product_info_t* rec = build_record();
  State& s = state();
  if (rec != nullptr && !s.limits_adjusted) {
    struct Building {
      explicit Building(product_info_t* rec) { t_building = rec; }
      ~Building() { t_building = nullptr; }
    } building(rec);
    adjust_limits(rec);
    s.limits_adjusted = true;
  }
  // Release pairs with the acquire loads above: a thread that sees the pointer also sees the
  // finished fields. Storing null leaves nothing published.
  published().store(rec, std::memory_order_release);
  return rec;
}

// Works only on a record already published; unlike product_info_data it does not build one.
void product_info_fix(void) { fix_record(product_infop); }

}  // extern "C"

namespace zel::platform {
namespace {

// Picks the names from at most 20 bytes of the marker file; other models return untouched. Failing
// to find or read the file ends in the w7000 names.
void fix_record(product_info_t* rec) {
  if (rec == nullptr || rec->model_id != kModelMarkerFix) return;
  char path[4096];
  char marker[21] = {};
  ssize_t n = -1;
  if (zel_os_path("/var/db/platform", path, sizeof path) != nullptr) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      do {
        n = read(fd, marker, 20);
      } while (n < 0 && errno == EINTR);
      close(fd);
    }
  }
  // An empty or unreadable marker names no model.
  size_t len = n > 0 ? static_cast<size_t>(n) : 0;
  // Only as many bytes as the marker holds are compared: "w90" fails here on its third byte and
  // matches w9000 below, while "w9" fits both and takes w9100, which is tested first.
  if (len > 0 && strncmp(marker, "w9100", len) == 0) {
    rec->model_name = rec->model_name2 = "w9100";
    rec->description = "lamprey";
  } else if (len > 0 && strncmp(marker, "w9000", len) == 0) {
    rec->model_name = rec->model_name2 = "w9000";
    rec->description = "orca";
  } else {
    rec->model_name = rec->model_name2 = "w7000";
    rec->description = "wren";
  }
}

}  // namespace
}  // namespace zel::platform

extern "C" {

// Builds the record if needed, then changes only its model_id in place; names and limits stay as
// they were built for the former id.
void product_model_change_fix(void) {
  product_info_t* rec = product_info_data();
  if (rec == nullptr) {
    syslog(LOG_ERR, "%s: Failed to set required platform model\n", "product_model_change_fix");
    return;
  }
  if (zel_check_rql_mode() != 0 && rql_sub_model_is_routing_edge())
    rec->model_id = kAttributizedModel;
}

// Answers the first row with this id, whatever its series. It comes from the table, so overrides
// made to the copy in State do not show.
const product_info_t* product_info_bymodel(int model_id) {
  return find_row([model_id](const product_info_t& r) { return r.model_id == model_id; });
}

int product_model_byname(const char* name) {
  if (name == nullptr) return 0;
  const product_info_t* row =
      find_row([name](const product_info_t& r) { return strcmp(r.model_name, name) == 0; });
  return row != nullptr ? row->model_id : 0;
}

const char* product_get_model_desc(int model_id) {
  if (model_id < 0 || model_id >= PRODUCT_INFO_TABLE_SIZE) return nullptr;
  const product_info_t* row = product_info_bymodel(model_id);
  return row != nullptr ? row->description : nullptr;
}

const char* product_get_model_name(int model_id) {
  if (model_id < 0 || model_id >= PRODUCT_INFO_TABLE_SIZE) return nullptr;
  if (uses_platform_names(model_id)) return platform_model_name();
  const product_info_t* row = product_info_bymodel(model_id);
  if (row == nullptr) return nullptr;
  if (row->description != nullptr && strcmp(row->description, "qm4") == 0) return row->description;
  return row->model_name;
}

const char* product_get_product_line(int line) {
  // A negative line must be caught before the cast, which would turn -1 into a huge index.
  return line < 0 ? nullptr : product_line_name(static_cast<size_t>(line));
}

// Records without the kernel-limits flag answer their own id. For the others the base model is
// kept once read, while a failed read keeps nothing and is tried again on the next call.
int product_model_or_base_model(void) {
  const product_info_t* rec = product_info_data();
  if (rec == nullptr) return 0;
  if (!(rec->flags & PRODUCT_INFO_FLAG_KERNEL_LIMITS)) return rec->model_id;
  int32_t base = 0;
  if (state().base_model.kept(&base)) return base;
  char text[64];
  if (!zel::capabilities::read_text("hw.product.pvi.config.platform.base_model", text, sizeof text))
    return rec->model_id;
  char* end = nullptr;
  long id = strtol(text, &end, 10);
  // strtol leaves end at text when it read no number: "12" gives 12, while a name goes through
  // product_model_byname and gives 0 if unknown.
  return state().base_model.keep(end != text ? static_cast<int32_t>(id)
                                             : product_model_byname(text));
}

const char* get_re_name(void) {
  zel::util::PublishFlag& flag = state().re_name_read;
  if (flag.published()) return re_name;
  char name[sizeof re_name] = {};
  const product_info_t* rec = product_info_data();
  int model = rec != nullptr ? rec->model_id : 0;
  if (model == kAttributizedModel) {
    if (!zel::capabilities::pvidb_read("platform.re_identity", name, sizeof name))
      zel::capabilities::read_text("hw.re.name", name, sizeof name);
  } else if (model == kModelPlatformNamed) {
    zel::capabilities::pvidb_read("platform.re_name", name, sizeof name);
  } else {
    zel::capabilities::read_text("hw.re.name", name, sizeof name);
  }
  name[sizeof name - 1] = '\0';
  // An empty name counts as a failed read and is not published, so the entries are asked again on
  // the next call.
  return publish_text(flag, re_name, name, sizeof name, name[0] != '\0');
}

// The first source with a name wins: the OEM entry, the platform's name, then the record's model
// name. Without a record the empty text is answered but not kept.
const char* get_product_name(void) {
  const char* kept = nullptr;
  if (state().product_name.kept(&kept)) return kept;
  const product_info_t* rec = product_info_data();
  if (rec == nullptr) return "";
  const char* name = nullptr;
  if (const OemEntry* oem = oem_entry(rec)) name = oem->name;
  if (name == nullptr && (zel_check_rql_mode() != 0 || rec->model_id == kModelPlatformNamed)) {
    const char* platform = platform_model_name();
    if (platform[0] != '\0') name = platform;
  }
  if (name == nullptr) name = rec->model_name;
  if (name == nullptr) name = "";
  // Keeps the pointer, not a copy, so the text behind it must stay in place for later callers.
  return state().product_name.keep(name);
}

// Worked out afresh on each call, so unlike get_product_name it follows a later change of
// model_id. Its last resort is model_name2, which the configured name does not replace.
const char* get_product_model_name(void) {
  const product_info_t* rec = product_info_data();
  if (rec == nullptr) return nullptr;
  if (const OemEntry* oem = oem_entry(rec)) return oem->name;
  if (uses_platform_names(rec->model_id)) {
    const char* platform = platform_model_name();
    if (platform[0] != '\0') return platform;
  }
  return rec->model_name2;
}

const char* product_get_os_pline(int line) {
  switch (line) {
    case 7:
    case 11:
    case 12:
    case 13:
    case 22:
    case 23:
      return "norvo-es";
    case 15:
      return "norvo-lyt";
    case 10:
      return "norvo-dw";
    default:
      break;
  }
  const product_info_t* rec = product_info_data();
  if (rec != nullptr && rec->model_id == kAttributizedModel && rql_sub_model_is_routing()) {
    // Read on every call: each thread answers its own copy, and the
    // exported buffer is rewritten only when the text changed.
    thread_local char line_text[sizeof product_line];
    copy_product_line(line_text);
    if (zel::capabilities::pvidb_read("tamd.tamd_product_line", line_text, sizeof line_text) &&
        line_text[0] != '\0') {
      line_text[sizeof line_text - 1] = '\0';
      publish_product_line(line_text);
      // The text lasts only until a later call on the same thread overwrites it.
      return line_text;
    }
    return "norvo";
  }
  return line == 14 ? "norvo-mav" : "norvo";
}

const char* product_get_os(void) {
  const product_info_t* rec = product_info_data();
  return product_get_os_pline(rec != nullptr ? static_cast<int>(rec->product_line) : 0);
}

}  // extern "C"
