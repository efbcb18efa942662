// Failover, local-failover and multichassis records, the combined
// switchover queries and the slave-peer flags.

#include <errno.h>
#include <stdint.h>

#include <string>

#include <gtest/gtest.h>

#include <zel/mastership.h>

#include "mastership/store_fixture.h"

namespace {

// One kind of replication record: the two attributes it lives in and the functions that read and
// write them. The tests loop over a table of these, so the three kinds answer to the same rules.
// The state attribute's name is also passed to the generic repl_ queries, which must agree with
// the named functions.
struct Kind {
  const char *state_attr, *error_attr;
  int (*is_configured)(void);
  int (*is_ready)(void);
  int (*get_state)(int32_t*);
  int (*set_state)(uint32_t);
  int (*get_error)(int32_t*);
  int (*set_error)(uint32_t);
};

const Kind kKinds[] = {
    {"hw.re.failover", "hw.re.failover_error", failover_is_configured, failover_is_ready,
     failover_get_state, failover_set_state, failover_get_error, failover_set_error},
    {"hw.re.local_failover", "hw.re.local_failover_error", local_failover_is_configured,
     local_failover_is_ready, local_failover_get_state, local_failover_set_state,
     local_failover_get_error, local_failover_set_error},
    {"hw.re.multichassis", "hw.re.multichassis_error", multichassis_is_configured,
     multichassis_is_ready, multichassis_get_state, multichassis_set_state, multichassis_get_error,
     multichassis_set_error},
};

using FailoverTest = zel::testing::StoreTest;

// The state is a pair of bits: 1 is ready and 2 is configured, so 3 is both. A stored -1 has both
// bits set, yet neither query says yes, while get_state still hands it back as a successful read.
TEST_F(FailoverTest, StateBitsOfEachKind) {
  struct {
    const char* stored;  // null: absent
    int configured, ready, rc;
    int32_t state;
  } cases[] = {
      {"0", 0, 0, 0, 0},   {"1", 0, 1, 0, 1},      {"2", 1, 0, 0, 2},       {"3", 1, 1, 0, 3},
      {"-1", 0, 0, 0, -1}, {"!EIO", 0, 0, -1, 77}, {nullptr, 0, 0, -1, 77},
  };
  for (const Kind& k : kKinds) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(k.state_attr) + " = " + (c.stored ? c.stored : "(absent)"));
      // The store keeps its contents from row to row, so the absent case has to remove the
      // attribute; otherwise the "!EIO" of the row before would still be there.
      if (c.stored)
        set(k.state_attr, c.stored);
      else
        unset(k.state_attr);
      EXPECT_EQ(k.is_configured(), c.configured);
      EXPECT_EQ(k.is_ready(), c.ready);
      EXPECT_EQ(repl_is_configured(k.state_attr), c.configured);
      EXPECT_EQ(repl_is_ready(k.state_attr), c.ready);
      // No row stores 77, so finding it afterwards proves that a failed read left the caller's
      // variable alone.
      int32_t state = 77;
      EXPECT_EQ(k.get_state(&state), c.rc);
      EXPECT_EQ(state, c.state);
    }
  }
  EXPECT_EQ(repl_is_configured(nullptr), 0);
  EXPECT_EQ(repl_is_ready(nullptr), 0);
}

// The highest state accepted here is 3. Of the refused values, 0x80000003 has valid low bits and
// UINT32_MAX would turn into -1 as a signed number, so neither masking nor a signed comparison
// would do as a range check.
TEST_F(FailoverTest, SettersRefuseOutOfRangeValuesWithoutWriting) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.state_attr);
    set(k.state_attr, 2);
    set(k.error_attr, 1);
    for (uint32_t bad : {4u, 5u, 0x80000003u, UINT32_MAX}) {
      errno = 0;
      EXPECT_EQ(k.set_state(bad), -1);
      EXPECT_EQ(errno, EINVAL);
      EXPECT_EQ(k.set_error(bad), -1);
    }
    // The last value tried, UINT32_MAX, would leave -1 if written whole or 3 if masked, and
    // neither matches the 2 and 1 stored beforehand.
    EXPECT_EQ(value(k.state_attr), "2");
    EXPECT_EQ(value(k.error_attr), "1");

    EXPECT_EQ(k.set_state(3), 0);
    EXPECT_EQ(value(k.state_attr), "3");
    EXPECT_EQ(k.set_error(2), 0);
    int32_t error = -1;
    EXPECT_EQ(k.get_error(&error), 0);
    EXPECT_EQ(error, 2);

    EXPECT_EQ(k.get_state(nullptr), -1);
    EXPECT_EQ(k.get_error(nullptr), -1);
  }
  // The other arguments are valid in these calls, leaving the null name as the sole reason to
  // refuse.
  int32_t v;
  EXPECT_EQ(repl_get_state(nullptr, &v), -1);
  EXPECT_EQ(repl_get_error(nullptr, &v), -1);
  EXPECT_EQ(repl_set_state(nullptr, 1), -1);
  EXPECT_EQ(repl_set_error(nullptr, 1), -1);

  // A kernel refusal comes back unchanged.
  set("hw.re.failover", "!EPERM");
  // The value 1 is within range, so the call gets as far as the write, and errno must hold the
  // store's EPERM instead of the setter's own EINVAL.
  errno = 0;
  EXPECT_EQ(failover_set_state(1), -1);
  EXPECT_EQ(errno, EPERM);
}

