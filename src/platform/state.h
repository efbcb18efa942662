// Process-wide state of platform identification: every read-once cache,
// the current model record and the name caches, in one object.
#ifndef ZEL_PLATFORM_STATE_H
#define ZEL_PLATFORM_STATE_H

#include <stdint.h>

#include <zel/platform.h>

#include "util/read_once.h"

namespace zel::platform {

// Product configuration file keys, each with a 64-byte value slot.
enum ConfKey {
  kConfModel,
  kConfName,
  kConfSeries,
  kConfProductLine,
  kConfDescription,
  kConfSlot,
  kConfPic,
  kConfSfm,
  kConfPfe,
  kConfRe,
  kConfChassis,
  kConfSpmb,
  kConfSib,
  kConfPem,
  kConfFloppy,
  kConfDumpDevice,
  kConfKeyCount
};
constexpr int kConfValueSize = 64;

struct State {
  // Attribute caches.
  util::ReadOnce<int> ip_control_plane;
  util::ReadOnce<int> vorla_tobelle;
  util::ReadOnce<int> vorla_quessa;
  util::ReadOnce<int> ymseries_simulation;
  util::ReadOnce<int> ports_per_lc;
  util::ReadOnce<int> lcs_per_nic;
  util::ReadOnce<int> max_pfe_per_fpc;
  util::ReadOnce<int> router_max_fpc_slots;
  util::ReadOnce<int> chassis_max_fpc_slots;
  util::ReadOnce<int> min_virtual_fpc;
  util::ReadOnce<int> max_virtual_fpc;
  util::ReadOnce<int> usp_l2mode;
  util::ReadOnce<int> prod_virtual;
  util::ReadOnce<int> dpx_mode;

  // The current model record and how far it was built.  The record is
  // built by one thread at a time and published through product_infop
  // once complete (product.cc).
  util::PublishFlag names_joined;
  product_info_t record{};
  bool limits_adjusted = false;
  char conf[kConfKeyCount][kConfValueSize] = {};
  util::ReadOnce<int> base_model;
  util::PublishFlag rql_model_name_read;  // guards the exported buffer
  util::PublishFlag re_name_read;         // the same
  util::ReadOnce<const char*> product_name;

  // Predicates computed once.
  util::ReadOnce<int> nw_ine;
  util::ReadOnce<int> sine;
  util::ReadOnce<int> ine_tor;
  util::ReadOnce<int> tarq_ng;
  util::ReadOnce<int> tarq_router_and_switch;
  util::ReadOnce<int> ipversion_match;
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
