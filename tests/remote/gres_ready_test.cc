// Graceful-switchover readiness from this RE's kernel attributes.  The
// reasons are read back from syslog's copy on standard error.
#include <syslog.h>

#include <initializer_list>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include <zel/os.h>
#include <zel/replicate.h>

#include "support/profile.h"

namespace {

using Settings = std::initializer_list<std::pair<const char*, const char*>>;

// Routes syslog to standard error for the length of a test, so that Ask can capture the text
// logged by a single question. The log mask, store and caches are shared by the process and are
// put back afterwards.
class GresReadyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    openlog("gres_test", LOG_PERROR, LOG_USER);
    // Letting every priority through makes an empty capture mean that nothing was logged, not that
    // the mask hid it.
    mask_ = setlogmask(LOG_UPTO(LOG_DEBUG));
  }
  void TearDown() override {
    setlogmask(mask_);
    closelog();
    zel_store_reset();
    zel::test::reset_caches();
  }

  // Loads PROFILE with SETTINGS, asks, and answers (result, logged text).
  std::pair<int, std::string> Ask(const char* profile, Settings settings) {
    // The profile is loaded first because the settings are changes on top of it. The caches go
    // last, so that the question reads the changed values.
    zel::test::use_profile(profile);
    for (const auto& [name, value] : settings) EXPECT_EQ(zel_store_set(name, value), 0) << name;
    zel::test::reset_caches();
    ::testing::internal::CaptureStderr();
    // The capture starts only after the set-up, so the text holds nothing logged while the profile
    // was loading.
    int ready = mcontrol_re_is_gres_ready();
    return {ready, ::testing::internal::GetCapturedStderr()};
  }

  // The syslog mask found by SetUp, restored by TearDown.
  int mask_ = 0;
};

