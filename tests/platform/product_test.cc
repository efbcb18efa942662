/*
 * Checks how the product record is found and adjusted, and how names, limits and OS strings are
 * derived from it. A test stores a model, and perhaps a configuration file, marker file, chassis
 * capabilities or platform attributes, and then the first lookup builds the record. Later calls
 * return that record, so new inputs need a cache reset before they can affect it. The reset leaves
 * stored settings in place, and several tests rely on this to change one input while keeping the
 * model. The last test walks the built-in table itself, checking its coverage, its end and the
 * uniqueness of its rows.
 */
#include <string.h>
#include <syslog.h>

#include <string>

#include <zel/hostname.h>
#include <zel/os.h>
#include <zel/platform.h>

#include "capabilities/caps.h"
#include "support/platform_fixture.h"

namespace {

using zel::capabilities::store_be32;

class ProductTest : public zel::testing::PlatformFixture {
 protected:
  // Adds double quotes around the text, so that a number such as 033 is stored in the same form as
  // a name, leading zero included.
  void model(const char* text) { set("hw.product.model", std::string("\"") + text + "\""); }
  void conf(const std::string& text) { write_file(conf_, text); }
  void caps(uint32_t group, uint32_t kind, uint32_t flags, uint32_t total, uint32_t count) {
    // Zero-initialised because the whole struct is stored, including the fields that this helper
    // does not set. The others are written high byte first, as the readers of the structure
    // expect.
    nmchassis_capabilities_t c{};
    store_be32(c.protocol_group, group);
    store_be32(c.chassis_kind, kind);
    store_be32(c.flags, flags);
    store_be32(c.fpc_slot_total, total);
    store_be32(c.chassis_count, count);
    set(NMCHASSIS_CAPS_SYSCTL, zel::test::hex_value(&c, sizeof c));
  }
};

TEST_F(ProductTest, TextsAreJoinedOnce) {
  // As shipped, each text is stored two characters at a time.
  EXPECT_STREQ(product_info_table[1].model_name, "vr");
  // Each cell is two characters and a null, so three cells make 9 bytes and a plain string read
  // stops after "vr". The literal is split because "\010" written in one piece would be a single
  // octal escape.
  EXPECT_EQ(memcmp(product_info_table[1].model_name, "vr\0" "10\0" "0\0\0", 9), 0);
  EXPECT_EQ(product_info_table[225].model_name, nullptr);
  product_init_names();
  const char* joined = product_info_table[1].model_name;
  EXPECT_STREQ(joined, "vr100");
  // The joined text lives in the shared buffer, and the table row is repointed to it. The second
  // call below must find the row already joined and leave that pointer alone.
  EXPECT_GE(joined, product_string_buffer);
  EXPECT_LT(joined, product_string_buffer + sizeof product_string_buffer);
  EXPECT_STREQ(product_info_table[0].model_name, "unknown");
  EXPECT_STREQ(product_info_table[0].description, "Not a defined model");
  product_init_names();
  EXPECT_EQ(product_info_table[1].model_name, joined);
}

TEST_F(ProductTest, DefaultModels) {
  // With no model stored, the lookup falls back to row 1 and also publishes the record in
  // product_infop.
  product_info_t* rec = product_info_data();
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec, &product_info_table[1]);
  EXPECT_EQ(rec->model_id, 1);
  EXPECT_EQ(product_infop, rec);
  EXPECT_EQ(product_info_data(), rec);

  forget_caches();
  // The mere presence of this device file moves the default from model 1 to model 5; the file is
  // empty.
  write_file((root_ / "dev/ad2s1b").string(), "");
  rec = product_info_data();
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec, &product_info_table[5]);
  EXPECT_EQ(rec->model_id, 5);
}

