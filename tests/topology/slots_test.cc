// LCC, FPC and cluster-member numbering and LCC presence, per profile.
#include <errno.h>
#include <string.h>

#include <string>

#include <zel/mastership.h>

#include "profile_fixture.h"

namespace zel::topology::testing {
namespace {

// A failed read answers -2, because -1 is a real mask value with all 32 bits set.
int AliveMask() {
  int32_t v = -1;
  size_t len = sizeof v;
  if (sysctlbyname("hw.lcc.alive_mask", &v, &len, nullptr, 0) != 0) return -2;
  return v;
}

// LCC slots count from 0 and chassis ids from 1, so slot 3 is id 4. A slot outside 0 to 3 converts
// to id 63, an id outside 1 to 4 to slot -1.
TEST_F(ProfileTest, LccNumberingOfAFourLccRouter) {
  Load("mc-scc");
  EXPECT_EQ(mchassis_get_router_max_lcc_slots(), 4);
  EXPECT_EQ(mchassis_lcc_slot_num_min(), 0);
  EXPECT_EQ(mchassis_lcc_slot_num_max(), 3);
  EXPECT_EQ(mchassis_lcc_cid_min(), 1);
  EXPECT_EQ(mchassis_lcc_cid_max(), 4);
  const struct {
    int slot, valid, cid;
  } slots[] = {{0, 1, 1}, {3, 1, 4}, {4, 0, 63}, {-1, 0, 63}, {255, 0, 63}};
  for (const auto& c : slots) {
    SCOPED_TRACE(c.slot);
    EXPECT_EQ(mchassis_lcc_slot_num_is_valid(c.slot), c.valid);
    EXPECT_EQ(mchassis_lcc_slot_num_to_lcc_cid(c.slot), c.cid);
  }
  const struct {
    int cid, valid, slot;
  } cids[] = {{1, 1, 0},  {4, 1, 3},   {5, 0, -1},
              {0, 0, -1}, {16, 0, -1}, {256 + 2, 1, 1}};  // ids are taken as 8 bits
  for (const auto& c : cids) {
    SCOPED_TRACE(c.cid);
    EXPECT_EQ(mchassis_lcc_cid_is_valid(c.cid), c.valid);
    EXPECT_EQ(mchassis_lcc_cid_to_lcc_slot_num(c.cid), c.slot);
  }
  EXPECT_EQ(mchassis_get_lcc_number(), -1);  // the SCC is no LCC
  Load("mc-lcc");
  EXPECT_EQ(mchassis_get_lcc_number(), 2);
}

// The kernel's slot count reads 4 here, yet slot 0 is refused: the kind of chassis decides before
// the count. Id 63 is answered as both limits and still is not valid.
TEST_F(ProfileTest, ASingleChassisHasNoLccNumbers) {
  Load("standalone");
  Set("hw.product.router_max_lcc_slots", "4");
  EXPECT_EQ(mchassis_lcc_slot_num_min(), -1);
  EXPECT_EQ(mchassis_lcc_slot_num_max(), -1);
  EXPECT_EQ(mchassis_lcc_cid_min(), 63);
  EXPECT_EQ(mchassis_lcc_cid_max(), 63);
  EXPECT_EQ(mchassis_lcc_slot_num_is_valid(0), 0);
  EXPECT_EQ(mchassis_lcc_slot_num_to_lcc_cid(0), 63);
  EXPECT_EQ(mchassis_lcc_cid_to_lcc_slot_num(1), -1);
  EXPECT_EQ(mchassis_lcc_cid_is_valid(63), 0);
  EXPECT_EQ(mchassis_get_lcc_number(), -1);
}

// Regression: with no LCC slot count the maximum slot is -1, which must not
// make every slot (and -1 itself) valid.
TEST_F(ProfileTest, NoLccSlotIsValidWhileTheCountIsUnknown) {
  Load("sfc");
  Unset("hw.product.router_max_lcc_slots");
  EXPECT_EQ(mchassis_get_router_max_lcc_slots(), 0);
  EXPECT_EQ(mchassis_lcc_slot_num_max(), -1);
  for (int slot : {0, 1, -1, 100}) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(mchassis_lcc_slot_num_is_valid(slot), 0);
    EXPECT_EQ(mchassis_lcc_slot_num_to_lcc_cid(slot), 63);
  }
  EXPECT_EQ(mchassis_lcc_cid_to_lcc_slot_num(0), -1);
  EXPECT_EQ(mchassis_lcc_cid_to_lcc_slot_num(1), -1);
  EXPECT_EQ(mchassis_is_lcc(), 0);

