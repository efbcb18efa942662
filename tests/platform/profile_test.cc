/*
 * Checks platform queries against two stored profiles, an attributized router and a standalone
 * dual-RE one. Each test loads its profile through use_profile, reads the product record, then
 * compares the name, model and chassis queries with the values expected for that profile.
 * use_profile has to come first, because it loads the store and then drops what was cached before.
 */
#include <filesystem>
#include <string>

#include <zel/hostname.h>
#include <zel/os.h>
#include <zel/platform.h>

#include "support/platform_fixture.h"

namespace {

class ProfileTest : public zel::testing::PlatformFixture {
 protected:
  // Runs on a private copy of the shipped profile NAME.
  void use_profile(const char* name) {
    // A second call in one test finds store_ already there, and copy_file would throw without
    // overwrite_existing.
    std::filesystem::copy_file(zel::test::profile_path(name), store_,
                               std::filesystem::copy_options::overwrite_existing);
    // A failed ASSERT here leaves only this helper: forget_caches is skipped and the calling test
    // goes on.
    ASSERT_EQ(zel_store_load(store_.c_str()), 0);
    forget_caches();
  }
};

TEST_F(ProfileTest, AttributizedRouter) {
  use_profile("attributized-router");
  const product_info_t* rec = product_info_data();
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->model_id, 169);
  EXPECT_EQ(rec->fpc_slots, 8u);
  EXPECT_EQ(rec->fpc_slots_per_chassis, 8u);
  EXPECT_EQ(rec->re_count, 2u);
  EXPECT_EQ(rec->pics_per_fpc, 4u);
  EXPECT_EQ(rec->product_line, 13u);
  EXPECT_EQ(rec->spmb_count, 2u);

  EXPECT_STREQ(get_re_name(), "re0-rq2400");
  EXPECT_STREQ(product_get_model_name(169), "rq2400-r");
  EXPECT_STREQ(get_product_model_name(), "rq2400-r");
  EXPECT_STREQ(get_product_name(), "rql");
  EXPECT_STREQ(product_get_os(), "norvo-es");
  EXPECT_STREQ(product_get_os_pline(14), "norvo-rq");
  EXPECT_EQ(product_model_or_base_model(), 21);

  EXPECT_TRUE(rql_sub_model_is_routing());
  EXPECT_FALSE(rql_sub_model_is_routing_fixed());
  EXPECT_FALSE(zel_check_attrib());
  EXPECT_TRUE(product_is_tarq_router_and_switch());
  EXPECT_TRUE(product_is_ipversion_match_supported());
  EXPECT_FALSE(product_is_tarq_ng());
  EXPECT_TRUE(product_is_mav_corvid(169));
  EXPECT_FALSE(router_is_ymseries());

  EXPECT_EQ(nmchassis_get_protocol_group(), 0);
  EXPECT_EQ(nmchassis_get_router_max_fpc_slots(), 8);
  // Slots count from 0, so 8 slots make 7 the highest number.
  EXPECT_EQ(nmchassis_get_max_fpc_slot(), 7);
  EXPECT_EQ(nmchassis_get_max_lcc(), 1);
}

// The built-in default profile: a standalone router of the default model.
TEST_F(ProfileTest, StandaloneDualRe) {
  use_profile("standalone-dual-re");
  const product_info_t* rec = product_info_data();
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->model_id, 1);
  EXPECT_STREQ(get_re_name(), "RE-DUAL-0");
  EXPECT_EQ(get_re_installed_memory(), 16384);
  EXPECT_EQ(nmchassis_get_protocol_group(), 0);
  EXPECT_EQ(nmchassis_is_lcc(), 0);
  EXPECT_EQ(nmchassis_get_max_lcc(), 1);
}

}  // namespace
