// Mastership of the local RE, combined with the chassis kind.

#include <errno.h>
#include <string.h>

#include <zel/capabilities.h>
#include <zel/mastership.h>
#include <zel/os.h>
#include <zel/platform.h>

#include "capabilities/attr.h"
#include "mastership/mcluster.h"
#include "util/hex.h"

namespace zel::mastership {
namespace {

constexpr const char* kMastership = "hw.re.mastership";
constexpr const char* kMastershipLost = "hw.re.mastership_lost";
constexpr const char* kKeepalive = "hw.re.mastership_keepalive";
constexpr const char* kIssuState = "hw.re.issu_state";
constexpr const char* kRole = "hw.re.role";
constexpr const char* kOtherAlive = "hw.ore.alive";
constexpr const char* kOtherPresent = "hw.ore.present";
constexpr const char* kOtherHwAddr = "hw.ore.fxp0_hw_addr";

// "hw.re.issu_state" when no in-service upgrade runs (besides 0); also
// what an unreadable state counts as.
constexpr int32_t kIssuIdle = 0xF0;

// A model listed here makes is_global_chassis true whatever the TNP chassis id is.
constexpr uint16_t kSwitchChassisModels[] = {10, 49};

// Texts accepted as a management-port address: 'x' is one hexadecimal
// digit of either case, anything else itself.
constexpr const char* kHwAddrForms[] = {
    "xx:xx:xx:xx:xx:xx",
    "xxxx.xxxx.xxxx",
    "xxxxxxxxxxxx",
};
constexpr size_t kHwAddrLen = 6;

// An unreadable state matches no role, so is_master and is_backup can both be 0, as they also are
// for an FPC. "Not master" therefore does not imply "backup".
bool mastership_is(int32_t want) {
  int32_t state = 0;
  return capabilities::read_int(kMastership, &state) && state == want;
}

// Answers 0 without a product record, and 0 is not among the switch chassis models.
uint16_t current_model_id() {
  const product_info_t* rec = product_info_data();
  return rec == nullptr ? 0 : rec->model_id;
}

bool is_switch_chassis_model(uint16_t model) {
  for (uint16_t m : kSwitchChassisModels)
    if (m == model) return true;
  return false;
}

// States 0 and 0xF0 mean no upgrade and any other value means one is running. A failed read falls
// back to kIssuIdle and so answers false.
bool issu_in_progress() {
  int32_t state = capabilities::int_or(kIssuState, kIssuIdle);
  return state != 0 && state != kIssuIdle;
}

// The forms are 17, 14 and 12 characters long, so the length alone picks the single form that gets
// scanned. For example, "0200.0000.0001" matches the dotted form and gives the bytes 02 00 00 00
// 00 01. out is written only after a complete match.
bool parse_hwaddr(const char* text, uint8_t* out) {
  for (const char* form : kHwAddrForms) {
    if (strlen(form) != strlen(text)) continue;
    uint8_t bytes[kHwAddrLen] = {};
    size_t n = 0;
    bool ok = true;
    for (size_t i = 0; ok && form[i] != '\0';) {
      if (form[i] != 'x') {
        ok = text[i] == form[i];
        ++i;
        continue;
      }
      // Digits come in pairs in every form.
      int hi = util::hex_digit(text[i]), lo = util::hex_digit(text[i + 1]);
      ok = hi >= 0 && lo >= 0;
      if (ok) bytes[n++] = static_cast<uint8_t>(hi << 4 | lo);
      i += 2;
    }
    if (ok && n == kHwAddrLen) {
      memcpy(out, bytes, kHwAddrLen);
      return true;
    }
  }
  return false;
}

}  // namespace

unsigned int is_master() { return mastership_is(MCONTROL_RE_MASTER); }
unsigned int is_backup() { return mastership_is(MCONTROL_RE_BACKUP); }

unsigned int is_global_chassis() {
  return tnp_get_cid() == 0 || is_switch_chassis_model(current_model_id());
}

// On a multichassis virtual chassis only an LCC can be local master. Elsewhere a global chassis
// never is, since its mastership is reported by mcontrol_re_is_global_master instead.
unsigned int is_local_master() {
  if (nmchassis_is_mc_virtual_chassis()) {
    if (!nmchassis_is_lcc()) return 0;
  } else if (is_global_chassis()) {
    return 0;
  }
  return is_master();
}

// Applies only when the BBE support value is exactly 1 or the chassis is a KV virtual chassis, and
// a running in-service upgrade then suppresses the reboot.
unsigned int reboot_required() {
  const int bbe = router_enhanced_bbe_support();
  const bool upgrading = issu_in_progress();
  if (bbe == 1 || nmchassis_is_mc_kv_virtual_chassis()) return !upgrading;
  return 0;
}

// Sources are tried in order: active multi-cluster record, virtual chassis, then plain mastership.
// The first that applies is final, so an active cluster with a role other than 1 or 2 answers NONE
// and does not fall through.
unsigned int protocol_mode() {
  mcluster_context_t ctx;
  if (refresh_mcluster_context(&ctx) && ctx.active != 0) {
    switch (ctx.protocol_role) {
      case 1:
        return MCONTROL_PROTOCOL_MASTER;
      case 2:
        return MCONTROL_PROTOCOL_BACKUP;
      default:
        return MCONTROL_PROTOCOL_NONE;
    }
  }
  if (nmchassis_is_mc_virtual_chassis()) {
    // Runs before the role queries here and in mcontrol_re_is_global_master; keep that order.
    nmchassis_setup_capabilities();
    if (nmchassis_is_re_protocol_master()) return MCONTROL_PROTOCOL_MASTER;
    if (nmchassis_is_re_protocol_backup()) return MCONTROL_PROTOCOL_BACKUP;
    return MCONTROL_PROTOCOL_NONE;
  }
  if (!is_global_chassis()) return MCONTROL_PROTOCOL_NONE;
  // Everything but master ends up as BACKUP here, including an FPC or an unreadable mastership
  // state.
  return is_master() ? MCONTROL_PROTOCOL_MASTER : MCONTROL_PROTOCOL_BACKUP;
}

// Outside clusters and virtual chassis this mirrors protocol_mode: a global chassis has a protocol
// mode and no linecard mode, any other chassis the reverse. A master with chassis id 0 thus gets
// protocol MASTER and linecard NONE.
unsigned int linecard_mode() {
  const bool vc = nmchassis_is_mc_virtual_chassis();
  mcluster_context_t ctx;
  if (refresh_mcluster_context(&ctx) && ctx.active != 0) return MCONTROL_LINECARD_NONE;
  if (vc) {
    if (!nmchassis_is_lcc()) return MCONTROL_LINECARD_NONE;
  } else if (is_global_chassis()) {
    return MCONTROL_LINECARD_NONE;
  }
  return is_master() ? MCONTROL_LINECARD_MASTER : MCONTROL_LINECARD_BACKUP;
}

// out must have room for six bytes. It stays untouched when failover is not configured or the
// address is missing or empty, but is zeroed when the text is present and malformed.
unsigned int other_re_hwaddr(uint8_t* out) {
  if (out == nullptr || !failover_is_configured()) return 0;
  char text[24];
  if (!capabilities::read_text(kOtherHwAddr, text, sizeof text) || text[0] == '\0') return 0;
  memset(out, 0, kHwAddrLen);
  return parse_hwaddr(text, out) ? 1u : 0u;
}

}  // namespace zel::mastership

