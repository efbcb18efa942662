// Failover, local-failover and multichassis replication records, and the
// flags of the backup (slave peer) RE.

#include <errno.h>

#include <zel/mastership.h>

#include "capabilities/attr.h"

namespace zel::mastership {
namespace {

// Holds the attribute names of one replication kind. The helpers below take a bare name instead of
// this record, so the generic repl_* calls can pass a caller's own name through the same checks.
struct ReplRecord {
  const char* state;
  const char* error;
};

constexpr ReplRecord kFailover = {"hw.re.failover", "hw.re.failover_error"};
constexpr ReplRecord kLocalFailover = {"hw.re.local_failover", "hw.re.local_failover_error"};
constexpr ReplRecord kMultichassis = {"hw.re.multichassis", "hw.re.multichassis_error"};

constexpr const char* kSlavePeerGresReady = "hw.re.is_slave_peer_gres_ready";
constexpr const char* kLocalSlavePeerGresReady = "hw.re.is_local_slave_peer_gres_ready";
constexpr const char* kSlavePeerCleanupComplete = "hw.re.slave_peer_cleanup_complete";

int invalid() {
  errno = EINVAL;
  return -1;
}

// A null name or a failed read answers 0, so a caller cannot tell "not configured" from
// "unreadable"; get_value keeps the two apart. The test is a lower bound, so states above
// REPL_STATE_CONFIGURED count as configured too.
int is_configured(const char* name) {
  int32_t state = 0;
  if (name == nullptr || !capabilities::read_int(name, &state)) return 0;
  return state >= static_cast<int32_t>(REPL_STATE_CONFIGURED);
}

// Ready is not a threshold as in is_configured: states 1 and 3 qualify, while 2 does not.
int is_ready(const char* name) {
  int32_t state = 0;
  if (name == nullptr || !capabilities::read_int(name, &state)) return 0;
  return state == 1 || state == 3;
}

// Returns 0 or -1, with the value itself in *value. EINVAL is set here for null arguments only;
// after a failed read errno is whatever read_int left.
int get_value(const char* name, int32_t* value) {
  if (name == nullptr || value == nullptr) return invalid();
  return capabilities::read_int(name, value) ? 0 : -1;
}

// max is inclusive, and a rejected value is never written. The comparison is unsigned, so a C
// caller passing -1 arrives as 4294967295 and fails against any smaller max.
int set_value(const char* name, uint32_t value, uint32_t max) {
  if (name == nullptr || value > max) return invalid();
  return capabilities::write_int(name, static_cast<int32_t>(value));
}

}  // namespace
}  // namespace zel::mastership

using namespace zel::mastership;
namespace capabilities = zel::capabilities;

extern "C" {

int repl_is_configured(const char* state_name) { return is_configured(state_name); }
int repl_is_ready(const char* state_name) { return is_ready(state_name); }
int repl_get_state(const char* state_name, int32_t* state) { return get_value(state_name, state); }
int repl_set_state(const char* state_name, uint32_t state) {
  return set_value(state_name, state, REPL_STATE_MAX);
}
int repl_get_error(const char* error_name, int32_t* error) { return get_value(error_name, error); }
int repl_set_error(const char* error_name, uint32_t error) {
  return set_value(error_name, error, REPL_ERROR_MAX);
}

// Stamps out the same six entry points for each record. It has to be expanded inside the extern
// "C" block for the functions to get C linkage. The names are pasted from the prefix, so a text
// search for failover_is_ready finds its callers but no definition.
#define ZEL_REPL_WRAPPERS(prefix, record)                                           \
  int prefix##_is_configured(void) { return is_configured(record.state); }          \
  int prefix##_is_ready(void) { return is_ready(record.state); }                    \
  int prefix##_get_state(int32_t* state) { return get_value(record.state, state); } \
  int prefix##_set_state(uint32_t state) {                                          \
    return set_value(record.state, state, REPL_STATE_MAX);                          \
  }                                                                                 \
  int prefix##_get_error(int32_t* error) { return get_value(record.error, error); } \
  int prefix##_set_error(uint32_t error) { return set_value(record.error, error, REPL_ERROR_MAX); }

ZEL_REPL_WRAPPERS(failover, kFailover)
ZEL_REPL_WRAPPERS(local_failover, kLocalFailover)
ZEL_REPL_WRAPPERS(multichassis, kMultichassis)

#undef ZEL_REPL_WRAPPERS

int is_switchover_slave(void) { return mcontrol_re_is_backup() && failover_is_ready(); }

// The replication state is read only once the RE is known to be backup. An unreadable mastership
// or replication state gives 0.
int is_local_switchover_slave(void) { return mcontrol_re_is_backup() && local_failover_is_ready(); }

int is_multichassis_lcc_master(void) {
  return mcontrol_re_is_local_master() && multichassis_is_ready();
}

// An unreadable flag counts as 0, not ready. The value is passed on as stored, not reduced to 0 or
// 1.
int failover_is_slave_peer_gres_ready(void) { return capabilities::int_or(kSlavePeerGresReady, 0); }

// Unlike set_value there is no range check: the status is stored as given, converted to a signed
// 32-bit value.
int failover_set_slave_ready_status(uint32_t status) {
  return capabilities::write_int(kSlavePeerGresReady, static_cast<int32_t>(status));
}

int failover_is_local_slave_peer_gres_ready(void) {
  return capabilities::int_or(kLocalSlavePeerGresReady, 0);
}

int failover_set_local_slave_ready_status(uint32_t status) {
  return capabilities::write_int(kLocalSlavePeerGresReady, static_cast<int32_t>(status));
}

int failover_slave_peer_cleanup_complete(void) {
  return capabilities::int_or(kSlavePeerCleanupComplete, 0);
}

int failover_set_slave_completed_cleanup(uint32_t status) {
  return capabilities::write_int(kSlavePeerCleanupComplete, static_cast<int32_t>(status));
}

}  // extern "C"