TEST_F(ProductTest, ModelByNameDescriptionOrNumber) {
  // The text may be a row's name, its full description or its number. A number is read as decimal,
  // so "033" means 33, not the octal 27.
  const struct {
    const char* text;
    int id;
  } cases[] = {
      {"kv120", 21},
      {"KV-series edge router KV160", 33},
      {"169", 169},
      {"033", 33},
      {"no-such-model", 1},  // unknown: the default
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    forget_caches();
    model(k.text);
    const product_info_t* rec = product_info_data();
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->model_id, k.id);
    EXPECT_EQ(rec->series, 1);
  }
}

TEST_F(ProductTest, UnknownIdGivesNoRecordUntilResolvable) {
  // A failed lookup is not remembered, which is why storing 21 afterwards works without a cache
  // reset.
  model("231");  // an id the table has no row for
  EXPECT_EQ(product_info_data(), nullptr);
  EXPECT_EQ(product_infop, nullptr);
  EXPECT_EQ(product_get_os(), std::string("norvo"));
  model("21");
  const product_info_t* rec = product_info_data();
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->model_id, 21);
}

TEST_F(ProductTest, ConfigurationSelectsModelAndSeries) {
  model("kv120");
  // The configuration outranks the stored kv120. The two lines also use both separators, a blank
  // and an equals sign.
  conf("model 5\nseries=2\n");
  const product_info_t* rec = product_info_data();
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->model_id, 5);
  EXPECT_EQ(rec->series, 2);
  EXPECT_NE(rec, &product_info_table[5]);  // a copy
  EXPECT_STREQ(rec->model_name, "hk800-s2");
}

TEST_F(ProductTest, Model5SeriesFromTheReModel) {
  // Only the exact RE model matters here: "hkn810" selects series 2, while "hkn800" and an absent
  // value both give series 1.
  const struct {
    const char* re_model;  // null: absent
    int series;
  } cases[] = {{nullptr, 1}, {"hkn800", 1}, {"hkn810", 2}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.re_model ? k.re_model : "(absent)");
    forget_caches();
    zel_store_unset("hw.re.model");
    if (k.re_model) set("hw.re.model", k.re_model);
    model("5");
    const product_info_t* rec = product_info_data();
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->series, k.series);
  }
  // An explicit series wins; other models with series 0 take series 1.
  forget_caches();
  // The stored model is still 5 from the loop, because a cache reset does not clear settings.
  conf("series 2\n");
  EXPECT_EQ(product_info_data()->series, 2);
  forget_caches();
  model("21");
  conf("series 0\n");
  EXPECT_EQ(product_info_data()->series, 1);
}

TEST_F(ProductTest, ConfigurationFileTokens) {
  // A blank or "=" ends the key, and a blank or ";" ends the value. A blank before "=" leaves the
  // value empty and the field unchanged, but a blank after "=" is skipped. The last of two equal
  // keys wins, unknown keys are ignored, and a key with nothing after it has no effect.
  const struct {
    const char* text;
    const char* name;
    const char* description;
    uint32_t fpc_slots;
  } cases[] = {
      {"name=zz1\n", "zz1", "KV-series edge router KV120", 12},
      {"name zz1\n", "zz1", "KV-series edge router KV120", 12},
      {"name = zz1\n", "kv120", "KV-series edge router KV120", 12},  // empty value
      {"name =zz1\n", "kv120", "KV-series edge router KV120", 12},
      {"name= zz1\n", "zz1", "KV-series edge router KV120", 12},
      {"  ;\t;name\tzz1;tail\n", "zz1", "KV-series edge router KV120", 12},
      {"# name=zz1\n\n   \n", "kv120", "KV-series edge router KV120", 12},
      {"name=a\nname=b\n", "b", "KV-series edge router KV120", 12},
      {"colour=red\nslot=0x10\n", "kv120", "KV-series edge router KV120", 16},
      {"description=Lab;unit\nslot 020\n", "kv120", "Lab", 16},
      {"pfe=9\ndump-device=/dev/x\n", "kv120", "KV-series edge router KV120", 12},
      {"name", "kv120", "KV-series edge router KV120", 12},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    forget_caches();
    model("kv120");
    conf(k.text);
    const product_info_t* rec = product_info_data();
    ASSERT_NE(rec, nullptr);
    EXPECT_STREQ(rec->model_name, k.name);
    EXPECT_STREQ(rec->description, k.description);
    // Numbers in the file follow the C prefixes, so 0x10 and 020 both give 16. The stored model
    // text differs: there a leading zero is just decimal.
    EXPECT_EQ(rec->fpc_slots, k.fpc_slots);
  }
}

