// The exported model table.  Its four texts per row are stored split: two
// characters and a zero byte at a time, ending in two zero bytes;
// product_init_names joins them at run time.
#include "platform/model_table.h"

#include <iterator>

#include "platform/model_rows.h"

namespace zel::platform {

namespace {

constexpr size_t kRowCount = std::size(kModelRows);
static_assert(kRowCount == 225, "the table holds 225 models");
static_assert(std::size(kOemEntries) == 87);
static_assert(std::size(kProductLineNames) == PRODUCT_LINE_COUNT);
// Inserting or reordering rows at the front of the catalogue breaks the build here. Just these two
// positions are checked; other ids need not match their index.
static_assert(kModelRows[1].model_id == 1 && kModelRows[5].model_id == 5,
              "the default models sit at the index of their id");

constexpr size_t length(const char* s) {
  size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

// Bytes taken by one text in split form: its characters, one zero per started pair and a closing
// zero. "abc" needs 3 + 2 + 1 = 6, and an empty text is just the two zeros.
constexpr size_t split_size(const char* s) {
  size_t n = length(s);
  return n == 0 ? 2 : n + (n + 1) / 2 + 1;
}

// The numbering of K is shared with the offsets that make_row reads, so both must change together.
constexpr const char* row_text(const ModelRow& row, int k) {
  switch (k) {
    case 0: return row.ident;
    case 1: return row.name;
    case 2: return row.name2;
    default: return row.description;
  }
}

// Sizes the byte array exactly, so split_size must agree with what build_split_store writes.
constexpr size_t split_total() {
  size_t total = 0;
  for (const ModelRow& row : kModelRows)
    for (int k = 0; k < 4; ++k) total += split_size(row_text(row, k));
  return total;
}

// Counts each text with a single terminator, the space needed once the pairs are joined.
constexpr size_t joined_total() {
  size_t total = 0;
  for (const ModelRow& row : kModelRows)
    for (int k = 0; k < 4; ++k) total += length(row_text(row, k)) + 1;
  return total;
}
static_assert(joined_total() <= PRODUCT_STRING_BUFFER_SIZE,
              "joined texts fit the string buffer");

struct SplitStore {
  char bytes[split_total()] = {};
  size_t offset[kRowCount][4] = {};
};

// Runs during compilation, where a write past the end of bytes is an error, so a split_size that
// is too small cannot go unnoticed.
constexpr SplitStore build_split_store() {
  SplitStore store;
  size_t at = 0;
  for (size_t i = 0; i < kRowCount; ++i) {
    for (int k = 0; k < 4; ++k) {
      const char* s = row_text(kModelRows[i], k);
      store.offset[i][k] = at;
      size_t n = length(s);
      // For "abc" the first pass writes a, b, zero and the second c, zero; the odd last character
      // gets no partner.
      for (size_t j = 0; j < n; j += 2) {
        store.bytes[at++] = s[j];
        if (j + 1 < n) store.bytes[at++] = s[j + 1];
        store.bytes[at++] = '\0';
      }
      store.bytes[at++] = '\0';
      // The loop wrote nothing for an empty text, so the second of its two closing zeros is added
      // here.
      if (n == 0) store.bytes[at++] = '\0';
    }
  }
  return store;
}

// Has static storage, so the text pointers that make_row takes into it stay valid for the whole
// run.
constexpr SplitStore kSplit = build_split_store();

constexpr product_info_t make_row(size_t i) {
  product_info_t p{};
  // Indexes 225 to 232 come out as zeroed rows with null text pointers.
  if (i >= kRowCount) return p;
  const ModelRow& r = kModelRows[i];
  p.model_id = r.model_id;
  p.platform_id = r.platform_id;
  p.series = r.series;
  p.product_line = r.product_line;
  p.flags = r.flags;
  // The texts are still split here: read as a C string, each pointer yields at most the first two
  // characters until the pairs are joined.
  p.model_ident = kSplit.bytes + kSplit.offset[i][0];
  p.model_name = kSplit.bytes + kSplit.offset[i][1];
  p.model_name2 = kSplit.bytes + kSplit.offset[i][2];
  p.description = kSplit.bytes + kSplit.offset[i][3];
  p.fpc_slots = r.fpc_slots;
  p.fpc_slots_per_chassis = r.fpc_slots_per_chassis;
  p.pics_per_fpc = r.pics_per_fpc;
  p.sfm_count = r.sfm_count;
  p.re_count = r.re_count;
  p.chassis_count = r.chassis_count;
  p.spmb_count = r.spmb_count;
  p.sib_count = r.sib_count;
  p.pem_count = r.pem_count;
  p.floppy = r.floppy;
  return p;
}

}  // namespace

// Builds the row afresh from the constant catalogue, so later changes to the writable
// product_info_table do not show in it.
product_info_t initial_row(size_t i) { return make_row(i); }

const OemEntry* const kOemTable = kOemEntries;
const size_t kOemCount = std::size(kOemEntries);

const char* product_line_name(size_t line) {
  return line < std::size(kProductLineNames) ? kProductLineNames[line] : nullptr;
}

}  // namespace zel::platform

#define ZEL_ROW(i) zel::platform::make_row(i)
// The argument is pasted without parentheses, which works because the nested macros only ever add
// to it.
#define ZEL_ROWS4(i) ZEL_ROW(i), ZEL_ROW(i + 1), ZEL_ROW(i + 2), ZEL_ROW(i + 3)
#define ZEL_ROWS16(i) ZEL_ROWS4(i), ZEL_ROWS4(i + 4), ZEL_ROWS4(i + 8), ZEL_ROWS4(i + 12)
#define ZEL_ROWS64(i) ZEL_ROWS16(i), ZEL_ROWS16(i + 16), ZEL_ROWS16(i + 32), ZEL_ROWS16(i + 48)

extern "C" {

// constinit has the table filled before any dynamic initialiser runs, yet leaves it writable. The
// pieces add up to 3 * 64 + 2 * 16 + 2 * 4 + 1 = 233 rows.
ZEL_EXPORT constinit product_info_t product_info_table[PRODUCT_INFO_TABLE_SIZE] = {
    ZEL_ROWS64(0), ZEL_ROWS64(64), ZEL_ROWS64(128), ZEL_ROWS16(192), ZEL_ROWS16(208),
    ZEL_ROWS4(224), ZEL_ROWS4(228), ZEL_ROW(232)};

}  // extern "C"

// The row macros above are written out for this size; a larger table would otherwise gain zeroed
// rows without notice.
static_assert(PRODUCT_INFO_TABLE_SIZE == 233);
