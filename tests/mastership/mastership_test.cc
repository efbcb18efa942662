// Mastership queries and setters, the protocol and line-card modes by
// chassis kind, the other RE, and changes made by another process.

#include <errno.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <zel/hostname.h>
#include <zel/mastership.h>
#include <zel/os.h>

#include "mastership/store_fixture.h"
#include "os/store.h"

// Defined in the C test, so it needs C linkage for the names to match at link time. It returns 1
// when the capability record agrees with the separate queries, and stores the protocol mode
// through the pointer.
extern "C" int mastership_from_c(unsigned int* protocol_mode);

namespace {

using zel::testing::Caps;

// Each test starts from an empty store. Within a test, loops that change the capability record or
// the model call fresh() for every row, so that nothing remembered from one row answers for the
// next.
class MastershipTest : public zel::testing::StoreTest {
 protected:
  // Forgets the capability and model records, as a new process would.
  void fresh() { zel::test::reset_caches(); }
};

// 0 is backup, 1 is master and 2 is fpc. A stored 7 reads successfully but matches none of them,
// and a failed read answers 0 to all three, so "not master" must not be taken to mean "backup".
TEST_F(MastershipTest, StateValues) {
  struct {
    const char* stored;  // null: no such attribute
    unsigned master, backup, fpc;
    int rc;
    int32_t state;
  } cases[] = {
      {"0", 0, 1, 0, 0, 0}, {"1", 1, 0, 0, 0, 1},      {"2", 0, 0, 1, 0, 2},
      {"7", 0, 0, 0, 0, 7}, {"!EIO", 0, 0, 0, -1, -5}, {nullptr, 0, 0, 0, -1, -5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(absent)");
    if (c.stored)
      set("hw.re.mastership", c.stored);
    else
      unset("hw.re.mastership");
    EXPECT_EQ(mcontrol_re_is_master(), c.master);
    EXPECT_EQ(mcontrol_re_is_backup(), c.backup);
    EXPECT_EQ(mcontrol_is_fpc(), c.fpc);
    // No row stores -5, so it survives only if a failed read leaves the output untouched.
    int32_t state = -5;
    EXPECT_EQ(mcontrol_re_get_state(&state), c.rc);
    EXPECT_EQ(state, c.state);
  }
  EXPECT_EQ(mcontrol_re_get_state(nullptr), -1);
}

// Master and backup are the values 1 and 0 of a single attribute, so setting one replaces the
// other. The keepalive setter passes its number through unchanged, negative ones included.
TEST_F(MastershipTest, SettersWriteAndReportFailures) {
  set("hw.re.mastership", 0);
  set("hw.re.mastership_keepalive", 0);
  EXPECT_EQ(mcontrol_re_set_master(), 0);
  EXPECT_EQ(value("hw.re.mastership"), "1");
  EXPECT_EQ(mcontrol_re_set_backup(), 0);
  EXPECT_EQ(value("hw.re.mastership"), "0");
  EXPECT_EQ(mcontrol_re_set_keepalive_sysctl(-42), 0);
  EXPECT_EQ(value("hw.re.mastership_keepalive"), "-42");

  set("hw.re.mastership", "!EACCES");
  errno = 0;
  EXPECT_EQ(mcontrol_re_set_master(), -1);
  EXPECT_EQ(errno, EACCES);

  set("hw.re.role", 3);
  EXPECT_EQ(mcontrol_get_re_role(), 3);
  set("hw.re.role", "!EIO");
  // The role query has no error answer: an unreadable role comes back as 0, not -1.
  EXPECT_EQ(mcontrol_get_re_role(), 0);
}

// The query is also an acknowledgement: on a flag of 1 it answers 1 and writes 0, so a second call
// answers 0. Any caller that asks uses up the event for the others. A flag of 2 is neither
// reported nor cleared.
TEST_F(MastershipTest, TimedOutConsumesOnlyAFlagOfOne) {
  set("hw.re.mastership_lost", 1);
  EXPECT_EQ(mcontrol_re_is_mastership_timedout(), 1u);
  EXPECT_EQ(value("hw.re.mastership_lost"), "0");
  EXPECT_EQ(mcontrol_re_is_mastership_timedout(), 0u);

  set("hw.re.mastership_lost", 2);
  EXPECT_EQ(mcontrol_re_is_mastership_timedout(), 0u);
  EXPECT_EQ(value("hw.re.mastership_lost"), "2");

  unset("hw.re.mastership_lost");
  EXPECT_EQ(mcontrol_re_is_mastership_timedout(), 0u);
}

// Two routes lead to "required": BBE support of exactly 1, or a virtual chassis of the router
// subgroup. Either way an upgrade state of 3 blocks it, while 0, 240, an absent and an unreadable
// attribute do not block the BBE route. Support of 2 does not count.
TEST_F(MastershipTest, RebootRequiredAndPending) {
  // The two records differ only in the subgroup flag, which is what separates the router row that
  // needs a reboot from the switch row that does not.
  const Caps kv{NMCHASSIS_GROUP_MC_VIRTUAL_CHASSIS, NMCHASSIS_KIND_LCC,
                NMCHASSIS_FLAG_SUBGROUP_ROUTER_VC, 0};
  const Caps dw{NMCHASSIS_GROUP_MC_VIRTUAL_CHASSIS, NMCHASSIS_KIND_LCC,
                NMCHASSIS_FLAG_SUBGROUP_SWITCH_VC, 0};
  struct {
    int bbe;
    const char* issu;  // null: absent, which counts as idle
    std::optional<Caps> caps;
    unsigned required;
  } cases[] = {
      {1, "240", {}, 1},  {1, "0", {}, 1},   {1, "3", {}, 0},   {1, nullptr, {}, 1},
      {1, "!EIO", {}, 1}, {2, "240", {}, 0}, {0, "240", {}, 0}, {0, "240", kv, 1},
      {0, "3", kv, 0},    {0, "0", dw, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "bbe " << c.bbe << " issu " << (c.issu ? c.issu : "(absent)") << " vc "
                 << c.caps.has_value());
    fresh();
    set("net.enhanced_bbe_support", c.bbe);
    if (c.issu)
      set("hw.re.issu_state", c.issu);
    else
      unset("hw.re.issu_state");
    if (c.caps)
      caps(*c.caps);
    else
      unset(NMCHASSIS_CAPS_SYSCTL);
    EXPECT_EQ(mcontrol_re_is_master_reboot_required(), c.required);

    set("hw.re.mastership_lost", 0);
    // Pending means required and a lost flag of 1, so a flag of 0 gives 0 even in rows where a
    // reboot is required.
    EXPECT_EQ(mcontrol_re_is_master_reboot_pending(), 0u);
    set("hw.re.mastership_lost", 1);
    EXPECT_EQ(mcontrol_re_is_master_reboot_pending(), c.required);
    // Unlike the timed-out query, this one must leave the flag at 1, or asking about a reboot
    // would swallow the event.
    EXPECT_EQ(value("hw.re.mastership_lost"), "1") << "flag kept";
  }
}

// Every answer that depends on the kind of chassis, one system per row.
TEST_F(MastershipTest, ModesByChassisKind) {
  // All three records are in the virtual-chassis group, where the protocol mode comes from the
  // record's role and not from the mastership attribute. The kind decides the line-card mode: the
  // standalone member gets 0 even with chassis id 1.
  const Caps vc_lcc_master{NMCHASSIS_GROUP_MC_VIRTUAL_CHASSIS, NMCHASSIS_KIND_LCC, 0,
                           NMCHASSIS_RE_PROTOCOL_MASTER};
  const Caps vc_lcc_blank{NMCHASSIS_GROUP_MC_VIRTUAL_CHASSIS, NMCHASSIS_KIND_LCC, 0,
                          NMCHASSIS_RE_PROTOCOL_BLANK};
  const Caps vc_member_backup{NMCHASSIS_GROUP_MC_VIRTUAL_CHASSIS, NMCHASSIS_KIND_STANDALONE, 0,
                              NMCHASSIS_RE_PROTOCOL_BACKUP};
  struct Cluster {
    uint8_t active, role;
  };
  // Protocol mode is 1 for master, 2 for backup and 0 for neither; line-card mode is 4 for master,
  // 8 for any other state and 0 where it does not apply. An active cluster replaces the protocol
  // mode with its own role (an unknown role 3 gives 0) and turns the line-card mode to 0, but
  // leaves the local and global master answers as they were. A context whose active byte is 0
  // changes nothing.
  struct {
    const char* name;
    int cid;
    const char* model;  // null: the default model
    std::optional<Caps> caps;
    std::optional<Cluster> cluster;
    const char* mastership;
    unsigned switch_chassis, global_chassis, protocol, linecard, local_master, global_master;
  } cases[] = {
      {"standalone master", 0, nullptr, {}, {}, "1", 0, 1, 1, 0, 0, 1},
      {"standalone backup", 0, nullptr, {}, {}, "0", 0, 1, 2, 0, 0, 0},
      {"line-card chassis master", 1, nullptr, {}, {}, "1", 0, 0, 0, 4, 1, 0},
      {"line-card chassis backup", 1, nullptr, {}, {}, "0", 0, 0, 0, 8, 0, 0},
      {"line-card chassis, mastership unreadable", 3, nullptr, {}, {}, "!EIO", 0, 0, 0, 8, 0, 0},
      {"switch-card chassis master", 16, "scx1600", {}, {}, "1", 1, 1, 1, 0, 0, 1},
      {"switch-fabric chassis backup", 34, "sf3200", {}, {}, "0", 1, 1, 2, 0, 0, 0},
      {"virtual chassis, line-card member, protocol master",
       2,
       nullptr,
       vc_lcc_master,
       {},
       "1",
       0,
       0,
       1,
       4,
       1,
       1},
      {"virtual chassis, line-card member, blank",
       0,
       nullptr,
       vc_lcc_blank,
       {},
       "0",
       0,
       1,
       0,
       8,
       0,
       0},
      {"virtual chassis member, protocol backup",
       1,
       nullptr,
       vc_member_backup,
       {},
       "1",
       0,
       0,
       2,
       0,
       0,
       0},
      {"cluster backup on a virtual-chassis master", 2, nullptr, vc_lcc_master, Cluster{1, 2}, "1",
       0, 0, 2, 0, 1, 1},
      {"cluster master on a standalone backup",
       0,
       nullptr,
       {},
       Cluster{1, 1},
       "0",
       0,
       1,
       1,
       0,
       0,
       0},
      {"cluster, unknown role", 0, nullptr, {}, Cluster{1, 3}, "1", 0, 1, 0, 0, 0, 1},
      {"cluster context not active", 1, nullptr, {}, Cluster{0, 2}, "1", 0, 0, 0, 4, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Model and capability record both change between rows, and without this the answers could
    // come from the previous system.
    fresh();
    set("net.tnp.cid", c.cid);
    if (c.model)
      set("hw.product.model", c.model);
    else
      unset("hw.product.model");
    if (c.caps)
      caps(*c.caps);
    else
      unset(NMCHASSIS_CAPS_SYSCTL);
    if (c.cluster)
      mcluster(c.cluster->active, c.cluster->role);
    else
      unset("hw.re.mcluster_context");
    set("hw.re.mastership", c.mastership);

    EXPECT_EQ(mcontrol_is_switch_chassis(), c.switch_chassis);
    EXPECT_EQ(mcontrol_is_global_chassis(), c.global_chassis);
    EXPECT_EQ(mcontrol_get_protocol_mode(), c.protocol);
    EXPECT_EQ(mcontrol_get_linecard_mode(), c.linecard);
    EXPECT_EQ(mcontrol_re_is_local_master(), c.local_master);
    EXPECT_EQ(mcontrol_re_is_global_master(), c.global_master);

    mcontrol_re_cap_t cap;
    // The 0xEE filling makes a field that the call forgets to write show up as a wrong value
    // instead of a lucky zero.
    memset(&cap, 0xEE, sizeof cap);
    mcontrol_get_re_cap(&cap);
    EXPECT_EQ(cap.protocol_mode, c.protocol);
    EXPECT_EQ(cap.linecard_mode, c.linecard);
    EXPECT_EQ(cap.is_master, mcontrol_re_is_master());
  }
  // A null record must simply be tolerated; reaching the end of the test is the check.
  mcontrol_get_re_cap(nullptr);
}

// The protocol mode follows the RE's role in the record as it changes,
// without a new process.
TEST_F(MastershipTest, ProtocolModeFollowsTheRecord) {
  // fresh() is deliberately not called between the two records. Mastership stays 1 throughout, so
  // the global master answer dropping from 1 to 0 can come only from the role in the record.
  Caps c{NMCHASSIS_GROUP_MC_VIRTUAL_CHASSIS, NMCHASSIS_KIND_LCC, 0, NMCHASSIS_RE_PROTOCOL_MASTER};
  caps(c);
  set("hw.re.mastership", 1);
  EXPECT_EQ(mcontrol_get_protocol_mode(), 1u);
  EXPECT_EQ(mcontrol_re_is_global_master(), 1u);
  c.mode = NMCHASSIS_RE_PROTOCOL_BACKUP;
  caps(c);
  EXPECT_EQ(mcontrol_get_protocol_mode(), 2u);
  EXPECT_EQ(mcontrol_re_is_global_master(), 0u);
}

TEST_F(MastershipTest, ClusterContextIsReadAtEveryUseOrDefaulted) {
  // Byte 0 marks the cluster active and byte 2 is the role, hence protocol mode 2. Bytes 3 and 6
  // hold 4 and 12, which the field checks below look for.
  const uint8_t bytes[14] = {1, 9, 2, 4, 8, 7, 12, 1, 2, 3, 4, 5, 6, 7};
  set("hw.re.mcluster_context", zel::test::hex_value(bytes, sizeof bytes));
  EXPECT_EQ(mcontrol_get_protocol_mode(), 2u);
  // Asking for the protocol mode is what loads the global record, so the comparison has to come
  // after that query.
  EXPECT_EQ(memcmp(&mcluster_context, bytes, sizeof bytes), 0);
  EXPECT_EQ(mcluster_context.primary_node, 4);
  EXPECT_EQ(mcluster_context.fpcs_per_member, 12);

  uint8_t defaults[14] = {};
  // The default record is all zeros except byte 5, which is 1.
  defaults[5] = 1;
  // Absent, failing, and of the wrong length: the default record, and
  // the cluster counts as not active.
  const char* broken[] = {nullptr, "!EIO", "hex:0100020000000000"};
  for (const char* v : broken) {
    SCOPED_TRACE(v ? v : "(absent)");
    if (v)
      set("hw.re.mcluster_context", v);
    else
      unset("hw.re.mcluster_context");
    // Garbage in the global shows that the query itself writes the defaults, and that a nonzero
    // active byte left over from before is not believed.
    memset(&mcluster_context, 0xEE, sizeof mcluster_context);
    set("net.tnp.cid", 1);
    set("hw.re.mastership", 1);
    // An active cluster would answer 0 here, so 4 proves that it was ignored. The 8-byte value
    // matters most: it starts with active 1 and role 2, and would pass for a cluster backup if its
    // length were not checked.
    EXPECT_EQ(mcontrol_get_linecard_mode(), 4u);
    EXPECT_EQ(memcmp(&mcluster_context, defaults, sizeof defaults), 0);
  }
}

// The peer queries give the same answers as the other-RE ones, except that in a cluster or
// multichassis virtual-chassis group they say 1 even with both attributes at 0. The last group
// shows that merely having a capability record is not enough. Alive does not accept -1, while
// present accepts 2.
TEST_F(MastershipTest, OtherAndPeerRE) {
  struct {
    const char *alive, *present;
    uint32_t group;  // 0: no record
    unsigned other_alive, other_present, peer_alive, peer_present;
  } cases[] = {
      {"1", "1", 0, 1, 1, 1, 1},
      {"0", "2", 0, 0, 1, 0, 1},
      {"-1", "!EIO", 0, 0, 0, 0, 0},
      {"0", "0", NMCHASSIS_GROUP_CLUSTER, 0, 0, 1, 1},
      {"0", "0", NMCHASSIS_GROUP_MC_VIRTUAL_CHASSIS, 0, 0, 1, 1},
      {"0", "0", NMCHASSIS_GROUP_DARBIN, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.alive << "/" << c.present << "/" << c.group);
    fresh();
    set("hw.ore.alive", c.alive);
    set("hw.ore.present", c.present);
    if (c.group)
      caps(Caps{c.group, 0, 0, 0});
    else
      unset(NMCHASSIS_CAPS_SYSCTL);
    EXPECT_EQ(other_re_alive(), c.other_alive);
    EXPECT_EQ(other_re_present(), c.other_present);
    EXPECT_EQ(peer_re_alive(), c.peer_alive);
    EXPECT_EQ(peer_re_present(), c.peer_present);
  }
}

TEST_F(MastershipTest, OtherReHardwareAddressForms) {
  set("hw.re.failover", REPL_STATE_CONFIGURED);
  const uint8_t want[6] = {0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc};
  // Three spellings are accepted: colon-separated pairs, dotted groups of four digits, and twelve
  // bare digits. Upper and lower case may be mixed.
  const char* good[] = {"00:11:22:aa:bb:cc", "00:11:22:AA:BB:CC", "0011.22aa.bbcc",
                        "0011.22Aa.bBcc", "001122aabbcc"};
  for (const char* text : good) {
    SCOPED_TRACE(text);
    set("hw.ore.fxp0_hw_addr", std::string("\"") + text + "\"");
    uint8_t out[6] = {};
    EXPECT_EQ(get_other_re_fxp0_hwaddr(out), 1u);
    EXPECT_EQ(memcmp(out, want, sizeof out), 0);
  }
  // The whole text must match one form exactly. Separators can't be swapped between groupings,
  // digits can't be dropped, and surrounding spaces are not trimmed.
  const char* bad[] = {
      "0:11:22:33:44:55",      // a single digit
      "00:11:22:33:44",        // five bytes
      "00:11:22:33:44:55:66",  // seven bytes
      "001122aabb",           "00112233445566",
      "00:11:22:aa:bb:cc:",  // trailing separator
      "0011:22aa:bbcc",      // separators of another form
      "00.11.22.aa.bb.cc",    "00-11-22-aa-bb-cc",  "00:11:22:aa:bb:cg",
      " 00:11:22:aa:bb:cc",   "00:11:22:aa:bb:cc ", "",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    set("hw.ore.fxp0_hw_addr", std::string("\"") + text + "\"");
    uint8_t out[6];
    memset(out, 0xEE, sizeof out);
    EXPECT_EQ(get_other_re_fxp0_hwaddr(out), 0u);
  }
  EXPECT_EQ(get_other_re_fxp0_hwaddr(nullptr), 0u);
  unset("hw.ore.fxp0_hw_addr");
  uint8_t out[6];
  EXPECT_EQ(get_other_re_fxp0_hwaddr(out), 0u);

  // Without configured failover the attribute is not consulted.
  set("hw.ore.fxp0_hw_addr", "\"00:11:22:aa:bb:cc\"");
  // The stored address is valid, so a refusal can come only from the failover state. State 1 is
  // ready but not configured, which is not enough.
  for (const char* state : {"0", "1", "!EIO"}) {
    SCOPED_TRACE(state);
    set("hw.re.failover", state);
    memset(out, 0xEE, sizeof out);
    // Clearing the counts first makes the zero below speak for this one call, not for the reads
    // made earlier in the test.
    zel::os::reset_read_counts();
    EXPECT_EQ(get_other_re_fxp0_hwaddr(out), 0u);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(zel::os::read_count("hw.ore.fxp0_hw_addr"), 0u);
  }
}

TEST_F(MastershipTest, UsableFromC) {
  set("net.tnp.cid", 0);
  set("hw.re.mastership", 0);
  unsigned int mode = 0;
  // Chassis id 0 with mastership 0 is a standalone backup, hence mode 2.
  EXPECT_EQ(mastership_from_c(&mode), 1);
  EXPECT_EQ(mode, 2u);
}

// Runs `zel sysctl -w --create ASSIGNMENT` on the store file: a separate
// program with its own view of the simulated kernel.  Answers its exit
// status.
int zel_sysctl_w(const std::string& store, const char* assignment) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  // The child receives the store path through its environment, so the tool works on this test's
  // file. execl returns only on failure, and _exit then ends the child without running the test
  // program's exit handlers or flushing its copied output buffers.
  if (pid == 0) {
    setenv("ZEL_SYSCTL_FILE", store.c_str(), 1);
    execl(ZEL_TOOL_PATH, ZEL_TOOL_PATH, "sysctl", "-w", "--create", assignment, (char*)nullptr);
    _exit(127);
  }
  int status = 0;
  // A child killed by a signal has no exit status, so it answers -1 like a failed fork or wait;
  // real statuses run from 0 to 255 and can't be confused with it.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Other processes (sharing the store file, as daemons share the kernel)
// change mastership and replication state; the next query here sees it.
TEST_F(MastershipTest, ChangeByAnotherProcessIsSeenByTheNextQuery) {
  set("hw.re.mastership", 1);
  set("hw.re.failover", 0);
  // These first queries matter beyond their answers: a value remembered from them would make the
  // later checks fail.
  ASSERT_EQ(mcontrol_re_is_master(), 1u);
  ASSERT_EQ(is_switchover_slave(), 0);

  // The child has only a copy of this process's memory, so its changes can reach the parent only
  // through the store.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The bitwise or runs both setters even if the first fails, and gives 0 only when both return
    // 0.
    int rc = mcontrol_re_set_backup() | failover_set_state(3);
    _exit(rc == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_EQ(mcontrol_re_is_master(), 0u);
  EXPECT_EQ(mcontrol_re_is_backup(), 1u);
  // Mastership 0 and failover state 3, both written by the child, together make this RE the
  // switchover slave.
  EXPECT_EQ(is_switchover_slave(), 1);

  // The mastership daemon's side, from a program of its own.
  ASSERT_EQ(zel_sysctl_w(file_, "hw.re.mastership=1"), 0);
  EXPECT_EQ(mcontrol_re_is_master(), 1u);
  // The failover state is still 3; mastership returning to 1 is enough to end the slave role.
  EXPECT_EQ(is_switchover_slave(), 0);
  ASSERT_EQ(zel_sysctl_w(file_, "hw.re.mastership_lost=1"), 0);
  EXPECT_EQ(mcontrol_re_is_mastership_timedout(), 1u);
  ASSERT_EQ(zel_sysctl_w(file_, "hw.re.mcluster_context=hex:0100020000000000000000000000"), 0);
  // The 14-byte record is active with role 2, so the mode is backup although mastership is still
  // 1.
  EXPECT_EQ(mcontrol_get_protocol_mode(), 2u);
}

}  // namespace
