// Hostname grammar: parsing, forming and live names on each kind of system.
#include <zel/hostname.h>
#include <zel/os.h>

#include <errno.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "topology/profile_fixture.h"
#include "support/tagged_events.h"

namespace {


// Outcome of one tokenizer call: its return code, the errno it left and the record it filled.
// Several tests look at err alone, so err has to belong to that one call.
struct Parsed {
  int rc;
  int err;
  zel_hostname_token_t t;
};

// Zeroes the record and clears errno first, then copies errno straight after the call, so an err
// of 0 means the tokenizer reported nothing. On a multi-chassis system allow decides whether a
// bare name such as "re0" is accepted.
Parsed parse(const char* name, bool allow = false) {
  Parsed p{};
  errno = 0;
  p.rc = zel_hostname_tokenize(name, &p.t, allow ? 1 : 0);
  p.err = errno;
  return p;
}

// The record a failed parse leaves.
void expect_nothing_parsed(const zel_hostname_token_t& t) {
  // The flags are summed so that one comparison shows none is set. parse() hands over a zeroed
  // record, so the -1, 63 and 255 values below must have been written by the tokenizer itself
  // during the failed call.
  EXPECT_EQ(t.single_chassis + t.multi_chassis + t.scc + t.sfc + t.lcc + t.bsys + t.gnf + t.master +
                t.backup + t.re0 + t.re1 + t.fpc + t.member,
            0);
  // The field is unsigned, so "no LCC" is -1 converted to uint32_t, which is 4294967295.
  EXPECT_EQ(t.lcc_number, static_cast<uint32_t>(-1));
  EXPECT_EQ(t.re_slot, -1);
  EXPECT_EQ(t.fpc_slot, -1);
  EXPECT_EQ(t.member_id, -1);
  // Zero cannot stand for "no chassis" because it is the id of a single chassis. The accessor
  // gives the same 63 for a null record.
  EXPECT_EQ(t.chassis_id, 63);
  EXPECT_EQ(t.gnf_id, 255);
}

// Folds success and failure into one string, so a test compares either the name or "error
// <errno>". On success it also checks that size came back as the length with the NUL: 9 for
// "lcc2-re1".
std::string form(int (*fn)(char*, size_t*, uint8_t, int), uint8_t cid, int slot) {
  char buf[ZEL_HOSTNAME_SIZE];
  size_t size = sizeof buf;
  if (fn(buf, &size, cid, slot) != 0) return "error " + std::to_string(errno);
  EXPECT_EQ(size, strlen(buf) + 1);
  return buf;
}

// Counterpart of form() for functions with other trailing parameters, which are passed on after
// buf and size. errno is cleared first, so a failure that sets no errno shows up as "error 0" and
// not as a stale code. The returned size is not checked here.
template <typename Fn, typename... Args>
std::string name_of(Fn fn, Args... args) {
  char buf[ZEL_HOSTNAME_SIZE];
  size_t size = sizeof buf;
  errno = 0;
  if (fn(buf, &size, args...) != 0) return "error " + std::to_string(errno);
  return buf;
}

using HostnameTest = zel::topology::testing::ProfileTest;

// ---- tokenizing --------------------------------------------------------------

TEST_F(HostnameTest, SingleChassisNames) {
  Load("standalone");
  Parsed p = parse("RE1");
  ASSERT_EQ(p.rc, 0);
  EXPECT_EQ(p.t.single_chassis, 1);
  EXPECT_EQ(p.t.multi_chassis, 0);
  EXPECT_EQ(p.t.re1, 1);
  EXPECT_EQ(p.t.re_slot, 1);
  EXPECT_EQ(p.t.chassis_id, 0);

  // Roles match in either case, as "RE1" above and "Backup" below show.
  EXPECT_EQ(parse("master").t.master, 1);
  EXPECT_EQ(parse("Backup").t.backup, 1);
  p = parse("fpc3");
  ASSERT_EQ(p.rc, 0);
  EXPECT_EQ(p.t.fpc, 1);
  EXPECT_EQ(p.t.fpc_slot, 3);
  EXPECT_EQ(p.t.re_slot, -1);

  // Two kinds of refusal. EFTYPE marks a name outside the grammar, EOPNOTSUPP a well-formed name
  // that this system does not take: "lcc2re1" lacks its hyphen and gets the first, "lcc2-re1" the
  // second. GNF numbers 0 and 11 count as bad grammar, since the range is 1 to 10.
  struct Bad {
    const char* name;
    int err;
  } bad[] = {
      {"re2", EFTYPE},       {"master0", EFTYPE},   {"re", EFTYPE},       {"", EFTYPE},
      {"lcc2re1", EFTYPE},   {"lcc2-", EFTYPE},     {"fpc", EFTYPE},      {"fpc3-re0", EFTYPE},
      {"backupx", EFTYPE},   {"gnf11-re0", EFTYPE}, {"gnf0-re0", EFTYPE}, {"gnf-re0", EFTYPE},
      {"scc-re0", EOPNOTSUPP}, {"lcc2-re1", EOPNOTSUPP}, {"bsys-re0", EOPNOTSUPP},
      {"gnf3-master", EOPNOTSUPP},
  };
  for (const Bad& b : bad) {
    // The allow flag is on, which shows that it does not open a single chassis to prefixed names.
    p = parse(b.name, true);
    EXPECT_EQ(p.rc, -1) << b.name;
    EXPECT_EQ(p.err, b.err) << b.name;
    expect_nothing_parsed(p.t);
  }
  std::string long_name(256, 'r');
  // An overlong name is a bad argument (EINVAL), not a grammar error (EFTYPE).
  EXPECT_EQ(parse(long_name.c_str()).err, EINVAL);
  zel_hostname_token_t t;
  EXPECT_EQ(zel_hostname_tokenize(nullptr, &t, 0), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(zel_hostname_tokenize("re0", nullptr, 0), -1);
}

TEST_F(HostnameTest, MultiChassisNames) {
  Load("mc-scc");
  Parsed p = parse("LCC2-RE1");
  ASSERT_EQ(p.rc, 0) << p.err;
  EXPECT_EQ(p.t.multi_chassis, 1);
  EXPECT_EQ(p.t.lcc, 1);
  EXPECT_EQ(p.t.lcc_number, 2u);
  // LCC ids are shifted by one because 0 is taken by the single chassis: lcc2 has chassis id 3.
  // The accessor below gives back the number in the name, 2.
  EXPECT_EQ(p.t.chassis_id, 3);
  EXPECT_EQ(p.t.re1, 1);
  EXPECT_EQ(zel_hostname_to_lcc_slot_num(&p.t), 2);

  p = parse("scc-master");
  ASSERT_EQ(p.rc, 0);
  EXPECT_EQ(p.t.scc, 1);
  EXPECT_EQ(p.t.chassis_id, 16);
  EXPECT_EQ(p.t.master, 1);

  p = parse("sfc0-re0");
  ASSERT_EQ(p.rc, 0);
  // sfc0 has chassis id 34. On this profile sfc1 is refused as a grammar error, just like an LCC
  // number beyond the slots present.
  EXPECT_EQ(p.t.chassis_id, 34);
  EXPECT_EQ(parse("sfc1-re0").err, EFTYPE);
  EXPECT_EQ(parse("lcc7-re0").err, EFTYPE);  // four LCC slots

  p = parse("gnf3-re1");
  ASSERT_EQ(p.rc, 0);
  // The GNF number is kept in gnf_id because chassis_id is 62 whatever the number; NodeSlicedNames
  // finds the same 62 for a bsys name.
  EXPECT_EQ(p.t.gnf_id, 3);
  EXPECT_EQ(p.t.chassis_id, 62);
  EXPECT_EQ(parse("bsys-backup").t.bsys, 1);

  p = parse("sc-re0");
  ASSERT_EQ(p.rc, 0);
  // The "sc" prefix sets the member flag and has an id of its own, 33.
  EXPECT_EQ(p.t.member, 1);
  EXPECT_EQ(p.t.chassis_id, 33);

  // Unprefixed names only with the allow flag.
  p = parse("re0");
  EXPECT_EQ(p.err, EOPNOTSUPP);
  expect_nothing_parsed(p.t);
  p = parse("re0", true);
  ASSERT_EQ(p.rc, 0);
  EXPECT_EQ(p.t.single_chassis, 1);
}

TEST_F(HostnameTest, NodeSlicedNames) {
  // A guest network function (chassis id 62) names the base system and its
  // sibling GNFs.
  Load("sd-psd");
  Parsed p = parse("BSYS-re1");
  ASSERT_EQ(p.rc, 0) << p.err;
  EXPECT_EQ(p.t.bsys, 1);
  EXPECT_EQ(p.t.multi_chassis, 1);
  EXPECT_EQ(p.t.chassis_id, 62);
  EXPECT_EQ(p.t.re_slot, 1);
  // 10 is the highest GNF number accepted; SingleChassisNames has 11 refused.
  p = parse("gnf10-master");
  ASSERT_EQ(p.rc, 0) << p.err;
  EXPECT_EQ(p.t.gnf_id, 10);
  EXPECT_EQ(p.t.master, 1);
  // A bad role after a good prefix is a grammar error, while the bare "re0" on the next line is
  // well formed but not supported here.
  EXPECT_EQ(parse("gnf2-re2").err, EFTYPE);
  EXPECT_EQ(parse("re0").err, EOPNOTSUPP);
  // The root system keeps chassis id 0, the id of a single chassis, so it
  // refuses prefixed names.
  Load("sd-rsd");
  EXPECT_EQ(parse("gnf2-re0").err, EOPNOTSUPP);
  EXPECT_EQ(parse("re0").rc, 0);
}

TEST_F(HostnameTest, VirtualChassisMemberNames) {
  Load("vc-normal");  // members 0, 1 and 2 present
  Parsed p = parse("member2", true);
  ASSERT_EQ(p.rc, 0) << p.err;
  EXPECT_EQ(p.t.member, 1);
  EXPECT_EQ(p.t.member_id, 2);
  // A member name does not count as multi-chassis, and without a role the slot stays at -1.
  EXPECT_EQ(p.t.multi_chassis, 0);
  EXPECT_EQ(p.t.re_slot, -1);
  p = parse("member1-re0", true);
  ASSERT_EQ(p.rc, 0);
  EXPECT_EQ(p.t.re0, 1);
  EXPECT_EQ(parse("member5", true).err, EFTYPE);   // not present
  EXPECT_EQ(parse("member1-", true).err, EFTYPE);  // a separator needs a role
}

TEST_F(HostnameTest, AccessorsOnNullRecord) {
  // Each accessor is paired with its answer for a null record. The predicates answer 0, which
  // could also be a true "no", so errno is what tells the two apart.
  struct {
    int (*fn)(const zel_hostname_token_t*);
    int none;
  } accessors[] = {
      {zel_hostname_is_single_chassis, 0}, {zel_hostname_is_multi_chassis, 0},
      {zel_hostname_is_scc, 0},            {zel_hostname_is_lcc, 0},
      {zel_hostname_is_master, 0},         {zel_hostname_is_re0, 0},
      {zel_hostname_is_re1, 0},            {zel_hostname_to_chassis_id, 63},
      {zel_hostname_to_re_slotid, -1},     {zel_hostname_to_lcc_slot_num, -1},
  };
  for (const auto& a : accessors) {
    // Cleared on each round so that EINVAL from the previous accessor cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(a.fn(nullptr), a.none);
    EXPECT_EQ(errno, EINVAL);
  }
}

TEST_F(HostnameTest, FpcToSlotId) {
  // Stricter than the tokenizer: the whole string must be lowercase "fpc" and a number, so "FPC3"
  // gives -1 although the tokenizer ignores case in "RE1".
  const std::pair<const char*, int> cases[] = {
      {"fpc3", 3}, {"fpc", -1}, {"FPC3", -1}, {"fpc3x", -1}, {"fpc12", 12}, {"xfpc3", -1},
  };
  for (const auto& [name, slot] : cases) EXPECT_EQ(zel_hostname_fpc_to_slotid(name), slot) << name;
  EXPECT_EQ(zel_hostname_fpc_to_slotid(nullptr), -1);
}

// ---- forming -----------------------------------------------------------------

TEST_F(HostnameTest, ChassisForms) {
  Load("mc-scc");
  // The ore form takes one slot and names the other, so slot 1 gives "re0".
  EXPECT_EQ(form(zel_hostname_form_chassis_ore, 0, 1), "re0");
  EXPECT_EQ(form(zel_hostname_form_chassis_re, 0, 1), "re1");
  // Forming undoes the id mapping of the parser: LCC number is id minus 1 (3 gives lcc2), SFC
  // number is id minus 34 (38 gives sfc4).
  EXPECT_EQ(form(zel_hostname_form_chassis_re, 3, 1), "lcc2-re1");
  EXPECT_EQ(form(zel_hostname_form_chassis_re, 16, 0), "scc-re0");
  EXPECT_EQ(form(zel_hostname_form_chassis_re, 34, 0), "sfc0-re0");
  EXPECT_EQ(form(zel_hostname_form_chassis_re, 38, 1), "sfc4-re1");
  EXPECT_EQ(name_of(zel_hostname_form_chassis_master, uint8_t{4}), "lcc3-master");
  EXPECT_EQ(name_of(zel_hostname_form_single_master), "master");
  EXPECT_EQ(name_of(zel_hostname_form_scc_ore, 0), "scc-re1");
  EXPECT_EQ(name_of(zel_hostname_form_re1), "scc-re1");  // local chassis 16
  EXPECT_EQ(name_of(zel_hostname_form_vc_master), "sc-master");
  EXPECT_EQ(name_of(zel_hostname_form_fpc, 7), "fpc7");

  // Chassis id 62 does not say which GNF is meant, so the number comes from this store value. It
  // is read again on each call: 4 gives "gnf4-re0", then 11 is beyond the limit of 10 and fails
  // with EINVAL.
  zel_store_set("hw.re.sd_psd_id", "4");
  EXPECT_EQ(form(zel_hostname_form_chassis_re, 62, 0), "gnf4-re0");
  zel_store_set("hw.re.sd_psd_id", "11");
  EXPECT_EQ(form(zel_hostname_form_chassis_re, 62, 0), "error " + std::to_string(EINVAL));
}

TEST_F(HostnameTest, MasterFormIgnoresTheSlot) {
  Load("mc-scc");
  char buf[16];
  size_t size = sizeof buf;
  ASSERT_EQ(zel_hostname_form_chassis_master(buf, &size, 0), 0);
  EXPECT_STREQ(buf, "master");
  // size is capacity on entry and bytes used on return, so it must be set back before the buffer
  // is used again.
  size = sizeof buf;
  // Has to exist before the failing call, whose event is read from it afterwards.
  zel::test::TaggedEvents events;
  EXPECT_EQ(zel_hostname_form_chassis_ore(buf, &size, 0, 7), -1);
  EXPECT_EQ(errno, EINVAL);
  ASSERT_EQ(events.events().size(), 1u);
  EXPECT_EQ(events.events()[0].tag, "LIBZEL_INVALID_RE_SLOT_ID");
  EXPECT_EQ(events.events()[0].names,
            (std::vector<std::string>{"function-name", "routing-engine-slot"}));
  // The event carries the name "_zel_hostname", not that of the public function called above.
  EXPECT_EQ(events.events()[0].text,
            "LIBZEL_INVALID_RE_SLOT_ID: _zel_hostname: invalid Routing Engine slot ID 7");
}

TEST_F(HostnameTest, InvalidChassisIdRaisesTheEvent) {
  Load("mc-scc");
  zel::test::TaggedEvents events;
  // 50 belongs to no chassis kind, so the call fails and raises exactly one event.
  EXPECT_EQ(form(zel_hostname_form_chassis_re, 50, 0), "error " + std::to_string(EINVAL));
  ASSERT_EQ(events.events().size(), 1u);
  EXPECT_EQ(events.events()[0].priority, 3);
  EXPECT_EQ(events.events()[0].tag, "LIBZEL_INVALID_CHASSIS_ID");
  EXPECT_EQ(events.events()[0].names, (std::vector<std::string>{"function-name", "chassis-id"}));
  EXPECT_EQ(events.events()[0].text, "LIBZEL_INVALID_CHASSIS_ID: _zel_hostname: invalid chassis ID 50");
  EXPECT_STREQ(errmsg_norvo_hostname_tags[0][0], nullptr);
  EXPECT_STREQ(errmsg_norvo_hostname_tags[3][0], nullptr);
}

TEST_F(HostnameTest, BufferConventionReportsTheFullSize) {
  Load("mc-scc");
  char buf[4];
  size_t size = sizeof buf;
  // Chassis id 1 gives "lcc0-re0", which needs 9 bytes. With room for 4 the call fails, yet leaves
  // a terminated prefix in buf and the needed size in size, so a caller can retry with a larger
  // buffer.
  EXPECT_EQ(zel_hostname_form_chassis_re0(buf, &size, 1), -1);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(size, 9u);  // "lcc0-re0" and its NUL
  EXPECT_STREQ(buf, "lcc");
  // No room at all is a bad argument, so the error is EINVAL and not ERANGE.
  size = 0;
  EXPECT_EQ(zel_hostname_form_chassis_re0(buf, &size, 1), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(zel_hostname_form_fpc(nullptr, &size, 1), -1);
  EXPECT_EQ(errno, EINVAL);
}

// Ties the two directions together: the name formed for an id and slot must parse back to the same
// pair. Each id list holds what its profile accepts, for example 1 to 4 for the four LCCs lcc0 to
// lcc3.
TEST_F(HostnameTest, FormedNamesParseBack) {
  struct Scenario {
    const char* profile;
    std::vector<int> chassis_ids;
  } scenarios[] = {
      {"standalone", {0}},
      {"mc-scc", {1, 2, 3, 4, 16, 34}},
      {"sfc", {1, 2, 3, 4, 34}},
  };
  for (const Scenario& s : scenarios) {
    Load(s.profile);
    for (int cid : s.chassis_ids) {
      for (int slot = 0; slot < 2; ++slot) {
        std::string name = form(zel_hostname_form_chassis_re, static_cast<uint8_t>(cid), slot);
        Parsed p = parse(name.c_str(), true);
        ASSERT_EQ(p.rc, 0) << s.profile << " " << name << " errno " << p.err;
        EXPECT_EQ(p.t.chassis_id, cid) << name;
        EXPECT_EQ(p.t.re_slot, slot) << name;
      }
    }
  }
}

TEST_F(HostnameTest, ClusterNamesItsNodes) {
  Load("cluster");  // local chassis id 2
  zel_store_set("hw.product.model", "34");  // a cluster-naming model
  // The model is cached, so a new value in the store counts only after this call. The tests below
  // do the same after each change of model.
  ForgetCaches();
  // In a cluster the node name replaces the RE name: the local id 2 gives "node1" (id minus 1),
  // whichever slot is passed and even for the ore form.
  EXPECT_EQ(form(zel_hostname_form_chassis_re, 0, 0), "node1");
  EXPECT_EQ(form(zel_hostname_form_chassis_ore, 0, 1), "node1");
  EXPECT_EQ(name_of(zel_hostname_form_single_master), "node1");
  EXPECT_STREQ(nmchassis_get_cluster_tnp_name(1), "node0");
  EXPECT_STREQ(nmchassis_get_cluster_tnp_name(2), "node1");
  // A cluster has two nodes, ids 1 and 2; other ids give null, as does id 1 on the standalone
  // system below.
  EXPECT_EQ(nmchassis_get_cluster_tnp_name(3), nullptr);
  EXPECT_STREQ(peer_re_name(), "node0");
  Load("standalone");
  EXPECT_EQ(nmchassis_get_cluster_tnp_name(1), nullptr);
}

TEST_F(HostnameTest, VirtualChassisSchemes) {
  // Member naming for models outside the two special sets.
  Load("vc-normal");
  zel_store_set("hw.product.model", "48");
  ForgetCaches();
  EXPECT_EQ(name_of(zel_hostname_form_virtual_chassis_member, 3), "member3");
  EXPECT_EQ(name_of(zel_hostname_form_virtual_chassis_member_backup, 3), "member3-backup");
  // The RE slot comes first and the member second: 1, 3 is RE 1 of member 3.
  EXPECT_EQ(name_of(zel_hostname_form_virtual_chassis_member_re, 1, 3), "member3-re1");

  // RE-member naming: each member one RE.
  zel_store_set("hw.product.model", "81");
  zel_store_set("hw.re.role", "0");
  zel_store_set("hw.re.type", "0");
  ForgetCaches();
  // With role and type both 0, member 9 is named as an RE while member 5 is a line card. Role 0x40
  // or type 132 below brings back the plain fpc form. Both values are read on each call, so no
  // ForgetCaches is needed between these steps.
  EXPECT_EQ(name_of(zel_hostname_form_virtual_chassis_member, 9), "re1");
  EXPECT_EQ(name_of(zel_hostname_form_virtual_chassis_member, 5), "fpc5");
  EXPECT_EQ(name_of(zel_hostname_form_virtual_chassis_member_master, 5), "master");
  zel_store_set("hw.re.role", "0x40");
  EXPECT_EQ(name_of(zel_hostname_form_virtual_chassis_member, 9), "fpc9");
  zel_store_set("hw.re.role", "0");
  zel_store_set("hw.re.type", "132");
  EXPECT_EQ(name_of(zel_hostname_form_virtual_chassis_member, 8), "fpc8");
  // A missing type is an error; it is not treated as 0.
  zel_store_unset("hw.re.type");
  EXPECT_EQ(name_of(zel_hostname_form_virtual_chassis_member, 8), "error " + std::to_string(EINVAL));

  // FPC naming: members are line cards.
  zel_store_set("hw.product.model", "40");
  ForgetCaches();
  // The slot drops out of the name, leaving the member number 2. The ore form uses neither
  // argument and takes its number from the store.
  EXPECT_EQ(name_of(zel_hostname_form_virtual_chassis_re, 0, 2), "fpc2");
  EXPECT_EQ(name_of(zel_hostname_form_virtual_chassis_ore, 0, 2), "fpc1");  // hw.ore.slotid
}

TEST_F(HostnameTest, SecondGenerationForms) {
  Load("mc-scc");
  // Fields run group, kind, cid, slot, but the functions take them in the reverse order, slot
  // first. The cid is printed without the shift used by the older forms: cid 2 gives "lcc2" here
  // and "lcc1" there.
  struct Row {
    int group, kind, cid, slot;
    const char* re;
    const char* ore;
    const char* master;
  } rows[] = {
      {0, 0, 0, 0, "re0", "re1", ""},
      {1, 1, 16, 1, "scc-re1", "scc-re0", "scc-"},
      {1, 3, 2, 0, "lcc2-re0", "lcc2-re1", "lcc2-"},
      {2, 2, 34, 0, "sfc34-re0", "sfc34-re1", "sfc34-"},
      {6, 3, 1, 1, "lcc1-re1", "lcc1-re0", "lcc1-"},
      {3, 0, 1, 0, "node1", "unknown", "node1"},
      {4, 6, 0, 0, "bsys-re0", "bsys-re1", "bsys-"},
      {4, 3, 5, 1, "gnf5-re1", "gnf5-re0", "gnf5-"},
      {5, 0, 3, 0, "member2-re0", "member2-re1", "member2"},
      {7, 0, 9, 1, "re1", "re0", ""},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(name_of(nzel_hostname_form_chassis_re, r.slot, r.cid, r.kind, r.group), r.re);
    EXPECT_EQ(name_of(nzel_hostname_form_chassis_ore, r.slot, r.cid, r.kind, r.group), r.ore);
    EXPECT_EQ(name_of(nzel_hostname_form_chassis_master, r.cid, r.kind, r.group), r.master);
  }
  const std::string einval = "error " + std::to_string(EINVAL);
  // These four calls each break one limit: GNF number above 10, a kind the group does not have, a
  // group above 7, and a slot other than 0 or 1.
  EXPECT_EQ(name_of(nzel_hostname_form_chassis_re, 0, 11, 3, 4), einval);  // gnf id 11
  EXPECT_EQ(name_of(nzel_hostname_form_chassis_re, 0, 1, 2, 1), einval);   // group 1, kind 2
  EXPECT_EQ(name_of(nzel_hostname_form_chassis_re, 0, 1, 0, 8), einval);
  EXPECT_EQ(name_of(nzel_hostname_form_chassis_re, 2, 1, 0, 0), einval);
  // Group 0 with kind 5 uses fpc names. The other RE is then not found by flipping the slot but
  // read from this value, hence "fpc6" beside "fpc1".
  zel_store_set("hw.ore.slotid", "6");
  EXPECT_EQ(name_of(nzel_hostname_form_chassis_re, 1, 0, 5, 0), "fpc1");
  EXPECT_EQ(name_of(nzel_hostname_form_chassis_ore, 1, 0, 5, 0), "fpc6");
}

TEST_F(HostnameTest, SystemDomainForms) {
  char buf[32];
  // This family takes the capacity by value and reports no size back. Slot -1 asks for the master
  // name; 0 and 1 name an RE, which the ore forms flip.
  EXPECT_EQ(mchassis_rsd_hostname_form_re(buf, sizeof buf, -1), 0);
  EXPECT_STREQ(buf, "bsys-master");
  EXPECT_EQ(mchassis_rsd_hostname_form_ore(buf, sizeof buf, 0), 0);
  EXPECT_STREQ(buf, "bsys-re1");
  EXPECT_EQ(nmchassis_ui_psd_hostname_form_re(buf, sizeof buf, 3, -1), 0);
  EXPECT_STREQ(buf, "gnf3-master");
  EXPECT_EQ(mchassis_psd_hostname_form_ore(buf, sizeof buf, 3, 1), 0);
  EXPECT_STREQ(buf, "gnf3-re0");
  // The failures here return -1 and leave errno alone, unlike the zel_hostname forms. The final
  // check would catch any of the three calls setting it: bad slot, buffer too small, null buffer.
  errno = 0;
  EXPECT_EQ(mchassis_psd_hostname_form_ore(buf, sizeof buf, 3, 2), -1);
  EXPECT_EQ(mchassis_rsd_hostname_form_re(buf, 4, 0), -1);
  EXPECT_EQ(mchassis_rsd_hostname_form_re(nullptr, 4, 0), -1);
  EXPECT_EQ(errno, 0);
}

// ---- live names --------------------------------------------------------------

TEST_F(HostnameTest, LiveNamesOnTheDefaultProfile) {
  Load("standalone-dual-re");
  EXPECT_EQ(name_of(zel_hostname_get), "re0");
  EXPECT_EQ(name_of(zel_hostname_get_ore), "re1");
  EXPECT_EQ(name_of(zel_hostname_get_re1), "re1");
  EXPECT_EQ(name_of(zel_hostname_get_re0), "re0");
  EXPECT_EQ(name_of(zel_hostname_get_master), "re0");
  EXPECT_EQ(name_of(zel_hostname_get_backup), "re1");
  EXPECT_EQ(name_of(zel_hostname_get_peer_re), "re1");
  EXPECT_STREQ(other_re_name(), "re1");
  EXPECT_STREQ(peer_re_name(), "re1");

  // The own name is kept after the first read.
  zel_store_set("kern.norvo_hostname", "renamed");
  EXPECT_EQ(name_of(zel_hostname_get), "re0");

  zel::test::TaggedEvents events;
  EXPECT_EQ(name_of(zel_hostname_get_re, 2), "error " + std::to_string(EINVAL));
  ASSERT_EQ(events.events().size(), 1u);
  EXPECT_EQ(events.events()[0].text,
            "LIBZEL_INVALID_RE_SLOT_ID: zel_hostname_get_re: invalid Routing Engine slot ID 2");

  // Presence of the other RE is checked on each call: the lookup that gave "re1" above now fails
  // with EHOSTDOWN, without any cache being cleared.
  zel_store_set("hw.ore.present", "0");
  EXPECT_EQ(name_of(zel_hostname_get_ore), "error " + std::to_string(EHOSTDOWN));
  EXPECT_EQ(other_re_name(), nullptr);
}

TEST_F(HostnameTest, RePerSlotNeedsThisResSlot) {
  // On a virtual chassis any slot may be asked for; an unreadable own slot
  // must not match slot -1 and answer this RE's name.
  Load("vc-normal");
  Unset("hw.re.slotid");
  // Needed after the Unset, as a slot read earlier could otherwise still be used. With the own
  // slot unknown, the valid slots 0 and 1 must fail too.
  ForgetCaches();
  for (int slot : {-1, 0, 1}) {
    char buf[ZEL_HOSTNAME_SIZE];
    size_t size = sizeof buf;
    EXPECT_EQ(zel_hostname_get_re(buf, &size, slot), -1) << slot;
  }
}

TEST_F(HostnameTest, LiveNamesOnTheBackupOfAnLcc) {
  Load("mc-lcc");
  char own[ZEL_HOSTNAME_SIZE];
  size_t size = sizeof own;
  ASSERT_EQ(zel_hostname_get(own, &size), 0);
  Parsed p = parse(own);
  ASSERT_EQ(p.rc, 0) << own;
  std::string other = name_of(zel_hostname_get_ore);
  Parsed q = parse(other.c_str());
  ASSERT_EQ(q.rc, 0) << other;
  // Compares the two names with each other instead of with fixed strings: same chassis, opposite
  // slot. The sum 1 - slot holds only for 0 and 1, so a name without an RE number (slot -1) would
  // fail.
  EXPECT_EQ(q.t.chassis_id, p.t.chassis_id);
  EXPECT_EQ(q.t.re_slot, 1 - p.t.re_slot);
}

}  // namespace