TEST_F(GresReadyTest, AnswersAndReasons) {
  // standalone-dual-re is RE0 and master; mcvc-router a kv-series master.
  struct Case {
    const char* what;
    const char* profile;
    // Applied in order over the profile. A value of "!EIO" makes reading that attribute fail,
    // which the rows see as err:5 or as its error text.
    Settings settings;
    int ready;
    // Looked for as a substring, so a row may leave out the logging function's name.
    const char* message;  // null: nothing logged
  };
  // Master rows vary the failover state, the peer flag and the forwarding engines; backup rows
  // vary the failover state, the error word and the peer flag. Names of error bits appear in bit
  // order: 0x10001 has bits 0 and 16, giving init_err and replication_err, and 0x7000f has bits 0
  // to 3 and 16 to 18, giving seven names. soft_mask_err has no bit of its own in these words; it
  // closes the list in the rows with errors, which all have a bit set in the upper half.
  const Case cases[] = {
      {"master, all good",
       "standalone-dual-re",
       {{"hw.re.failover", "3"}, {"hw.re.is_slave_peer_gres_ready", "1"}},
       1,
       nullptr},
      {"state 1 counts as ready",
       "standalone-dual-re",
       {{"hw.re.failover", "1"}, {"hw.re.is_slave_peer_gres_ready", "1"}},
       1,
       nullptr},
      {"configured, not ready",
       "standalone-dual-re",
       {{"hw.re.failover", "2"}},
       0,
       "mcontrol_re_is_failover_ready: replication not ready, type:hw.re.failover, state:2"},
      {"state unreadable",
       "standalone-dual-re",
       {{"hw.re.failover", "!EIO"}},
       0,
       "mcontrol_re_is_failover_ready: replication get failed, type:hw.re.failover, "
       "err:Input/output error"},
      {"master ignores the error word",
       "standalone-dual-re",
       {{"hw.re.failover", "3"},
        {"hw.re.ksyncd_error", "1"},
        {"hw.re.is_slave_peer_gres_ready", "1"}},
       1,
       nullptr},
      {"master, peer not ready",
       "standalone-dual-re",
       {{"hw.re.failover", "3"}},
       0,
       "mcontrol_re_is_slave_peer_gres_ready: slave peer not ready"},
      {"master, flag unreadable",
       "standalone-dual-re",
       {{"hw.re.failover", "3"}, {"hw.re.is_slave_peer_gres_ready", "!EIO"}},
       0,
       "mcontrol_re_is_slave_peer_gres_ready: get failed, err:5"},
      {"master, forwarding engines behind",
       "standalone-dual-re",
       {{"hw.re.failover", "3"},
        {"hw.re.is_slave_peer_gres_ready", "1"},
        {"net.pfe.pfe_peers_state_synced", "0"}},
       0,
       "mcontrol_re_is_pfes_gres_ready: pfe peers not ready"},
      {"master, forwarding engines unreadable",
       "standalone-dual-re",
       {{"hw.re.failover", "3"},
        {"hw.re.is_slave_peer_gres_ready", "1"},
        {"net.pfe.pfe_peers_state_synced", "!EIO"}},
       0,
       "mcontrol_re_is_pfes_gres_ready: get failed, err:5"},
      {"backup does not wait for the forwarding engines",
       "standalone-dual-re",
       {{"hw.re.mastership", "0"},
        {"hw.re.failover", "3"},
        {"hw.re.is_slave_peer_gres_ready", "1"},
        {"net.pfe.pfe_peers_state_synced", "0"}},
       1,
       nullptr},
      {"backup with errors",
       "standalone-dual-re",
       {{"hw.re.mastership", "0"},
        {"hw.re.failover", "3"},
        {"hw.re.ksyncd_error", "0x10001"},
        {"hw.re.is_slave_peer_gres_ready", "1"}},
       0,
       "mcontrol_re_is_slave_peer_state_sync_ok: slave peer has errors init_err "
       "replication_err soft_mask_err"},
      {"connection error runs into the soft mark",
       "standalone-dual-re",
       {{"hw.re.mastership", "0"}, {"hw.re.failover", "3"}, {"hw.re.ksyncd_error", "0x40000"}},
       0,
       "mcontrol_re_is_slave_peer_state_sync_ok: slave peer has errors "
       "connection_errsoft_mask_err"},
      {"every error",
       "standalone-dual-re",
       {{"hw.re.mastership", "0"}, {"hw.re.failover", "3"}, {"hw.re.ksyncd_error", "0x7000f"}},
       0,
       "slave peer has errors init_err version_mismatch reconnect_err reconnect1_err "
       "replication_err config_sync_err connection_errsoft_mask_err"},
      {"backup, error word unreadable",
       "standalone-dual-re",
       {{"hw.re.mastership", "0"}, {"hw.re.failover", "3"}, {"hw.re.ksyncd_error", "!EIO"}},
       0,
       "mcontrol_re_is_slave_peer_state_sync_ok: get failed, err:5"},
      // kv-series virtual chassis: local failover, and the master asks the
      // local slave peer's flag.
      {"kv master",
       "mcvc-router",
       {{"hw.re.failover", "0"},
        {"hw.re.local_failover", "3"},
        {"hw.re.is_local_slave_peer_gres_ready", "1"},
        {"hw.re.is_slave_peer_gres_ready", "0"},
        {"net.pfe.pfe_peers_state_synced", "1"}},
       1,
       nullptr},
      {"kv master, local failover off",
       "mcvc-router",
       {{"hw.re.failover", "3"}, {"hw.re.local_failover", "0"}},
       0,
       "replication not ready, type:hw.re.local_failover, state:0"},
      {"kv backup asks the other flag",
       "mcvc-router",
       {{"hw.re.mastership", "0"},
        {"hw.re.local_failover", "3"},
        {"hw.re.ksyncd_error", "0"},
        {"hw.re.is_local_slave_peer_gres_ready", "1"},
        {"hw.re.is_slave_peer_gres_ready", "0"}},
       0,
       "mcontrol_re_is_slave_peer_gres_ready: slave peer not ready"},
  };
  for (const Case& c : cases) {
    auto [ready, log] = Ask(c.profile, c.settings);
    EXPECT_EQ(ready, c.ready) << c.what << ": " << log;
    if (c.message == nullptr) {
      // A positive answer has to be silent as well as 1.
      EXPECT_EQ(log, "") << c.what;
    } else {
      EXPECT_NE(log.find(c.message), std::string::npos) << c.what << ": " << log;
      // The first newline must be the last character, which allows exactly one line: "abc\n" has
      // size 4 and its newline at 3. On an empty log both sides wrap to npos and compare equal, so
      // it is the check above that catches a missing message.
      EXPECT_EQ(log.find('\n'), log.size() - 1) << c.what << ": one line: " << log;
    }
  }
}

}  // namespace
