// What the zel tool shows a person: values that cannot be had read as
// words with the reason on its own line, readiness reasons as sentences,
// and hostname refusals that say why and name the profile that takes the
// name.
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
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
using Args = std::vector<std::string>;

// Runs the zel tool on the shipped profiles and on small stores written for a case, and checks the
// wording of its text output line by line. Most tests are tables of a profile, arguments and the
// expected sentence, run through on(), which adds the platform option. Several ask the same
// question twice, as text and as JSON or through two commands, and require the answers to agree.
// Temporary stores are passed by file path where a shipped profile is passed by name.
std::vector<std::string> shipped_profiles() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(std::string(ZEL_TEST_SOURCE_DIR) + "/profiles"))
    if (e.path().extension() == ".conf") names.push_back(e.path().stem().string());
  // Directory order is unspecified; sorting makes the tests visit the profiles in the same order
  // on each run.
  std::sort(names.begin(), names.end());
  return names;
}

// The arguments are taken by value, so callers can reuse their own list. The profile may also be
// the path of a store file, as the tests with temporary stores do.
Result on(Args args, const std::string& profile) {
  args.insert(args.end(), {"--platform", profile});
  return run_zel(args);
}

bool starts_with(const std::string& s, const std::string& prefix) {
  // A text shorter than the prefix compares unequal, so short lines need no length check first.
  return s.compare(0, prefix.size(), prefix) == 0;
}

// The system's texts for the errors the library reports.
std::vector<std::string> error_texts() {
  std::vector<std::string> v;
  for (int e : {EHOSTDOWN, ENOENT, EIO, EINVAL, EOPNOTSUPP, EACCES, ERANGE, ENOMEM})
    v.push_back(strerror(e));
  // Written out because Linux has no error number with this text; it is the BSD wording.
  v.push_back("Inappropriate file type or format");
  return v;
}

// Every show command on every shipped profile: no value is an error text
// or a parenthesised remark; an error's words appear only on a Reason
// line, which follows a value that says there is none.
TEST(Readable, NoErrorTextInPlaceOfAValue) {
  const Args kShows[] = {
      {"show", "system"},     {"show", "re-names"}, {"show", "vc-members", "--all"},
      {"show", "gres-ready"}, {"show", "version"},  {"show", "profiles"}};
  const std::vector<std::string> errors = error_texts();
  for (const std::string& profile : shipped_profiles()) {
    for (const Args& show : kShows) {
      SCOPED_TRACE(profile + " " + show[1]);
      Result r = on(show, profile);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      std::vector<std::string> lines = r.lines();
      for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        size_t colon = line.find(": ");
        // The value is what follows the first ": " with its padding removed, so "  Master:
        // unknown" gives "unknown". A line without that separator, such as a heading or table row,
        // is checked whole.
        std::string value = colon == std::string::npos ? line : line.substr(colon + 2);
        while (!value.empty() && value[0] == ' ') value.erase(0, 1);
        EXPECT_FALSE(starts_with(value, "(")) << line;
        // Reason lines may quote an error, so they skip the search below, but the parenthesis
        // check above still applies to them. The index is asserted first because the line before
        // is then read.
        if (starts_with(line, "    Reason:")) {
          ASSERT_GT(i, 0u);
          EXPECT_TRUE(lines[i - 1].find(": ") != std::string::npos) << lines[i - 1];
          continue;
        }
        for (const std::string& e : errors) EXPECT_EQ(line.find(e), std::string::npos) << line;
      }
    }
  }
}

// A store without names: this RE's name is unknown, and why; the other RE
// is not there.  The structured styles leave the names out.
TEST(Readable, NamesThatCannotBeHad) {
  char tmpl[] = "/tmp/zel-readable.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const struct {
    const char* store;
    std::vector<std::string> lines;  // consecutive lines of the text
  } kCases[] = {
      {"hw.re.slotid = 0\nhw.re.mastership = 1\n",
       {"  This RE:            unknown", "    Reason:           kern.norvo_hostname is not set",
        "  Master:             unknown",
        "    Reason:           this RE's name is unknown: kern.norvo_hostname is not set",
        "  Backup:             not present", "  Peer:               not present"}},
      {"hw.re.slotid = 0\nhw.re.mastership = 1\nkern.norvo_hostname = !EIO\n",
       {"  This RE:            unknown",
        std::string("    Reason:           this RE's name cannot be formed: ") + strerror(EIO)}},
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.store);
    // Each case gets its own file, store0.conf and store1.conf, and its path stands in for a
    // profile name.
    fs::path file = fs::path(tmpl) / ("store" + std::to_string(n++) + ".conf");
    std::ofstream(file) << c.store;
    Result r = on({"show", "system"}, file.string());
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> lines = r.lines();
    // Looks for the expected lines as one unbroken run, so a Reason line that has moved away from
    // its value fails even if both are present.
    auto at = std::search(lines.begin(), lines.end(), c.lines.begin(), c.lines.end());
    EXPECT_NE(at, lines.end()) << r.out;
    json j = json::parse(on({"show", "system", "--libka", "json"}, file.string()).out);
    // Holds for an empty object and also for a missing key, which the lookup turns into null, and
    // null counts as empty.
    EXPECT_TRUE(j["system-information"]["hostnames"].empty()) << j;
  }
  fs::remove_all(tmpl);
}