TEST_F(ProductTest, ConfigurationNumbersAndTexts) {
  model("kv120");
  // The keys are shorter than the fields they set; "pic", for instance, fills pics_per_fpc and
  // "slot" in the test above fills fpc_slots.
  conf("product_line=15\npic 6\nsfm=2\nre=1\nchassis=3\nspmb=4\nsib=5\npem=7\nfloppy=/dev/fd9\n");
  const product_info_t* rec = product_info_data();
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->product_line, 15u);
  EXPECT_EQ(rec->pics_per_fpc, 6u);
  EXPECT_EQ(rec->sfm_count, 2u);
  EXPECT_EQ(rec->re_count, 1u);
  EXPECT_EQ(rec->chassis_count, 3u);
  EXPECT_EQ(rec->spmb_count, 4u);
  EXPECT_EQ(rec->sib_count, 5u);
  EXPECT_EQ(rec->pem_count, 7u);
  EXPECT_STREQ(rec->floppy, "/dev/fd9");
  // The OS name follows the line read from the file: 15 maps to norvo-lyt, as in the
  // OsProductLines table.
  EXPECT_STREQ(product_get_os(), "norvo-lyt");
}

TEST_F(ProductTest, MarkerFileNamesModel7) {
  // "w9000" has to be the complete content, so a trailing newline already drops back to w7000,
  // whereas "w91" is enough for w9100. An empty or absent file also gives w7000.
  const struct {
    const char* marker;  // null: no file
    const char* name;
    const char* description;
  } cases[] = {
      {"w9000", "w9000", "orca"},       {"w9000\n", "w7000", "wren"},
      {"w9100", "w9100", "lamprey"},    {"w91", "w9100", "lamprey"},
      {"", "w7000", "wren"},            {nullptr, "w7000", "wren"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.marker ? k.marker : "(none)");
    forget_caches();
    std::string path = (root_ / "var/db/platform").string();
    // The marker is a real file that a cache reset does not remove, so it is deleted for the row
    // that expects none.
    unlink(path.c_str());
    if (k.marker) write_file(path, k.marker);
    model("7");
    const product_info_t* rec = product_info_data();
    ASSERT_NE(rec, nullptr);
    EXPECT_STREQ(rec->model_name, k.name);
    EXPECT_STREQ(rec->model_name2, k.name);
    EXPECT_STREQ(rec->description, k.description);
    EXPECT_EQ(product_is_platform_w9000(), strcmp(k.name, "w9000") == 0);
  }
}

TEST_F(ProductTest, KernelLimitsForFlaggedModels) {
  model("137");
  set("hw.product.max_fpcs", "20");
  set("hw.product.max_sibs", "0");  // not positive: kept
  set("hw.product.max_pics", "3");
  set("pvidb:platform.re_count", "4");
  // A positive limit replaces the row's value, and the 0 for sibs leaves its 8 in place.
  const product_info_t* rec = product_info_data();
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->fpc_slots_per_chassis, 20u);
  EXPECT_EQ(rec->sib_count, 8u);
  EXPECT_EQ(rec->pics_per_fpc, 3u);
  EXPECT_EQ(rec->re_count, 4u);

  // Unflagged models ignore those attributes; the pic limit applies to all.
  forget_caches();
  // The limits set for 137 are still stored, but model 21 keeps its own 12 slots and 2 REs. Only
  // the pic count moves, to the 9 set below.
  model("21");
  set("hw.product.pvi.config.global.max_pic_supported", "9");
  rec = product_info_data();
  EXPECT_EQ(rec->fpc_slots_per_chassis, 12u);
  EXPECT_EQ(rec->pics_per_fpc, 9u);
  EXPECT_EQ(rec->re_count, 2u);
}

