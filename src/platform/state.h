// Process-wide state of platform identification: every read-once cache,
// the current model record and the name caches, in one object.
#ifndef ZEL_PLATFORM_STATE_H
#define ZEL_PLATFORM_STATE_H

#include <stdint.h>

#include <zel/platform.h>

namespace zel::platform {

// A value read once; `have` tells whether it was read.
struct Cached {
  int32_t value = 0;
  bool have = false;
};

// Product configuration file keys, each with a 64-byte value slot.
enum ConfKey {
  kConfModel, kConfName, kConfSeries, kConfProductLine, kConfDescription,
  kConfSlot, kConfPic, kConfSfm, kConfPfe, kConfRe, kConfChassis, kConfSpmb,
  kConfSib, kConfPem, kConfFloppy, kConfDumpDevice, kConfKeyCount
};
constexpr int kConfValueSize = 64;

struct State {
  // Attribute caches.
  Cached ip_control_plane;
  Cached vorla_tobelle;
  Cached vorla_quessa;
  Cached ymseries_simulation;
  Cached ports_per_lc;
  Cached lcs_per_nic;
  Cached max_pfe_per_fpc;
  Cached router_max_fpc_slots;
  Cached chassis_max_fpc_slots;
  int32_t min_virtual_fpc = -1;
  int32_t max_virtual_fpc = -1;
  int32_t usp_l2mode = 0;
  int32_t prod_virtual = -1;
  Cached dpx_mode;

  // The current model record and how far it was built.
  bool names_joined = false;
  product_info_t record{};
  bool limits_adjusted = false;
  char conf[kConfKeyCount][kConfValueSize] = {};
  Cached base_model;
  bool rql_model_name_read = false;
  bool re_name_read = false;
  const char* product_name = nullptr;

  // Predicates computed once (-1: not yet).
  int nw_ine = -1;
  int sine = -1;
  int ine_tor = -1;
  int tarq_ng = -1;
  int tarq_router_and_switch = -1;
  int ipversion_match = -1;
};

State& state();

// Forgets every cache and restores the exported table and buffers, as at
// process start.
void reset_for_testing();

// The current model record, built when needed; null when none can be.
const product_info_t* record();

// The platform model name of the attributized models (read once into
// rql_model_name); empty while it cannot be read.
const char* platform_model_name();

}  // namespace zel::platform

#endif  // ZEL_PLATFORM_STATE_H
