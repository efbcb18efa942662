/*
 * Checks the yes/no questions asked about the current model by storing settings and comparing the
 * answers. A test stores a model id, and the next lookup turns it into a record that the
 * predicates consult. Stored settings outlive a cache reset, so tests overwrite or unset them
 * where a leftover would matter. Settings changed without a reset show which answers are kept from
 * the first call and which are worked out again. The end of the file also runs the check written
 * in C and covers models whose platform id differs from their model id.
 */
#include <string>

#include <zel/hostname.h>
#include <zel/os.h>
#include <zel/platform.h>

#include "support/platform_fixture.h"

namespace {

class PredicatesTest : public zel::testing::PlatformFixture {
 protected:
  // A new process on a platform of model (and platform) id ID.
  void platform(int id) {
    // The caches have to be dropped for the new id to take effect, since a record that was already
    // resolved would otherwise be returned again.
    forget_caches();
    set("hw.product.model", std::to_string(id));
  }
};

// The predicates return int rather than bool, and a true answer may be a value other than 1, so
// the inside id is tested for nonzero and the outside id for exactly 0.
struct SetCase {
  const char* name;
  int (*predicate)();
  int inside;
  int outside;
};

// For each predicate over an id set, one id inside the set and one outside.
TEST_F(PredicatesTest, ModelSets) {
  // Many outside ids belong to a sibling set, which makes the pairs test the border between
  // families. For example, 177 is inside obseries ng but outside obseries si, while 176 is the
  // reverse, and 197 is ubrseries but not ubr2gseries.
  const SetCase cases[] = {
      {"kvseries", product_is_kvseries, 215, 214},
      {"q17", product_is_q17, 230, 226},
      {"q17 via kv", product_is_q17, 33, 34},
      {"dwseries", product_is_dwseries, 111, 110},
      {"dwseries via compact", product_is_dwseries, 119, 118},
      {"dw compact", product_is_dw_compact, 114, 111},
      {"dwseries ng", product_is_dwseries_ng, 141, 149},
      {"dwseries fixed ng", product_is_dwseries_fixed_ng, 159, 141},
      {"dw big nextgen", router_is_dw_big_nextgen, 140, 142},
      {"dw ork", product_is_dw_ork, 91, 92},
      {"obseries", product_is_obseries, 108, 96},
      {"obseries ng", product_is_obseries_ng, 177, 176},
      {"obseries apexor", product_is_obseries_apexor, 174, 168},
      {"obseries standalone", product_is_obseries_standalone, 204, 84},
      {"obseries si", product_is_obseries_si, 176, 177},
      {"obseries si or l2ng", product_is_obseries_si_or_l2ng, 203, 84},
      {"obseries si or l2ng via si", product_is_obseries_si_or_l2ng, 83, 80},
      {"vorla", router_is_vorla, 179, 178},
      {"kopsme", router_is_kopsme, 226, 215},
      {"lseries", router_is_lseries, 184, 21},
      {"lseries via kop", router_is_lseries, 52, 51},
      {"lwpqseries", router_is_lwpqseries, 167, 166},
      {"ubrseries", router_is_ubrseries, 197, 198},
      {"ubr2gseries", router_is_ubr2gseries, 203, 197},
      {"ivoseries", router_is_ivoseries, 216, 215},
      {"ambo", router_is_ambo, 20, 21},
      {"ymseries kv", router_is_ymseries, 161, 80},
      {"ymseries ubr", router_is_ymseries, 192, 91},
      {"ymseries ob-ng", router_is_ymseries, 158, 162},
      {"stp", router_supports_stp, 150, 80},
      {"split horizon", router_supports_hw_split_horizon, 24, 80},
  };
  for (const SetCase& k : cases) {
    SCOPED_TRACE(k.name);
    platform(k.inside);
    ASSERT_NE(product_info_data(), nullptr);
    EXPECT_NE(k.predicate(), 0) << k.inside;
    platform(k.outside);
    // Predicates answer 0 when there is no record, so a model without a table row would pass the
    // outside check for the wrong reason.
    ASSERT_NE(product_info_data(), nullptr);
    EXPECT_EQ(k.predicate(), 0) << k.outside;
  }
}

// Id 231 has no table row, so the lookup yields no record. The predicates must then answer 0
// without touching one, and the tarq check must also accept a null output pointer.
TEST_F(PredicatesTest, NoRecordMeansFalse) {
  set("hw.product.model", "231");
  EXPECT_EQ(product_is_kvseries(), 0);
  EXPECT_EQ(router_is_ymseries(), 0);
  EXPECT_EQ(product_is_platform_tarq(nullptr, 0), 0);
  EXPECT_EQ(product_is_platform_w9000(), 0);
  EXPECT_EQ(router_is_ambo(), 0);
}

// Families overlap, so a true answer from one predicate does not rule out another. Id 203 is
// ubr2gseries, ubrseries, obseries ng and obseries standalone at once.
TEST_F(PredicatesTest, Platform84IsManyThings) {
  platform(84);
  EXPECT_TRUE(product_is_obseries());
  EXPECT_TRUE(product_is_obseries_ng());
  EXPECT_TRUE(product_is_obseries_apexor());
  EXPECT_TRUE(router_is_vorla());
  EXPECT_FALSE(product_is_obseries_si_or_l2ng());

  platform(203);
  EXPECT_TRUE(router_is_ubr2gseries());
  EXPECT_TRUE(router_is_ubrseries());
  EXPECT_TRUE(product_is_obseries_ng());
  EXPECT_TRUE(product_is_obseries_standalone());
}

TEST_F(PredicatesTest, SimulationModes) {
  // On model 1, modes 128, 512 and 2048 make it both standalone and si, modes 4, 8 and 256 only
  // si, and 16 or no mode neither. The last two rows show that the model matters too: 128 works on
  // 179 but not on 80.
  const struct {
    int id;
    const char* mode;  // null: absent, which reads as 1
    int standalone, si;
  } cases[] = {
      {1, "128", 1, 1}, {1, "512", 1, 1},  {1, "2048", 1, 1}, {1, "4", 0, 1},
      {1, "8", 0, 1},   {1, "256", 0, 1},  {1, "16", 0, 0},   {1, nullptr, 0, 0},
      {179, "128", 1, 1}, {80, "128", 0, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.id << " mode " << (k.mode ? k.mode : "-"));
    platform(k.id);
    // The mode survives platform(), so a row with a null mode would otherwise read the value of
    // the row before it.
    zel_store_unset("hw.product.obseries_simulation");
    if (k.mode) set("hw.product.obseries_simulation", k.mode);
    EXPECT_EQ(router_is_pmh_vorla_standalone(), k.standalone);
    EXPECT_EQ(product_is_obseries_standalone(), k.standalone);
    EXPECT_EQ(product_is_obseries_si(), k.si);
  }
  zel_store_unset("hw.product.obseries_simulation");
  // Id 94 becomes si only once the category is 4. The earlier false is not kept, since the answer
  // changes without a cache reset. Id 93 stays false with the same category still stored.
  platform(94);
  EXPECT_FALSE(router_is_pmh_si_nvlo());
  EXPECT_FALSE(product_is_obseries_si());
  set("hw.pmh.product_category", "4");
  EXPECT_TRUE(router_is_pmh_si_nvlo());
  EXPECT_TRUE(product_is_obseries_si());
  platform(93);
  EXPECT_FALSE(router_is_pmh_si_nvlo());
}

TEST_F(PredicatesTest, IneComputedOnce) {
  // The role changes from 32 to 64 with no cache reset in between, and both answers checked again
  // stay as they were.
  platform(80);
  set("hw.re.role", "32");
  EXPECT_TRUE(product_is_obseries_nw_ine());
  EXPECT_FALSE(product_is_obseries_sine());
  EXPECT_TRUE(product_is_obseries_ine_tor());
  set("hw.re.role", "64");
  EXPECT_TRUE(product_is_obseries_nw_ine());
  EXPECT_FALSE(product_is_obseries_sine());

  platform(162);
  EXPECT_TRUE(product_is_obseries_sine());
  platform(96);  // standalone and not an INE model
  EXPECT_FALSE(product_is_obseries_sine());
  EXPECT_FALSE(product_is_obseries_ine_tor());
}

TEST_F(PredicatesTest, Tarq) {
  set("net.netsvc", "7");
  platform(171);
  // The -1 shows whether the call wrote to the output: a true answer stores the setting's 7, and a
  // false one leaves the variable alone.
  int32_t services = -1;
  EXPECT_TRUE(product_is_platform_tarq(&services, 0));
  EXPECT_EQ(services, 7);
  services = -1;
  EXPECT_FALSE(product_is_platform_tarq(&services, 171));
  EXPECT_EQ(services, -1);
  EXPECT_TRUE(product_is_platform_tarq(nullptr, 156));
  // A nonzero second argument can change the answer for the same current platform: on 21, passing
  // 0 gives false and passing 85 gives true.
  platform(21);
  EXPECT_FALSE(product_is_platform_tarq(&services, 0));
  EXPECT_TRUE(product_is_platform_tarq(&services, 85));

  platform(85);
  set("hw.chassis.network_services_lan", "1");
  EXPECT_TRUE(product_is_tarq_ng());
  EXPECT_TRUE(product_is_vtarq_mav_fixed());
  set("hw.chassis.network_services_lan", "2");
  EXPECT_TRUE(product_is_tarq_ng());  // computed once
  // Unlike the answer above, this one follows the new value 2 at once, so it is worked out on each
  // of these calls.
  EXPECT_FALSE(product_is_vtarq_mav_fixed());
}

TEST_F(PredicatesTest, SubModels) {
  // Sub type 4 counts as both routing and edge. The rql mode matters when the sub type is absent,
  // where 1 means switching; with sub type 1 present, the same mode changes nothing.
  const struct {
    const char* sub_type;  // null: absent
    const char* rql_mode;
    int routing, edge, security, switching;
  } cases[] = {
      {"1", nullptr, 1, 0, 0, 0}, {"4", nullptr, 1, 1, 0, 0}, {"3", nullptr, 0, 0, 1, 0},
      {"2", nullptr, 0, 0, 0, 1}, {nullptr, nullptr, 0, 0, 0, 0}, {nullptr, "1", 0, 0, 0, 1},
      {"1", "1", 1, 0, 0, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::Message() << (k.sub_type ? k.sub_type : "-") << "/"
                                      << (k.rql_mode ? k.rql_mode : "-"));
    // Null rows need the settings to be really absent. After the row with sub type 2, a leftover
    // value would make the next row report switching.
    zel_store_unset("hw.product.product_sub_type");
    zel_store_unset("hw.re.rql_mode");
    if (k.sub_type) set("hw.product.product_sub_type", k.sub_type);
    if (k.rql_mode) set("hw.re.rql_mode", k.rql_mode);
    EXPECT_EQ(rql_sub_model_is_routing(), k.routing);
    EXPECT_EQ(rql_sub_model_is_routing_edge(), k.edge);
    EXPECT_EQ(rql_sub_model_is_security(), k.security);
    EXPECT_EQ(rql_sub_model_is_switching(), k.switching);
  }

  set("hw.product.product_sub_type", "1");
  EXPECT_FALSE(rql_sub_model_is_routing_fixed());  // modular flag unreadable
  set("hw.product.pvi.config.platform.is_modular_chassis", "0");
  EXPECT_TRUE(rql_sub_model_is_routing_fixed());
  set("hw.product.pvi.config.platform.is_modular_chassis", "1");
  EXPECT_FALSE(rql_sub_model_is_routing_fixed());

  set("hw.product.product_sub_type", "3");
  // Sub type 3 is not enough by itself; the platform flag has to be 1 as well. That flag stays set
  // for the sub type 4 check below.
  EXPECT_FALSE(zel_check_attrib());
  set("hw.product.pvi.config.platform.is_attributized", "1");
  EXPECT_TRUE(zel_check_attrib());
  set("hw.product.product_sub_type", "4");
  EXPECT_TRUE(zel_check_attrib());
}

TEST_F(PredicatesTest, AttributizedModel) {
  platform(169);
  set("hw.product.product_sub_type", "2");
  EXPECT_TRUE(router_is_ymseries());  // switching, no ymseries attribute
  set("hw.product.product_sub_type", "1");
  EXPECT_FALSE(router_is_ymseries());
  set("hw.product.pvi.config.global.ymseries_supported", "3");
  // The attribute's value is returned unchanged, hence the comparison with 3 instead of a plain
  // truth test.
  EXPECT_EQ(router_is_ymseries(), 3);

  set("hw.product.pvi.config.global.is_router_and_switch_product", "1");
  set("hw.product.pvi.config.global.is_ipversion_match_supported", "1");
  set("hw.product.pvi.config.global.is_l2ng_product", "1");
  EXPECT_TRUE(product_is_tarq_router_and_switch());
  EXPECT_TRUE(product_is_ipversion_match_supported());
  EXPECT_TRUE(product_is_tarq_ng());
  set("hw.product.pvi.config.global.is_router_and_switch_product", "0");
  EXPECT_TRUE(product_is_tarq_router_and_switch());  // computed once

  // The version match and l2ng attributes are still stored as 1, yet the answers turn false under
  // sub type 2, so these attributes do not count for the switching sub-model.
  platform(169);
  set("hw.product.product_sub_type", "2");
  EXPECT_FALSE(product_is_tarq_router_and_switch());
  EXPECT_FALSE(product_is_ipversion_match_supported());
  EXPECT_FALSE(product_is_tarq_ng());

  platform(169);
  set("hw.product.product_sub_type", "1");
  set("hw.product.pvi.config.platform.is_modular_chassis", "0");
  EXPECT_TRUE(product_is_vtarq_mav_fixed());
}

// A 0 result does not stop the next call from testing again, but a 1 is kept, even for a different
// model and after the identity is gone.
TEST_F(PredicatesTest, MavCorvid) {
  set("hw.product.pvi.config.platform.fwd_asic_identity", "qz");
  EXPECT_FALSE(product_is_mav_corvid(21));
  EXPECT_EQ(product_mav_corvid, 0);
  EXPECT_TRUE(product_is_mav_corvid(169));
  EXPECT_EQ(product_mav_corvid, 1);
  zel_store_unset("hw.product.pvi.config.platform.fwd_asic_identity");
  EXPECT_TRUE(product_is_mav_corvid(21));  // kept

  forget_caches();
  set("hw.product.pvi.config.platform.fwd_asic_identity", "qzz");
  // The identity has to match as a whole: "qzz" merely begins with "qz" and is refused.
  EXPECT_FALSE(product_is_mav_corvid(169));
}

TEST_F(PredicatesTest, YmseriesOnLSeriesFollowsL2Mode) {
  platform(60);
  EXPECT_TRUE(router_is_lseries());
  EXPECT_FALSE(router_is_ymseries());
  EXPECT_FALSE(router_supports_stp());
  // Split horizon is already true before the bridge mode is set, whereas ymseries and stp wait for
  // it.
  EXPECT_TRUE(router_supports_hw_split_horizon());
  set("net.vpls.vpls_pfe_l2_bridge_mode", "1");
  EXPECT_TRUE(router_is_ymseries());
  EXPECT_TRUE(router_supports_stp());

  platform(80);
  set("hw.product.ymseries_simulation", "1");
  EXPECT_TRUE(router_is_ymseries_or_simulation());
}

TEST_F(PredicatesTest, WSeriesLodan) {
  platform(21);
  EXPECT_FALSE(product_is_platform_wseries_lodan());
  platform(7);
  write_file((root_ / "var/db/platform").string(), "w9000");
  // The second call drops the caches after the marker file exists, so the next lookup builds the
  // record of model 7 with the file in place.
  platform(7);
  EXPECT_TRUE(product_is_platform_wseries_lodan());
}

}  // namespace