TEST_F(ProductTest, ChassisFactsAdjustLimits) {
  const struct {
    // The row of kv120 has 12 slots, and the capabilities say 64 slots and 4 chassis. The cluster
    // gives 2 x 12 = 24. The router virtual chassis takes 64, and its 16 per chassis agrees with
    // 64 / 4. The switch virtual chassis ends at 128, and the SFC case alone changes the chassis
    // count, to 9.
    uint32_t group, kind, flags;
    uint32_t fpc_slots, fpc_per_chassis, chassis;
  } cases[] = {
      {3, 0, 0, 24, 12, 1},   // cluster: doubled
      {5, 3, 4, 64, 16, 1},   // router virtual chassis: the record's limits
      {6, 2, 0, 64, 12, 9},   // kwr SFC
      {5, 3, 8, 128, 12, 1},  // switch virtual chassis
      {0, 0, 0, 12, 12, 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.group << "/" << k.kind << "/" << k.flags);
    forget_caches();
    model("kv120");
    caps(k.group, k.kind, k.flags, 64, 4);
    const product_info_t* rec = product_info_data();
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->fpc_slots, k.fpc_slots);
    EXPECT_EQ(rec->fpc_slots_per_chassis, k.fpc_per_chassis);
    EXPECT_EQ(rec->chassis_count, k.chassis);
  }
}

TEST_F(ProductTest, VirtualChassisLimits) {
  // Large mode raises slots and REs to 32 on models 84 and 172. Model 40 gets 10 REs with no
  // setting at all, but 2 once the group 5 capabilities are present. Model 21 needs enabled = 1 to
  // reach 10, and stays at 2 when large mode is on as well.
  const struct {
    const char* model;
    const char* large;
    const char* enabled;
    bool mc_vc;
    uint32_t fpc_slots, re_count;
  } cases[] = {
      {"84", "1", nullptr, false, 32, 32},
      {"172", "1", nullptr, false, 32, 32},
      {"21", "1", "1", false, 12, 2},  // large mode does not apply to it
      {"40", nullptr, nullptr, false, 1, 10},
      {"40", nullptr, nullptr, true, 1, 2},
      {"21", nullptr, "1", false, 12, 10},
      {"21", nullptr, "0", false, 12, 2},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.model << " large " << (k.large ? k.large : "-"));
    forget_caches();
    zel_store_unset("hw.vc.enabled_large");
    zel_store_unset("hw.vc.enabled");
    // Has to come before caps() below, or the capabilities just stored for the row would be
    // removed again.
    zel_store_unset(NMCHASSIS_CAPS_SYSCTL);
    if (k.large) set("hw.vc.enabled_large", k.large);
    if (k.enabled) set("hw.vc.enabled", k.enabled);
    if (k.mc_vc) caps(5, 0, 0, 1, 1);
    model(k.model);
    const product_info_t* rec = product_info_data();
    ASSERT_NE(rec, nullptr);
    if (!k.mc_vc) {
      EXPECT_EQ(rec->fpc_slots, k.fpc_slots);
    }
    EXPECT_EQ(rec->re_count, k.re_count);
  }
}

