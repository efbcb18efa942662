/*
 * Defines the exported record pointer and text buffers, and the single State reached through
 * state(), which constructs it on first use.
 */
#include "platform/state.h"

#include <string.h>

#include "platform/model_table.h"

extern "C" {
ZEL_EXPORT char product_string_buffer[PRODUCT_STRING_BUFFER_SIZE];
ZEL_EXPORT product_info_t* product_infop;
ZEL_EXPORT char re_name[255];
ZEL_EXPORT char rql_model_name[20];
ZEL_EXPORT char product_line[1024];
ZEL_EXPORT uint8_t product_mav_corvid;
}

namespace zel::platform {

State& state() {
  static State s;
  return s;
}

// Table rows must be restored together with State: clearing names_joined makes product_init_names
// join again, and it needs the rows' initial texts.
void reset_for_testing() {
  state() = State{};
  for (size_t i = 0; i < PRODUCT_INFO_TABLE_SIZE; ++i) product_info_table[i] = initial_row(i);
  memset(product_string_buffer, 0, sizeof product_string_buffer);
  product_infop = nullptr;
  memset(re_name, 0, sizeof re_name);
  memset(rql_model_name, 0, sizeof rql_model_name);
  memset(product_line, 0, sizeof product_line);
  product_mav_corvid = 0;
}

}  // namespace zel::platform