  // The count is read again until a read succeeds, then kept.
  Set("hw.product.router_max_lcc_slots", "2");
  EXPECT_EQ(mchassis_get_router_max_lcc_slots(), 2);
  Set("hw.product.router_max_lcc_slots", "4");
  // The 2 read first still stands, since no caches were forgotten between the writes.
  EXPECT_EQ(mchassis_get_router_max_lcc_slots(), 2);
  EXPECT_EQ(mchassis_lcc_slot_num_is_valid(1), 1);
  EXPECT_EQ(mchassis_lcc_slot_num_is_valid(2), 0);
}

// 32 slots over 4 LCCs is 8 each. A global slot divides into LCC and local slot, 17 = 2 * 8 + 1,
// and the chassis id is the quotient plus one, so slot 15 is on id 2.
TEST_F(ProfileTest, FpcNumberingAcrossLccs) {
  Load("mc-scc");  // 32 FPC slots, 8 per LCC
  EXPECT_EQ(mchassis_get_router_max_fpc_slots(), 32);
  EXPECT_EQ(mchassis_get_max_fpc_slots_per_lcc(), 8);
  EXPECT_EQ(mchassis_get_cid_from_fpc(0), 1);
  EXPECT_EQ(mchassis_get_cid_from_fpc(15), 2);
  EXPECT_EQ(mchassis_get_cid_from_fpc(31), 4);
  EXPECT_EQ(mchassis_get_cid_from_fpc(-1), 63);  // no slot is negative
  const struct {
    int global, rc, lcc, local;
  } cases[] = {{0, 0, 0, 0}, {17, 0, 2, 1}, {31, 0, 3, 7}, {32, -1, -9, -9}, {-1, -1, -9, -9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.global);
    // Neither conversion answers -9, so finding it afterwards shows that a refused slot left the
    // outputs alone.
    int lcc = -9, local = -9;
    EXPECT_EQ(mchassis_scc_fpc_slot_to_lcc_fpc_slot(c.global, &lcc, &local), c.rc);
    EXPECT_EQ(lcc, c.lcc);
    EXPECT_EQ(local, c.local);
    int member = -9;
    local = -9;
    EXPECT_EQ(mchassis_global_fpc_slot_to_local_fpc_slot(c.global, &member, &local), c.rc);
    EXPECT_EQ(member, c.lcc);
    if (c.rc == 0) {
      EXPECT_EQ(mchassis_local_fpc_slot_to_global_fpc_slot(c.lcc, c.local), c.global);
    }
  }
  int out = 0;
  EXPECT_EQ(mchassis_scc_fpc_slot_to_lcc_fpc_slot(1, nullptr, &out), -1);
  EXPECT_EQ(mchassis_scc_fpc_slot_to_lcc_fpc_slot(1, &out, nullptr), -1);
  EXPECT_EQ(mchassis_lcc_fpc_slot_to_scc_fpc_slot(2, 1), 17);

  // An SFC, an LCC and a virtual chassis have a per-LCC count.
  Load("sfc");
  EXPECT_EQ(mchassis_get_max_fpc_slots_per_lcc(), 16);
  Load("mcvc-router");
  EXPECT_EQ(mchassis_get_max_fpc_slots_per_lcc(), 20);
}

TEST_F(ProfileTest, RouterFpcSlots) {
  Load("standalone");  // the product record's count
  Set("hw.product.router_max_fpc_slots", "99");
  EXPECT_EQ(mchassis_get_router_max_fpc_slots(), static_cast<int>(product_info_data()->fpc_slots));

  Load("mc-scc");
  // An unreadable count falls back to 8, and that 8 is kept until the caches are forgotten, as the
  // next Load does.
  Unset("hw.product.router_max_fpc_slots");
  EXPECT_EQ(mchassis_get_router_max_fpc_slots(), 8);
  Set("hw.product.router_max_fpc_slots", "16");
  EXPECT_EQ(mchassis_get_router_max_fpc_slots(), 8);  // the default is kept

  Load("mc-scc");
  Set("hw.product.router_max_fpc_slots", "0");
  // Unlike the default, a 0 that was really read is not kept, so the next call picks up 16; that
  // one is kept and 32 goes unseen.
  EXPECT_EQ(mchassis_get_router_max_fpc_slots(), 0);
  Set("hw.product.router_max_fpc_slots", "16");
  EXPECT_EQ(mchassis_get_router_max_fpc_slots(), 16);  // 0 is read again
  Set("hw.product.router_max_fpc_slots", "32");
  EXPECT_EQ(mchassis_get_router_max_fpc_slots(), 16);
}

// An answer of 0 means failure and errno says why, so it is cleared before each call. EINVAL
// covers a system without LCCs and a zero LCC count; a failed FPC read passes on its own error.
TEST_F(ProfileTest, PerLccCountFailures) {
  Load("standalone");
  errno = 0;
  EXPECT_EQ(mchassis_get_max_fpc_slots_per_lcc(), 0);
  EXPECT_EQ(errno, EINVAL);

  Load("mc-lcc");
  Set("hw.product.router_max_lcc_slots", "0");
  errno = 0;
  EXPECT_EQ(mchassis_get_max_fpc_slots_per_lcc(), 0);
  EXPECT_EQ(errno, EINVAL);

  Load("mc-lcc");
  Set("hw.product.router_max_fpc_slots", "!EIO");
  errno = 0;
  EXPECT_EQ(mchassis_get_max_fpc_slots_per_lcc(), 0);
  EXPECT_EQ(errno, EIO);
}

// The hook answers even on a standalone system, where the computed count is 0, and the conversions
// follow it: 12 / 5 + 1 is id 3, and 2 * 5 + 1 is slot 11.
TEST_F(ProfileTest, PerLccHookReplacesTheCount) {
  Load("standalone");
  mchassis_get_max_fpc_slots_per_lcc_hook = [] { return 5; };
  EXPECT_EQ(mchassis_get_max_fpc_slots_per_lcc(), 5);
  EXPECT_EQ(mchassis_get_cid_from_fpc(12), 3);
  EXPECT_EQ(mchassis_lcc_fpc_slot_to_scc_fpc_slot(2, 1), 11);
}

// Regression: conversions that divide by the per-LCC count answer their
// out-of-range value when it is 0 instead of dividing by zero.
TEST_F(ProfileTest, ZeroPerLccCountGivesOutOfRangeAnswers) {
  for (bool hook : {false, true}) {
    SCOPED_TRACE(hook ? "hook answers 0" : "router has no LCC slots");
    // Loading inside the loop gives the hook pass the profile's own LCC count again, after the
    // first pass set it to 0.
    Load("mc-lcc");
    if (hook)
      mchassis_get_max_fpc_slots_per_lcc_hook = [] { return 0; };
    else
      Set("hw.product.router_max_lcc_slots", "0");
    EXPECT_EQ(mchassis_get_cid_from_fpc(5), 63);
    int lcc = -9, local = -9;
    EXPECT_EQ(mchassis_scc_fpc_slot_to_lcc_fpc_slot(5, &lcc, &local), -1);
    EXPECT_EQ(mchassis_global_fpc_slot_to_local_fpc_slot(5, &lcc, &local), -1);
    EXPECT_EQ(lcc, -9);
    EXPECT_EQ(local, -9);
    // This direction multiplies, so a zero count is not refused: 2 * 0 + 1 leaves the local slot.
    EXPECT_EQ(mchassis_lcc_fpc_slot_to_scc_fpc_slot(2, 1), 1);
  }
}

// Regression: a negative per-LCC count (INT_MIN / -1 from the kernel, or a
// hook answering -1) trapped in the divisions; it is no count either.
TEST_F(ProfileTest, NegativePerLccCountDoesNotTrap) {
  Load("mc-lcc");
  Set("hw.product.router_max_fpc_slots", "-2147483648");
  Set("hw.product.router_max_lcc_slots", "-1");
  // The quotient would be 2147483648, one more than a 32-bit int holds; INT32_MIN is answered
  // without dividing, and the conversions below take it as no count.
  EXPECT_EQ(mchassis_get_max_fpc_slots_per_lcc(), INT32_MIN);
  EXPECT_EQ(mchassis_get_cid_from_fpc(INT32_MIN), 63);

  mchassis_get_max_fpc_slots_per_lcc_hook = [] { return -1; };
  EXPECT_EQ(mchassis_get_cid_from_fpc(INT32_MIN), 63);
  EXPECT_EQ(mchassis_get_cid_from_fpc(5), 63);
  Set("hw.product.router_max_fpc_slots", "-1");  // every slot below it
  // Forgetting the caches lets the new FPC count be read. INT32_MIN is below that limit of -1, so
  // a check against the upper limit alone would let it through to the division. The hook is set
  // after the reset so that it is surely in place.
  ForgetCaches();
  mchassis_get_max_fpc_slots_per_lcc_hook = [] { return -1; };
  int lcc = -9, local = -9;
  EXPECT_EQ(mchassis_scc_fpc_slot_to_lcc_fpc_slot(INT32_MIN, &lcc, &local), -1);
  EXPECT_EQ(lcc, -9);
  EXPECT_EQ(local, -9);
}

// An active cluster context supplies the FPC count per member: 27 is 2 * 12 + 3, and member 1 with
// local slot 5 is 1 * 12 + 5 = 17.
TEST_F(ProfileTest, ClusterMembersNumberFpcsByTheContext) {
  Load("cluster");  // 12 FPC slots per member
  int member = -9, local = -9;
  EXPECT_EQ(mchassis_global_fpc_slot_to_local_fpc_slot(27, &member, &local), 0);
  EXPECT_EQ(member, 2);
  EXPECT_EQ(local, 3);
  EXPECT_EQ(mchassis_local_fpc_slot_to_global_fpc_slot(1, 5), 17);
  EXPECT_EQ(mchassis_global_fpc_slot_to_local_fpc_slot(27, nullptr, &local), -1);
  // Regression: a negative slot gave member 0, local -1 and success.
  member = local = -9;
  EXPECT_EQ(mchassis_global_fpc_slot_to_local_fpc_slot(-1, &member, &local), -1);
  EXPECT_EQ(member, -9);
  EXPECT_EQ(local, -9);

  // Regression: a context without an FPC count per member gives -1
  // instead of dividing by zero.
  Set("hw.re.mcluster_context", "hex:0100020100010000000000000000");
  member = local = -9;
  EXPECT_EQ(mchassis_global_fpc_slot_to_local_fpc_slot(27, &member, &local), -1);
  EXPECT_EQ(member, -9);
  EXPECT_EQ(local, -9);
  // Without a count the member adds nothing, 1 * 0 + 5, and the local slot comes back unrefused.
  EXPECT_EQ(mchassis_local_fpc_slot_to_global_fpc_slot(1, 5), 5);

  // An inactive context, or none, leaves the LCC arithmetic in force; a
  // failed read puts the default record in place.
  Set("hw.re.mcluster_context", "!EIO");
  EXPECT_EQ(mchassis_global_fpc_slot_to_local_fpc_slot(27, &member, &local), -1);
  const uint8_t* ctx = reinterpret_cast<const uint8_t*>(&mcluster_context);
  // Bytes left out of the initialiser are zero, so the expected default is 14 bytes with a 1 in
  // the sixth.
  const uint8_t def[14] = {0, 0, 0, 0, 0, 1};
  EXPECT_EQ(memcmp(ctx, def, sizeof def), 0);
  Load("mcvc-router");  // 20 FPC slots per chassis, no cluster
  EXPECT_EQ(mchassis_global_fpc_slot_to_local_fpc_slot(27, &member, &local), 0);
  EXPECT_EQ(member, 1);
  EXPECT_EQ(local, 7);
  EXPECT_EQ(mchassis_local_fpc_slot_to_global_fpc_slot(1, 7), 27);
}

// State 0 is an absent RE, 2 the master and 3 one present but not master. The state call returns
// RE1's state, and its pointers may be null. The last column is agreement, not presence: two
// absent REs agree as well, so slot 4 gives 1.
TEST_F(ProfileTest, LccPresenceAndReStates) {
  Load("mc-scc");
  const struct {
    int slot, present, re0, re1, agree;
  } cases[] = {
      {0, 1, 2, 3, 1},                    // RE0 master, RE1 present
      {1, 1, 3, 2, 1},                    // RE1 master
      {2, 1, 2, 3, 1},  {3, 1, 0, 3, 0},  // RE1 only
      {4, 0, 0, 0, 1},                    // neither RE: the two agree
      {-5, 0, 0, 0, 1}, {40, 0, 0, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slot);
    EXPECT_EQ(mchassis_lcc_is_present(c.slot), c.present);
    EXPECT_EQ(nmchassis_ui_lcc_is_present(c.slot), c.present);
    int re0 = -1, re1 = -1;
    EXPECT_EQ(mchassis_lcc_get_re_state(c.slot, &re0, &re1), c.re1);
    EXPECT_EQ(re0, c.re0);
    EXPECT_EQ(re1, c.re1);
    EXPECT_EQ(mchassis_lcc_get_re_state(c.slot, nullptr, nullptr), c.re1);
    EXPECT_EQ(mchassis_lcc_both_res_are_present(c.slot), c.agree);
  }
  EXPECT_EQ(mchassis_get_lcc_presence_mask(), 0xf);

  Set("net.tnp.re_master_bitmap", "!EIO");
  int re0 = -1, re1 = -1;
  // Without the master bitmap both states read 0, while presence does not need it and still
  // answers 1.
  EXPECT_EQ(mchassis_lcc_get_re_state(0, &re0, &re1), 0);
  EXPECT_EQ(re0, 0);
  EXPECT_EQ(re1, 0);
  EXPECT_EQ(mchassis_lcc_is_present(0), 1);

  Set("net.tnp.re_presence_bitmap", "0x20004");  // bits 2 and 17
  // LCC n has RE0 at bit n + 1 and RE1 sixteen bits higher, so these are RE0 of LCC 1 and RE1 of
  // LCC 0. One RE is enough to count, which gives slots 0 and 1, mask 3.
  EXPECT_EQ(mchassis_get_lcc_presence_mask(), 3);
  Set("net.tnp.re_presence_bitmap", "!EIO");
  EXPECT_EQ(mchassis_get_lcc_presence_mask(), -1);
  EXPECT_EQ(mchassis_lcc_is_present(0), 0);
  // Slot 4 gave 1 above with both REs absent; an unreadable bitmap gives 0, so a failed read does
  // not pass for agreement.
  EXPECT_EQ(mchassis_lcc_both_res_are_present(4), 0);
  EXPECT_EQ(mchassis_lcc_get_re_state(0, &re0, &re1), 0);
}

// A switch member n uses bit n, a router chassis bit n + 1. Read one bit too high, switch member 1
// would take member 2's bits and answer 0.
TEST_F(ProfileTest, SwitchVirtualChassisMembersCountFromBitZero) {
  Load("mcvc-switch");  // members 0 and 1 with both REs, member 2 RE0 only
  EXPECT_EQ(mchassis_lcc_both_res_are_present(0), 1);
  EXPECT_EQ(mchassis_lcc_both_res_are_present(1), 1);
  EXPECT_EQ(mchassis_lcc_both_res_are_present(2), 0);
  EXPECT_EQ(mchassis_lcc_both_res_are_present(3), 1);
  Load("mcvc-router");  // chassis ids 1 and 2 with both REs
  EXPECT_EQ(mchassis_lcc_both_res_are_present(0), 1);
  // These are RE0 of chassis ids 1 and 2, with no RE1. Counting from bit 0 would find neither RE
  // for slot 0 and answer 1.
  Set("net.tnp.re_presence_bitmap", "0x6");
  EXPECT_EQ(mchassis_lcc_both_res_are_present(0), 0);
}

// The first argument is on or off, the second the slot. Clearing slot 1 turns 0xf into 0xd, and
// slot 33 - 32 = 1 restores it. A 7 counts as plain on: it sets bit 4 for 0x1f, where shifting 7
// itself would give 0x7f.
TEST_F(ProfileTest, LccAliveMask) {
  Load("mc-scc");  // 0xf
  EXPECT_EQ(mchassis_set_lcc_presence(0, 1), 0);
  EXPECT_EQ(AliveMask(), 0xd);
  EXPECT_EQ(mchassis_set_lcc_presence(1, 33), 0);  // slot taken mod 32
  EXPECT_EQ(AliveMask(), 0xf);
  EXPECT_EQ(mchassis_set_lcc_presence(7, 4), 0);
  EXPECT_EQ(AliveMask(), 0x1f);
  EXPECT_EQ(mchassis_set_lcc_presence(1, 31), 0);
  EXPECT_EQ(static_cast<uint32_t>(AliveMask()), 0x8000001fu);
  EXPECT_EQ(mchassis_reset_lcc_presence(), 0);
  EXPECT_EQ(AliveMask(), 0);

  // The change reaches the profile file that other processes share.
  ForgetCaches();
  // The private copy is loaded directly, because Load would first copy the unchanged profile over
  // it and lose the written mask.
  ASSERT_EQ(zel_store_load((root_ / "mc-scc.conf").c_str()), 0);
  EXPECT_EQ(AliveMask(), 0);

  Unset("hw.lcc.alive_mask");
  // The new mask is built from the current one, so with nothing to read the call fails and must
  // not create the entry.
  EXPECT_EQ(mchassis_set_lcc_presence(1, 0), -1);
  EXPECT_EQ(AliveMask(), -2);  // nothing written
  Set("hw.lcc.alive_mask", "!EIO");
  EXPECT_EQ(mchassis_reset_lcc_presence(), -1);
  EXPECT_EQ(errno, EIO);
}

// The capability-record conversions divide by the chassis count and by the
// FPC slots per chassis; records where those are 0 must not fault.
TEST_F(ProfileTest, RecordConversionsSurviveZeroCounts) {
  Load("mcvc-router");
  Set("hw.re.zelhost_capabilities_update",
      RecordHex({{kGroup, 5}, {kFpcTotal, 2}, {kCount, 4}, {kLocalCid, 1}}));
  ForgetCaches();
  // Two FPC slots over 4 chassis is 2 / 4 = 0 in whole numbers, so the conversions below have no
  // divisor and answer -1.
  EXPECT_EQ(nmchassis_get_max_logical_fpc_slots_per_chassis(), 0);
  EXPECT_EQ(nmchassis_global_fpc_slot_to_chassis_slot(1), -1);
  EXPECT_EQ(nmchassis_global_fpc_slot_to_chassis_id(1), -1);
  EXPECT_EQ(nmchassis_global_fpc_slot_to_local_fpc_slot(1), -1);
  EXPECT_EQ(nmchassis_is_local_fpc_slot(1), 0);

  Set("hw.re.zelhost_capabilities_update",
      RecordHex({{kGroup, 5}, {kFpcTotal, 20}, {kCount, 0}, {kLocalCid, 1}}));
  ForgetCaches();
  // No chassis count: the FPC total is one chassis's.
  EXPECT_EQ(nmchassis_get_max_global_fpc_slot(), 20);
  EXPECT_EQ(nmchassis_get_max_logical_fpc_slots_per_chassis(), 20);
  EXPECT_EQ(nmchassis_global_fpc_slot_to_chassis_slot(5), 0);
  EXPECT_EQ(nmchassis_global_fpc_slot_to_local_fpc_slot(5), 5);
  EXPECT_EQ(nmchassis_local_fpc_slot_to_global_fpc_slot(5, 1), 25);
  int slot = -9, local = -9;
  // Slot 25 is past the total of 20, yet the call answers 0 and stores -1 in both outputs, so a
  // caller has to check the outputs too.
  EXPECT_EQ(nmchassis_global_fpc_slot_to_chassis_info(25, &slot, &local), 0);
  EXPECT_EQ(slot, -1);
  EXPECT_EQ(local, -1);
}

}  // namespace
}  // namespace zel::topology::testing