TEST_F(ProductTest, AttributizedModelFromThePlatformDatabase) {
  model("169");
  set("hw.vc.enabled_large", "1");
  set("pvidb:global.vc_large_max_members", "16");
  set("hw.product.pvi.config.global.product_line", "13");
  set("hw.product.pvi.config.platform.spmb_count", "2");
  set("hw.product.max_res", "!EIO");
  set("pvidb:platform.re_count", "!3");  // kept: the row's count
  const product_info_t* rec = product_info_data();
  ASSERT_NE(rec, nullptr);
  // In large mode the database's member maximum of 16 sets both the slot count and the RE count.
  EXPECT_EQ(rec->fpc_slots, 16u);
  EXPECT_EQ(rec->re_count, 16u);
  EXPECT_EQ(rec->product_line, 13u);
  EXPECT_EQ(rec->spmb_count, 2u);

  forget_caches();
  // Without large mode and with the capability at 0, the database's fpc_count of 6 becomes both
  // the total and the per-chassis count.
  zel_store_unset("hw.vc.enabled_large");
  set("pvidb:platform.fpc_count", "6");
  set("pvidb:platform.virtual_chassis_capable", "0");
  rec = product_info_data();
  EXPECT_EQ(rec->fpc_slots, 6u);
  EXPECT_EQ(rec->fpc_slots_per_chassis, 6u);

  forget_caches();
  set("pvidb:platform.virtual_chassis_capable", "1");
  rec = product_info_data();
  // Being virtual chassis capable brings the total back to the member maximum of 16, although
  // fpc_count is still 6.
  EXPECT_EQ(rec->fpc_slots, 16u);
  // The capability is one byte wide: 256 reads as 0.
  forget_caches();
  set("pvidb:platform.virtual_chassis_capable", "256");
  rec = product_info_data();
  EXPECT_EQ(rec->fpc_slots, 6u);
  forget_caches();
  set("pvidb:platform.virtual_chassis_capable", "1");
  forget_caches();
  set("pvidb:platform.is_modular_chassis", "1");
  rec = product_info_data();
  // The capability is still 1, but a modular chassis takes fpc_count again, so 6 wins over 16.
  EXPECT_EQ(rec->fpc_slots, 6u);
}

TEST_F(ProductTest, LimitsAdjustOncePerProcess) {
  model("40");
  EXPECT_EQ(product_info_data()->re_count, 10u);
  // The counter is taken after the first lookup has done its reads, so an equal count later means
  // that neither further call read the setting again.
  uint64_t vc_reads = reads("hw.vc.enabled_large");
  product_info_data();
  product_info_data();
  EXPECT_EQ(reads("hw.vc.enabled_large"), vc_reads);
}

TEST_F(ProductTest, Lookups) {
  // Model 5 has two rows, series 1 and series 2; a lookup by id alone returns the first of them.
  EXPECT_EQ(product_info_bymodel(5)->series, 1);
  EXPECT_EQ(product_info_bymodel(5), &product_info_table[5]);
  EXPECT_EQ(product_info_bymodel(231), nullptr);
  EXPECT_EQ(product_model_byname("kv120"), 21);
  // Names are matched with case. No match and a null name both give 0, which is also the id of the
  // "unknown" row.
  EXPECT_EQ(product_model_byname("KV120"), 0);
  EXPECT_EQ(product_model_byname(nullptr), 0);
  EXPECT_STREQ(product_get_model_desc(21), "KV-series edge router KV120");
  EXPECT_EQ(product_get_model_desc(231), nullptr);
  EXPECT_EQ(product_get_model_desc(233), nullptr);
  EXPECT_STREQ(product_get_model_name(21), "kv120");
  EXPECT_STREQ(product_get_model_name(2), "qm4");
  EXPECT_EQ(product_get_model_name(231), nullptr);
  EXPECT_EQ(product_get_model_name(233), nullptr);
  EXPECT_EQ(product_get_model_name(-1), nullptr);
  EXPECT_NE(product_get_product_line(0), nullptr);
  EXPECT_NE(product_get_product_line(24), nullptr);
  // Product lines run from 0 to 24; values on either side give null rather than a read beyond the
  // table.
  EXPECT_EQ(product_get_product_line(25), nullptr);
  EXPECT_EQ(product_get_product_line(-1), nullptr);

  // Models 169 and 200 are named by the platform, even while it names
  // nothing: their rows' names are never used.
  EXPECT_STREQ(product_get_model_name(169), "");
  EXPECT_STREQ(product_get_model_name(200), "");
  set("hw.product.pvi.config.platform.name", "rq-a");
  set("hw.product.pvi_model", "rq-b");
  EXPECT_STREQ(product_get_model_name(169), "rq-b");  // not a routing sub-model
  forget_caches();
  set("hw.product.product_sub_type", "1");
  // Both names are still stored. A routing sub-model takes the platform name, rq-a, where the call
  // before the reset took rq-b from pvi_model.
  EXPECT_STREQ(product_get_model_name(200), "rq-a");
  EXPECT_STREQ(rql_model_name, "rq-a");
}

