// The built-in model catalogue as plain data, and the exported table built
// from it at compile time.
#ifndef ZEL_PLATFORM_MODEL_TABLE_H
#define ZEL_PLATFORM_MODEL_TABLE_H

#include <stddef.h>
#include <stdint.h>

#include <zel/platform.h>

namespace zel::platform {

struct ModelRow {
  uint16_t model_id;
  uint16_t platform_id;
  uint16_t series;
  uint32_t product_line;
  uint16_t flags;
  const char* ident;
  const char* name;
  const char* name2;
  const char* description;
  uint32_t fpc_slots;
  uint32_t fpc_slots_per_chassis;
  uint32_t pics_per_fpc;
  uint32_t sfm_count;
  uint32_t re_count;
  uint32_t chassis_count;
  uint32_t spmb_count;
  uint32_t sib_count;
  uint32_t pem_count;
  const char* floppy;
};

struct OemEntry {
  uint16_t model_id;
  uint32_t customer_id;
  uint32_t oem_model;
  const char* name;
};

// Row I of the table as the library ships it (texts in their stored,
// split form; rows past the catalogue are empty).
product_info_t initial_row(size_t i);

// The OEM entries and the product-line names.
extern const OemEntry* const kOemTable;
extern const size_t kOemCount;
const char* product_line_name(size_t line);

}  // namespace zel::platform

#endif  // ZEL_PLATFORM_MODEL_TABLE_H
