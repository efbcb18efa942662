// Chassis identity and system-mode queries, one scenario per profile.
#include <stdio.h>

#include <initializer_list>
#include <string>

#include "profile_fixture.h"

namespace zel::topology::testing {
namespace {

// What each kind of system answers.
struct Kind {
  // The rows below are positional initializers, so a new or moved field must shift the matching
  // column in each of them. This string is the name passed to Load().
  const char* profile;
  // These are the answers expected of the mchassis_ calls. cid is also expected of
  // nmchassis_get_chassis_id(), so the two families must agree on it.
  int cid, single, lcc, scc, darbin, switch_chassis, lcc_master;
  // The n_ fields hold the nmchassis_ answers where they get a column of their own. Mode 1 is
  // checked as PSD, 2 as RSD and 0 as no system domain; an ore_slot of -1 also means that no other
  // RE is present.
  int sd_mode, n_sd_mode, n_single, vc, n_vc, re_slot, ore_slot;
};

// clang-format off
const Kind kKinds[] = {
    // profile        cid sgl lcc scc drb sw lm  sd nsd nsg vc nvc re ore
    {"standalone",     0, 1,  0,  0,  0,  0, 0,  0, 0,  1,  0, 0,  0, -1},
    {"mc-scc",        16, 0,  0,  1,  1,  1, 0,  0, 0,  0,  0, 0,  0, 1},
    {"mc-lcc",         3, 0,  1,  0,  1,  0, 0,  0, 0,  0,  0, 0,  1, 0},
    {"sfc",           34, 0,  0,  0,  0,  1, 0,  0, 0,  0,  0, 0,  0, 1},
    {"sd-rsd",         0, 1,  0,  0,  0,  0, 0,  2, 2,  0,  0, 0,  0, 1},
    // a GNF RE: not a switch chassis, chassis id not 0, not backup
    {"sd-psd",        62, 0,  0,  0,  0,  0, 1,  1, 1,  0,  0, 0,  0, 1},
    {"vc-normal",      0, 1,  0,  0,  0,  0, 0,  0, 0,  1,  1, 1,  0, 1},
    {"vc-large",       0, 1,  0,  0,  0,  0, 0,  0, 0,  1,  1, 1,  0, -1},
    {"vc-mixed",       0, 1,  0,  0,  0,  0, 0,  0, 0,  1,  1, 1,  0, -1},
    {"mcvc-router",    2, 0,  1,  0,  1,  0, 1,  0, 0,  0,  0, 1,  0, 1},
    {"mcvc-switch",    4, 0,  1,  0,  1,  0, 0,  0, 0,  0,  0, 1,  0, -1},
    {"cluster",        0, 1,  0,  0,  0,  0, 0,  0, 0,  1,  0, 0,  0, -1},
    {"node-virt",      0, 1,  0,  0,  0,  0, 0,  0, 0,  1,  0, 0,  1, 0},
};
// clang-format on

TEST_F(ProfileTest, EachKindOfSystemAnswersItsIdentity) {
  for (const Kind& k : kKinds) {
    // Tags a failure with the profile name. The checks use EXPECT, so one wrong answer does not
    // stop the remaining rows.
    SCOPED_TRACE(k.profile);
    Load(k.profile);
    // This profile also needs its platform files, which Load() alone does not put in place.
    if (std::string(k.profile) == "node-virt") UseRootOf("node-virt");
    EXPECT_EQ(mchassis_get_chassis_id(), k.cid);
    EXPECT_EQ(nmchassis_get_chassis_id(), k.cid);
    EXPECT_EQ(mchassis_is_single(), k.single);
    EXPECT_EQ(mchassis_is_single_by_cid(), k.single);
    EXPECT_EQ(mchassis_is_lcc(), k.lcc);
    EXPECT_EQ(mchassis_is_scc(), k.scc);
    EXPECT_EQ(mchassis_is_darbin(), k.darbin);
    EXPECT_EQ(mchassis_is_switch_chassis(), k.switch_chassis);
    EXPECT_EQ(mchassis_is_lcc_master(), k.lcc_master);
    EXPECT_EQ(mchassis_sd_get_mode_sysctl(), k.sd_mode);
    // These three follow from one column: for sd-psd, mode 1 gives PSD 1, RSD 0 and system domain
    // 1.
    EXPECT_EQ(mchassis_is_psd(), k.sd_mode == 1);
    EXPECT_EQ(mchassis_is_rsd(), k.sd_mode == 2);
    EXPECT_EQ(mchassis_is_system_domain(), k.sd_mode != 0);
    EXPECT_EQ(mchassis_is_rsd_or_standalone_chassis(), k.single || k.sd_mode == 2);
    EXPECT_EQ(nmchassis_get_sd_mode(), k.n_sd_mode);
    // The two families part here on sd-rsd alone: its chassis id 0 makes it single for mchassis_,
    // but its system-domain mode rules that out for nmchassis_.
    EXPECT_EQ(nmchassis_is_single(), k.n_single);
    EXPECT_EQ(mchassis_is_virtual_chassis(), k.vc);
    // The two mcvc rows are where this differs from the line above: they count as a virtual
    // chassis for nmchassis_ only.
    EXPECT_EQ(nmchassis_is_virtual_chassis(), k.n_vc);
    EXPECT_EQ(mchassis_get_re_slot(), k.re_slot);
    EXPECT_EQ(mchassis_get_ore_slot(), k.ore_slot);
    EXPECT_EQ(mchassis_other_re_present(), k.ore_slot >= 0);
    EXPECT_EQ(mchassis_is_sce(), 0);
  }
}

TEST_F(ProfileTest, LccMasterIsTheNonBackupReOfALineCardChassis) {
  Load("mc-lcc");
  EXPECT_EQ(mchassis_is_lcc_master(), 0);
  // No ForgetCaches() precedes the next call, so the mastership must be read afresh for the answer
  // to change.
  Set("hw.re.mastership", "1");
  EXPECT_EQ(mchassis_is_lcc_master(), 1);
  Set("hw.re.mastership", "!EIO");  // unreadable: not backup either
  EXPECT_EQ(mchassis_is_lcc_master(), 1);
}

TEST_F(ProfileTest, WithoutAProductRecordModelQueriesTakeTheirDefaults) {
  Load("mc-scc");
  ProductConf("model 48\nseries 7\n");  // no row of that series
  // ASSERT ends the test here if a record was found, because the expectations that follow are
  // defaults that hold only without one.
  ASSERT_EQ(product_info_data(), nullptr);
  EXPECT_EQ(mchassis_is_scc(), 0);
  EXPECT_EQ(mchassis_is_sce(), 0);
  EXPECT_EQ(mchassis_get_max_cb_slots(), 2);
  EXPECT_EQ(mchassis_get_max_sfb_slots(), 0);
  EXPECT_EQ(mchassis_is_virtual_chassis(), 0);
  // The 0 just answered for hw.vc.enabled is cached, so the new value would go unseen without
  // this.
  ForgetCaches();
  Set("hw.vc.enabled", "1");
  EXPECT_EQ(mchassis_is_virtual_chassis(), 1);
}

TEST_F(ProfileTest, BoardCountsFollowTheModel) {
  const struct {
    const char* model;
    int sfb, cb;
  } cases[] = {{"137", 8, 2}, {"21", 0, 3}, {"151", 0, 3}, {"48", 0, 2}, {"10", 0, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    Load("standalone");
    // The product model is set as a quoted string, unlike the bare numbers given to other sysctls.
    Set("hw.product.model", std::string("\"") + c.model + "\"");
    EXPECT_EQ(mchassis_get_max_sfb_slots(), c.sfb);
    EXPECT_EQ(mchassis_get_max_cb_slots(), c.cb);
  }
}

TEST_F(ProfileTest, ProductLinesTenAndTwentyNeverRunSystemDomains) {
  Load("sd-rsd");
  ProductConf("product_line 10\n");
  EXPECT_EQ(mchassis_is_system_domain(), 0);
  EXPECT_EQ(mchassis_is_rsd(), 0);
  // A zero read count shows that the product line settles the answer before the kernel is asked,
  // instead of overriding the mode 2 that this profile would give.
  EXPECT_EQ(Reads("hw.re.sd_mode"), 0u);
  ForgetCaches();
  ProductConf("product_line 20\n");
  EXPECT_EQ(mchassis_sd_get_mode_sysctl(), 0);
  ForgetCaches();
  ProductConf("product_line 11\n");
  EXPECT_EQ(mchassis_sd_get_mode_sysctl(), 2);
  // Set without clearing caches, so this shows both that the mode is read again at each call and
  // that a failed read counts as mode 0.
  Set("hw.re.sd_mode", "!EIO");
  EXPECT_EQ(mchassis_sd_get_mode_sysctl(), 0);
}

TEST_F(ProfileTest, SystemDomainFactsOfTheRecordWinOverTheKernel) {
  Load("sd-psd");
  // From here the sources disagree: the kernel says mode 0 and id 9, while the record loaded with
  // the profile says PSD 3. The mchassis_ calls follow the kernel and the nmchassis_ calls follow
  // the record.
  Set("hw.re.sd_mode", "0");
  Set("hw.re.sd_psd_id", "9");
  EXPECT_EQ(mchassis_is_psd(), 0);
  // 255 means no PSD id. It is answered although the kernel holds 9, because mode 0 is not PSD
  // mode.
  EXPECT_EQ(mchassis_get_local_psd_id(), 255);
  EXPECT_EQ(nmchassis_is_psd(), 1);
  EXPECT_EQ(nmchassis_get_local_psd_id(), 3);
  EXPECT_EQ(nmchassis_is_system_domain(), 1);
  EXPECT_EQ(nmchassis_ui_is_secondary_chassis(), 1);
  EXPECT_EQ(nmchassis_ui_is_primary_chassis(), 0);
  EXPECT_EQ(nmchassis_is_rsd_or_standalone_chassis_or_psd(), 1);
  EXPECT_EQ(nmchassis_is_rsd_or_standalone_chassis(), 0);

  // Without valid system-domain fields the kernel answers.
  Set("hw.re.zelhost_capabilities_update",
      RecordHex({{kGroup, 4}, {kLocalCid, 3}, {kSdMode, 1}, {kPsdId, 3}}));
  // The record loaded earlier is kept until dropped. The new one still carries mode 1 and id 3 but
  // has no kSdFlags entry, so those fields do not count and the id below is the kernel's 9.
  ForgetCaches();
  Set("hw.re.sd_mode", "1");
  EXPECT_EQ(nmchassis_get_local_psd_id(), 9);
  // The kernel's id is still 9, yet leaving PSD mode is enough to turn the answer into 255.
  Set("hw.re.sd_mode", "2");
  EXPECT_EQ(nmchassis_is_rsd(), 1);
  EXPECT_EQ(nmchassis_get_local_psd_id(), 255);

  // Nor without any record.
  Unset("hw.re.zelhost_capabilities_update");
  // Removing the sysctl does not discard a record already held, so it has to be forgotten
  // explicitly.
  ForgetCaches();
  Set("hw.re.sd_mode", "1");
  EXPECT_EQ(nmchassis_is_psd(), 1);
  EXPECT_EQ(nmchassis_get_local_psd_id(), 9);
}

TEST_F(ProfileTest, SystemDomainModeReloadsTheRecordAtEveryCall) {
  Load("sd-rsd");
  EXPECT_EQ(nmchassis_is_psd(), 0);
  EXPECT_EQ(nmchassis_get_local_psd_id(), 255);
  // The kernel turns this RE into GNF 4.
  Set("hw.re.zelhost_capabilities_update",
      RecordHex({{kGroup, 4}, {kSdFlags, 1}, {kSdMode, 1}, {kPsdId, 4}}));
  EXPECT_EQ(nmchassis_is_psd(), 0);  // keeps the record it has
  // The order of these calls matters: nmchassis_is_psd() answers from the held record, and this
  // call is the one that replaces it. Swapping the two would hide the stale answer above.
  EXPECT_EQ(nmchassis_get_sd_mode(), 1);
  EXPECT_EQ(nmchassis_is_psd(), 1);  // the reload above refreshed it
  EXPECT_EQ(nmchassis_get_local_psd_id(), 4);
  Set("hw.re.zelhost_capabilities_update", RecordHex({{kGroup, 4}, {kSdFlags, 1}, {kSdMode, 2}}));
  // Nothing calls nmchassis_get_sd_mode() after the record changed, so nmchassis_is_rsd() has to
  // pick up the new one itself, unlike nmchassis_is_psd() above.
  EXPECT_EQ(nmchassis_is_rsd(), 1);
  Set("hw.re.zelhost_capabilities_update", RecordHex({{kGroup, 4}}));
  EXPECT_EQ(nmchassis_is_system_domain(), 1);  // the kernel's mode 2
}

TEST_F(ProfileTest, SingleIsFalseOnEverySystemDomainReButTheSce) {
  Load("sd-rsd");  // chassis id 0
  EXPECT_EQ(mchassis_is_single(), 1);
  EXPECT_EQ(nmchassis_is_single(), 0);
  Set("hw.product.model", "\"63\"");
  // The product model is looked up once and kept, so the change to 63 shows only after the caches
  // are dropped.
  ForgetCaches();
  EXPECT_EQ(nmchassis_is_sce(), 1);
  EXPECT_EQ(nmchassis_is_single(), 1);
  // Being the SCE lifts the system-domain bar but not the need for chassis id 0. The id is read
  // again without clearing caches.
  Set("net.tnp.cid", "5");
  EXPECT_EQ(nmchassis_is_single(), 0);
}

TEST_F(ProfileTest, PsdAndRsdPresence) {
  Load("sd-rsd");  // GNF 2 with both REs, GNF 5 with RE0
  // Both families must give the same presence answers, so one set of checks runs over the two
  // function pointers.
  for (auto presence : {mchassis_psd_is_present, nmchassis_psd_is_present}) {
    EXPECT_EQ(presence(2), 1);
    EXPECT_EQ(presence(5), 1);
    EXPECT_EQ(presence(3), 0);
    // 2 + 256 is 258, whose low byte is 2, so this asks about GNF 2 again.
    EXPECT_EQ(presence(2 + 256), 1);  // the id is taken as 8 bits
    EXPECT_EQ(presence(40), 0);       // beyond the 32-bit words
  }
  EXPECT_EQ(mchassis_rsd_is_present(), 1);
  EXPECT_EQ(nmchassis_rsd_is_present(), 1);
  EXPECT_EQ(mchassis_get_local_psd_id(), 255);
  // The set bit is number 34, which is 32 + 2: the upper word carries RE1's GNFs and the lower one
  // RE0's. Presence on either RE is enough.
  Set("net.tnp.psd_re_presence_bitmap", "0x0000000400000000");  // RE1 only
  EXPECT_EQ(mchassis_psd_is_present(2), 1);
  Set("net.tnp.psd_re_presence_bitmap", "!EIO");
  EXPECT_EQ(mchassis_psd_is_present(2), 0);
  EXPECT_EQ(nmchassis_psd_is_present(2), 0);

  Load("sd-psd");  // GNF 3; the base system's RE0 answers
  for (auto presence : {mchassis_psd_is_present, nmchassis_psd_is_present}) {
    EXPECT_EQ(presence(3), 1);
    EXPECT_EQ(presence(2), 0);
  }
  EXPECT_EQ(mchassis_get_local_psd_id(), 3);
  EXPECT_EQ(mchassis_rsd_is_present(), 1);
  // Bit 16 alone is enough here, while bit 1, set further down, does not count as the RSD.
  Set("net.tnp.re_presence_bitmap", "0x10000");  // only the RSD's RE1
  EXPECT_EQ(mchassis_rsd_is_present(), 1);
  EXPECT_EQ(nmchassis_rsd_is_present(), 1);
  Set("net.tnp.re_presence_bitmap", "0x2");
  EXPECT_EQ(mchassis_rsd_is_present(), 0);
  Set("net.tnp.re_presence_bitmap", "!EIO");
  EXPECT_EQ(mchassis_rsd_is_present(), 0);
  Set("hw.re.sd_psd_id", "!EIO");
  EXPECT_EQ(mchassis_get_local_psd_id(), 255);
  // Restores a bitmap that would answer 1, so that the 0 expected below can come only from the
  // product model and not from the failed read above.
  Set("net.tnp.re_presence_bitmap", "0x1");
  Set("hw.product.model", "\"63\"");  // the SCE never counts
  ForgetCaches();
  EXPECT_EQ(mchassis_rsd_is_present(), 0);
  EXPECT_EQ(nmchassis_rsd_is_present(), 0);

  Load("standalone");
  EXPECT_EQ(mchassis_psd_is_present(1), 0);
  EXPECT_EQ(mchassis_rsd_is_present(), 0);
}

TEST_F(ProfileTest, RoutingEngineSlotsAreCachedAfterTheFirstSuccess) {
  Load("mc-scc");
  Set("hw.re.slotid", "!EIO");
  EXPECT_EQ(mchassis_get_re_slot(), -1);
  EXPECT_EQ(mchassis_get_re_slot(), -1);
  // Both failed calls went to the kernel, so a failure is not remembered.
  EXPECT_EQ(Reads("hw.re.slotid"), 2u);
  Set("hw.re.slotid", "1");
  EXPECT_EQ(mchassis_get_re_slot(), 1);
  Set("hw.re.slotid", "0");
  EXPECT_EQ(mchassis_get_re_slot(), 1);
  // The third read succeeded with slot 1. The call after it answered from the cache, which is why
  // the count stays at 3 and the new value 0 is ignored.
  EXPECT_EQ(Reads("hw.re.slotid"), 3u);

  // The other RE's slot is read only while that RE is present.
  Set("hw.ore.present", "0");
  EXPECT_EQ(mchassis_get_ore_slot(), -1);
  // The count proves that the slot was not read at all, which the -1 alone would not show since a
  // failed read also gives -1.
  EXPECT_EQ(Reads("hw.ore.slotid"), 0u);
  Set("hw.ore.present", "1");
  Set("hw.ore.slotid", "!EIO");
  EXPECT_EQ(mchassis_get_ore_slot(), -1);
  // Regression: a negative slot was kept and answered once the RE left.
  Set("hw.ore.slotid", "-5");
  EXPECT_EQ(mchassis_get_ore_slot(), -1);
  // With the RE gone, a wrongly kept -5 would come out here in place of -1.
  Set("hw.ore.present", "0");
  EXPECT_EQ(mchassis_get_ore_slot(), -1);
  Set("hw.ore.present", "1");
  // Slot 0 is a valid answer and must be cached like any other; treating 0 as unset would make the
  // last check fail.
  Set("hw.ore.slotid", "0");
  EXPECT_EQ(mchassis_get_ore_slot(), 0);
  Set("hw.ore.present", "0");
  Set("hw.ore.slotid", "1");
  // Once a slot is cached it outlives the other RE: neither its absence nor the new value 1
  // changes the answer.
  EXPECT_EQ(mchassis_get_ore_slot(), 0);
}

TEST_F(ProfileTest, VmModeIsReadOnceAndKeepsItsLowByte) {
  Load("sd-psd");
  Set("hw.re.vm_mode", "0x1ff");
  // 0x1ff & 0xff is 0xff, so the ninth bit is dropped.
  EXPECT_EQ(mchassis_vm_mode(), 0xff);
  Set("hw.re.vm_mode", "0");
  EXPECT_EQ(mchassis_vm_mode(), 0xff);
  // Needed to reach a fresh first read, this time a failing one. Unlike the RE slot, a failed read
  // here is final: it is stored as 0.
  ForgetCaches();
  Set("hw.re.vm_mode", "!EIO");
  EXPECT_EQ(mchassis_vm_mode(), 0);
  Set("hw.re.vm_mode", "1");
  EXPECT_EQ(mchassis_vm_mode(), 0);  // the failure was kept
}

TEST_F(ProfileTest, AlwaysVcModelsAreVirtualChassisUnlessModularOrNodeVirt) {
  Load("vc-normal");
  // Turning the sysctl off shows that the model alone decides here.
  Set("hw.vc.enabled", "0");
  EXPECT_EQ(mchassis_is_virtual_chassis(), 1);

  // The same model on a node-virtualization platform follows hw.vc.enabled.
  Load("node-virt");
  // This early call must not fix the platform answer: once the files appear, the next call has to
  // notice them.
  EXPECT_EQ(mchassis_is_virtual_chassis(), 1);  // no platform files yet
  UseRootOf("node-virt");
  // This is the first call that depends on hw.vc.enabled, so the value read here is what the
  // following check still sees.
  EXPECT_EQ(mchassis_is_virtual_chassis(), 0);
  Set("hw.vc.enabled", "1");
  EXPECT_EQ(mchassis_is_virtual_chassis(), 0);  // the first read is kept
  ForgetCaches();
  EXPECT_EQ(mchassis_is_virtual_chassis(), 1);
}

TEST_F(ProfileTest, Model169IsAlwaysVcWhenSwitchingUnlessModular) {
  Load("standalone");
  Set("hw.product.model", "\"169\"");
  Set("hw.product.product_sub_type", "2");
  EXPECT_EQ(mchassis_is_virtual_chassis(), 1);
  // Being modular overrides the switching sub-type. The attribute is read anew, as no cache is
  // cleared between the two answers.
  Set("hw.product.pvi.config.platform.is_modular_chassis", "1");
  EXPECT_EQ(mchassis_is_rql_modular_chassis(), 1);
  EXPECT_EQ(mchassis_is_virtual_chassis(), 0);
  // Clears the modular flag first, so the 0 below is due to sub-type 1 and not to a modular
  // chassis.
  Set("hw.product.pvi.config.platform.is_modular_chassis", "0");
  Set("hw.product.product_sub_type", "1");
  EXPECT_EQ(mchassis_is_virtual_chassis(), 0);
}

TEST_F(ProfileTest, RqlVcCapableWhenTheAttributeSaysSoOrIsMissing) {
  const struct {
    const char *model, *value;  // null value: attribute absent
    int capable;
  } cases[] = {{"169", nullptr, 1}, {"169", "1", 1}, {"169", "0", 0},   {"169", "2", 0},
               {"169", "!EIO", 0},  {"48", "1", 0},  {"48", nullptr, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + (c.value ? c.value : "absent"));
    Load("standalone");
    Set("hw.product.model", std::string("\"") + c.model + "\"");
    // A null value leaves the attribute unset, which is a different case from a failing read: for
    // model 169 absence answers 1 and "!EIO" answers 0.
    if (c.value) Set("hw.product.pvi.config.platform.virtual_chassis_capable", c.value);
    EXPECT_EQ(mchassis_is_rql_vc_capable(), c.capable);
  }
  Load("standalone");
  Set("hw.product.pvi.config.platform.is_modular_chassis", "1");
  EXPECT_EQ(mchassis_is_rql_modular_chassis(), 0);  // not model 169
}

TEST_F(ProfileTest, LargeVirtualChassis) {
  Load("vc-large");
  // The limit pointer is required: null gives 0 before the sysctl is even read, as the next count
  // shows.
  EXPECT_EQ(mchassis_is_virtual_chassis_large(nullptr), 0);
  EXPECT_EQ(Reads("hw.vc.enabled_large"), 0u);
  int limit = -1;
  EXPECT_EQ(mchassis_is_virtual_chassis_large(&limit), 1);
  EXPECT_EQ(limit, 32);
  // Being enabled is not enough: without a readable member limit the answer is 0.
  Unset("hw.vc.max_members_large");
  limit = -1;
  EXPECT_EQ(mchassis_is_virtual_chassis_large(&limit), 0);
  // Puts a valid limit back, so the next 0 comes from the enabled value 2, which does not count as
  // 1.
  Set("hw.vc.max_members_large", "20");
  Set("hw.vc.enabled_large", "2");
  EXPECT_EQ(mchassis_is_virtual_chassis_large(&limit), 0);
  Load("vc-normal");
  EXPECT_EQ(mchassis_is_virtual_chassis_large(&limit), 0);
}

TEST_F(ProfileTest, MixedModeIsDecidedOnceWithItsOwnEnabledCache) {
  Load("vc-mixed");
  EXPECT_EQ(mchassis_is_virtual_chassis_mixed_mode(), 1);
  Set("hw.vc.mixed_mode", "0");
  EXPECT_EQ(mchassis_is_virtual_chassis_mixed_mode(), 1);
  // Two calls but one read: the second answered from the decision already made, so the switch to 0
  // had no effect.
  EXPECT_EQ(Reads("hw.vc.mixed_mode"), 1u);

  // An always-VC model reads the mode even with virtual chassis off.
  Load("vc-normal");
  Set("hw.vc.enabled", "0");
  Set("hw.vc.mixed_mode", "1");
  EXPECT_EQ(mchassis_is_virtual_chassis_mixed_mode(), 1);

  // Other models read it only when virtual chassis is enabled, and the
  // enabled flag is cached apart from mchassis_is_virtual_chassis's.
  Load("standalone");
  Set("hw.vc.mixed_mode", "1");
  // This call stores "not enabled" in its own cache before the sysctl is turned on. The mixed-mode
  // check then does its own first read, sees 1 and answers 1, while this function keeps answering
  // 0.
  EXPECT_EQ(mchassis_is_virtual_chassis(), 0);
  Set("hw.vc.enabled", "1");
  EXPECT_EQ(mchassis_is_virtual_chassis_mixed_mode(), 1);
  EXPECT_EQ(mchassis_is_virtual_chassis(), 0);

  Load("standalone");
  Set("hw.vc.mixed_mode", "1");
  EXPECT_EQ(mchassis_is_virtual_chassis_mixed_mode(), 0);
  // The count starts over with Load(), so 0 means the mode was not read in this scenario. The
  // negative decision is nevertheless final, as the next call shows.
  EXPECT_EQ(Reads("hw.vc.mixed_mode"), 0u);
  Set("hw.vc.enabled", "1");
  EXPECT_EQ(mchassis_is_virtual_chassis_mixed_mode(), 0);  // decided

  Load("vc-mixed");
  // Only after a new Load() is the mode read again; 2 does not count as mixed mode.
  Set("hw.vc.mixed_mode", "2");
  EXPECT_EQ(mchassis_is_virtual_chassis_mixed_mode(), 0);
}

TEST_F(ProfileTest, MastershipOfVirtualChassisAndProtocols) {
  const struct {
    const char* profile;
    // The order is that of the row values: VC master in both families, VC backup, then the master
    // and backup pairs. In each row exactly one of each pair is 1.
    int vc_master, n_vc_master, n_vc_backup, generic_master, generic_backup, vc_or_single_master,
        vc_or_single_backup;
  } cases[] = {
      {"standalone", 0, 0, 0, 1, 0, 1, 0},  {"vc-normal", 1, 1, 0, 1, 0, 1, 0},
      {"vc-large", 0, 0, 1, 0, 1, 0, 1},  // protocol backup
      {"mcvc-router", 0, 1, 0, 1, 0, 1, 0}, {"mcvc-switch", 0, 0, 1, 0, 1, 0, 1},
      {"cluster", 0, 0, 0, 0, 1, 0, 1},     {"mc-lcc", 0, 0, 0, 0, 1, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    // Each pass reloads the profile, so mastership answers of one row cannot leak into the next.
    Load(c.profile);
    EXPECT_EQ(mchassis_is_vc_master(), c.vc_master);
    EXPECT_EQ(nmchassis_is_vc_master(), c.n_vc_master);
    EXPECT_EQ(nmchassis_is_vc_backup(), c.n_vc_backup);
    EXPECT_EQ(nmchassis_is_generic_protocol_master(), c.generic_master);
    EXPECT_EQ(nmchassis_is_generic_protocol_backup(), c.generic_backup);
    EXPECT_EQ(nmchassis_is_vc_or_single_re_protocol_master(), c.vc_or_single_master);
    EXPECT_EQ(nmchassis_is_vc_or_single_re_protocol_backup(), c.vc_or_single_backup);
  }

  // In a cluster the protocol mode counts, not the RE's own mastership;
  // outside the multi-chassis virtual chassis the RE's own does.
  Load("cluster");
  Set("hw.re.mastership", "1");
  // The RE is now master but the generic check still says no, while the vc-or-single check follows
  // the RE. The table row had both at 0 because the RE was a backup then.
  EXPECT_EQ(nmchassis_is_generic_protocol_master(), 0);
  EXPECT_EQ(nmchassis_is_vc_or_single_re_protocol_master(), 1);
}

TEST_F(ProfileTest, SwitchChassisMaster) {
  Load("mc-scc");
  EXPECT_EQ(nmchassis_ui_is_switch_chassis_master(), 1);
  Set("hw.re.mastership", "0");
  EXPECT_EQ(nmchassis_ui_is_switch_chassis_master(), 0);
  Load("sfc");
  EXPECT_EQ(nmchassis_ui_is_switch_chassis_master(), 1);
  Load("mc-lcc");
  // Mastership alone is not enough: a line-card chassis is not a switch chassis, so the answer
  // stays 0.
  Set("hw.re.mastership", "1");
  EXPECT_EQ(nmchassis_ui_is_switch_chassis_master(), 0);
}

TEST_F(ProfileTest, MemberIdsAndClusterNodes) {
  const struct {
    const char* profile;
    // -1 means that the system has no such id. The mcvc rows show the split: the member id comes
    // only from nmchassis_, and the same number is also the cluster node id.
    int member, n_member, node, primary;
  } cases[] = {
      {"standalone", -1, -1, -1, -1},  // default context: byte 3 is 0
      {"vc-normal", 1, 1, -1, -1},    {"vc-large", 20, 20, -1, -1}, {"mcvc-router", -1, 1, 1, -1},
      {"mcvc-switch", -1, 3, 3, -1},  {"cluster", -1, -1, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    Load(c.profile);
    EXPECT_EQ(mchassis_get_local_member_id(), c.member);
    EXPECT_EQ(nmchassis_get_local_member_id(), c.n_member);
    EXPECT_EQ(mchassis_cluster_node_id(), c.node);
    EXPECT_EQ(mchassis_cluster_primary_node_id(), c.primary);
  }
  Load("cluster");
  // A failed read of the context gives -1, the same answer as on a system without a cluster.
  Set("hw.re.mcluster_context", "!EIO");
  EXPECT_EQ(mchassis_cluster_primary_node_id(), -1);
}

TEST_F(ProfileTest, KernelFactsReadAtEveryCall) {
  Load("mc-lcc");
  EXPECT_EQ(nmchassis_is_tissu_enabled(), 1);
  // No caches are cleared in this test after a Set(), so each changed answer proves a new read.
  Set("hw.re.tissu", "0");
  EXPECT_EQ(nmchassis_is_tissu_enabled(), 0);
  Set("hw.re.tissu", "!EIO");
  EXPECT_EQ(nmchassis_is_tissu_enabled(), 0);

  Load("sd-rsd");
  EXPECT_EQ(mchassis_get_sd_root_domain_id(), 7);
  EXPECT_EQ(nmchassis_get_sd_root_domain_id(), 7);
  Set("hw.re.sd_root_domain_id", "!EIO");
  // A failed read gives 0 here, not -1 or 255 as for slots and PSD ids.
  EXPECT_EQ(mchassis_get_sd_root_domain_id(), 0);

  Load("vc-normal");
  Set("hw.vc.member_id", "4");
  EXPECT_EQ(mchassis_get_local_member_id(), 4);
  // A negative presence value counts as absent, so the flag is not a plain nonzero test.
  Set("hw.ore.present", "-1");
  EXPECT_EQ(mchassis_other_re_present(), 0);
}

TEST_F(ProfileTest, ServicesProcessingUnit) {
  Load("standalone");
  EXPECT_EQ(mchassis_is_sulmar_spu(), 0);
  EXPECT_EQ(mchassis_get_sulmar_spuid(), -1);
  EXPECT_EQ(mchassis_get_sulmar_pfe_per_fpc(), 4);
  // First 16-bit field 3, second 2, in this host's order.
  uint16_t fields[40] = {3, 2};
  Set("hw.spu.spu_info", zel::test::hex_value(fields, sizeof fields));
  EXPECT_EQ(mchassis_is_sulmar_spu(), 1);
  // The id is second field * PFEs per FPC + first field: 2 * 4 + 3 = 11 with the default of 4, and
  // 2 * 2 + 3 = 7 once the sysctl says 2.
  EXPECT_EQ(mchassis_get_sulmar_spuid(), 2 * 4 + 3);
  Set("hw.product.router_max_pfe_per_fpc", "2");
  EXPECT_EQ(mchassis_get_sulmar_spuid(), 2 * 2 + 3);
  // The byte at bits 8 to 15 goes from 0x1f to 0x01 while the bytes around it stay. For an address
  // of 0 the same step yields 0x100.
  EXPECT_EQ(mchassis_get_sulmar_spu0_tnp(0x01001f45u), 0x01000145u);
  EXPECT_EQ(mchassis_get_sulmar_spu0_tnp(0x0), 0x100u);
}

TEST_F(ProfileTest, VpmhRoot) {
  EXPECT_EQ(mchassis_is_vpmh_root(), 0);
  set_vpmh_root_bsd(1);
  EXPECT_EQ(mchassis_vpmh_root_bsd, 1);
  EXPECT_EQ(mchassis_is_vpmh_root(), 1);
  // A negative setting reads back as not root, so callers must not treat the stored flag as true
  // whenever it is nonzero.
  set_vpmh_root_bsd(-1);
  EXPECT_EQ(mchassis_is_vpmh_root(), 0);
}

}  // namespace
}  // namespace zel::topology::testing