// Two conditions must hold: mastership reads 0, and the ready bit is set in the matching record.
// State 1 is enough without the configured bit, while 2 is not. The local query looks at
// local_failover alone, so 3 and 0 give 1 and 0.
TEST_F(FailoverTest, SwitchoverSlaveNeedsBackupAndReadyState) {
  struct {
    const char* mastership;
    int failover, local_failover;
    int slave, local_slave;
  } cases[] = {
      {"1", 3, 3, 0, 0},  // the master is never the switchover slave
      {"0", 3, 0, 1, 0}, {"0", 1, 3, 1, 1},    {"0", 2, 2, 0, 0},
      {"2", 3, 3, 0, 0}, {"!EIO", 3, 3, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.mastership << " " << c.failover << " " << c.local_failover);
    set("hw.re.mastership", c.mastership);
    set("hw.re.failover", c.failover);
    set("hw.re.local_failover", c.local_failover);
    EXPECT_EQ(is_switchover_slave(), c.slave);
    EXPECT_EQ(is_local_switchover_slave(), c.local_slave);
  }
}

// Needs a nonzero chassis id, mastership of 1 and the multichassis ready bit: state 1 qualifies,
// state 2 does not.
TEST_F(FailoverTest, MultichassisLccMaster) {
  struct {
    int cid, mastership, multichassis, want;
  } cases[] = {
      {1, 1, 3, 1}, {1, 1, 1, 1}, {1, 1, 2, 0},
      {1, 0, 3, 0}, {0, 1, 3, 0},  // the global chassis has no LCC master
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.cid << " " << c.mastership << " " << c.multichassis);
    set("net.tnp.cid", c.cid);
    set("hw.re.mastership", c.mastership);
    set("hw.re.multichassis", c.multichassis);
    EXPECT_EQ(is_multichassis_lcc_master(), c.want);
  }
}

TEST_F(FailoverTest, SlavePeerFlags) {
  struct {
    const char* attr;
    int (*get)(void);
    int (*put)(uint32_t);
  } flags[] = {
      {"hw.re.is_slave_peer_gres_ready", failover_is_slave_peer_gres_ready,
       failover_set_slave_ready_status},
      {"hw.re.is_local_slave_peer_gres_ready", failover_is_local_slave_peer_gres_ready,
       failover_set_local_slave_ready_status},
      {"hw.re.slave_peer_cleanup_complete", failover_slave_peer_cleanup_complete,
       failover_set_slave_completed_cleanup},
  };
  for (const auto& f : flags) {
    SCOPED_TRACE(f.attr);
    unset(f.attr);
    EXPECT_EQ(f.get(), 0);
    set(f.attr, 0);
    // The attribute was put back just above, so the setter is exercised on one that exists.
    EXPECT_EQ(f.put(1), 0);
    EXPECT_EQ(f.get(), 1);
    EXPECT_EQ(value(f.attr), "1");
    EXPECT_EQ(f.put(0), 0);
    EXPECT_EQ(f.get(), 0);
    set(f.attr, "!EIO");
    // An unreadable flag counts as not set, so a read error can't pass for a ready peer; the
    // setter does report its failure.
    EXPECT_EQ(f.get(), 0);
    EXPECT_EQ(f.put(1), -1);
  }
}

}  // namespace
