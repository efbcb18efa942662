// Process-wide state of platform identification: every read-once cache,
// the current model record and the name caches, in one object.
#ifndef ZEL_PLATFORM_STATE_H
#define ZEL_PLATFORM_STATE_H

#include <stdint.h>

#include <zel/platform.h>

#include "util/read_once.h"

namespace zel::platform {

using Cached = util::ReadOnce<int32_t>;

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
  Cached min_virtual_fpc;
  Cached max_virtual_fpc;
  Cached usp_l2mode;
  Cached prod_virtual;
  Cached dpx_mode;

  // The current model record and how far it was built.  The record is
  // built by one thread at a time and published through product_infop
  // once complete (product.cc).
  util::PublishFlag names_joined;
  product_info_t record{};
  bool limits_adjusted = false;
  char conf[kConfKeyCount][kConfValueSize] = {};
  Cached base_model;
  util::PublishFlag rql_model_name_read;  // guards the exported buffer
  util::PublishFlag re_name_read;         // the same
  util::ReadOnce<const char*> product_name;

  // Predicates computed once.
  Cached nw_ine;
  Cached sine;
  Cached ine_tor;
  Cached tarq_ng;
  Cached tarq_router_and_switch;
  Cached ipversion_match;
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
