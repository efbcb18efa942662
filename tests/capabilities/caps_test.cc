/*
 * Checks the chassis capabilities library and the zel tool's caps-hex command against records
 * planted in a simulated sysctl store. A test usually builds a big-endian record, plants it with
 * put(), and calls the getters, which load it into the shared nmchassis_cap_p. Planting does not
 * touch a record already loaded, so tests that switch records call forget_caches() first, unless
 * the reload rules are what they test. kernel_copy() reads the store directly, which tells a
 * change in memory from one that was written. The later tests cover id arithmetic, the guest and
 * slot masks, and the tool's exit status.
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>

#include <zel/hostname.h>
#include <zel/os.h>

#include "capabilities/caps.h"
#include "support/platform_fixture.h"

namespace {

using zel::capabilities::load_be32;
using zel::capabilities::store_be32;
using zel::capabilities::store_be64;

// The raw bytes as text, in the form that set() takes for a binary value.
std::string hex_of(const nmchassis_capabilities_t& c) { return zel::test::hex_value(&c, sizeof c); }

// Starts from all zero bytes, so a field the test does not name reads as 0. The numeric fields are
// stored big-endian and must go through store_be32(), whatever the byte order of the host.
nmchassis_capabilities_t make_record(uint32_t group, uint32_t kind) {
  nmchassis_capabilities_t c{};
  store_be32(c.protocol_group, group);
  store_be32(c.chassis_kind, kind);
  store_be32(c.chassis_count, 1);
  return c;
}

// The record as the store file holds it now, read back as a new process.
nmchassis_capabilities_t kernel_copy() {
  nmchassis_capabilities_t c{};
  size_t len = sizeof c;
  EXPECT_EQ(sysctlbyname(NMCHASSIS_CAPS_SYSCTL, &c, &len, nullptr, 0), 0);
  // sysctlbyname() stores the length it delivered in len, so this catches a record of the wrong
  // size.
  EXPECT_EQ(len, sizeof c);
  return c;
}

// put() changes the stored value and leaves the loaded record alone; the getters see the new value
// after a load.
class CapsTest : public zel::testing::PlatformFixture {
 protected:
  void put(const nmchassis_capabilities_t& c) { set(NMCHASSIS_CAPS_SYSCTL, hex_of(c)); }
};

// With nothing stored, the getters answer built-in fallbacks and leave nmchassis_cap_p null. These
// differ from the default record installed at the end: the LCC maximum goes from 4 to 1, the
// member id from 62 to 255, and the blank mode test from 0 to 1.
TEST_F(CapsTest, AnswersWithoutARecord) {
  EXPECT_EQ(nmchassis_cap_p, nullptr);
  EXPECT_EQ(nmchassis_get_protocol_group(), 0);
  EXPECT_EQ(nmchassis_get_protocol_subgroup(), 0);
  EXPECT_EQ(nmchassis_get_re_protocol_mode(), 0);
  EXPECT_EQ(nmchassis_is_re_protocol_blank(), 0);
  EXPECT_EQ(nmchassis_is_re_protocol_master(), 0);
  EXPECT_EQ(nmchassis_get_max_lcc(), 4);
  EXPECT_EQ(nmchassis_get_vc_member_id(), 62);
  EXPECT_EQ(nmchassis_get_router_max_fpc_slots(), 8);
  EXPECT_EQ(nmchassis_get_max_fpc_slot(), 8);
  EXPECT_EQ(nmchassis_get_max_logical_fpc_slots_per_chassis(), 8);
  EXPECT_EQ(nmchassis_get_max_global_fpc_slot(), 0);
  EXPECT_EQ(nmchassis_get_max_chassis(), 0);
  EXPECT_EQ(nmchassis_get_max_chassis_id(), 0);
  EXPECT_EQ(nmchassis_get_max_dest(), 64);
  EXPECT_EQ(nmchassis_get_chassis_presence_mask(), 1u);
  EXPECT_EQ(nmchassis_get_local_chassis_slot_number(), 0);
  // The fallback of 8 slots makes 0 to 7 local; slot 8 is the first one refused, here and in the
  // conversion below.
  EXPECT_EQ(nmchassis_is_local_fpc_slot(7), 1);
  EXPECT_EQ(nmchassis_is_local_fpc_slot(8), 0);
  EXPECT_EQ(nmchassis_global_fpc_slot_to_local_fpc_slot(7), 7);
  EXPECT_EQ(nmchassis_global_fpc_slot_to_local_fpc_slot(8), -1);
  EXPECT_EQ(nmchassis_global_fpc_slot_to_chassis_slot(5), 0);
  // Without a record the chassis argument adds nothing: slot 3 of chassis 2 stays 3.
  EXPECT_EQ(nmchassis_local_fpc_slot_to_global_fpc_slot(3, 2), 3);
  EXPECT_EQ(nmchassis_is_lcc(), 0);
  EXPECT_EQ(nmchassis_cluster_is_enabled(), 0);
  EXPECT_EQ(nmchassis_is_ch_pwr_overshoot(), 0);
  // None of the failed loads above may have installed the defaults by itself.
  EXPECT_EQ(nmchassis_cap_p, nullptr);
  // Each reader tried to load the record.
  EXPECT_GT(reads(NMCHASSIS_CAPS_SYSCTL), 10u);

  nmchassis_default_capabilities_setup();
  EXPECT_EQ(nmchassis_cap_p, &nmchassis_caps);
  EXPECT_EQ(nmchassis_get_max_lcc(), 1);
  EXPECT_EQ(nmchassis_get_protocol_group(), 0);
  // The default record has no local chassis id, and chassis id 0 corresponds to logical id 255.
  EXPECT_EQ(nmchassis_get_vc_member_id(), 255);
  EXPECT_EQ(nmchassis_is_re_protocol_blank(), 1);
}

// These two predicates look at the record already in memory and do not fetch one, unlike the
// getters tested above. They answer 0 until nmchassis_setup_capabilities() has run, even though a
// matching record is stored.
TEST_F(CapsTest, SccAndDarbinNeverLoad) {
  nmchassis_capabilities_t c = make_record(NMCHASSIS_GROUP_DARBIN, NMCHASSIS_KIND_SCC);
  put(c);
  // Clears the counters so that the zero expected below covers just the two predicate calls.
  zel::os::reset_read_counts();
  EXPECT_EQ(nmchassis_is_scc(), 0);
  EXPECT_EQ(nmchassis_is_darbin(), 0);
  EXPECT_EQ(reads(NMCHASSIS_CAPS_SYSCTL), 0u);
  ASSERT_EQ(nmchassis_setup_capabilities(), 0);
  EXPECT_EQ(nmchassis_is_scc(), 1);
  EXPECT_EQ(nmchassis_is_darbin(), 1);
  EXPECT_EQ(nmchassis_is_switch_chassis(), 1);
}

// Three inputs followed by the expected answers. The rows below are filled by position, so a new
// field needs a value at the same place in each row. The dw, kv and sfc answers are each checked
// through two functions.
struct GroupCase {
  uint32_t group, kind, flags;
  int lcc, sfc, fenric, cluster, mc_vc, kwr, kwr_lcc, kwr_sfc, lcc_none, dw, kv, subgroup;
};

TEST_F(CapsTest, GroupKindAndSubgroupPredicates) {
  // In the row {5, 3, 8}, group 5 makes a virtual chassis, kind 3 an LCC, and flag 8 gives
  // subgroup 1 and the dw answer. Flag 4 gives subgroup 2 and kv instead. The last row shows that
  // subgroup 1 is read from the flags in group 1 too, while dw also needs group 5.
  const GroupCase cases[] = {
      {0, 3, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0},
      {2, 2, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {3, 5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0},
      {5, 3, 8, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1},
      {5, 3, 4, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 2},
      {5, 3, 12, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 2},  // flag 4 wins
      {6, 3, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0},
      {6, 2, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0},
      {1, 3, 8, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},  // subgroup outside group 5
  };
  for (const GroupCase& k : cases) {
    SCOPED_TRACE(::testing::Message() << "group " << k.group << " kind " << k.kind << " flags "
                                      << k.flags);
    // The group getter keeps using a loaded record, so without this each row would be tested
    // against the first row's record.
    forget_caches();
    nmchassis_capabilities_t c = make_record(k.group, k.kind);
    store_be32(c.flags, k.flags);
    put(c);
    EXPECT_EQ(nmchassis_is_lcc(), k.lcc);
    EXPECT_EQ(nmchassis_is_sfc(), k.sfc);
    EXPECT_EQ(nmchassis_is_fenric(), k.fenric);
    EXPECT_EQ(nmchassis_cluster_is_enabled(), k.cluster);
    EXPECT_EQ(nmchassis_is_mc_virtual_chassis(), k.mc_vc);
    EXPECT_EQ(nmchassis_is_kwr(), k.kwr);
    EXPECT_EQ(nmchassis_is_kwr_lcc(), k.kwr_lcc);
    EXPECT_EQ(nmchassis_is_kwr_sfc(), k.kwr_sfc);
    EXPECT_EQ(nmchassis_is_lcc_mc_group_none(), k.lcc_none);
    EXPECT_EQ(nmchassis_is_mc_dw_virtual_chassis(), k.dw);
    EXPECT_EQ(nmchassis_is_brakm_vc_enabled(), k.dw);
    EXPECT_EQ(nmchassis_is_mc_kv_virtual_chassis(), k.kv);
    EXPECT_EQ(nmchassis_is_brakd_vc_enabled(), k.kv);
    EXPECT_EQ(nmchassis_get_protocol_subgroup(), k.subgroup);
    EXPECT_EQ(nmchassis_is_switch_chassis(), k.sfc);
  }
}

// Setters, update and reload through the store file, as another process
// would see them; bytes the library does not know survive unchanged.
TEST_F(CapsTest, RoundTripThroughTheStoreFile) {
  // The tool prints a whole store line, name included, which can be written to the store file as
  // it is.
  std::string cmd = std::string(ZEL_TOOL_PATH) +
                    " caps-hex -l group=mc-vc kind=lcc subgroup=router mode=backup "
                    "cluster_id=3 fpc_slot_total=48 chassis_count=4 local_chassis_id=2 "
                    "presence_mask=0x8000000000000005 max_dest=99";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  // The record takes 640 hex digits, so the line with its name and prefix fits.
  char line[1024] = {};
  ASSERT_NE(fgets(line, sizeof line, p), nullptr);
  ASSERT_EQ(pclose(p), 0);
  std::string entry = line;
  // A reserved byte (offset 100) set by hand.
  ASSERT_EQ(entry.rfind(NMCHASSIS_CAPS_SYSCTL " = hex:", 0), 0u);
  // Each byte takes two hex digits, so byte 100 starts 200 digits after "hex:".
  size_t at = entry.find("hex:") + 4 + 2 * 100;
  entry.replace(at, 2, "5a");
  write_file(store_, entry);
  ASSERT_EQ(zel_store_load(store_.c_str()), 0);
  // Drops what this process had loaded, so the getters below must fetch the record that came from
  // the file.
  forget_caches();

  EXPECT_EQ(nmchassis_get_protocol_group(), 5);
  EXPECT_EQ(nmchassis_is_mc_kv_virtual_chassis(), 1);
  EXPECT_EQ(nmchassis_is_lcc(), 1);
  EXPECT_EQ(nmchassis_is_re_protocol_backup(), 1);
  EXPECT_EQ(nmchassis_get_cluster_id(), 3);
  EXPECT_EQ(nmchassis_get_local_chassis_id(), 2);
  // The member id is one less than the local chassis id, here 2 - 1.
  EXPECT_EQ(nmchassis_get_vc_member_id(), 1);
  // The mask has both its highest and its lowest bit set, so a getter that lost the upper 32 bits
  // would show here.
  EXPECT_EQ(nmchassis_get_chassis_presence_mask(), 0x8000000000000005ull);
  EXPECT_EQ(nmchassis_get_max_dest(), 99);

  // The setters change the record in memory; nmchassis_update_capabilities() below is what stores
  // it.
  nmchassis_set_protocol_group(3);
  nmchassis_set_protocol_group(8);  // ignored
  nmchassis_set_protocol_subgroup(1);
  EXPECT_EQ(nmchassis_get_protocol_group(), 3);
  // Not written yet: a new process still sees the old record.
  EXPECT_EQ(load_be32(kernel_copy().protocol_group), 5u);
  ASSERT_EQ(nmchassis_update_capabilities(nmchassis_cap_p), 0);
  // This setter stores the record itself: no update call follows, yet the file yields member id 6
  // and local chassis id 7 after the reload.
  ASSERT_EQ(nmchassis_set_vc_member_id(6), 0);

  forget_caches();
  // Reading the file again shows that the changes reached the disk and not just the memory of this
  // process.
  ASSERT_EQ(zel_store_load(store_.c_str()), 0);
  EXPECT_EQ(nmchassis_get_protocol_group(), 3);
  EXPECT_EQ(nmchassis_get_protocol_subgroup(), 1);
  EXPECT_EQ(nmchassis_get_local_chassis_id(), 7);
  EXPECT_EQ(nmchassis_get_vc_member_id(), 6);
  EXPECT_EQ(nmchassis_get_max_dest(), 99);
  // The byte planted by hand went through a load, three changed fields and two writes, so the
  // library must write back the whole record it read.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(nmchassis_cap_p)[100], 0x5a);
}

// The subgroup is kept as flags. Setting 1 after 2 must clear the other flag as well, which is why
// flags is compared with exactly 8.
TEST_F(CapsTest, SubgroupSetter) {
  nmchassis_default_capabilities_setup();
  nmchassis_set_protocol_group(5);
  nmchassis_set_protocol_subgroup(2);
  EXPECT_EQ(nmchassis_get_protocol_subgroup(), 2);
  nmchassis_set_protocol_subgroup(1);
  EXPECT_EQ(nmchassis_get_protocol_subgroup(), 1);
  EXPECT_EQ(load_be32(nmchassis_caps.flags), 8u);
  // The value 3 is accepted and leaves no subgroup, whereas 8 further down is ignored and keeps
  // the subgroup 2 set before it.
  nmchassis_set_protocol_subgroup(3);
  EXPECT_EQ(nmchassis_get_protocol_subgroup(), 0);
  nmchassis_set_protocol_subgroup(2);
  nmchassis_set_protocol_subgroup(8);  // ignored
  EXPECT_EQ(nmchassis_get_protocol_subgroup(), 2);
}

// Separates the getters that fetch the record again on each call from those that answer from the
// loaded one. The order of the checks matters, because one refreshing getter brings in the
// complete record for the others.
TEST_F(CapsTest, ReloadRules) {
  nmchassis_capabilities_t c = make_record(5, 3);
  c.re_protocol_mode = NMCHASSIS_RE_PROTOCOL_MASTER;
  store_be32(c.pwr_overshoot, 1);
  store_be32(c.chassis_count, 2);
  put(c);
  EXPECT_EQ(nmchassis_is_re_protocol_master(), 1);

  // The kernel's copy changes: mode, power and chassis count follow, the
  // group does not.
  c.re_protocol_mode = NMCHASSIS_RE_PROTOCOL_BACKUP;
  store_be32(c.protocol_group, 3);
  store_be32(c.chassis_count, 3);
  store_be32(c.pwr_overshoot, 0);
  put(c);
  EXPECT_EQ(nmchassis_get_protocol_group(), 5);
  // The LCC maximum comes from the loaded chassis count, still 2 although 3 is stored. It must be
  // checked before the next line, whose reload would change it.
  EXPECT_EQ(nmchassis_get_max_lcc(), 2);
  EXPECT_EQ(nmchassis_is_re_protocol_backup(), 1);
  EXPECT_EQ(nmchassis_is_ch_pwr_overshoot(), 0);
  EXPECT_EQ(nmchassis_get_max_chassis(), 3);
  // The three reloads above brought in the group too.
  EXPECT_EQ(nmchassis_get_protocol_group(), 3);

  // A failed reload keeps the previous record for the protocol mode, but
  // the power flag and the chassis count answer 0.
  store_be32(c.pwr_overshoot, 1);
  put(c);
  // The flag is seen as 1 first, so the 0 expected after the failure cannot come from the record
  // itself.
  EXPECT_EQ(nmchassis_is_ch_pwr_overshoot(), 1);
  set(NMCHASSIS_CAPS_SYSCTL, "!EIO");
  // The mode is still the one loaded earlier: a failed read does not discard the record.
  EXPECT_EQ(nmchassis_get_re_protocol_mode(), NMCHASSIS_RE_PROTOCOL_BACKUP);
  EXPECT_EQ(nmchassis_is_ch_pwr_overshoot(), 0);
  EXPECT_EQ(nmchassis_get_max_chassis(), 0);
  EXPECT_EQ(nmchassis_get_protocol_group(), 3);
}

// Covers a record too short to load, a write that the store refuses, and recovery with a null
// record.
TEST_F(CapsTest, FailedLoadAndWrite) {
  set(NMCHASSIS_CAPS_SYSCTL, "hex:0102");  // not a whole record
  EXPECT_NE(nmchassis_setup_capabilities(), 0);
  EXPECT_EQ(nmchassis_cap_p, nullptr);
  // Changing the member id needs a loaded record, so the failed load makes the setter fail too,
  // and no defaults are installed.
  EXPECT_NE(nmchassis_set_vc_member_id(1), 0);
  EXPECT_EQ(nmchassis_cap_p, nullptr);

  set(NMCHASSIS_CAPS_SYSCTL, "!EACCES");
  nmchassis_capabilities_t c = make_record(5, 3);
  store_be32(c.chassis_count, 4);
  // Cleared so that the EACCES below must come from this call.
  errno = 0;
  EXPECT_EQ(nmchassis_update_capabilities(&c), -1);
  EXPECT_EQ(errno, EACCES);
  // The write failed: the defaults are in force.
  EXPECT_EQ(nmchassis_cap_p, &nmchassis_caps);
  // The refused record had a chassis count of 4, so the answer 1 shows that it was not kept.
  EXPECT_EQ(nmchassis_get_max_lcc(), 1);
  EXPECT_EQ(nmchassis_get_protocol_group(), 0);
  // A null record only reloads.
  put(c);
  EXPECT_EQ(nmchassis_update_capabilities(nullptr), 0);
  EXPECT_EQ(nmchassis_get_max_lcc(), 4);
}

TEST_F(CapsTest, ProtocolModeNames) {
  const struct {
    int mode;
    const char* text;
  } cases[] = {{0, "blank"}, {1, "master"}, {2, "backup"}, {3, "lcc"}, {9, "unknown"}, {-1, "unknown"}};
  for (const auto& k : cases) {
    // The longest name, "unknown", needs exactly these 8 bytes with its terminator.
    char buf[8];
    // Without the filling, a zero byte already in the buffer could hide a missing terminator.
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(nmchassis_get_protocol_mode_to_string(k.mode, buf), 1);
    EXPECT_STREQ(buf, k.text);
  }
  EXPECT_EQ(nmchassis_get_protocol_mode_to_string(1, nullptr), 0);
}

// The chassis goes at bit 24, the cluster at bit 20 and the last argument at the bottom. Values
// too large for their field are reduced: cluster 17 and chassis 65 both appear as 1, and 70 as 6,
// giving 0x01100006. The primary address puts 15 in the chassis place, and the local one takes
// chassis id 2 from the record.
TEST_F(CapsTest, TnpAddresses) {
  nmchassis_capabilities_t c = make_record(3, 0);
  c.cluster_id = 17;
  store_be32(c.local_chassis_id, 2);
  put(c);
  EXPECT_EQ(nmchassis_make_chassis_tnp_addr(65, 70), (1u << 24) | (1u << 20) | 6u);
  EXPECT_EQ(nmchassis_make_primary_tnp_addr(4), (15u << 24) | (1u << 20) | 4u);
  EXPECT_EQ(nmchassis_make_local_tnp_addr(4), (2u << 24) | (1u << 20) | 4u);
}

// 48 slots over 4 chassis make 12 per chassis, and chassis ids start at the base id 1. Global slot
// 23 is therefore chassis slot 23 / 12 = 1, chassis id 2, local slot 23 - 12 = 11; it is local
// because the local chassis id is also 2.
TEST_F(CapsTest, SlotConversions) {
  nmchassis_capabilities_t c = make_record(5, 3);
  store_be32(c.fpc_slot_total, 48);
  store_be32(c.max_fpc_slot, 11);
  store_be32(c.chassis_count, 4);
  store_be32(c.base_chassis_id, 1);
  store_be32(c.local_chassis_id, 2);
  put(c);
  EXPECT_EQ(nmchassis_get_router_max_fpc_slots(), 48);
  EXPECT_EQ(nmchassis_get_max_fpc_slot(), 11);
  EXPECT_EQ(nmchassis_get_max_logical_fpc_slots_per_chassis(), 12);
  EXPECT_EQ(nmchassis_get_max_global_fpc_slot(), 12);
  EXPECT_EQ(nmchassis_get_max_chassis_id(), 4);
  // The local chassis id less the base id: 2 - 1.
  EXPECT_EQ(nmchassis_get_local_chassis_slot_number(), 1);

  const struct {
    int global, chassis_slot, chassis_id, local, is_local;
  } cases[] = {
      {0, 0, 1, 0, 0}, {12, 1, 2, 0, 1}, {23, 1, 2, 11, 1}, {47, 3, 4, 11, 0},
      {48, -1, -1, -1, 0}, {-1, -1, -1, -1, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.global);
    EXPECT_EQ(nmchassis_global_fpc_slot_to_chassis_slot(k.global), k.chassis_slot);
    EXPECT_EQ(nmchassis_global_fpc_slot_to_chassis_id(k.global), k.chassis_id);
    EXPECT_EQ(nmchassis_global_fpc_slot_to_local_fpc_slot(k.global), k.local);
    EXPECT_EQ(nmchassis_is_local_fpc_slot(k.global), k.is_local);
    // The value 7 is no expected answer, so a result that was not written would show. For slots
    // out of range the call still returns 0 and stores -1 in both.
    int slot = 7, local = 7;
    EXPECT_EQ(nmchassis_global_fpc_slot_to_chassis_info(k.global, &slot, &local), 0);
    EXPECT_EQ(slot, k.chassis_slot);
    EXPECT_EQ(local, k.local);
  }
  // Two full chassis of 12 slots come before it: 2 * 12 + 5 = 29.
  EXPECT_EQ(nmchassis_local_fpc_slot_to_global_fpc_slot(5, 2), 29);
  EXPECT_EQ(nmchassis_global_fpc_slot_to_chassis_info(3, nullptr, nullptr), 0);
}

// Records with no chassis count, or fewer slots than chassis, do not fault.
TEST_F(CapsTest, DegenerateRecordsDoNotFault) {
  nmchassis_capabilities_t c = make_record(5, 3);
  store_be32(c.fpc_slot_total, 10);
  store_be32(c.chassis_count, 0);
  put(c);
  // A chassis count of 0 acts like one chassis that holds all 10 slots, so nothing is divided by
  // zero.
  EXPECT_EQ(nmchassis_get_max_logical_fpc_slots_per_chassis(), 10);
  EXPECT_EQ(nmchassis_global_fpc_slot_to_chassis_slot(9), 0);
  EXPECT_EQ(nmchassis_global_fpc_slot_to_local_fpc_slot(9), 9);

  forget_caches();
  store_be32(c.fpc_slot_total, 3);
  store_be32(c.chassis_count, 4);
  put(c);
  // 3 slots over 4 chassis leave 0 per chassis in whole numbers. The conversions must notice this
  // before dividing by it, and answer -1.
  EXPECT_EQ(nmchassis_get_max_logical_fpc_slots_per_chassis(), 0);
  EXPECT_EQ(nmchassis_global_fpc_slot_to_chassis_slot(1), -1);
  EXPECT_EQ(nmchassis_global_fpc_slot_to_chassis_id(1), -1);
  EXPECT_EQ(nmchassis_global_fpc_slot_to_local_fpc_slot(1), -1);
  EXPECT_EQ(nmchassis_is_local_fpc_slot(1), 0);
}

// No fixture is needed, since these answers depend on the arguments alone.
TEST(CapsIds, ChassisSlotsAndLogicalIds) {
  EXPECT_EQ(nmchassis_chassis_slot_number_to_chassis_id(2, 0), 34);
  // 63 is the answer for a pair that names no chassis; the validity check below refuses the same
  // pair.
  EXPECT_EQ(nmchassis_chassis_slot_number_to_chassis_id(2, 1), 63);
  EXPECT_EQ(nmchassis_chassis_slot_number_to_chassis_id(3, 0), 63);
  EXPECT_EQ(nmchassis_is_chassis_slot_number_valid(2, 1), 0);
  EXPECT_EQ(nmchassis_is_chassis_slot_number_valid(3, 7), 1);
  EXPECT_EQ(nmchassis_logical_id_to_chassis_id(4), 5);
  // Logical ids are chassis ids less one, and 255 and 0 map to each other as they would in 8-bit
  // arithmetic.
  EXPECT_EQ(nmchassis_logical_id_to_chassis_id(255), 0);
  EXPECT_EQ(nmchassis_chassis_id_to_logical_id(0), 255);
  EXPECT_EQ(nmchassis_chassis_id_to_logical_id(63), 62);
}

// One bit per guest id in a single mask. The mask starts with all bits set so that a refused id
// cannot be mistaken for a clear bit.
TEST_F(CapsTest, GnfConfigMask) {
  set("hw.re.gnf_config_mask", "0xffffffff");
  // Ids outside 1 to 10 never reach the kernel, whatever their bit says.
  for (int bad : {0, 11, 256}) {
    EXPECT_EQ(nmchassis_is_gnf_configured(bad), 0) << bad;
    EXPECT_EQ(nmchassis_set_gnf_config_status(bad, 1), 0) << bad;
  }
  EXPECT_EQ(reads("hw.re.gnf_config_mask"), 0u);
  // 258 is 0x102, and its low byte is 2, an id in range whose bit is set.
  EXPECT_EQ(nmchassis_is_gnf_configured(258), 1);  // taken as 8 bits: 2

  ASSERT_EQ(nmchassis_set_gnf_config_mask(0), 1);
  EXPECT_EQ(nmchassis_set_gnf_config_status(3, 1), 1);
  EXPECT_EQ(nmchassis_set_gnf_config_status(10, 1), 1);
  EXPECT_EQ(nmchassis_is_gnf_configured(3), 1);
  EXPECT_EQ(nmchassis_is_gnf_configured(4), 0);
  // Clearing one id must leave the others alone: id 10 is still set two checks later.
  EXPECT_EQ(nmchassis_set_gnf_config_status(3, 0), 1);
  EXPECT_EQ(nmchassis_is_gnf_configured(3), 0);
  EXPECT_EQ(nmchassis_is_gnf_configured(10), 1);

  // With the attribute gone there is no mask to read or change, so both the query and the setter
  // answer 0.
  ASSERT_EQ(zel_store_unset("hw.re.gnf_config_mask"), 0);
  EXPECT_EQ(nmchassis_is_gnf_configured(3), 0);
  EXPECT_EQ(nmchassis_set_gnf_config_status(3, 1), 0);
}

TEST_F(CapsTest, AfCapableFpcMask) {
  set("net.af_capable_fpc_mask", "0");
  // The first argument is the upper half of the 64-bit mask, so its top bit becomes bit 63.
  ASSERT_EQ(nmchassis_set_gnf_af_capable_fpc_mask(0x80000000u, 0x00000003u), 1);
  uint64_t mask = 0;
  size_t len = sizeof mask;
  ASSERT_EQ(sysctlbyname("net.af_capable_fpc_mask", &mask, &len, nullptr, 0), 0);
  EXPECT_EQ(mask, 0x8000000000000003ull);

  // Slot 40 adds bit 40, 0x10000000000, and keeps the bits already there.
  EXPECT_EQ(nmchassis_set_gnf_af_capable_fpc_slot(40, 1), 1);
  ASSERT_EQ(sysctlbyname("net.af_capable_fpc_mask", &mask, &len, nullptr, 0), 0);
  EXPECT_EQ(mask, 0x8000010000000003ull);
  EXPECT_EQ(nmchassis_set_gnf_af_capable_fpc_slot(63, 0), 1);
  // Slots run from 0 to 63. The refused 64 leaves the mask alone, as the read below confirms: just
  // bit 63 has gone.
  EXPECT_EQ(nmchassis_set_gnf_af_capable_fpc_slot(64, 1), 0);
  ASSERT_EQ(sysctlbyname("net.af_capable_fpc_mask", &mask, &len, nullptr, 0), 0);
  EXPECT_EQ(mask, 0x0000010000000003ull);
}

// Each guest id has its own mask, so writing id 4 must not disturb id 3, and id 5, which was not
// written, answers 0.
TEST_F(CapsTest, GnfFpcMaskAndBsysQuery) {
  EXPECT_EQ(nmchassis_set_gnf_fpc_mask(3, 0x00f0), 1);
  EXPECT_EQ(nmchassis_set_gnf_fpc_mask(4, 0x000f), 1);
  EXPECT_EQ(nmchassis_set_gnf_fpc_mask(11, 0x1), 0);
  uint64_t mask = 0;
  EXPECT_EQ(nmchassis_get_gnf_fpc_mask(3, &mask), 1);
  EXPECT_EQ(mask, 0xf0u);
  EXPECT_EQ(nmchassis_get_gnf_fpc_mask(4, &mask), 1);
  EXPECT_EQ(mask, 0x0fu);
  EXPECT_EQ(nmchassis_get_gnf_fpc_mask(5, &mask), 0);
  EXPECT_EQ(nmchassis_get_gnf_fpc_mask(3, nullptr), 0);
  EXPECT_EQ(nmchassis_get_gnf_fpc_mask(0, &mask), 0);

  set("hw.re.bsys_fpc_gnf_id[5]", "0x103");
  uint8_t gnf = 0;
  EXPECT_EQ(nmchassis_get_bsys_fpc_gnf_id(5, &gnf), 1);
  EXPECT_EQ(gnf, 3);
  EXPECT_EQ(nmchassis_get_bsys_fpc_gnf_id(6, &gnf), 0);
  EXPECT_EQ(nmchassis_get_bsys_fpc_gnf_id(5, nullptr), 0);
}

}  // namespace

namespace {

// Runs the zel tool with ARGS; answers its output and exit status.
std::string run_tool(const std::string& args, int* status) {
  // Error messages are dropped, so the text returned is standard output alone.
  std::string cmd = std::string(ZEL_TOOL_PATH) + " " + args + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  if (p == nullptr) return out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // The output has been read to its end before this wait, so the tool cannot be stuck on a full
  // pipe.
  int rc = pclose(p);
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

TEST(CapsTool, EncodesAndDecodes) {
  // Starts at -1 because run_tool() leaves it alone when the tool cannot be started.
  int status = -1;
  std::string hex = run_tool("caps-hex group=cluster cluster_id=5 subgroup=switch "
                             "presence_mask=0x30 chassis_count=2",
                             &status);
  ASSERT_EQ(status, 0);
  // "hex:" takes 4 characters, the 320 bytes take 640 digits, and the newline takes 1.
  ASSERT_EQ(hex.size(), 4 + 640 + 1);
  ASSERT_EQ(hex.back(), '\n');
  // A newline left in the argument would end the shell command before its redirection.
  hex.pop_back();
  std::string fields = run_tool("caps-hex -d " + hex, &status);
  ASSERT_EQ(status, 0);
  // Each expected text includes the newline, so "cluster_id = 5" cannot match a longer number. The
  // subgroup given as switch comes back both as flag 8 and as subgroup 1.
  for (const char* line : {"group = 3 (cluster)\n", "cluster_id = 5\n", "flags = 0x8\n",
                           "presence_mask = 0x30\n", "chassis_count = 2\n", "subgroup = 1\n"})
    EXPECT_NE(fields.find(line), std::string::npos) << line << fields;

  // Unknown names, missing values, numbers out of range and a record that is too short must all
  // give exit status 2.
  for (const char* bad : {"caps-hex nosuch=1", "caps-hex cluster_id=256", "caps-hex group",
                          "caps-hex group=-1", "caps-hex subgroup=3", "caps-hex -d hex:00"}) {
    run_tool(bad, &status);
    EXPECT_EQ(status, 2) << bad;
  }
}

}  // namespace
