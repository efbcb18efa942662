// Readiness of both routing engines for a graceful switchover, from this
// RE's kernel attributes or from the other RE's.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <zel/hostname.h>
#include <zel/mastership.h>
#include <zel/replicate.h>

#include "capabilities/attr.h"
#include "util/guard.h"

namespace zel::remote {
namespace {

constexpr const char* kFailover = "hw.re.failover";
constexpr const char* kLocalFailover = "hw.re.local_failover";
constexpr const char* kSlavePeerErrors = "hw.re.ksyncd_error";
constexpr const char* kSlavePeerReady = "hw.re.is_slave_peer_gres_ready";
constexpr const char* kLocalSlavePeerReady = "hw.re.is_local_slave_peer_gres_ready";
constexpr const char* kPfesSynced = "net.pfe.pfe_peers_state_synced";
constexpr int kPrivateIri = 36735;
constexpr size_t kRemoteValueSize = 16;
constexpr size_t kErrorTextSize = 128;

// One named condition of the error word; it applies when at least one bit of mask is set, so a
// mask may cover several bits.
struct ErrorBit {
  uint32_t mask;
  const char* text;
};

// In message order; the last entry is the soft-error mark of bits 16 to 18.
constexpr ErrorBit kErrorBits[] = {
    {1u << 0, "init_err "},         {1u << 1, "version_mismatch "},
    {1u << 2, "reconnect_err "},    {1u << 3, "reconnect1_err "},
    {1u << 16, "replication_err "}, {1u << 17, "config_sync_err "},
    {1u << 18, "connection_err"},   {(1u << 16) | (1u << 17) | (1u << 18), "soft_mask_err"},
};
// error_text relies on exactly eight entries: its array, its loop and its format string must
// change together with the table.
static_assert(sizeof kErrorBits / sizeof kErrorBits[0] == 8);

// Joins the texts of the bits set in WORD and returns BUF, so the call can stand inside a syslog
// argument list. 0x10002 gives "version_mismatch replication_err soft_mask_err", as bit 16 also
// matches the last entry. All eight texts take 114 characters and fit the buffer; bits not in the
// table add nothing.
const char* error_text(uint32_t word, char (&buf)[kErrorTextSize]) {
  const char* part[8];
  for (size_t i = 0; i < 8; ++i)
    part[i] = (word & kErrorBits[i].mask) != 0 ? kErrorBits[i].text : "";
  snprintf(buf, sizeof buf, "%s%s%s%s%s%s%s%s", part[0], part[1], part[2], part[3], part[4],
           part[5], part[6], part[7]);
  return buf;
}

bool kv_chassis() { return nmchassis_is_mc_kv_virtual_chassis() != 0; }

// Reads NAME into *VALUE for the check CHECK; a failed read is logged.
bool read_logged(const char* name, int32_t* value, const char* check) {
  // errno must still be that of the failed read when it is logged, so nothing may come between the
  // two.
  if (capabilities::read_int(name, value)) return true;
  syslog(LOG_ERR, "%s: get failed, err:%d", check, errno);
  return false;
}

// The flag NAME is readable and set; otherwise CHECK logs why not
// (NOT_READY for a clear flag).
bool flag_set(const char* name, const char* check, const char* not_ready) {
  int32_t v = 0;
  if (!read_logged(name, &v, check)) return false;
  if (v == 0) {
    syslog(LOG_ERR, "%s: %s", check, not_ready);
    return false;
  }
  return true;
}

char g_local_errors[kErrorTextSize];
char g_remote_errors[kErrorTextSize];

// Runs the checks in order and stops at the first that fails, after logging it: replication state,
// then on a backup the error word, then the slave peer flag, and on a master also the PFE flag.
// Only 1 means ready.
int local_ready() {
  const char* kind = kv_chassis() ? kLocalFailover : kFailover;
  int32_t state = 0;
  if (repl_get_state(kind, &state) != 0) {
    syslog(LOG_ERR, "%s: replication get failed, type:%s, err:%s", "mcontrol_re_is_failover_ready",
           kind, strerror(errno));
    return 0;
  }
  // States 1 and 3 both pass; any other value is not ready.
  if (state != 3 && state != 1) {
    syslog(LOG_ERR, "%s: replication not ready, type:%s, state:%d", "mcontrol_re_is_failover_ready",
           kind, state);
    return 0;
  }
  if (mcontrol_re_is_backup()) {
    int32_t word = 0;
    if (!read_logged(kSlavePeerErrors, &word, "mcontrol_re_is_slave_peer_state_sync_ok")) return 0;
    // A single set bit is enough to refuse, even one error_text has no name for.
    if (word != 0) {
      syslog(LOG_ERR, "%s: slave peer has errors %s", "mcontrol_re_is_slave_peer_state_sync_ok",
             error_text(static_cast<uint32_t>(word), g_local_errors));
      return 0;
    }
  }
  bool master = mcontrol_re_is_master() != 0;
  // The local flag is read only on the master of a kv chassis; every other case uses the general
  // one.
  const char* flag = kv_chassis() && master ? kLocalSlavePeerReady : kSlavePeerReady;
  if (!flag_set(flag, "mcontrol_re_is_slave_peer_gres_ready", "slave peer not ready")) return 0;
  // The PFE check below belongs to the master, so an RE that is not master is done here.
  if (!master) return 1;
  return flag_set(kPfesSynced, "mcontrol_re_is_pfes_gres_ready", "pfe peers not ready") ? 1 : 0;
}

// Reads NAME from the other RE into BUF; false (logged under WHO) when the
// read failed or gave nothing.
bool read_other(const char* who, const char* name, int iri, char (&buf)[kRemoteValueSize]) {
  memset(buf, 0, sizeof buf);
  size_t len = sizeof buf;
  int rc = other_re_sysctlbyname_byiri_get(name, buf, &len, iri);
  // An empty answer counts as a failed read, so the callers never take the zeroed buffer for a
  // value.
  if (rc != 0 || len == 0) {
    syslog(LOG_ERR, "%s: get failed, ret:%d, size:%d, err:%d", who, rc, static_cast<int>(len),
           errno);
    return false;
  }
  return true;
}

// Asks the same questions about the other RE, with the roles turned round: when this RE is master,
// the other one's error word is checked. Values arrive as decimal text and are converted here.
int other_ready() {
  char value[kRemoteValueSize];
  if (mcontrol_re_is_master()) {
    const char* who = "other_re_is_slave_peer_state_sync_ok";
    if (!read_other(who, kSlavePeerErrors, kv_chassis() ? kPrivateIri : 1, value)) return 0;
    char* end = nullptr;
    unsigned long word = strtoul(value, &end, 10);
    // Text left after the number, as in "12x", makes the whole value unusable rather than being
    // read as 12.
    if (end == nullptr || *end != '\0') {
      syslog(LOG_ERR, "%s: could not convert string", who);
      errno = EINVAL;
      return 0;
    }
    if (word != 0) {
      syslog(LOG_ERR, "%s: slave peer has errors %s", who,
             error_text(static_cast<uint32_t>(word), g_remote_errors));
      return 0;
    }
  }
  // This RE being backup stands for the other one being master, so this matches the choice in
  // local_ready.
  const char* flag =
      kv_chassis() && mcontrol_re_is_backup() ? kLocalSlavePeerReady : kSlavePeerReady;
  const char* who = "other_re_is_slave_peer_gres_ready";
  if (!read_other(who, flag, kPrivateIri, value)) return 0;
  // Text that does not start with a number converts to 0 and so counts as not ready.
  if (atoi(value) != 0) return 1;
  syslog(LOG_ERR, "%s: slave peer not ready", who);
  return 0;
}

}  // namespace
}  // namespace zel::remote

extern "C" {

// Not ready is also the answer when memory runs out.
ZEL_EXPORT int mcontrol_re_is_gres_ready(void) {
  return zel::util::guard(0, ENOMEM, zel::remote::local_ready);
}

ZEL_EXPORT int other_re_is_gres_ready(void) {
  return zel::util::guard(0, ENOMEM, zel::remote::other_ready);
}

}  // extern "C"