// This RE's own name, as `zel show system` reports it, either parses on
// its own profile or the report says why, in the words `zel hostname
// parse` gives for refusing it.
TEST(Readable, ThisReNameParsesOrTheReportSaysWhy) {
  // Counts the profiles whose own name is refused. The exact total checked at the end keeps the
  // refusal branch from going unused without notice.
  int refused = 0;
  for (const std::string& profile : shipped_profiles()) {
    SCOPED_TRACE(profile);
    json j = json::parse(on({"show", "system", "--libka", "json"}, profile).out);
    // If the report has no hostnames, the lookup yields null, for which contains() answers false,
    // and the branch for a missing name handles it.
    const json& names = j["system-information"]["hostnames"];
    Result text = on({"show", "system"}, profile);
    std::vector<std::string> lines = text.lines();
    if (!names.contains("local-name")) {
      // No name: the report says so, and why.
      auto at = std::find(lines.begin(), lines.end(), "  This RE:            unknown");
      ASSERT_NE(at, lines.end()) << text.out;
      // A value on the last line would have no successor, so this is asserted before the next line
      // is read.
      ASSERT_NE(at + 1, lines.end());
      EXPECT_TRUE(starts_with(*(at + 1), "    Reason:")) << text.out;
      continue;
    }
    std::string name = names["local-name"];
    Result parsed = on({"hostname", "parse", name}, profile);
    auto at = std::find(lines.begin(), lines.end(), "  This RE:            " + name);
    ASSERT_NE(at, lines.end()) << text.out;
    // Whether a Note line follows directly; the end is tested first because the name may be on the
    // last line.
    bool noted = at + 1 != lines.end() && starts_with(*(at + 1), "    Note:");
    if (parsed.status == 0) {
      // A name that parses must carry no note, so the note and the parser's verdict are checked in
      // both directions.
      EXPECT_FALSE(noted) << *(at + 1);
      continue;
    }
    ++refused;
    EXPECT_EQ(parsed.status, 1);
    std::string prefix = "zel hostname parse: " + name + ": ";
    ASSERT_TRUE(starts_with(parsed.err, prefix)) << parsed.err;
    // What remains after the command and name is the bare reason, and without its newline it must
    // equal the text after "does not parse here: ". The two commands therefore have to use the
    // same words.
    std::string why = parsed.err.substr(prefix.size());
    why.pop_back();  // the newline
    ASSERT_TRUE(noted) << text.out;
    EXPECT_EQ(*(at + 1), "    Note:             does not parse here: " + why);
  }
  // The cluster and base-system profiles name this RE in ways the naming
  // rules refuse there.
  EXPECT_EQ(refused, 2);
}