namespace zel::topology::testing {
namespace {

TEST_F(ProfileTest, HotPathLimitsAreReadOncePerProcess) {
  Load("mc-lcc");
  // The numbers 0 to 9 include invalid slots and ids, so a refusal must not cost another read
  // either.
  auto hot_path = [] {
    for (int i = 0; i < 10; ++i) {
      mchassis_lcc_slot_num_is_valid(i);
      mchassis_lcc_cid_to_lcc_slot_num(i);
      mchassis_get_router_max_fpc_slots();
      mchassis_is_virtual_chassis();
      mchassis_is_virtual_chassis_mixed_mode();
      mchassis_vm_mode();
      mchassis_get_re_slot();
      mchassis_get_ore_slot();
    }
  };
  hot_path();
  EXPECT_EQ(Reads("hw.product.router_max_lcc_slots"), 1u);
  EXPECT_EQ(Reads("hw.re.slotid"), 1u);
  EXPECT_EQ(Reads("hw.ore.slotid"), 1u);
  // The counters restart but the caches stay filled, so even one further read would show.
  zel::os::reset_read_counts();
  hot_path();
  for (const char* name :
       {"hw.product.router_max_lcc_slots", "hw.product.router_max_fpc_slots", "hw.vc.enabled",
        "hw.vc.mixed_mode", "hw.re.vm_mode", "hw.re.slotid", "hw.ore.slotid"})
    EXPECT_EQ(Reads(name), 0u) << name;
}

}  // namespace
}  // namespace zel::topology::testing

extern "C" int topology_from_c(int* lcc, int* local);

namespace zel::topology::testing {
namespace {

// LCC 2 with local slot 1 is global slot 17 at 8 slots per LCC.
TEST_F(ProfileTest, UsableFromC) {
  Load("mc-scc");
  int lcc = -1, local = -1;
  EXPECT_EQ(topology_from_c(&lcc, &local), 1);
  EXPECT_EQ(lcc, 2);
  EXPECT_EQ(local, 1);
  EXPECT_EQ(mchassis_get_max_fpc_slots_per_lcc(), 8);
}

}  // namespace
}  // namespace zel::topology::testing
