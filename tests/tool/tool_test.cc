// The zel tool's subcommands on the shipped profiles: text read line by
// line, JSON parsed with nlohmann-json, XML parsed with libxml2, bad input.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "run_tool.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using zel_tool_test::Result;
using zel_tool_test::run_zel;
using zel_tool_test::XmlDoc;
using Args = std::vector<std::string>;
using Lines = std::vector<std::string>;

// Runs ARGS on PROFILE ("" for the built-in default) and expects success
// with nothing on standard error; warnings of the emitter are turned on,
// so any misuse of it shows there.
Result ok(Args args, const std::string& profile, const std::string& style = "text") {
  // With an empty profile no option is added, and run_zel has already removed ZEL_SYSCTL_FILE from
  // the child's environment, so the tool falls back to its default.
  if (!profile.empty()) {
    args.push_back("--platform");
    args.push_back(profile);
  }
  args.push_back("--libka");
  // The style may itself be a list: "xml,units" is passed as "xml,units,warn". Adding warn here
  // means that a misuse of the emitter breaks the check for an empty standard error below.
  args.push_back(style + ",warn");
  Result r = run_zel(args);
  // These checks do not stop the test: the Result is returned even after a failure, so the
  // caller's own comparisons are reported too.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return r;
}

json ok_json(Args args, const std::string& profile) {
  Result r = ok(std::move(args), profile, "json");
  // The last argument turns exceptions off. Output that is not JSON then gives a discarded value,
  // which the next check reports together with the text, instead of an exception that hides it.
  json j = json::parse(r.out, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << r.out;
  return j;
}

// ---- show system ----

TEST(ShowSystem, DefaultProfileReadsLikeAnOperationalCommand) {
  // The whole output is compared, so an added, missing or moved line fails the test. Labels are
  // indented by two and values start after 22 characters; changing that layout means changing the
  // expected lines throughout this file.
  Result r = ok({"show", "system"}, "");
  EXPECT_EQ(r.lines(), (Lines{
                           "System",
                           "  Kind:               standalone",
                           "  Chassis id:         0",
                           "  Model:              vr100 (model id 1, platform id 1)",
                           "  Description:        VR-100 virtual router",
                           "Routing engine",
                           "  Slot:               0",
                           "  Mastership:         master",
                           "  Other RE present:   yes",
                           "  Other RE alive:     yes",
                           "  Other RE slot:      1",
                           "  Other RE name:      re1",
                           "Capability record",
                           "  Protocol group:     none (0)",
                           "  Chassis kind:       standalone (0)",
                           "  RE protocol mode:   master (1)",
                           "  Local chassis id:   0",
                           "Hostnames",
                           "  This RE:            re0",
                           "  Master:             re0",
                           "  Backup:             re1",
                           "  Peer:               re1",
                       }));
}

// Each row lists just the lines that set its kind of system apart. The ids follow a pattern worth
// knowing for the later tests: the scc has chassis id 16 and lcc N has N + 1, so lcc 2 appears
// with chassis id 3.
TEST(ShowSystem, TextOnEveryKindOfSystem) {
  const struct {
    const char* profile;
    Lines lines;  // each must appear as a whole line
  } kCases[] = {
      {"standalone",
       {"  Kind:               standalone", "  Other RE present:   no",
        "  Backup:             not present"}},
      {"mc-scc",
       {"  Kind:               multi-chassis", "  Chassis:            scc",
        "  Chassis id:         16", "  Protocol group:     darbin (1)",
        "  Backup:             scc-re1"}},
      {"mc-lcc",
       {"  Chassis:            lcc 2", "  Chassis id:         3", "  Mastership:         backup",
        "  This RE:            lcc2-re1", "  Master:             lcc2-re0"}},
      {"sfc", {"  Chassis:            sfc", "  This RE:            sfc0-re0"}},
      {"sd-psd",
       {"  Kind:               system-domains", "  Domain:             psd (gnf3)",
        "  PSD id:             3", "  Root domain id:     7", "  Backup:             gnf3-re1"}},
      {"sd-rsd", {"  Domain:             rsd (bsys)", "  This RE:            bsys-re0"}},
      {"cluster",
       {"  Kind:               cluster", "  Node:               1", "  Primary node:       0",
        "  This RE:            node1"}},
      {"vc-normal",
       {"  Kind:               virtual-chassis", "  Mode:               normal",
        "  Member:             1"}},
      {"vc-large", {"  Mode:               large", "  Member limit:       32 members"}},
      {"vc-mixed", {"  Mode:               mixed", "  Member:             3"}},
      {"mcvc-router",
       {"  Kind:               multi-chassis-virtual-chassis", "  Members:            routers",
        "  Protocol subgroup:  router (2)", "  Peer:               sc-backup"}},
      {"node-virt",
       {"  Kind:               node-virtualization", "  Server:             1",
        "  Server name:        server1", "  Peer server:        server0"}},
      {"attributized-router", {"  Model:              rq2400-r (model id 169, platform id 169)"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.profile);
    Result r = ok({"show", "system"}, c.profile);
    // has_line compares complete lines, spaces included, so "Member: 1" cannot be satisfied by a
    // line for member 10. The full output is printed on a failure.
    for (const std::string& line : c.lines) EXPECT_TRUE(r.has_line(line)) << line << "\n" << r.out;
  }
}

TEST(ShowSystem, JsonCarriesTheSameFacts) {
  const struct {
    const char* profile;
    const char* kind;
    int chassis_id;
    const char* mastership;
    bool other_present;
    // A null master means that the key must be absent from the JSON, as on the cluster profile,
    // and not that it is present with a null value.
    const char *local, *master;
  } kCases[] = {
      {"", "standalone", 0, "master", true, "re0", "re0"},
      {"mc-lcc", "multi-chassis", 3, "backup", true, "lcc2-re1", "lcc2-re0"},
      {"sd-psd", "system-domains", 62, "master", true, "gnf3-re0", "gnf3-re0"},
      {"cluster", "cluster", 0, "backup", false, "node1", nullptr},
      {"vc-normal", "virtual-chassis", 0, "master", true, "fpc1", "fpc1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.profile);
    json j = ok_json({"show", "system"}, c.profile);
    const json& s = j["system-information"];
    EXPECT_EQ(s["system-kind"], c.kind);
    EXPECT_EQ(s["chassis-id"], c.chassis_id);
    EXPECT_EQ(s["routing-engine"]["mastership"], c.mastership);
    EXPECT_EQ(s["other-routing-engine"]["present"], c.other_present);
    // Just the type is checked here: the flag has to be a JSON boolean, not a text such as "yes",
    // whatever its value on this profile.
    EXPECT_TRUE(s["other-routing-engine"]["alive"].is_boolean());
    EXPECT_EQ(s["hostnames"]["local-name"], c.local);
    // The absent key is looked for with contains, because operator[] on a const json requires the
    // key to exist.
    if (c.master != nullptr)
      EXPECT_EQ(s["hostnames"]["master-name"], c.master);
    else
      EXPECT_FALSE(s["hostnames"].contains("master-name"));
    EXPECT_TRUE(s["model"]["model-id"].is_number());
  }
  // The slot and the chassis id are different numbers for the same chassis: lcc-slot is 2 here,
  // while the table above expects chassis-id 3 for this profile.
  json mc = ok_json({"show", "system"}, "mc-lcc");
  EXPECT_EQ(mc["system-information"]["lcc-slot"], 2);
  EXPECT_EQ(mc["system-information"]["capabilities"]["chassis-kind"], "lcc");
  EXPECT_EQ(mc["system-information"]["capabilities"]["re-protocol-mode-id"], 3);
}

// A store that knows almost nothing: what cannot be read is said so in
// the text and left out of the structured styles.
TEST(ShowSystem, SparseStoreFile) {
  // mkdtemp writes the final name over the X characters, so the template has to be a writable
  // array and not a pointer to a literal.
  char tmpl[] = "/tmp/zel-tool-sparse.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  fs::path file = fs::path(tmpl) / "sparse.conf";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the tool reads it.
  std::ofstream(file) << "hw.re.slotid = 1\nhw.re.mastership = 0\n";
  Result text = ok({"show", "system"}, file.string());
  for (const char* line :
       {"  Slot:               1", "  Mastership:         backup", "  Record:             none",
        "  This RE:            unknown", "    Reason:           kern.norvo_hostname is not set",
        "  Master:             not present"})
    EXPECT_TRUE(text.has_line(line)) << line << "\n" << text.out;
  // Both runs need the store, so the folder is removed only after this one.
  json j = ok_json({"show", "system"}, file.string());
  fs::remove_all(tmpl);
  const json& s = j["system-information"];
  EXPECT_EQ(s["capabilities"]["record"], "none");
  // Where the text says "unknown" or "not present", the JSON has no key at all. A program reading
  // it can thus tell a missing fact from a real name by testing for the key.
  EXPECT_TRUE(s["hostnames"].empty()) << s["hostnames"];
  EXPECT_FALSE(s["other-routing-engine"].contains("name"));
}

TEST(ShowSystem, UnitsAsAnAttributeOfTheValue) {
  // The document is parsed inside the constructor, so the temporary Result that holds the text may
  // go away at the end of the statement.
  XmlDoc doc(ok({"show", "system"}, "vc-large", "xml,units").out);
  EXPECT_EQ(doc.one("/system-information/max-members"), "32");
  EXPECT_EQ(doc.one("/system-information/max-members/@units"), "members");
  // Without the units option the value remains a plain number in JSON, so the word "members" must
  // not turn 32 into a text.
  json j = ok_json({"show", "system"}, "vc-large");
  EXPECT_EQ(j["system-information"]["max-members"], 32);
}

TEST(ShowSystem, XmlParsesOnSeveralProfiles) {
  const struct {
    const char* profile;
    const char* path;
    const char* value;
  } kCases[] = {
      {"", "/system-information/model/model-name", "vr100"},
      {"mc-scc", "/system-information/chassis-role", "scc"},
      {"mc-scc", "/system-information/other-routing-engine/name", "scc-re1"},
      {"sd-rsd", "/system-information/domain-role", "rsd"},
      {"mcvc-switch", "/system-information/capabilities/protocol-subgroup", "switch"},
      {"node-virt", "/system-information/server-slot", "1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.profile);
    XmlDoc doc(ok({"show", "system"}, c.profile, "xml").out);
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc.one(c.path), c.value);
  }
}

// ---- --platform ----

TEST(Platform, StoreFileAndEnvironmentAgree) {
  // A store file given by path, a shipped name, and ZEL_SYSCTL_FILE name
  // the same platform.
  std::string file = std::string(ZEL_TEST_SOURCE_DIR) + "/profiles/mc-lcc.conf";
  // The three runs differ in more than the way they name the store: by_path and by_name ask for
  // the text style through ok, by_env asks for none. Equal output therefore also shows that text
  // is the default style.
  Result by_path = ok({"show", "system"}, file);
  Result by_name = ok({"show", "system"}, "mc-lcc.conf");
  Result by_env = run_zel({"show", "system"}, {{"ZEL_SYSCTL_FILE", file}});
  EXPECT_EQ(by_path.out, by_env.out);
  EXPECT_EQ(by_name.out, by_env.out);
  // The comparisons above would hold as well if all three fell back to one default platform. This
  // line ties the output to mc-lcc.
  EXPECT_TRUE(by_env.has_line("  This RE:            lcc2-re1"));
  // The option goes anywhere, before the command or among its words.
  Result inside = run_zel({"show", "--platform", "mc-lcc", "system"});
  EXPECT_EQ(inside.out, by_env.out);
  Result before = run_zel({"--platform", "mc-lcc", "--libka", "text", "show", "system"});
  EXPECT_EQ(before.out, by_env.out);
  // Both options are also accepted in the form --name=value, one of them ahead of the command and
  // the other after it.
  Result libka_first = run_zel({"--libka=json", "show", "system", "--platform=mc-lcc"});
  EXPECT_EQ(json::parse(libka_first.out)["system-information"]["lcc-slot"], 2);
}

TEST(Platform, ProfileRootTreeBecomesZelRootUnlessSet) {
  // Here ZEL_ROOT is absent from the child's environment, as run_zel removes it, so the kind must
  // come from the root tree that belongs to the profile.
  Result r = ok({"show", "system"}, "node-virt");
  EXPECT_TRUE(r.has_line("  Kind:               node-virtualization"));
  // An explicit ZEL_ROOT wins: without the attribute files this is no
  // node-virtualization platform.
  char tmpl[] = "/tmp/zel-tool-root.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  // run_zel applies the entries given here after clearing the caller's settings, so the child sees
  // this ZEL_ROOT. It names an empty folder, which takes the attribute files away while the
  // profile stays the same.
  Result own = run_zel({"show", "system", "--platform", "node-virt"}, {{"ZEL_ROOT", tmpl}});
  fs::remove_all(tmpl);
  EXPECT_EQ(own.status, 0);
  EXPECT_FALSE(own.has_line("  Kind:               node-virtualization")) << own.out;
}

TEST(ShowProfiles, ListsEveryShippedProfile) {
  std::vector<std::string> expected;
  // The expected names come from the folder itself, so a new profile needs no change here:
  // mc-scc.conf gives "mc-scc". A directory iterator has no fixed order, which is why the names
  // are sorted before the comparison.
  for (const auto& e : fs::directory_iterator(std::string(ZEL_TEST_SOURCE_DIR) + "/profiles"))
    if (e.path().extension() == ".conf") expected.push_back(e.path().stem().string());
  std::sort(expected.begin(), expected.end());

  json j = ok_json({"show", "profiles"}, "");
  std::vector<std::string> names;
  for (const json& p : j["profile-information"]["profile"]) {
    names.push_back(p["name"]);
    EXPECT_FALSE(p["description"].get<std::string>().empty()) << p;
    EXPECT_TRUE(fs::exists(p["path"].get<std::string>()));
  }
  // The vectors are compared in order, so the tool has to print the profiles sorted by name and
  // not just completely.
  EXPECT_EQ(names, expected);

  // The list does not depend on the platform chosen.
  for (const char* profile : {"mc-scc", "vc-large"})
    EXPECT_EQ(ok_json({"show", "profiles"}, profile), j) << profile;
  Result text = ok({"show", "profiles"}, "");
  Lines lines = text.lines();
  // One line is the heading. The check is fatal because lines[0] is read next.
  ASSERT_EQ(lines.size(), expected.size() + 1);
  EXPECT_EQ(lines[0], "Profile               Description");
  EXPECT_TRUE(text.has_line("mc-scc                Multi-chassis router"));
  XmlDoc doc(ok({"show", "profiles"}, "", "xml").out);
  EXPECT_NE(doc.one("/profile-information/profile[name='node-virt']/root"), "<none>");
}

// ---- show re-names ----

TEST(ReNames, MultiChassisTextTable) {
  // With the selector "all" there is one row for each chassis, not for each routing engine: lcc1
  // and lcc3 appear with slot 1, the others with slot 0. The chassis ids are 16 for the scc and
  // the number plus one for an lcc, so lcc3 has 4.
  Result r = ok({"show", "re-names", "--selector", "all"}, "mc-scc");
  EXPECT_EQ(r.lines(), (Lines{
                           "Kind: all (1), selector: all (0), generation: 1",
                           "Names: 5",
                           "Name                Chassis id  RE slot",
                           "scc-re0             16          0",
                           "lcc0-re0            1           0",
                           "lcc1-re1            2           1",
                           "lcc2-re0            3           0",
                           "lcc3-re1            4           1",
                       }));
}

// Keeps the order of the output, so a comparison with an expected list also checks the order in
// which the tool reports the names.
std::vector<std::string> names_of(const json& j) {
  std::vector<std::string> v;
  for (const json& re : j["re-name-information"]["routing-engine"]) v.push_back(re["name"]);
  return v;
}

// The rows show how the options combine. "present" lists both routing engines of a chassis where
// both exist, so lcc3 contributes only lcc3-re1. A kind may be a word or a number, and --number
// narrows it to one chassis: kind 3 with number 1 gives lcc1. An empty list is a valid answer, as
// for re1 on the standalone profile.
TEST(ReNames, SelectorsKindsAndGenerations) {
  using Names = std::vector<std::string>;
  const struct {
    const char* profile;
    Args args;
    Names names;
  } kCases[] = {
      {"", {"--selector", "present"}, {"re0", "re1"}},
      {"", {"--selector", "backup"}, {"re1"}},
      {"standalone", {"--selector", "re1"}, {}},
      {"mc-scc",
       {"--selector", "present", "--generation", "2"},
       {"scc-re0", "scc-re1", "lcc0-re0", "lcc0-re1", "lcc1-re0", "lcc1-re1", "lcc2-re0",
        "lcc2-re1", "lcc3-re1"}},
      {"mc-scc", {"--kind", "lcc", "--selector", "master"}, {"lcc0-re0", "lcc1-re1", "lcc2-re0"}},
      {"mc-scc", {"--kind", "3", "--number", "1", "--selector", "re0"}, {"lcc1-re0"}},
      {"mc-scc", {"--kind", "local", "--selector", "backup"}, {"scc-re1"}},
      {"sd-rsd",
       {"--kind", "domains", "--selector", "present"},
       {"bsys-re0", "bsys-re1", "gnf2-re0", "gnf2-re1", "gnf5-re0"}},
      {"sd-rsd", {"--kind", "psd", "--selector", "re0"}, {"gnf2-re0", "gnf5-re0"}},
      {"vc-normal", {"--kind", "vc-all", "--selector", "present"}, {"fpc0", "fpc1", "fpc2"}},
      {"sfc",
       {"--by-group", "--selector", "present"},
       {"sfc0-re0", "sfc0-re1", "lcc0-re0", "lcc0-re1", "lcc1-re0", "lcc1-re1"}},
      {"sfc", {"--kind", "sfc", "--generation", "2", "--selector", "re1"}, {"sfc0-re1"}},
      {"sd-rsd",
       {"--by-group", "--kind", "domains", "--selector", "present"},
       {"bsys-re0", "bsys-re1", "gnf2-re0", "gnf2-re1", "gnf5-re0"}},
      {"standalone", {"--by-group", "--selector", "present"}, {"re0"}},
  };
  for (const auto& c : kCases) {
    // Reads two elements of args, so a new row needs at least two words there.
    SCOPED_TRACE(std::string(c.profile) + " " + c.args[0] + " " + c.args[1]);
    Args args{"show", "re-names"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    json j = ok_json(args, c.profile);
    EXPECT_EQ(names_of(j), c.names);
    // The count is a separate field of the report and must agree with the list, also when it is 0.
    EXPECT_EQ(j["re-name-information"]["count"], c.names.size());
  }
}

TEST(ReNames, XmlKeysAndParsedNames) {
  XmlDoc doc(
      ok({"show", "re-names", "--kind", "local", "--selector", "present"}, "mc-lcc", "xml").out);
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc.one("/re-name-information/selector"), "present");
  // The name serves as the key that selects an element, and its other fields are then read from
  // it: lcc2-re1 splits into chassis id 3, which is 2 + 1, and slot 1.
  EXPECT_EQ(doc.one("/re-name-information/routing-engine[name='lcc2-re1']/chassis-id"), "3");
  EXPECT_EQ(doc.one("/re-name-information/routing-engine[name='lcc2-re1']/re-slot"), "1");
  EXPECT_EQ(doc.all("/re-name-information/routing-engine/name"),
            (std::vector<std::string>{"lcc2-re0", "lcc2-re1"}));
}

// An encoder plug-in found beside the program, whatever the directory the
// program runs in.
TEST(ReNames, CsvEncoderPlugIn) {
  // The columns depend on the request: with the kind psd the heading is just "name", and the rows
  // have no chassis id or slot. With no options at all the default profile lists a single name,
  // re0.
  const struct {
    const char* profile;
    Args args;
    Lines lines;
  } kCases[] = {
      {"mc-scc",
       {"--selector", "all"},
       {"name,chassis-id,re-slot", "scc-re0,16,0", "lcc0-re0,1,0", "lcc1-re1,2,1", "lcc2-re0,3,0",
        "lcc3-re1,4,1"}},
      {"", {}, {"name,chassis-id,re-slot", "re0,0,0"}},
      {"sd-rsd", {"--kind", "psd", "--selector", "re0"}, {"name", "gnf2-re0", "gnf5-re0"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.profile);
    Args args{"show", "re-names"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string csv;  // records end in CRLF
    for (const std::string& line : c.lines) csv += line + "\r\n";
    // The bytes are compared directly and not through lines(), which splits at the newline and
    // would leave a carriage return at the end of each element.
    EXPECT_EQ(ok(args, c.profile, "encoder=csv").out, csv);
  }
}

// ---- show vc-members ----

TEST(VcMembers, NormalModeText) {
  // The asterisk marks the member this RE belongs to, here member 1, as the second line says. The
  // number in brackets after the model is its id.
  Result r = ok({"show", "vc-members"}, "vc-normal");
  EXPECT_EQ(r.lines(), (Lines{
                           "Virtual chassis: normal mode, 3 present",
                           "This RE: member 1 (master)",
                           "Member  Present  Model                 Mode            Names",
                           "0       yes      dw200 (40)            1               fpc0",
                           "1*      yes      dw200 (40)            1               fpc1",
                           "2       yes      dw200 (40)            3 (line card)   fpc2",
                       }));
}

TEST(VcMembers, LargeMixedAndMultiChassis) {
  json large = ok_json({"show", "vc-members"}, "vc-large");
  // l refers into large, so large has to stay alive as long as l is used.
  const json& l = large["virtual-chassis-information"];
  EXPECT_EQ(l["vc-mode"], "large");
  EXPECT_EQ(l["local-member-id"], 20);
  EXPECT_EQ(l["local-role"], "backup");
  std::vector<int> ids;
  // Without --all just the members that are present are listed. Their ids may have gaps, as 0, 5,
  // 20 do, so a position in this list is not a member id.
  for (const json& m : l["member"]) {
    ids.push_back(m["member-id"]);
    EXPECT_EQ(m["present"], true);
    EXPECT_TRUE(m["name"].is_array());
  }
  EXPECT_EQ(ids, (std::vector<int>{0, 5, 20}));

  json all = ok_json({"show", "vc-members", "--all"}, "vc-large");
  // With --all there is one entry for each possible id, 32 on this profile, which matches its
  // member limit. Position and id agree here, so entry 1 is member 1; it is not among 0, 5 and 20
  // and is therefore not present.
  EXPECT_EQ(all["virtual-chassis-information"]["member"].size(), 32u);
  EXPECT_EQ(all["virtual-chassis-information"]["member"][1]["present"], false);

  json mixed = ok_json({"show", "vc-members"}, "vc-mixed");
  EXPECT_EQ(mixed["virtual-chassis-information"]["vc-mode"], "mixed");
  EXPECT_EQ(mixed["virtual-chassis-information"]["present-count"], 2);

  XmlDoc mc(ok({"show", "vc-members"}, "mcvc-router", "xml").out);
  ASSERT_TRUE(mc.ok());
  EXPECT_EQ(mc.one("/virtual-chassis-information/vc-mode"), "multi-chassis");
  // The members of this system are chassis too, with the id one above the member number: member 1
  // has chassis id 2.
  EXPECT_EQ(mc.one("/virtual-chassis-information/member[member-id='1']/chassis-id"), "2");
  EXPECT_EQ(mc.one("/virtual-chassis-information/member[member-id='0']/name"), "member0");
}

TEST(VcMembers, NotAVirtualChassis) {
  for (const char* profile : {"", "mc-scc", "cluster"}) {
    SCOPED_TRACE(profile);
    // Being no virtual chassis is an answer and not an error: ok also expects status 0 and an
    // empty standard error.
    EXPECT_EQ(ok({"show", "vc-members"}, profile).lines(), (Lines{"Virtual chassis: not enabled"}));
    json j = ok_json({"show", "vc-members"}, profile);
    EXPECT_EQ(j["virtual-chassis-information"]["enabled"], false);
  }
}

// ---- hostname parse and form ----

TEST(HostnameParse, TokenRecordsAndErrors) {
  Args args{"hostname", "parse", "lcc2-re1", "LCC2-RE1", "lcc2re1", "scc-master", "re0"};
  // The options are added by hand and run_zel is called directly, because ok would report the
  // status 1 that this mixture of good and bad names has to give.
  args.insert(args.end(), {"--platform", "mc-scc", "--libka", "json,warn"});
  Result r = run_zel(args);
  EXPECT_EQ(r.status, 1);  // some names did not parse
  EXPECT_EQ(r.err, "");
  json j = json::parse(r.out);
  const json& h = j["hostname-information"]["hostname"];
  // The elements are read by index below, so a wrong count has to stop the test here.
  ASSERT_EQ(h.size(), 5u);
  // The first two names differ only in case and must give the same fields.
  for (int i : {0, 1}) {
    EXPECT_EQ(h[i]["chassis-id"], 3);
    EXPECT_EQ(h[i]["lcc"], true);
    EXPECT_EQ(h[i]["lcc-number"], 2);
    EXPECT_EQ(h[i]["re1"], true);
    EXPECT_EQ(h[i]["re-slot"], 1);
    EXPECT_EQ(h[i]["multi-chassis"], true);
  }
  // Parsing ignores the case, but the report repeats the name as it was typed.
  EXPECT_EQ(h[1]["name"], "LCC2-RE1");
  // lcc2re1 lacks the hyphen. Its record keeps its place in the list and carries an error name in
  // place of the parsed fields, so records still line up with the arguments.
  EXPECT_EQ(h[2]["errno"], "EFTYPE");
  EXPECT_FALSE(h[2].contains("chassis-id"));
  EXPECT_EQ(h[3]["scc"], true);
  EXPECT_EQ(h[3]["master"], true);
  // scc-master names a role and no slot, and -1 says so; 0 would mean re0.
  EXPECT_EQ(h[3]["re-slot"], -1);
  EXPECT_EQ(h[4]["single-chassis"], true);  // allowed unless --strict

  // The name re0 was accepted above on the same profile, so the option alone makes the difference.
  // The text still has a record for the name on standard output, and the reason goes to standard
  // error.
  Result strict = run_zel({"hostname", "parse", "--strict", "re0", "--platform", "mc-scc"});
  EXPECT_EQ(strict.status, 1);
  EXPECT_EQ(strict.lines(), (Lines{"re0", "  Parsed:             no"}));
  EXPECT_EQ(strict.err,
            "zel hostname parse: re0: names without a chassis prefix are refused on a "
            "multi-chassis system under --strict\n");
}

TEST(HostnameParse, TextAndXmlOnOtherSystems) {
  Result single = ok({"hostname", "parse", "re1", "fpc3"}, "");
  // The records follow each other without a blank line. Fields that a name does not settle are
  // left out: fpc3 has an FPC slot but neither a role nor an RE slot.
  EXPECT_EQ(single.lines(), (Lines{
                                "re1",
                                "  Chassis id:         0",
                                "  Scope:              single-chassis",
                                "  Role:               re1",
                                "  RE slot:            1",
                                "fpc3",
                                "  Chassis id:         0",
                                "  Scope:              single-chassis",
                                "  FPC slot:           3",
                            }));
  XmlDoc vc(ok({"hostname", "parse", "member2", "member2-backup"}, "vc-normal", "xml").out);
  ASSERT_TRUE(vc.ok());
  EXPECT_EQ(vc.one("/hostname-information/hostname[name='member2']/member-id"), "2");
  EXPECT_EQ(vc.one("/hostname-information/hostname[name='member2-backup']/backup"), "true");
  XmlDoc sd(ok({"hostname", "parse", "gnf3-re1"}, "sd-psd", "xml").out);
  // There is one name in this report, so the path needs no predicate. The chassis id 62 checked
  // next is the one JsonCarriesTheSameFacts expects for the sd-psd system itself.
  EXPECT_EQ(sd.one("/hostname-information/hostname/gnf-id"), "3");
  EXPECT_EQ(sd.one("/hostname-information/hostname/chassis-id"), "62");
}

// The chassis id is read differently by generation. In the first, lcc2 stands for chassis id 3. In
// the second, chassis id 1 on mcvc-router gives member0, while chassis id 3 with kind 3 and group
// 1 gives lcc3, with the number used as it is. The form "ore" names the other routing engine, so
// slot 0 yields re1.
TEST(HostnameForm, ChassisMemberFpcAndSecondGeneration) {
  const struct {
    const char* profile;
    Args args;
    const char* hostname;  // null: the form fails with errno_name
    const char* errno_name;
  } kCases[] = {
      {"", {}, "re0", nullptr},
      {"", {"--form", "ore"}, "re1", nullptr},
      {"mc-lcc", {}, "lcc2-re1", nullptr},
      {"mc-lcc", {"--form", "master"}, "lcc2-master", nullptr},
      {"mc-scc", {"--chassis-id", "lcc2", "--slot", "1"}, "lcc2-re1", nullptr},
      {"mc-scc", {"--chassis-id", "sfc0", "--slot", "0"}, "sfc0-re0", nullptr},
      {"mc-scc", {"--chassis-id", "200"}, nullptr, "EINVAL"},
      {"mc-scc", {"--slot", "2"}, nullptr, "EINVAL"},
      {"", {"--fpc", "7"}, "fpc7", nullptr},
      {"vc-large", {"--member", "5"}, "fpc5", nullptr},
      {"mcvc-router", {"--generation", "2", "--form", "ore"}, "re1", nullptr},
      {"mcvc-router", {"--generation", "2", "--chassis-id", "1"}, "member0-re0", nullptr},
      {"",
       {"--generation", "2", "--chassis-id", "3", "--kind", "3", "--group", "1"},
       "lcc3-re0",
       nullptr},
  };
  for (const auto& c : kCases) {
    // Unlike the other tables, this one has rows without arguments, so the first word is added to
    // the trace only if it exists.
    SCOPED_TRACE(std::string(c.profile) + (c.args.empty() ? "" : " " + c.args[0]));
    Args args{"hostname", "form"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (*c.profile != '\0') args.insert(args.end(), {"--platform", c.profile});
    args.insert(args.end(), {"--libka", "json,warn"});
    // ok cannot be used, since the rows without a hostname have to end with status 1.
    Result r = run_zel(args);
    // In the JSON style a failure is told in the report itself, through errno, and standard error
    // stays empty in both outcomes.
    EXPECT_EQ(r.err, "");
    json j = json::parse(r.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << r.out;
    const json& h = j["hostname-information"];
    if (c.hostname != nullptr) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(h["hostname"], c.hostname);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(h["errno"], c.errno_name);
      // A reader of the report can rely on finding either a hostname or an errno, and not both.
      EXPECT_FALSE(h.contains("hostname"));
    }
  }
  Result text =
      ok({"hostname", "form", "--chassis-id", "16", "--form", "ore", "--slot", "0"}, "mc-scc");
  // The second line repeats the request and not the result: slot 0 was asked for, and the form
  // "ore" turned it into re1 in the name.
  EXPECT_EQ(text.lines(), (Lines{"Hostname: scc-re1", "Chassis id: 16, slot: 0, form: ore"}));
}

// ---- bad input ----

TEST(BadInput, OneLineOnStandardErrorAndStatusTwo) {
  // The prefix of a message shows how far the command line was understood: "zel:" for an unknown
  // command, "zel show:" for a missing or unknown subcommand, "zel show system:" for a wrong word
  // after it. Some rows fail only through a combination, such as the kind one-lcc without
  // --number, or the kind sfc, which ReNames accepts with --generation 2.
  const struct {
    Args args;
    const char* first_line;
  } kCases[] = {
      {{"frobnicate"}, "zel: unknown command 'frobnicate'"},
      {{"show"}, "zel show: what to show?"},
      {{"show", "everything"}, "zel show: unknown subcommand 'everything'"},
      {{"show", "system", "--verbose"}, "zel show system: unknown option '--verbose'"},
      {{"show", "system", "extra"}, "zel show system: unexpected argument 'extra'"},
      {{"show", "system", "--platform", "no-such-router"},
       "zel show: unknown platform 'no-such-router' (a file, or one of: zel show profiles)"},
      {{"show", "system", "--platform", "/nonexistent/x.conf"},
       "zel: attribute store /nonexistent/x.conf: No such file or directory"},
      {{"show", "system", "--platform"}, "zel show: option --platform needs a value"},
      {{"show", "system", "--page"}, "zel show: --page needs HTML output (--libka html)"},
      {{"show", "re-names", "--selector", "everyone"},
       "zel show re-names: unknown selector 'everyone'"},
      {{"show", "re-names", "--kind", "99"}, "zel show re-names: unknown kind '99'"},
      {{"show", "re-names", "--kind", "one-lcc"},
       "zel show re-names: kind 'one-lcc' needs --number"},
      {{"show", "re-names", "--kind", "sfc"},
       "zel show re-names: kind 'sfc' is not one of generation 1's"},
      {{"show", "re-names", "--number", "300", "--kind", "3"},
       "zel show re-names: --number must be 0 to 255, not '300'"},
      {{"show", "re-names", "--generation", "3"},
       "zel show re-names: --generation must be 1 or 2, not '3'"},
      {{"show", "re-names", "--selector"}, "zel show re-names: option --selector needs a value"},
      {{"show", "vc-members", "-x"}, "zel show vc-members: unknown option '-x'"},
      {{"show", "gres-ready", "now"}, "zel show gres-ready: unexpected argument 'now'"},
      {{"show", "version", "--brief"}, "zel show version: unknown option '--brief'"},
      {{"hostname"}, "zel hostname: parse or form?"},
      {{"hostname", "parse"}, "zel hostname parse: no name to parse"},
      {{"hostname", "form", "--form", "sideways"}, "zel hostname form: unknown form 'sideways'"},
      {{"hostname", "form", "--form", "member-re"},
       "zel hostname form: form 'member-re' needs --member"},
      {{"hostname", "form", "--chassis-id", "lcc"}, "zel hostname form: unknown chassis id 'lcc'"},
      {{"hostname", "form", "--kind", "1"},
       "zel hostname form: --kind and --group need --generation 2"},
      {{"show", "system", "--libka", "frobnicate"},
       "zel show: bad --libka option: unknown libka option value: 'frobnicate'"},
      {{"hostname", "parse", "re0", "--libka"},
       "zel hostname: bad --libka option: missing libka option"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    Result r = run_zel(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // Only the first line is compared, because for some of these errors a usage text follows it.
    std::string first = r.err.substr(0, r.err.find('\n'));
    EXPECT_EQ(first, c.first_line);
  }
}

TEST(BadInput, UsageFollowsWhereItHelps) {
  // Values the program cannot use say so in one line; an unknown word of
  // the command line also shows the usage.
  Result value = run_zel({"show", "system", "--platform", "no-such-router"});
  // Counting newlines shows that the message is one complete line with nothing after it.
  EXPECT_EQ(std::count(value.err.begin(), value.err.end(), '\n'), 1);
  Result libka = run_zel({"show", "system", "--libka", "frobnicate"});
  EXPECT_EQ(std::count(libka.err.begin(), libka.err.end(), '\n'), 1);
  Result r = run_zel({"show", "re-names", "--selector", "everyone"});
  // The usage text names the valid selectors, such as "present", so the user can correct the word
  // at once.
  EXPECT_NE(r.err.find("usage: zel show re-names"), std::string::npos);
  EXPECT_NE(r.err.find("present"), std::string::npos);
  Result help = run_zel({"show", "re-names", "--help"});
  EXPECT_EQ(help.status, 0);
  // rfind with position 0 looks at the start of the text only, so this tests for a prefix. Help
  // that was asked for goes to standard output with status 0, unlike the usage shown after an
  // error.
  EXPECT_EQ(help.out.rfind("usage: zel show re-names", 0), 0u);
}

TEST(BadInput, ShippedProfilesAreNeverWritten) {
  std::string path = std::string(ZEL_TEST_SOURCE_DIR) + "/profiles/mc-scc.conf";
  std::ifstream before_file(path);
  // The whole file is read as bytes before the tool runs, so that the comparison at the end also
  // notices a changed space or line end.
  std::string before((std::istreambuf_iterator<char>(before_file)), {});
  Result r = run_zel({"sysctl", "--platform", "mc-scc", "-w", "hw.re.slotid=1"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("is a shipped profile"), std::string::npos) << r.err;
  // The file is opened a second time after the run, so that its present contents are read and not
  // what the first stream has buffered.
  std::ifstream after_file(path);
  std::string after((std::istreambuf_iterator<char>(after_file)), {});
  EXPECT_EQ(before, after);
}

TEST(Output, AFullDiskIsAFailure) {
  for (const char* style : {"text", "json", "xml"}) {
    SCOPED_TRACE(style);
    // run_zel sends standard output to a temporary file, so this test starts the tool itself. On
    // Linux a write to /dev/full fails with "no space left", which stands in for a full disk.
    pid_t pid = fork();
    if (pid == 0) {
      int fd = open("/dev/full", O_WRONLY);
      dup2(fd, 1);
      // The child's messages are discarded, which keeps an expected error out of the test's own
      // output.
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 2);
      execl(ZEL_TOOL_PATH, ZEL_TOOL_PATH, "show", "system", "--libka", style, nullptr);
      // Reached only if execl fails. _exit leaves without the exit handlers and buffered output
      // copied from the test process, and 127 differs from the expected 1, so a tool that did not
      // start cannot pass as a failed write.
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // The status macro below is meaningful only for a child that exited by itself; one ended by a
    // signal fails here.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
  }
}

// Data reaches the output only as values: a name full of markup and
// format characters comes back escaped and unformatted.
TEST(Output, NamesAreDataNotFormats) {
  // The characters <, & and the quote need escaping in XML, while {:x}, %s and %n would be taken
  // as directives if the name were used as a format.
  std::string name = "<b>{:x}%s%n&\"";
  Result r = run_zel({"hostname", "parse", name, "--libka", "xml,warn"});
  // The name does not parse, which gives status 1, but it still has to be reported.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  XmlDoc doc(r.out);
  ASSERT_TRUE(doc.ok()) << r.out;
  // The XML parser undoes the escaping, so equality with the original name shows that each
  // character was escaped correctly and none was lost.
  EXPECT_EQ(doc.one("/hostname-information/hostname/name"), name);
  Result text = run_zel({"hostname", "parse", name});
  // Text output needs no escaping, so the first line is the name just as it was given.
  EXPECT_EQ(text.lines()[0], name);
}

// ---- show version ----

TEST(ShowVersion, TextXmlAndJsonAgree) {
  for (const char* profile : {"", "mc-scc", "vc-normal"}) {
    SCOPED_TRACE(profile);
    Lines text = ok({"show", "version"}, profile).lines();
    ASSERT_EQ(text.size(), 1u);
    EXPECT_EQ(text[0].rfind("libzel release ", 0), 0u) << text[0];
    Lines verbose = ok({"show", "version", "--verbose"}, profile).lines();
    ASSERT_EQ(verbose.size(), 2u);
    // The option --verbose adds a line and leaves the first one unchanged.
    EXPECT_EQ(verbose[0], text[0]);
    EXPECT_EQ(verbose[1].rfind("    ", 0), 0u);

    XmlDoc xml(ok({"show", "version", "--verbose"}, profile, "xml").out);
    ASSERT_TRUE(xml.ok());
    json j = ok_json({"show", "version", "--verbose"}, profile);
    const json& v = j["version-information"];
    EXPECT_EQ(xml.one("/version-information/component-name"), "LIBZEL");
    // These fields are texts in both styles, so they can be compared directly.
    for (const char* name : {"component-name", "release", "release-type", "builder", "build-date",
                             "build-host", "build-directory"})
      EXPECT_EQ(v[name], xml.one(std::string("/version-information/") + name)) << name;
    // These are numbers in JSON, and get<int> insists on that; XML has only text, so the number is
    // converted before the comparison.
    for (const char* name : {"major-release", "minor-release", "release-number"})
      EXPECT_EQ(std::to_string(v[name].get<int>()),
                xml.one(std::string("/version-information/") + name))
          << name;
    // The banner names the release and the builder of the report.
    std::string release = v["release"], builder = v["builder"];
    // The spaces around each part make sure that the complete release and builder appear in the
    // banner, and not merely the beginning of a longer word.
    EXPECT_NE(text[0].find(" " + release + " built by " + builder + " on "), std::string::npos);
    // Dropping the four characters of indentation leaves HOST:DIRECTORY, which must be the two
    // fields of the XML report joined by a colon.
    EXPECT_EQ(xml.one("/version-information/build-host") + ":" +
                  xml.one("/version-information/build-directory"),
              verbose[1].substr(4));
    XmlDoc brief(ok({"show", "version"}, profile, "xml").out);
    // Without --verbose the build host is left out of the structured report too, just as the
    // second line is left out of the text.
    EXPECT_EQ(brief.one("/version-information/build-host"), "<none>");
  }
}

// ---- show gres-ready ----

namespace gres {

// A private store: PROFILE's lines followed by EXTRA (later lines win).
std::string store_with(const fs::path& dir, const std::string& profile, const std::string& extra) {
  std::ifstream in(std::string(ZEL_TEST_SOURCE_DIR) + "/profiles/" + profile + ".conf");
  // The extra parentheses around the first iterator are needed: without them this would declare a
  // function named text instead of a string.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::path file = dir / (profile + ".conf");
  // The added newline keeps the first line of EXTRA apart from the profile's last line even if
  // that one has no line end. A second case with the same profile overwrites the file, so nothing
  // carries over from the case before.
  std::ofstream(file) << text << "\n" << extra;
  return file.string();
}

TEST(GresReady, LocalAnswersAndTheLoggedReason) {
  char tmpl[] = "/tmp/zel-tool-gres.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  fs::path dir = tmpl;
  // The extra lines set the attributes the answer depends on. On standalone-dual-re a failover
  // value of 3 can be ready and 2 is not, while sd-psd is ready with 1. The peers' state counts as
  // synchronised with 7 as well as with 1, but not with 0. The error value 0x10001 has two bits
  // set, and its reason names two errors.
  const struct {
    const char* profile;
    const char* extra;
    bool ready;
    const char* reason;  // null: none
  } kCases[] = {
      {"standalone-dual-re",
       "hw.re.failover = 3\nhw.re.is_slave_peer_gres_ready = 1\n"
       "net.pfe.pfe_peers_state_synced = 1\n",
       true, nullptr},
      {"standalone-dual-re", "hw.re.failover = 2\n", false,
       "replication is not ready: hw.re.failover is 2"},
      {"standalone-dual-re",
       "hw.re.failover = 3\nhw.re.is_slave_peer_gres_ready = 1\n"
       "net.pfe.pfe_peers_state_synced = 0\n",
       false, "the packet forwarding engines are not synchronised yet"},
      {"sd-psd",
       "hw.re.failover = 1\nhw.re.is_slave_peer_gres_ready = 1\n"
       "net.pfe.pfe_peers_state_synced = 7\n",
       true, nullptr},
      {"mc-lcc", "hw.re.failover = 3\nhw.re.ksyncd_error = 0x10001\n", false,
       "this RE reports state synchronisation errors: initialisation, replication (soft errors)"},
  };
  for (const auto& c : kCases) {
    // Several cases share a profile, so the extra lines are what identifies a case.
    SCOPED_TRACE(c.extra);
    std::string store = store_with(dir, c.profile, c.extra);
    // With --local only this RE is judged, so the result depends on the store alone and other-re
    // is absent from the report. Not being ready is a normal answer: ok still expects status 0.
    json j = ok_json({"show", "gres-ready", "--local"}, store);
    const json& local = j["gres-information"]["local-re"];
    EXPECT_EQ(local["ready"], c.ready);
    if (c.reason != nullptr) {
      // The reasons form a list even when there is one, and the key is missing altogether when the
      // RE is ready.
      EXPECT_EQ(local["reason"], json::array({c.reason}));
    } else {
      EXPECT_FALSE(local.contains("reason"));
    }
    EXPECT_FALSE(j["gres-information"].contains("other-re"));
    Result text = ok({"show", "gres-ready", "--local"}, store);
    EXPECT_TRUE(text.has_line(std::string("  This RE:            ") + (c.ready ? "yes" : "no")));
    if (c.reason != nullptr) {
      EXPECT_TRUE(text.has_line(std::string("    Reason:           ") + c.reason)) << text.out;
    }
  }
  fs::remove_all(dir);
}

TEST(GresReady, TheOtherReUnreachable) {
  // The other RE resolves to loopback, where no remote shell listens.
  char tmpl[] = "/tmp/zel-tool-gres.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  fs::path dir = tmpl;
  // re1 is the name the default profile gives the other RE, so this entry decides where the tool
  // looks for it.
  std::ofstream(dir / "hosts") << "127.0.0.1 re1\n";
  Result r = run_zel({"show", "gres-ready", "--libka", "xml"},
                     {{"ZEL_TNP_HOSTS", (dir / "hosts").string()}, {"ZEL_RSH_PORT", "1"}});
  // run_zel returns after the child has ended, so the hosts file is no longer needed.
  fs::remove_all(dir);
  // Failing to reach the other RE is part of the answer and not an error of the command.
  EXPECT_EQ(r.status, 0);
  XmlDoc doc(r.out);
  ASSERT_TRUE(doc.ok()) << r.out;
  EXPECT_EQ(doc.one("/gres-information/local-re/ready"), "false");
  EXPECT_EQ(doc.one("/gres-information/other-re/ready"), "false");
  std::vector<std::string> reasons = doc.all("/gres-information/other-re/reason");
  ASSERT_FALSE(reasons.empty());
  // Other reasons may come first; the unreachable RE has to be the last one. The fatal check above
  // is needed because back() must not be called on an empty vector.
  EXPECT_EQ(reasons.back(), "the other RE cannot be reached");
}

}  // namespace gres

namespace readme {

// The commands of the README's main-job section and the output shown for
// each, so that the README cannot drift from what the tool prints.
TEST(Readme, MainJobOutputIsWhatTheToolPrints) {
  std::ifstream in(std::string(ZEL_TEST_SOURCE_DIR) + "/README.md");
  std::string line;
  bool in_section = false;
  std::vector<std::pair<std::string, std::string>> shown;  // command, output
  while (std::getline(in, line)) {
    // A heading of the second level switches the section on or off: it starts at the one that
    // mentions "make demo" and ends at the next. A "### " heading does not match, so subsections
    // stay inside.
    if (line.rfind("## ", 0) == 0) in_section = line.find("make demo") != std::string::npos;
    if (!in_section) continue;
    if (line.rfind("    $ zel ", 0) == 0) {
      // The prefix "    $ zel " is 10 characters long, so what is left are the arguments alone.
      shown.emplace_back(line.substr(10), "");
    } else if (!shown.empty() && (line.rfind("    ", 0) == 0 || line.empty())) {
      // Removes the four characters of indentation. Blank lines are kept as they may belong to the
      // output; prose without indentation is skipped by the condition above.
      shown.back().second += (line.empty() ? "" : line.substr(4)) + "\n";
    }
  }
  // Guards against a README whose layout no longer matches the search, which would otherwise leave
  // nothing to compare. Adding or removing an example in that section means changing this number.
  ASSERT_EQ(shown.size(), 4u);
  for (auto& [command, output] : shown) {
    SCOPED_TRACE(command);
    // The blank lines between an example and the following text were collected with it. They are
    // cut until one line end is left, so "a\n\n\n" becomes "a\n".
    while (output.size() >= 2 && output.compare(output.size() - 2, 2, "\n\n") == 0)
      output.pop_back();
    Args args;
    std::istringstream words(command);
    // The command is split at white space without a shell, so an example in that section cannot
    // use quotes, pipes or variables.
    for (std::string w; words >> w;) args.push_back(w);
    Result r = run_zel(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, output);
  }
}

}  // namespace readme

}  // namespace