// The definition is compiled as C, so without C linkage here the linker would look for a mangled
// C++ name and not find it.
extern "C" int zel_platform_c_api_check(void);

namespace {

class CApiTest : public zel::testing::PlatformFixture {};

TEST_F(CApiTest, CallsFromC) { EXPECT_EQ(zel_platform_c_api_check(), 0); }

}  // namespace

namespace {

// Models 3 and 4 run on the platforms of models 80 and 21: family sets test
// the platform id, the INE and model-specific rules the model id.
class PlatformIdTest : public zel::testing::PlatformFixture {};

TEST_F(PlatformIdTest, FamiliesFollowThePlatformId) {
  set("hw.product.model", "3");
  set("hw.re.role", "96");
  // Role 96 is 32 + 64, the two roles used on model 80 earlier. Model 3 shares that platform and
  // so its family, but not its INE answers.
  EXPECT_TRUE(product_is_obseries());
  EXPECT_FALSE(product_is_obseries_nw_ine());
  EXPECT_FALSE(product_is_obseries_sine());
  EXPECT_FALSE(product_is_obseries_ine_tor());

  forget_caches();
  set("hw.product.model", "4");
  EXPECT_TRUE(product_is_kvseries());
  EXPECT_TRUE(router_is_ymseries());
  EXPECT_FALSE(router_is_ambo());
}

}  // namespace
