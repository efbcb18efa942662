// RE name lists for commands and virtual-chassis membership, on profiles.
#include <zel/hostname.h>
#include <zel/os.h>

#include <errno.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "topology/profile_fixture.h"

namespace {

using Names = std::vector<std::string>;
using ReNamesTest = zel::topology::testing::ProfileTest;

// Runs a lister into a list big enough for any system and answers the
// entries it counted.
template <typename Fn, typename... Args>
Names listed(Fn fn, Args... args) {
  zel_name_entry_t list[64] = {};
  int n = fn(list, args...);
  Names out;
  for (int i = 0; i < n; ++i) out.push_back(list[i]);
  return out;
}

Names requested(int (*dispatch)(zel_name_entry_t*, const mchassis_re_name_request_t*), int kind,
                int number, uint32_t selector) {
  mchassis_re_name_request_t req{static_cast<uint8_t>(kind), static_cast<uint8_t>(number),
                                 selector};
  return listed(dispatch, &req);
}

TEST_F(ReNamesTest, LocalChassisOfAStandaloneDualReSystem) {
  struct {
    int slot;
    const char* mastership;
    Names by_selector[7];
  } cases[] = {
      {0, "1", {{"re0"}, {"re0"}, {"re1"}, {"re0", "re1"}, {"re0"}, {"re1"}, {}}},
      {1, "0", {{"re0"}, {"re0"}, {"re1"}, {"re0", "re1"}, {"re0"}, {"re1"}, {}}},
  };
  for (const auto& c : cases) {
    Load("standalone-dual-re");
    Set("hw.re.slotid", std::to_string(c.slot));
    Set("hw.re.mastership", c.mastership);
    ForgetCaches();
    for (uint32_t sel = 0; sel < 7; ++sel)
      EXPECT_EQ(listed(mchassis_get_local_chassis_re, sel), c.by_selector[sel])
          << "slot " << c.slot << " selector " << sel;
    EXPECT_EQ(requested(mchassis_get_re_names_from_args, 1, 0, 3), (Names{"re0", "re1"}));
  }
  // Without the other RE: selector 3 lists only this one, 5 nothing.
  Load("standalone");
  EXPECT_EQ(listed(mchassis_get_local_chassis_re, 3u), (Names{"re0"}));
  EXPECT_EQ(listed(mchassis_get_local_chassis_re, 5u), Names{});
  EXPECT_EQ(mchassis_get_local_chassis_re(nullptr, 3), 0);
}

TEST_F(ReNamesTest, LccsOfAMultiChassisRouter) {
  // LCC 0: RE0 master, RE1 present; LCC 1: RE0 present, RE1 master;
  // LCC 2: RE0 master, RE1 present; LCC 3: only RE1, not master.
  Load("mc-scc");
  EXPECT_EQ(listed(mchassis_get_lcc_re, 1u), (Names{"lcc0-re0", "lcc1-re1", "lcc2-re0"}));
  EXPECT_EQ(listed(mchassis_get_lcc_re, 0u),
            (Names{"lcc0-re0", "lcc1-re1", "lcc2-re0", "lcc3-re1"}));
  EXPECT_EQ(listed(mchassis_get_lcc_re_backups),
            (Names{"lcc0-re1", "lcc1-re0", "lcc2-re1", "lcc3-re1"}));
  EXPECT_EQ(listed(mchassis_get_all_lcc_res, uint8_t{1}), listed(mchassis_get_lcc_re_masters));
  EXPECT_EQ(listed(nmchassis_ui_get_all_lcc_re_name, 3u),
            (Names{"lcc0-re0", "lcc0-re1", "lcc1-re0", "lcc1-re1", "lcc2-re0", "lcc2-re1",
                   "lcc3-re1"}));
  EXPECT_EQ(listed(mchassis_get_lcc_re, 4u), (Names{"lcc0-re0", "lcc1-re0", "lcc2-re0"}));
  EXPECT_EQ(listed(mchassis_get_lcc_re, 6u), Names{});

  // The one-LCC lister goes by RE state: LCC 3 has no master.
  EXPECT_EQ(requested(mchassis_get_re_names_from_args, 3, 3, 0), Names{});
  EXPECT_EQ(requested(mchassis_get_re_names_from_args, 3, 3, 3), (Names{"lcc3-re1"}));
  EXPECT_EQ(requested(mchassis_get_re_names_from_args, 3, 1, 1), (Names{"lcc1-re1"}));
  EXPECT_EQ(requested(mchassis_get_re_names_from_args, 9, 0, 3), Names{});
  EXPECT_EQ(requested(mchassis_get_re_names_from_args, 1, 0, 1),
            (Names{"scc-re0", "lcc0-re0", "lcc1-re1", "lcc2-re0"}));

  char buf[ZEL_HOSTNAME_LIST_ENTRY_SIZE];
  EXPECT_EQ(mchassis_get_lcc_name(buf, 3, 0), nullptr);
  EXPECT_STREQ(buf, "");
  EXPECT_STREQ(mchassis_get_lcc_name(buf, 1, 0), "lcc1-re1");
  EXPECT_STREQ(mchassis_get_lcc_name(buf, 0, 1), "lcc0-re1");
  EXPECT_EQ(mchassis_get_lcc_name_re(buf, 3, 0, 1, 0), nullptr);
  EXPECT_STREQ(mchassis_get_lcc_name_re(buf, 3, 0, 0, 1), "lcc3-re1");
  EXPECT_STREQ(mchassis_get_lcc_name_re(buf, 0, 0, 1, 1), "lcc0-re1");

  ASSERT_EQ(nmchassis_ui_get_local_chassis_name(buf), 0);
  EXPECT_STREQ(buf, "scc-re0");
  EXPECT_EQ(mchassis_other_lcc_re_is_offline(), 0);  // not an LCC
  mchassis_re_name_request_t req{1, 0, 3};
  zel_name_entry_t list[64];
  EXPECT_EQ(nmchassis_ui_get_re_names_from_args_by_group_type(list, 0, &req), 0);  // darbin
}

TEST_F(ReNamesTest, TheRoutingEngineOfAnLcc) {
  Load("mc-lcc");  // RE1 of LCC 2, backup
  EXPECT_EQ(listed(mchassis_get_local_chassis_re, 1u), (Names{"lcc2-re0"}));
  EXPECT_EQ(listed(mchassis_get_local_chassis_re, 2u), (Names{"lcc2-re1"}));
  EXPECT_EQ(listed(mchassis_get_all_re, 3u), Names{});
  EXPECT_EQ(mchassis_other_lcc_re_is_offline(), 0);
  Set("net.tnp.re_presence_bitmap", "0x1e0006");  // LCC 2's RE0 gone
  Set("net.tnp.re_master_bitmap", "0x40002");
  EXPECT_EQ(mchassis_other_lcc_re_is_offline(), 1);
}

TEST_F(ReNamesTest, SystemDomains) {
  Load("sd-rsd");  // GNF 2 (both REs) and GNF 5 (RE0) configured and present
  EXPECT_EQ(listed(mchassis_get_psd_re, 4u), (Names{"gnf2-re0", "gnf5-re0"}));
  EXPECT_EQ(listed(mchassis_get_psd_re, 3u), (Names{"gnf2-re0", "gnf2-re1", "gnf5-re0"}));
  EXPECT_EQ(listed(mchassis_get_psd_re, 2u), (Names{"gnf2-re1"}));
  EXPECT_EQ(listed(nmchassis_ui_get_psd_re, 3u), listed(mchassis_get_psd_re, 3u));
  EXPECT_EQ(listed(mchassis_get_rsd_re, 1u), (Names{"bsys-re0"}));
  EXPECT_EQ(listed(mchassis_get_all_re, 3u),
            (Names{"bsys-re0", "bsys-re1", "gnf2-re0", "gnf2-re1", "gnf5-re0"}));
  EXPECT_EQ(requested(mchassis_get_system_domain_re_names_from_args, 7, 5, 3),
            (Names{"gnf5-re0"}));
  EXPECT_EQ(requested(mchassis_get_system_domain_re_names_from_args, 7, 3, 3), Names{});
  EXPECT_EQ(requested(nmchassis_ui_get_system_domain_re_names_from_args, 8, 0, 1),
            (Names{"bsys-re0", "gnf2-re0", "gnf5-re0"}));
  EXPECT_EQ(listed(nmchassis_ui_get_all_secondary_chassis_re_names, 4u),
            (Names{"gnf2-re0", "gnf5-re0"}));
}

TEST_F(ReNamesTest, SwitchFabricSystem) {
  Load("sfc");  // SFC 0 master; LCC 0 and 1 up, RE0 master
  EXPECT_EQ(requested(nmchassis_ui_get_fenric_re_names_from_args, 1, 0, 1),
            (Names{"sfc0-re0", "lcc0-re0", "lcc1-re0"}));
  EXPECT_EQ(requested(nmchassis_ui_get_fenric_re_names_from_args, 9, 0, 3),
            (Names{"sfc0-re0", "sfc0-re1"}));
  char buf[ZEL_HOSTNAME_LIST_ENTRY_SIZE];
  ASSERT_EQ(nmchassis_ui_get_primary_chassis_re_name(buf, 3), 0);
  EXPECT_STREQ(buf, "sfc0-re0");
}

TEST_F(ReNamesTest, VirtualChassisInNormalAndLargeMode) {
  Load("vc-normal");  // members 0, 1, 2; this RE is member 1
  EXPECT_EQ(listed(mchassis_get_all_vc_members, 3), (Names{"fpc0", "fpc1", "fpc2"}));
  EXPECT_EQ(listed(mchassis_get_all_remote_vc_members, 3), (Names{"fpc0", "fpc2"}));
  {
    // The caller's bytes after each name do not hide this RE's own entry.
    zel_name_entry_t dirty[64];
    memset(dirty, 'x', sizeof dirty);
    ASSERT_EQ(mchassis_get_all_remote_vc_members(dirty, 3), 2);
    EXPECT_STREQ(dirty[0], "fpc0");
    EXPECT_STREQ(dirty[1], "fpc2");
  }
  EXPECT_EQ(listed(mchassis_get_vc_member_names, 2, 3), (Names{"fpc2"}));
  EXPECT_EQ(listed(mchassis_get_vc_member_names, 5, 3), Names{});
  EXPECT_EQ(requested(mchassis_get_vc_member_names_from_args, 1, 0, 1),
            (Names{"fpc0", "fpc1", "fpc2"}));
  EXPECT_EQ(mchassis_vc_member_is_present(2), 1);
  EXPECT_EQ(mchassis_vc_member_is_present(3), 0);
  EXPECT_EQ(nmchassis_is_single_member_vc(), 0);
  EXPECT_EQ(mchassis_are_vc_members_fpcs(), 1);

  // "hw.vc.enabled_large" reading 2 keeps normal mode.
  Set("hw.vc.enabled_large", "2");
  EXPECT_EQ(mchassis_vc_member_is_present(2), 1);

  Load("vc-large");  // members 0, 5 and 20; this RE is member 20
  EXPECT_EQ(listed(mchassis_get_all_vc_members, 3), (Names{"fpc0", "fpc5", "fpc20"}));
  EXPECT_EQ(listed(mchassis_get_all_remote_vc_members, 3), (Names{"fpc0", "fpc5"}));
  EXPECT_EQ(mchassis_vc_member_is_present(20), 1);
  EXPECT_EQ(mchassis_vc_member_is_present(32), 0);
  Set("hw.vc.member_presence_bitmap_large", "0");
  EXPECT_EQ(nmchassis_is_single_member_vc(), 1);
  EXPECT_EQ(listed(mchassis_get_all_vc_members, 3), Names{});
  Unset("hw.vc.member_presence_bitmap_large");
  EXPECT_EQ(nmchassis_is_single_member_vc(), 1);  // unreadable counts as single
}

TEST_F(ReNamesTest, MemberTablesModelsAndLineCards) {
  Load("vc-normal");
  // Ten 32-bit model ids and modes, native order.
  auto words = [](std::vector<uint32_t> v) {
    v.resize(10);
    return zel::test::hex_value(v.data(), v.size() * 4);
  };
  Set("hw.vc.member_models", words({40, 91, 40}));
  Set("hw.vc.member_modes", words({0, 3, 3}));
  EXPECT_EQ(mchassis_get_vc_member_product_model(1), 91);
  EXPECT_EQ(mchassis_vc_member_is_ork(1), 1);
  EXPECT_EQ(mchassis_vc_member_is_ork(0), 0);
  EXPECT_EQ(mchassis_get_vc_member_product_model(10), 0);
  Set("net.tnp.re_presence_bitmap", "0x40006");
  // Members 1 and 2 are line cards; member 1 has RE0, member 2 both REs.
  // Members are line cards of one system here, so each RE is named "fpc".
  EXPECT_EQ(listed(mchassis_get_all_vc_linecard_members, 3), (Names{"fpc1", "fpc2", "fpc2"}));
  EXPECT_EQ(listed(mchassis_get_all_vc_linecard_members, 1), (Names{"fpc1", "fpc2"}));
  // External-RE members are no LCC members.
  EXPECT_EQ(listed(mchassis_get_all_vc_lcc_members, uint8_t{1}), (Names{"fpc0", "fpc2"}));
}

TEST_F(ReNamesTest, ByGroupTypeLoadsTheRecordOnFirstUse) {
  Load("mcvc-router");
  Set("hw.vc.member_presence_bitmap", "0x3");
  mchassis_re_name_request_t req{2, 0, 1};
  zel_name_entry_t list[64];
  EXPECT_EQ(nmchassis_ui_get_re_names_from_args_by_group_type(list, 0, &req), 2);
}

TEST_F(ReNamesTest, RouterMultiChassisVirtualChassis) {
  Load("mcvc-router");  // RE0 of member 1 (chassis id 2), protocol master
  // The other RE of this chassis is named by the other-RE form: plain re1.
  const Names local_by_selector[] = {{"member1-re0"}, {"member1-re0"}, {"re1"},
                                     {"member1-re0", "re1"}, {"member1-re0"}, {"re1"}, {}};
  for (uint32_t sel = 0; sel < 7; ++sel)
    EXPECT_EQ(listed(nmchassis_ui_get_local_chassis_re_name, sel), local_by_selector[sel])
        << "selector " << sel;
  EXPECT_EQ(requested(nmchassis_ui_get_re_names_from_args, 1, 0, 3),
            (Names{"member1-re0", "re1"}));
  Set("hw.vc.member_presence_bitmap", "0x3");
  EXPECT_EQ(listed(nmchassis_ui_get_all_vc_members), (Names{"member0", "member1"}));
  EXPECT_EQ(listed(nmchassis_ui_get_all_remote_vc_members, 2), (Names{"member0"}));
  // Seen as the peer chassis: per-RE names, this RE's own left out.
  EXPECT_EQ(listed(nmchassis_ui_get_all_remote_vc_members, 33), (Names{"member1-re1"}));
  // With a selector of one RE the local member's name is that RE's.
  for (int sel : {4, 5}) {
    EXPECT_EQ(listed(mchassis_get_all_vc_members, sel).size(), 1u) << sel;
    EXPECT_EQ(listed(mchassis_get_all_remote_vc_members, sel), Names{}) << sel;
  }
  mchassis_re_name_request_t req{2, 0, 1};
  zel_name_entry_t list[64];
  EXPECT_EQ(nmchassis_ui_get_re_names_from_args_by_group_type(list, 0, &req), 2);
  EXPECT_STREQ(list[0], "member0");

  Load("cluster");
  EXPECT_EQ(nmchassis_ui_get_re_names_from_args_by_group_type(list, 0, &req), 0);
  EXPECT_EQ(nmchassis_ui_get_local_chassis_re_name(nullptr, 3), -1);
  EXPECT_EQ(errno, EOPNOTSUPP);
}

}  // namespace