using namespace zel::mastership;
namespace capabilities = zel::capabilities;

extern "C" {

unsigned int mcontrol_re_is_master(void) { return is_master(); }
unsigned int mcontrol_re_is_backup(void) { return is_backup(); }
unsigned int mcontrol_is_fpc(void) { return mastership_is(MCONTROL_RE_FPC); }

int mcontrol_re_get_state(int32_t* state) {
  if (state == nullptr) {
    errno = EINVAL;
    return -1;
  }
  return capabilities::read_int(kMastership, state) ? 0 : -1;
}

int mcontrol_re_set_master(void) {
  return capabilities::write_int(kMastership, MCONTROL_RE_MASTER);
}

int mcontrol_re_set_backup(void) {
  return capabilities::write_int(kMastership, MCONTROL_RE_BACKUP);
}

int mcontrol_re_set_keepalive_sysctl(int32_t value) {
  return capabilities::write_int(kKeepalive, value);
}

int mcontrol_get_re_role(void) { return capabilities::int_or(kRole, 0); }

// Reading consumes the event: a flag of 1 is reset to 0, so the next call answers 0 until it is
// set again. This also clears what mcontrol_re_is_master_reboot_pending looks at, so ask that one
// first if both are needed.
unsigned int mcontrol_re_is_mastership_timedout(void) {
  if (capabilities::int_or(kMastershipLost, 0) != 1) return 0;
  capabilities::write_int(kMastershipLost, 0);
  return 1;
}

unsigned int mcontrol_re_is_master_reboot_required(void) { return reboot_required(); }

// Accepts any nonzero flag, not just 1, and leaves it set.
unsigned int mcontrol_re_is_master_reboot_pending(void) {
  if (capabilities::int_or(kMastershipLost, 0) == 0) return 0;
  return reboot_required();
}

unsigned int mcontrol_is_switch_chassis(void) {
  const product_info_t* rec = product_info_data();
  return rec != nullptr && is_switch_chassis_model(rec->model_id);
}

unsigned int mcontrol_is_global_chassis(void) { return is_global_chassis(); }

unsigned int mcontrol_re_is_local_master(void) { return is_local_master(); }

unsigned int mcontrol_re_is_global_master(void) {
  if (nmchassis_is_mc_virtual_chassis()) {
    nmchassis_setup_capabilities();
    return nmchassis_is_re_protocol_master() != 0;
  }
  return is_global_chassis() ? is_master() : 0;
}

unsigned int mcontrol_get_protocol_mode(void) { return protocol_mode(); }

unsigned int mcontrol_get_linecard_mode(void) { return linecard_mode(); }

// The fields come from separate reads, so a mastership change in between can leave them
// disagreeing. is_master is the raw mastership and may be 1 even where both modes are NONE.
void mcontrol_get_re_cap(mcontrol_re_cap_t* cap) {
  if (cap == nullptr) return;
  cap->protocol_mode = protocol_mode();
  cap->linecard_mode = linecard_mode();
  cap->is_master = is_master();
}

// Only a positive value counts as alive; a negative or unreadable one gives 0.
unsigned int other_re_alive(void) { return capabilities::int_or(kOtherAlive, 0) > 0; }

unsigned int other_re_present(void) { return capabilities::int_or(kOtherPresent, 0) > 0; }

// With clustering or a multichassis virtual chassis the peer is reported alive without consulting
// "hw.ore.alive".
unsigned int peer_re_alive(void) {
  if (nmchassis_cluster_is_enabled() || nmchassis_is_mc_virtual_chassis()) return 1;
  return other_re_alive();
}

unsigned int peer_re_present(void) {
  if (nmchassis_cluster_is_enabled() || nmchassis_is_mc_virtual_chassis()) return 1;
  return other_re_present();
}

unsigned int get_other_re_fxp0_hwaddr(uint8_t* out) { return other_re_hwaddr(out); }

}  // extern "C"