TEST_F(ProductTest, OsProductLines) {
  const struct {
    int line;
    const char* os;
  } cases[] = {{7, "norvo-es"},  {11, "norvo-es"}, {12, "norvo-es"}, {13, "norvo-es"},
               {22, "norvo-es"}, {23, "norvo-es"}, {15, "norvo-lyt"}, {10, "norvo-dw"},
               {14, "norvo-mav"}, {0, "norvo"},    {99, "norvo"}};
  // Six lines share norvo-es, and a line without its own OS name, such as 0 or 99, falls back to
  // plain norvo.
  for (const auto& k : cases) EXPECT_STREQ(product_get_os_pline(k.line), k.os) << k.line;

  forget_caches();
  model("169");
  set("hw.product.product_sub_type", "4");
  EXPECT_STREQ(product_get_os_pline(14), "norvo");
  EXPECT_STREQ(product_get_os_pline(10), "norvo-dw");
  set("pvidb:tamd.tamd_product_line", "norvo-tamd");
  EXPECT_STREQ(product_get_os_pline(14), "norvo-tamd");
  EXPECT_STREQ(product_line, "norvo-tamd");
}

TEST_F(ProductTest, ReNames) {
  set("hw.re.name", "re-alpha");
  model("21");
  EXPECT_STREQ(get_re_name(), "re-alpha");
  set("hw.re.name", "re-beta");
  // The first name found is kept, so the change to re-beta shows only after a reset.
  EXPECT_STREQ(get_re_name(), "re-alpha");

  forget_caches();
  model("169");
  EXPECT_STREQ(get_re_name(), "re-beta");  // no database entry: the kernel's name
  forget_caches();
  set("pvidb:platform.re_identity", "re-db");
  EXPECT_STREQ(get_re_name(), "re-db");

  forget_caches();
  model("200");
  // The other names, re-beta and re-db, are still stored, but model 200 uses neither. Its empty
  // result is not kept either, so re-lx is found on the next call.
  EXPECT_STREQ(get_re_name(), "");  // no fallback
  set("pvidb:platform.re_name", "re-lx");
  EXPECT_STREQ(get_re_name(), "re-lx");
}

TEST_F(ProductTest, ProductNames) {
  model("21");
  EXPECT_STREQ(get_product_name(), "kv120");
  EXPECT_STREQ(get_product_model_name(), "KV120");

  // An OEM entry for this model, customer and OEM model number.
  forget_caches();
  set("hw.chassis.customerid", "11");
  set("hw.chassis.oem_model", "1001");
  EXPECT_STREQ(get_product_name(), "qorvel-211");
  EXPECT_STREQ(get_product_model_name(), "qorvel-211");
  set("hw.chassis.oem_model", "1002");
  EXPECT_STREQ(get_product_name(), "qorvel-211");  // cached
  // No OEM entry fits number 1002, so the model name returns to the record's own. It is worked out
  // on each of these calls, unlike the product name above.
  EXPECT_STREQ(get_product_model_name(), "KV120");

  forget_caches();
  model("200");
  set("hw.product.pvi_model", "kop700");
  EXPECT_STREQ(get_product_name(), "kop700");
  EXPECT_STREQ(get_product_model_name(), "kop700");
  EXPECT_EQ(product_koprql_switching_supported(), 1);
}