// A refused name says why on standard error; where another kind of system
// takes it, the profile named there does.
TEST(Readable, HostnameRefusalsNameTheProfileThatTakesTheName) {
  const struct {
    const char* profile;
    const char* name;
    const char* why;
  } kCases[] = {
      {"standalone", "lcc2-re1", "lcc names need a multi-chassis system: try --platform mc-scc"},
      {"standalone", "scc-master", "scc names need a multi-chassis system: try --platform mc-scc"},
      {"standalone", "sfc0-re0", "sfc names need a multi-chassis system: try --platform sfc"},
      {"standalone", "gnf3-re0", "gnf names need a system-domain system: try --platform sd-psd"},
      {"standalone", "bsys-re1", "bsys names need a system-domain system: try --platform sd-psd"},
      {"standalone", "sc-backup",
       "sc names need a virtual chassis of two routers: try --platform mcvc-router"},
      {"mc-scc", "member2", "member names need a virtual chassis: try --platform vc-normal"},
      {"sd-rsd", "gnf2-re0",
       "the base system has chassis id 0, where the naming rules refuse chassis prefixes; gnf "
       "names parse on a protected system domain: try --platform sd-psd"},
      {"vc-normal", "member7", "member 7 is not present in the kernel's member presence bitmap"},
      {"mc-scc", "sfc1-re0", "sfc1 is not a switch-fabric chassis of this system"},
      {"mc-scc", "lcc2-re", "an RE is named re0 or re1"},
      {"mc-scc", "lcc2-", "the name ends before its role: master, backup, re0 or re1"},
      {"mc-scc", "lcc2-rex", "'rex' after the lcc prefix is not master, backup, re0 or re1"},
      {"standalone", "re2", "an RE is named re0 or re1"},
      {"cluster", "node0", "the naming rules have no node prefix for cluster names (node0, node1)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.profile) + " " + c.name);
    Result r = on({"hostname", "parse", c.name}, c.profile);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("zel hostname parse: ") + c.name + ": " + c.why + "\n");
    // A refusal still prints its record on standard output; the reason goes to standard error, and
    // the status is 1.
    EXPECT_EQ(r.lines(), (std::vector<std::string>{c.name, "  Parsed:             no"}));
    // The encoding styles keep the refusal in the record, and say nothing.
    json j = json::parse(on({"hostname", "parse", c.name, "--libka", "json"}, c.profile).out);
    // In JSON the reason sits in the record itself, word for word the same as on standard error in
    // text style.
    EXPECT_EQ(j["hostname-information"]["hostname"][0]["reason"], c.why);
    const char* hint = strstr(c.why, "try --platform ");
    if (hint == nullptr) continue;
    // The hint ends the sentence, so everything after "try --platform " is the profile's name:
    // "...: try --platform sfc" gives "sfc". The name is then parsed there, which keeps the advice
    // true. A new case must keep the hint last.
    Result there = on({"hostname", "parse", c.name}, hint + strlen("try --platform "));
    EXPECT_EQ(there.status, 0) << there.err;
    EXPECT_EQ(there.err, "");
  }
}

TEST(Readable, HostnameFormFailuresSayWhyOnStandardError) {
  const struct {
    const char* profile;
    Args args;
    const char* why;
    const char* works_on;  // a profile where the same form succeeds, or null
  } kCases[] = {
      {"standalone",
       {"--chassis-id", "62"},
       "gnf names need a protected system domain: try --platform sd-psd",
       "sd-psd"},
      {"mc-scc", {"--slot", "2"}, "an RE slot is 0 or 1, not 2", nullptr},
      {"mc-scc",
       {"--chassis-id", "200"},
       "chassis id 200 is not a chassis of this system",
       nullptr},
      {"standalone",
       {"--generation", "2", "--chassis-id", "40", "--kind", "1", "--group", "4"},
       "no hostname form has protocol group 4 with chassis kind 1",
       nullptr},
  };
  for (const auto& c : kCases) {
    // The trace reads the first two arguments, so each case in the table needs at least two.
    SCOPED_TRACE(std::string(c.profile) + " " + c.args[0] + " " + c.args[1]);
    Args args{"hostname", "form"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = on(args, c.profile);
    EXPECT_EQ(r.status, 1);
    // Unlike a refused parse, a failed form leaves standard output empty, as there is no name to
    // report on.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("zel hostname form: ") + c.why + "\n");
    if (c.works_on == nullptr) continue;
    // Repeats the same arguments on the named profile, so the failure is shown to come from the
    // kind of system and not from the arguments.
    Result there = on(args, c.works_on);
    EXPECT_EQ(there.status, 0) << there.err;
  }
}

// ---- show gres-ready ----

std::string store_with(const fs::path& dir, const std::string& profile, const std::string& extra) {
  std::ifstream in(std::string(ZEL_TEST_SOURCE_DIR) + "/profiles/" + profile + ".conf");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::path file = dir / (profile + ".conf");
  // The newline keeps the first added line apart from the profile's last one, should that lack its
  // own. Added lines come after the profile's text, and the cases count on them taking effect:
  // standalone-dual-re alone reports hw.re.failover as 0, and with "= 1" added the check gets past
  // that reason. Cases that share a profile overwrite the same file, so each starts afresh.
  std::ofstream(file) << text << "\n" << extra;
  return file.string();
}

TEST(GresReasons, OneSentenceEachAndTheLogOnlyWithVerbose) {
  char tmpl[] = "/tmp/zel-gres-reasons.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  fs::path dir = tmpl;
  // The cases follow the readiness checks from one to the next: replication, this RE's
  // synchronisation, the backup RE, the forwarding engines. A later case has to satisfy the
  // earlier checks, which is why those set hw.re.failover to a value other than 0. An entry of
  // "!EIO" makes reading it fail with that error.
  const struct {
    const char* profile;
    const char* extra;
    const char* reason;
    const char* logged;  // the start of the library's line behind it
  } kCases[] = {
      {"standalone-dual-re", "", "replication is not ready: hw.re.failover is 0",
       "mcontrol_re_is_failover_ready: replication not ready"},
      {"standalone", "", "replication is not configured: hw.re.failover is not set",
       "mcontrol_re_is_failover_ready: replication get failed"},
      {"standalone", "hw.re.failover = !EIO\n",
       "the replication state cannot be read: hw.re.failover: Input/output error",
       "mcontrol_re_is_failover_ready: replication get failed"},
      {"mc-lcc", "hw.re.failover = 3\nhw.re.ksyncd_error = 0x40000\n",
       "this RE reports state synchronisation errors: connection (soft errors)",
       "mcontrol_re_is_slave_peer_state_sync_ok: slave peer has errors "
       "connection_errsoft_mask_err"},
      {"mc-lcc", "hw.re.failover = 3\nhw.re.ksyncd_error = !EIO\n",
       "this RE's state synchronisation cannot be read: Input/output error",
       "mcontrol_re_is_slave_peer_state_sync_ok: get failed, err:5"},
      {"standalone-dual-re", "hw.re.failover = 1\nhw.re.is_slave_peer_gres_ready = 0\n",
       "the backup RE is not ready yet",
       "mcontrol_re_is_slave_peer_gres_ready: slave peer not ready"},
      {"standalone", "hw.re.failover = 1\n", "the backup RE's readiness is not recorded",
       "mcontrol_re_is_slave_peer_gres_ready: get failed, err:2"},
      {"standalone-dual-re",
       "hw.re.failover = 1\nhw.re.is_slave_peer_gres_ready = 1\nnet.pfe.pfe_peers_state_synced = "
       "!EIO\n",
       "the forwarding engines' synchronisation cannot be read: Input/output error",
       "mcontrol_re_is_pfes_gres_ready: get failed, err:5"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.profile) + " " + c.extra);
    std::string store = store_with(dir, c.profile, c.extra);
    Result r = on({"show", "gres-ready", "--local"}, store);
    EXPECT_EQ(r.status, 0);
    // Compares the whole output, so a second reason or a stray log line fails the test as well.
    EXPECT_EQ(r.lines(),
              (std::vector<std::string>{"Graceful switchover readiness", "  This RE:            no",
                                        std::string("    Reason:           ") + c.reason}));
    Result verbose = on({"show", "gres-ready", "--local", "--verbose", "--libka", "json"}, store);
    json local = json::parse(verbose.out)["gres-information"]["local-re"];
    // The reason is a list in JSON even when there is one, and --verbose must not alter its
    // wording.
    EXPECT_EQ(local["reason"], json::array({c.reason}));
    const json& log = local["log"]["message"];
    ASSERT_EQ(log.size(), 1u) << local;
    // Compares just the start, so text that the library adds after it does not matter. The numbers
    // in the expected starts are Linux error numbers: err:5 is EIO and err:2 is ENOENT.
    EXPECT_TRUE(starts_with(log[0], c.logged)) << log[0];
  }
  fs::remove_all(dir);
}

