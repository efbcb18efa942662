/*
 * Checks how often the platform accessors go back to the store, and what they answer when an
 * attribute is absent, odd or changed later. Most of the work is a table: each row sets one
 * attribute, calls an accessor three times and compares both the answers and the store's read
 * count. Accessors keep answers for the whole process, so caches must be forgotten before a row or
 * a change of platform. The last tests cover the platform-database readers, whose result, errno,
 * buffer and log message each tell a different part of the outcome.
 */
#include <errno.h>
#include <string.h>
#include <syslog.h>

#include <string>

#include <zel/os.h>
#include <zel/platform.h>

#include "capabilities/attr.h"
#include "support/platform_fixture.h"

namespace {

// Adds nothing of its own; set, reads and forget_caches come from the base fixture.
class AttrsTest : public zel::testing::PlatformFixture {};

// One row of the table. With three calls, a read count of 1 means the first answer was kept, and 3
// means that each call went to the store.
struct CacheCase {
  const char* what;
  int (*accessor)();
  const char* attribute;
  const char* value;  // null: absent
  int first;          // answer of each call
  uint64_t reads;     // reads after three calls
};

// Each accessor's read-once rule, seen through the number of reads.
TEST_F(AttrsTest, CachingRules) {
  // Some answers are not the stored value. A pfe count is cut to one byte, 300 - 256 = 44. The
  // ymseries value 0x106 gives its low byte 6, but the odd 3 gives 1. For memory, 2048 units make
  // one: 16777216 / 2048 = 8192, while 1024 / 2048 is a half and still gives 1. An l2mode of 2
  // answers 0 yet is read once, so what ends the rereading is the non-zero stored value, not the
  // answer.
  const CacheCase cases[] = {
      // cached, failure cached too
      {"ip control plane", router_is_ip_control_plane, "net.inet.ip_control_plane", "7", 7, 1},
      {"ip control plane absent", router_is_ip_control_plane, "net.inet.ip_control_plane", nullptr, 0, 1},
      {"tobelle", router_is_vorla_tobelle, "hw.product.tobelle_simulation", "5", 1, 1},
      {"quessa absent", router_is_vorla_quessa, "hw.product.quessa_simulation", nullptr, 0, 1},
      {"ymseries sim odd", router_is_ymseries_simulation, "hw.product.ymseries_simulation", "3", 1, 1},
      {"ymseries sim even", router_is_ymseries_simulation, "hw.product.ymseries_simulation", "0x106", 6, 1},
      {"ports per lc", router_ports_per_lc, "hw.product.ports_per_lc", "12", 12, 1},
      {"lcs per nic", router_lcs_per_nic, "hw.product.lcs_per_nic", nullptr, 0, 1},
      {"prod virtual", is_prod_virtual, "hw.re.prod_is_virt", "1", 1, 1},
      {"prod virtual absent", is_prod_virtual, "hw.re.prod_is_virt", nullptr, 0, 1},
      // cached while non-zero
      {"pfe absent", router_max_pfe_per_fpc, "hw.product.router_max_pfe_per_fpc", nullptr, 2, 1},
      {"pfe 300", router_max_pfe_per_fpc, "hw.product.router_max_pfe_per_fpc", "300", 44, 1},
      {"pfe 0", router_max_pfe_per_fpc, "hw.product.router_max_pfe_per_fpc", "0", 0, 3},
      {"router fpcs absent", norvo_product_info_get_router_max_fpc_slots,
       "hw.product.router_max_fpc_slots", nullptr, 8, 1},
      {"router fpcs 0", norvo_product_info_get_router_max_fpc_slots,
       "hw.product.router_max_fpc_slots", "0", 0, 3},
      {"chassis fpcs", norvo_product_info_get_chassis_max_fpc_slots,
       "hw.product.chassis_max_fpc_slots", "20", 20, 1},
      // cached while not -1
      {"ep min absent", norvo_product_info_get_router_min_virtual_fpc_slot, "net.ep_fpc_min",
       nullptr, -1, 3},
      {"ep min 0", norvo_product_info_get_router_min_virtual_fpc_slot, "net.ep_fpc_min", "0", 0, 1},
      {"ep max -1", norvo_product_info_get_router_max_virtual_fpc_slot, "net.ep_fpc_max", "-1", -1, 3},
      // read again while 0
      {"l2mode 0", router_usp_is_l2mode, "net.vpls.vpls_pfe_l2_bridge_mode", "0", 0, 3},
      {"l2mode 1", router_usp_is_l2mode, "net.vpls.vpls_pfe_l2_bridge_mode", "1", 1, 1},
      {"l2mode 2", router_usp_is_l2mode, "net.vpls.vpls_pfe_l2_bridge_mode", "2", 0, 1},
      // cached after a successful read only
      {"dpx absent", is_dpx_mode, "hw.product.pvi.config.platform.dpx_mode", nullptr, 0, 3},
      {"dpx", is_dpx_mode, "hw.product.pvi.config.platform.dpx_mode", "1", 1, 1},
      // uncached
      {"bbe", router_enhanced_bbe_support, "net.enhanced_bbe_support", "1", 1, 3},
      {"netsvc", router_chassis_network_services_value, "net.netsvc", "9", 9, 3},
      {"sim mode absent", router_get_pmh_vorla_simulation_mode, "hw.product.obseries_simulation",
       nullptr, 1, 3},
      {"sim mode 0", router_get_pmh_vorla_simulation_mode, "hw.product.obseries_simulation", "0", 0, 3},
      {"console", product_console_redirect_disabled, "hw.vc.disable_console_redirect", "2", 1, 3},
      {"console -1", product_console_redirect_disabled, "hw.vc.disable_console_redirect", "-1", 0, 3},
      {"rql mode", zel_check_rql_mode, "hw.re.rql_mode", "3", 3, 3},
      {"ggsn", is_pakset_ggsn, "hw.re.ggsn_package", "1", 1, 3},
      {"memory 1024", get_re_installed_memory, "hw.512binstalledmem", "1024", 1, 3},
      {"memory 8 GiB", get_re_installed_memory, "hw.512binstalledmem", "16777216", 8192, 3},
      {"memory absent", get_re_installed_memory, "hw.512binstalledmem", nullptr, 0, 3},
      {"role", get_re_role, "hw.re.role", "96", 96, 3},
      {"type", get_re_type, "hw.re.type", "4", 4, 3},
      {"slot", get_re_slotid, "hw.re.slotid", "1", 1, 3},
      {"lc slot", get_lc_slotid, "hw.lc.slotid", nullptr, 0, 3},
      {"customer", get_chassis_customerid, "hw.chassis.customerid", "12", 12, 3},
      {"sub type", get_product_sub_type, "hw.product.product_sub_type", "2", 2, 3},
  };
  for (const CacheCase& k : cases) {
    SCOPED_TRACE(k.what);
    // Several rows share an accessor, so an answer kept from the row before would hide the new
    // value and spoil the count.
    forget_caches();
    // The result is ignored because the attribute is often absent already. The removal makes null
    // rows truly absent.
    zel_store_unset(k.attribute);
    if (k.value != nullptr) set(k.attribute, k.value);
    // The answer must be the same each time, whether it comes from the cache or from a new read.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(k.accessor(), k.first) << "call " << i;
    EXPECT_EQ(reads(k.attribute), k.reads);
    zel_store_unset(k.attribute);
  }
}

// Zero is not kept, so the change to 4 is seen; 4 is kept, so the change to 6 is not. Code that
// alters such an attribute at run time cannot rely on the accessor noticing.
TEST_F(AttrsTest, CachedValuesOutliveChanges) {
  set("hw.product.router_max_pfe_per_fpc", "0");
  EXPECT_EQ(router_max_pfe_per_fpc(), 0);
  set("hw.product.router_max_pfe_per_fpc", "4");
  EXPECT_EQ(router_max_pfe_per_fpc(), 4);
  set("hw.product.router_max_pfe_per_fpc", "6");
  EXPECT_EQ(router_max_pfe_per_fpc(), 4);

  // Virtual slots count as enabled once both limits are known. A minimum of 0 is a valid limit,
  // but the missing maximum keeps the answer at 0.
  EXPECT_EQ(norvo_product_info_is_virtual_fpc_enabled(), 0);
  set("net.ep_fpc_min", "0");
  EXPECT_EQ(norvo_product_info_is_virtual_fpc_enabled(), 0);
  set("net.ep_fpc_max", "3");
  EXPECT_EQ(norvo_product_info_is_virtual_fpc_enabled(), 1);
  set("net.ep_fpc_min", "-1");
  // Both limits were cached when they stopped being -1, so taking the minimum away again has no
  // effect.
  EXPECT_EQ(norvo_product_info_is_virtual_fpc_enabled(), 1);
}

// The product model is checked first: for model 21 the answer is 0 and the attribute is not even
// read.
TEST_F(AttrsTest, FabricGrantBypassOnlyOnItsPlatforms) {
  set("hw.fabric_disable_grant_bypass", "5");
  set("hw.product.model", "\"21\"");
  EXPECT_EQ(router_is_fabric_disable_grant_bypass(), 0);
  EXPECT_EQ(reads("hw.fabric_disable_grant_bypass"), 0u);
  // Needed before the model changes, since answers taken under model 21 could otherwise survive.
  forget_caches();
  set("hw.product.model", "\"137\"");
  EXPECT_EQ(router_is_fabric_disable_grant_bypass(), 5);
  EXPECT_EQ(router_is_fabric_disable_grant_bypass(), 5);
  // Two calls, two reads: on a platform that has the attribute, its value is not cached.
  EXPECT_EQ(reads("hw.fabric_disable_grant_bypass"), 2u);
}

// pvidb_read answers false only when the name is absent. True covers success and other failures
// alike, so a caller must fill the buffer with its default beforehand.
TEST_F(AttrsTest, PlatformDatabasePattern) {
  char buf[32];
  strcpy(buf, "before");
  EXPECT_FALSE(zel::capabilities::pvidb_read("platform.none", buf, sizeof buf));
  EXPECT_EQ(errno, ENOENT);

  set("pvidb:platform.fpc_count", "12");
  EXPECT_TRUE(zel::capabilities::pvidb_read("platform.fpc_count", buf, sizeof buf));
  // Success sets errno to 0, which lets a caller tell it from the failures that also return true.
  EXPECT_EQ(errno, 0);
  EXPECT_STREQ(buf, "12");

  // Code 3 and other failures: the caller keeps what it put in the buffer.
  for (const char* failure : {"!3", "!9"}) {
    set("pvidb:platform.fpc_count", failure);
    strcpy(buf, "before");
    EXPECT_TRUE(zel::capabilities::pvidb_read("platform.fpc_count", buf, sizeof buf)) << failure;
    EXPECT_NE(errno, ENOENT);
    EXPECT_STREQ(buf, "before");
    // The integer reader keeps the same promise: the 7 put in beforehand survives a failed read.
    int32_t n = 7;
    EXPECT_TRUE(zel::capabilities::pvidb_read_int("platform.fpc_count", &n));
    EXPECT_EQ(n, 7);
  }
  set("pvidb:platform.fpc_count", "0x10");
  int32_t n = 7;
  EXPECT_TRUE(zel::capabilities::pvidb_read_int("platform.fpc_count", &n));
  EXPECT_EQ(n, 16);
}

// The platform-database messages, seen through syslog's copy on stderr.
TEST_F(AttrsTest, PlatformDatabaseMessages) {
  // LOG_PERROR copies each message to stderr, where the test can capture it.
  openlog("attrs_test", LOG_PERROR, LOG_USER);
  // Low-priority messages must pass the mask too. The old mask is kept because it applies to the
  // whole process and is put back at the end.
  int mask = setlogmask(LOG_UPTO(LOG_DEBUG));
  char buf[16] = "";
  set("pvidb:platform.three", "!3");
  set("pvidb:platform.other", "!7");
  const struct {
    const char* name;
    const char* message;  // null: nothing logged
  } cases[] = {
      {"platform.absent", nullptr},
      {"platform.three", "PVIDB: Attribute 'platform.three' not present in Db"},
      {"platform.other", "PVIDB: Error retrieving 'platform.other' variable value"},
  };
  // An absent name is an ordinary case and logs nothing; code 3 and the remaining codes have
  // separate texts. Capturing anew for each case ties a message to its own call.
  for (const auto& k : cases) {
    ::testing::internal::CaptureStderr();
    zel::capabilities::pvidb_read(k.name, buf, sizeof buf);
    std::string err = ::testing::internal::GetCapturedStderr();
    if (k.message == nullptr)
      EXPECT_EQ(err, "") << k.name;
    else
      EXPECT_NE(err.find(k.message), std::string::npos) << err;
  }
  setlogmask(mask);
  closelog();
}

}  // namespace