TEST_F(ProductTest, BaseModelAndModelChange) {
  model("21");
  EXPECT_EQ(product_model_or_base_model(), 21);
  forget_caches();
  model("137");
  EXPECT_EQ(product_model_or_base_model(), 137);
  set("hw.product.pvi.config.platform.base_model", "kv160");
  // The base model is given by name here, and kv160 is model 33. The earlier answer of 137, the
  // model itself, was not kept, but a base model once found is.
  EXPECT_EQ(product_model_or_base_model(), 33);
  set("hw.product.pvi.config.platform.base_model", "48");
  EXPECT_EQ(product_model_or_base_model(), 33);  // cached

  forget_caches();
  model("21");
  product_model_change_fix();
  EXPECT_EQ(product_infop->model_id, 21);
  set("hw.re.rql_mode", "1");
  set("hw.product.product_sub_type", "4");
  // With rql mode 1 and sub type 4 stored, the fix replaces the current record by that of model
  // 169; without them, the call above left model 21 in place.
  product_model_change_fix();
  EXPECT_EQ(product_infop->model_id, 169);

  forget_caches();
  model("231");
  // LOG_PERROR makes syslog copy its messages to stderr, where the capture can read them. The
  // missing record shows up only as that message, since the function returns nothing to check.
  openlog("product_test", LOG_PERROR, LOG_USER);
  ::testing::internal::CaptureStderr();
  product_model_change_fix();  // no record: logged only
  std::string err = ::testing::internal::GetCapturedStderr();
  closelog();
  EXPECT_NE(err.find("product_model_change_fix: Failed to set required platform model"),
            std::string::npos)
      << err;
  EXPECT_EQ(product_infop, nullptr);
}

}  // namespace

#include "platform/model_sets.h"

namespace {

// Every id that a model set names has a row, so each predicate can be
// exercised with a real record; rows are unique per model and series.
TEST(ModelTable, CoversEveryNamedModel) {
  using namespace zel::platform;
  // Every id from 0 to 255 is tried against each set, so an id added to a set without a table row
  // fails here rather than making its predicate answer false unnoticed.
  const IdSet* sets[] = {&kKv,    &kKop,      &kLExtra, &kLwpq,       &kOb,          &kObNg,
                         &kObStandalone, &kObSi, &kObApexor, &kDwCompact, &kDw,   &kDwNg,
                         &kUbr,   &kQ17,      &kIne,    &kTarq,       &kAlwaysVc,    &kLargeVc,
                         &kVorla, &kYmSeries, &kFabricGrantBypass};
  for (const IdSet* set : sets)
    for (int id = 0; id < 256; ++id)
      if (set->has(id)) {
        EXPECT_NE(product_info_bymodel(id), nullptr) << id;
      }
  // These ids are checked one by one in addition to the sets; several have rules of their own,
  // such as the marker file for 7 and the series choice for 5.
  for (int id : {1, 5, 7, 10, 20, 49, 63, 169, 200})
    EXPECT_NE(product_info_bymodel(id), nullptr) << id;

  size_t filled = 0;
  // The bound is tested first so that a table without an end row is not read past its last
  // element. Rows 0 to 224 are filled, and row 225 is the null row that ends the list.
  while (filled < PRODUCT_INFO_TABLE_SIZE && product_info_table[filled].model_name != nullptr)
    ++filled;
  EXPECT_EQ(filled, 225u);
  for (size_t i = 0; i < filled; ++i) {
    const product_info_t& r = product_info_table[i];
    EXPECT_LE(r.model_id, 231);
    EXPECT_NE(r.description, nullptr);
    // Comparing with earlier rows only covers each pair once. The series has to be part of the
    // comparison because model 5 legitimately appears twice.
    for (size_t j = 0; j < i; ++j)
      EXPECT_FALSE(product_info_table[j].model_id == r.model_id &&
                   product_info_table[j].series == r.series)
          << r.model_id;
  }
  // Other tests index rows 1 and 5 directly by id, which holds only while these first rows keep
  // their order. At row 6, the second series of model 5, index and id part.
  for (int id = 0; id <= 5; ++id) EXPECT_EQ(product_info_table[id].model_id, id);
  EXPECT_EQ(product_info_table[6].model_id, 5);
  EXPECT_EQ(product_info_table[6].series, 2);
}

}  // namespace