// The other RE: one sentence for the whole failed remote read, the same
// on every run; the remote reader's lines (with their process ids) appear
// only with --verbose.
TEST(GresReasons, TheOtherReInSentencesTheSameOnEveryRun) {
  for (const std::string& profile : shipped_profiles()) {
    SCOPED_TRACE(profile);
    Result first = on({"show", "gres-ready"}, profile);
    Result second = on({"show", "gres-ready"}, profile);
    EXPECT_EQ(first.status, 0);
    // Equal output from two runs rules out details that change between processes, such as a
    // process id.
    EXPECT_EQ(first.out, second.out);
    for (const std::string& line : first.lines()) {
      if (!starts_with(line, "    Reason:")) continue;
      // Fragments of function names and raw error wording that belong in the log; finding one in a
      // Reason line means that library text has reached the reader unchanged.
      for (const char* detail : {"_re_is_", "rhost_", "waitpid", "err:", "errno"})
        EXPECT_EQ(line.find(detail), std::string::npos) << line;
    }
  }
  Result alone = on({"show", "gres-ready"}, "standalone");
  EXPECT_TRUE(alone.has_line("    Reason:           there is no other RE")) << alone.out;
  // With --verbose the plain sentence must still be there, and the loop below looks for the remote
  // reader's own line beside it. One such line is enough, wherever it stands in the output.
  Result far = on({"show", "gres-ready", "--verbose"}, "mc-lcc");
  EXPECT_TRUE(far.has_line("    Reason:           the other RE cannot be reached")) << far.out;
  bool logged = false;
  for (const std::string& line : far.lines())
    logged = logged || starts_with(line, "    Log:              rhost_sysctlbyname_get_private:");
  EXPECT_TRUE(logged) << far.out;
}

}  // namespace
