// Replication operations against recording fakes of the copy and
// remote-shell programs: which operations apply where, the peer, the local
// destination, the runner options and the result codes.
#include <errno.h>

#include <functional>

#include <zel/hostname.h>
#include <zel/mastership.h>
#include <zel/os.h>
#include <zel/replicate.h>

#include "fake_root.h"

namespace zel::replicate_test {
namespace {

using Args = std::vector<std::string>;

// One operation with the result and the copy it must produce. The call takes no arguments; rows
// bind theirs by capture, often by reference, so they have to run while the test's locals are
// alive.
struct OpCase {
  const char* what;
  std::function<int()> call;
  int result;
  Args rcp;  // recorded arguments of the one copy; empty: no copy at all
};

class OperationsTest : public FakeRoot {
 protected:
  // Runs one case and compares its result and the arguments recorded by the fake rcp. Calls of the
  // previous case are dropped at the start, not at the end, so a test can still look at what its
  // last case ran.
  void Check(const OpCase& c) {
    ForgetCalls();
    EXPECT_EQ(c.call(), c.result) << c.what;
    // A detached copy may record itself after the call has returned, so an expected copy is waited
    // for. With 0, Calls looks once and returns.
    auto calls = Calls("rcp", c.rcp.empty() ? 0 : 1);
    if (c.rcp.empty()) {
      EXPECT_TRUE(calls.empty()) << c.what;
    } else {
      // Stops here when there is no copy, since calls[0] below would not exist.
      ASSERT_EQ(calls.size(), 1u) << c.what;
      EXPECT_EQ(calls[0], c.rcp) << c.what;
    }
  }
  // Makes this RE the backup. Set also resets the caches, so the next operation sees the new role.
  void Backup() { Set("hw.re.mastership", "0"); }
};

TEST_F(OperationsTest, PushesFromTheMaster) {
  std::string f = File("a");
  std::string missing = (root_ / "files/missing").string();
  std::string to = "re1:" + f;
  // A space and a semicolon are allowed in a purely local name; the rcopy rows below expect it to
  // arrive as one unchanged argument.
  std::string spaced = File("a b;c");
  // Family 2 shows as "-Ji" and the default as "-T". For rcopy_wait_file the first name is the
  // source and the second the destination, where null keeps the source's path. A nonzero third
  // argument turns the push into a pull: "/var/tmp/r" with null becomes "re1:/var/tmp/r" to
  // "/var/tmp/r". The last argument of the gnf calls picks the host, so 3 gives gnf3-master.
  const OpCase cases[] = {
      {"replicate_file", [&] { return replicate_file(f.c_str()); }, 0, {"-T", f, to}},
      {"replicate_file_af inet",
       [&] { return replicate_file_af(f.c_str(), 2); },
       0,
       {"-Ji", f, to}},
      {"missing file", [&] { return replicate_file(missing.c_str()); }, EACCES, {}},
      {"to_backup_re outside a cluster",
       [&] { return replicate_file_to_backup_re(f.c_str()); },
       0,
       {"-T", f, to}},
      {"to_local_backup_re",
       [&] { return replicate_file_to_local_backup_re(f.c_str()); },
       0,
       {"-T", f, to}},
      {"protocol backup: no protocol group",
       [&] { return replicate_file_to_protocol_backup_re(f.c_str()); },
       0,
       {}},
      {"rcopy to peer, waiting",
       [&] { return replicate_rcopy_wait_file_to_peer_re(f.c_str(), 1, 5, 1, 0); },
       0,
       {"-l", "-T", f, to}},
      {"rcopy to local peer, detached",
       [&] { return replicate_rcopy_wait_file_to_local_peer_re(f.c_str(), 0, 0, 0, 0); },
       0,
       {"-l", "-T", f, to}},
      {"rcopy under another name",
       [&] { return rcopy_wait_file(f.c_str(), "/var/tmp/b", 0, 1, 5, 0, 0); },
       0,
       {"-l", "-T", f, "re1:/var/tmp/b"}},
      {"rcopy pull ignores the role",
       [&] { return rcopy_wait_file("/var/tmp/r", nullptr, 1, 1, 5, 0, 0); },
       0,
       {"-l", "-T", "re1:/var/tmp/r", "/var/tmp/r"}},
      {"rcopy pull into a local name",
       [&] { return rcopy_wait_file_af("/var/tmp/r", f.c_str(), 1, 1, 5, 0, 0, 2); },
       0,
       {"-l", "-Ji", "re1:/var/tmp/r", f}},
      {"rcopy of a local name with a space",
       [&] { return rcopy_wait_file(spaced.c_str(), "/var/tmp/b", 0, 1, 5, 0, 0); },
       0,
       {"-l", "-T", spaced, "re1:/var/tmp/b"}},
      {"rcopy pull into a local name with a space",
       [&] { return rcopy_wait_file("/var/tmp/r", spaced.c_str(), 1, 0, 0, 0, 0); },
       0,
       {"-l", "-T", "re1:/var/tmp/r", spaced}},
      {"rcopy push of a missing file",
       [&] { return rcopy_wait_file(missing.c_str(), nullptr, 0, 1, 5, 0, 0); },
       1,
       {}},
      {"gnf push",
       [&] { return rcopy_gnf_wait_file(f.c_str(), nullptr, 0, 1, 5, 0, 3); },
       0,
       {"-l", "-T", f, "gnf3-master:" + f}},
      {"gnf pull",
       [&] { return rcopy_gnf_wait_file("/x", "/y", 1, 0, 0, 0, 10); },
       0,
       {"-l", "-T", "gnf10-master:/x", "/y"}},
      {"rcp_wait_file",
       [&] { return rcp_wait_file(f.c_str(), "re1:/z", 1, 5, 0, 0); },
       0,
       {"-r", "-T", f, "re1:/z"}},
  };
  // These rows need the peer present and alive, so they run before the settings below change that.
  for (const OpCase& c : cases) Check(c);

  // A peer that is present but not alive is an error for replicate_file, while an absent one
  // further down gives 0, as there is nothing to copy to.
  Set("hw.ore.alive", "0");
  Check({"other RE not alive", [&] { return replicate_file(f.c_str()); }, ENOENT, {}});
  // errno is saved inside the call, because Check goes on to read directories and may overwrite it
  // before the test can look.
  int err = 0;
  Check({"rcopy check-alive, other RE down",
         [&] {
           int rc = rcopy_wait_file(f.c_str(), nullptr, 0, 1, 5, 1, 0);
           err = errno;
           return rc;
         },
         1,
         {}});
  EXPECT_EQ(err, EHOSTDOWN);
  Set("hw.ore.present", "0");
  Check({"other RE absent", [&] { return replicate_file(f.c_str()); }, 0, {}});
  // Cleared so that EHOSTDOWN from the case before can't satisfy the check. This time the alive
  // check is off, and absence alone is enough to fail.
  err = 0;
  Check({"rcopy, other RE absent",
         [&] {
           int rc = rcopy_wait_file(f.c_str(), nullptr, 0, 1, 5, 0, 0);
           err = errno;
           return rc;
         },
         1,
         {}});
  EXPECT_EQ(err, EHOSTDOWN);

  Backup();
  // With the peer back, the zero results below can come only from the backup role.
  Set("hw.ore.present", "1");
  Set("hw.ore.alive", "1");
  Check({"replicate_file on the backup", [&] { return replicate_file(f.c_str()); }, 0, {}});
  // The same missing file gave EACCES on the master; 0 here shows that the role decides before the
  // file is looked at.
  Check({"missing file on the backup", [&] { return replicate_file(missing.c_str()); }, 0, {}});
}

// The "-l" option depends on the operation. pull_file passes it when waiting, the pattern pulls
// only when waiting without a time-out, and the directory pulls not at all, these having "-r"
// instead.
TEST_F(OperationsTest, PullsOnTheBackup) {
  Backup();
  // Patterns are copied into their directory part, so "/var/tmp/a*" goes to "/var/tmp". A
  // directory without a final slash goes to its parent, because a recursive copy into an existing
  // "/config/db" would create "/config/db/db". With the slash, "/config/" is used on both sides.
  const OpCase cases[] = {
      {"pull_file waiting",
       [] { return pull_file("/var/db/f", 1, 5); },
       0,
       {"-l", "-T", "re1:/var/db/f", "/var/db/f"}},
      {"pull_file detached",
       [] { return pull_file("/var/db/f", 0, 0); },
       0,
       {"-T", "re1:/var/db/f", "/var/db/f"}},
      {"pull_file_af inet",
       [] { return pull_file_af("/var/db/f", 1, 5, 2); },
       0,
       {"-l", "-Ji", "re1:/var/db/f", "/var/db/f"}},
      {"from master outside a cluster",
       [] { return replicate_pull_file_from_master_re("/var/db/f", 1, 5); },
       0,
       {"-l", "-T", "re1:/var/db/f", "/var/db/f"}},
      {"pattern into its directory",
       [] { return pull_multi_files("/var/tmp/a*", 1, 5); },
       0,
       {"-T", "re1:/var/tmp/a*", "/var/tmp"}},
      {"pattern, no time-out",
       [] { return pull_multi_files("/var/tmp/a?[0-9]", 1, 0); },
       0,
       {"-l", "-T", "re1:/var/tmp/a?[0-9]", "/var/tmp"}},
      {"pattern from local master",
       [] { return replicate_pull_multi_files_from_local_master_re("/var/tmp/a*", 0, 0); },
       0,
       {"-T", "re1:/var/tmp/a*", "/var/tmp"}},
      {"empty pattern", [] { return pull_multi_files("", 1, 5); }, 0, {}},
      {"dir ending in a slash",
       [] { return pull_dir("/config/", 1, 5); },
       0,
       {"-r", "-T", "re1:/config/", "/config/"}},
      {"dir without the slash",
       [] { return pull_dir("/config/db", 1, 5); },
       0,
       {"-r", "-T", "re1:/config/db", "/config"}},
      {"dir detached, inet",
       [] { return pull_dir_af("/config/db", 0, 0, 2); },
       0,
       {"-r", "-Ji", "re1:/config/db", "/config"}},
      {"empty dir", [] { return pull_dir("", 1, 5); }, 0, {}},
      {"dir from master outside a cluster",
       [] { return replicate_pull_dir_from_master_re("/config/", 1, 5); },
       0,
       {"-r", "-T", "re1:/config/", "/config/"}},
      {"protocol pulls: no protocol group",
       [] { return replicate_pull_file_from_protocol_master_re("/var/db/f", 1, 5); },
       0,
       {}},
  };
  for (const OpCase& c : cases) Check(c);

  // The master is the side that others pull from, so the same calls now succeed without a copy.
  Set("hw.re.mastership", "1");
  Check({"pull_file on the master", [] { return pull_file("/var/db/f", 1, 5); }, 0, {}});
  Check({"pull_dir on the master", [] { return pull_dir("/config/", 1, 5); }, 0, {}});
}

TEST_F(OperationsTest, PullFailuresAreLoggedUnlessAskedNotTo) {
  Backup();
  // The fake programs inherit these variables: each copy prints the text and exits with 1, which
  // becomes the result of the pull.
  setenv("FAKE_EXIT", "1", 1);
  setenv("FAKE_OUTPUT", "no such file", 1);
  // The quiet variant has to run first. The event file is only appended to, so an event from
  // pull_dir would still be there for the emptiness check.
  EXPECT_EQ(pull_dir_no_errlog("/config/", 1, 5), 1);
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(pull_dir("/config/", 1, 5), 1);
  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].text,
            "LIBZEL_REPLICATE_RCP_ERROR: rcp -r -T re1:/config/ /config/ : no such file");
}

TEST_F(OperationsTest, ClusterPeerAndProtocolPeer) {
  zel::test::use_profile("cluster");  // node1, protocol backup; the peer is node0
  std::string f = File("c");
  // The protocol pulls choose the transport by waiting: inet when they wait, tnp when detached.
  // They also keep a directory's full path as destination, where the pull from the master uses the
  // parent. A null pattern counts as nothing to do and gives 0.
  const OpCase cases[] = {
      {"pull from master",
       [&] { return replicate_pull_file_from_master_re(f.c_str(), 1, 5); },
       0,
       {"-l", "-T", "node0:" + f, f}},
      {"pattern from master",
       [] { return replicate_pull_multi_files_from_master_re_af("/var/a*", 0, 0, 2); },
       0,
       {"-Ji", "node0:/var/a*", "/var"}},
      {"dir from master",
       [] { return replicate_pull_dir_from_master_re("/config/db", 1, 5); },
       0,
       {"-r", "-T", "node0:/config/db", "/config"}},
      {"protocol pull waits over inet",
       [&] { return replicate_pull_file_from_protocol_master_re(f.c_str(), 1, 5); },
       0,
       {"-l", "-Ji", "node0:" + f, f}},
      {"protocol pull detached over tnp",
       [&] { return replicate_pull_file_from_protocol_master_re(f.c_str(), 0, 0); },
       0,
       {"-T", "node0:" + f, f}},
      {"protocol pattern",
       [] { return replicate_pull_multi_files_from_protocol_master_re("/var/a*", 1, 5); },
       0,
       {"-Ji", "node0:/var/a*", "/var"}},
      {"protocol pattern null",
       [] { return replicate_pull_multi_files_from_protocol_master_re(nullptr, 1, 5); },
       0,
       {}},
      {"protocol dir keeps the path",
       [] { return replicate_pull_dir_from_protocol_master_re("/config/db", 0, 0); },
       0,
       {"-r", "-T", "node0:/config/db", "/config/db"}},
      {"push: protocol mode 2 does not push",
       [&] { return replicate_file_to_backup_re(f.c_str()); },
       0,
       {}},
      {"protocol push: not the protocol master",
       [&] { return replicate_file_to_protocol_backup_re(f.c_str()); },
       0,
       {}},
      {"rcopy to the peer needs presence only",
       [&] { return replicate_rcopy_wait_file_to_peer_re_af(f.c_str(), 1, 5, 1, 0, 2); },
       0,
       {"-l", "-Ji", f, "node0:" + f}},
      {"removal: protocol mode 2 removes nothing",
       [&] {
         // Adding the results lets one row cover both removals.
         return remove_file_from_backup_re(f.c_str()) + remove_files_from_backup_re(f.c_str());
       },
       0,
       {}},
  };
  for (const OpCase& c : cases) Check(c);
  // Check clears the records only when it starts, so this still sees any remote shell run by the
  // removal row. That row has to stay last.
  EXPECT_TRUE(Calls("rsh").empty());

  // The same node as protocol master (role byte 1): it pushes and removes.
  Set("hw.re.mcluster_context", "hex:0100010100010c00000000000000");
  // Makes sure the new context took effect; otherwise the rows below would be run in the old role.
  ASSERT_EQ(mcontrol_get_protocol_mode(), 1u);
  // Asked again after the role change instead of assuming the earlier node0.
  const char* peer = peer_re_name();
  ASSERT_NE(peer, nullptr);
  const std::string host = peer;
  // The lease row must stay last: the remote shell it starts after the copy is checked below, and
  // another Check would erase the record.
  const OpCase primary[] = {
      {"push to the backup node",
       [&] { return replicate_file_to_backup_re_af(f.c_str(), 2); },
       0,
       {"-Ji", f, host + ":" + f}},
      {"push of a missing file",
       [&] { return replicate_file_to_backup_re((root_ / "files/none").c_str()); },
       EACCES,
       {}},
      {"no pulls on the primary",
       [&] { return replicate_pull_file_from_master_re(f.c_str(), 1, 5); },
       0,
       {}},
      {"lease copy before the clean-up",
       [&] { return remove_files_from_backup_re(f.c_str()); },
       0,
       {"-T", f, host + ":" + f}},
  };
  for (const OpCase& c : primary) Check(c);
  auto rsh = Calls("rsh", 1);
  ASSERT_EQ(rsh.size(), 1u);
  // The clean-up program is given by its full path under ZEL_ROOT, followed by the name of the
  // copied file. The plain removal below runs rm by its bare name.
  EXPECT_EQ(rsh[0],
            (Args{"-t", "30", "-T", host, (root_ / "usr/sbin/cleanup_lease_entries").string(), f}));
  // Without this the clean-up call would still be counted and the size below would be 2.
  ForgetCalls();
  EXPECT_EQ(remove_file_from_backup_re("/var/tmp/gone"), 0);
  rsh = Calls("rsh", 1);
  ASSERT_EQ(rsh.size(), 1u);
  EXPECT_EQ(rsh[0], (Args{"-t", "30", "-T", host, "rm", "/var/tmp/gone"}));
}

TEST_F(OperationsTest, ProtocolMasterPushes) {
  zel::test::use_profile("mcvc-router");  // kv series, protocol master; peer sc-backup
  std::string f = File("p");
  // On this profile an inet copy names a routing instance after "-JU". The protocol peer and
  // member hosts get the first, re hosts the third, and tnp copies get none.
  const OpCase cases[] = {
      {"protocol backup push",
       [&] { return replicate_file_to_protocol_backup_re(f.c_str()); },
       0,
       {"-T", f, "sc-backup:" + f}},
      {"protocol peer waiting over inet",
       [&] { return replicate_rcopy_wait_file_to_protocol_peer_re(f.c_str(), 1, 5, 1, 0); },
       0,
       {"-l", "-JU", "__velmora_private1__", f, "sc-backup:" + f}},
      {"protocol peer detached over tnp",
       [&] { return replicate_rcopy_wait_file_to_protocol_peer_re(f.c_str(), 0, 0, 0, 0); },
       0,
       {"-l", "-T", f, "sc-backup:" + f}},
      {"local backup over inet with an IP control plane",
       [&] {
         // The setting stays in the store for the rows that follow, so the rows above, which
         // expect tnp by default, have to come first. The later rows pass their family explicitly.
         zel_store_set("net.inet.ip_control_plane", "1");
         return replicate_file_to_local_backup_re(f.c_str());
       },
       0,
       {"-JU", "__velmora_private3__", f, "re1:" + f}},
      {"rcp to an re host takes the third instance",
       [] { return rcp_wait_file_af("/a", "re1:/a", 0, 5, 0, 0, 2); },
       0,
       {"-JU", "__velmora_private3__", "/a", "re1:/a"}},
      {"rcp to a member host takes the first",
       [] { return rcp_wait_file_af("/a", "member1:/a", 0, 5, 0, 0, 2); },
       0,
       {"-JU", "__velmora_private1__", "/a", "member1:/a"}},
      {"rcp over tnp has no instance",
       [] { return rcp_wait_file_af("re0:/a", "/a", 0, 5, 1, 0, 41); },
       0,
       {"-l", "-T", "re0:/a", "/a"}},
  };
  for (const OpCase& c : cases) Check(c);
}

// Over AF_INET on the kv series the private-instance flag of each row shows
// as the routing instance.
TEST_F(OperationsTest, KvSeriesCopiesChooseTheInstance) {
  zel::test::use_profile("mcvc-router");
  std::string f = File("k");
  // The rows expect pri3 for the other RE and the gnf hosts, and pri1 for the protocol peer.
  const std::string pri1 = "__velmora_private1__", pri3 = "__velmora_private3__";
  const OpCase general[] = {
      {"rcopy push",
       [&] { return rcopy_wait_file_af(f.c_str(), nullptr, 0, 1, 5, 0, 0, 2); },
       0,
       {"-l", "-JU", pri3, f, "re1:" + f}},
      {"rcopy push detached",
       [&] { return rcopy_wait_file_af(f.c_str(), nullptr, 0, 0, 0, 0, 0, 2); },
       0,
       {"-l", "-JU", pri3, f, "re1:" + f}},
      {"gnf pull",
       [] { return rcopy_gnf_wait_file_af("/x", nullptr, 1, 1, 5, 0, 2, 2); },
       0,
       {"-l", "-JU", pri3, "gnf2-master:/x", "/x"}},
      {"to peer outside a cluster",
       [&] { return replicate_rcopy_wait_file_to_peer_re_af(f.c_str(), 1, 5, 0, 0, 2); },
       0,
       {"-l", "-JU", pri3, f, "re1:" + f}},
  };
  for (const OpCase& c : general) Check(c);

  // The pulls below copy only on a backup; as master they would return 0 with nothing recorded.
  Backup();
  const OpCase other_re[] = {
      {"pull_file_af",
       [] { return pull_file_af("/var/db/f", 1, 5, 2); },
       0,
       {"-l", "-JU", pri3, "re1:/var/db/f", "/var/db/f"}},
      {"pull_file_af detached",
       [] { return pull_file_af("/var/db/f", 0, 0, 2); },
       0,
       {"-JU", pri3, "re1:/var/db/f", "/var/db/f"}},
      {"pull_multi_files_af",
       [] { return pull_multi_files_af("/var/a*", 1, 5, 2); },
       0,
       {"-JU", pri3, "re1:/var/a*", "/var"}},
      {"pull_dir_af",
       [] { return pull_dir_af("/config/", 0, 0, 2); },
       0,
       {"-r", "-JU", pri3, "re1:/config/", "/config/"}},
      {"from master outside a cluster",
       [] { return replicate_pull_dir_from_master_re_af("/config/db", 1, 5, 2); },
       0,
       {"-r", "-JU", pri3, "re1:/config/db", "/config"}},
  };
  for (const OpCase& c : other_re) Check(c);

  // The same chassis as protocol backup: the protocol pulls wait over AF_INET
  // on the first instance and start detached copies over AF_TNP.
  nmchassis_capabilities_t caps;
  // sysctlbyname takes the buffer size in len and puts the length it wrote there.
  size_t len = sizeof caps;
  // The structure is read whole, changed in one field and written back, so the other capabilities
  // keep their values.
  ASSERT_EQ(sysctlbyname(NMCHASSIS_CAPS_SYSCTL, &caps, &len, nullptr, 0), 0);
  caps.re_protocol_mode = NMCHASSIS_RE_PROTOCOL_BACKUP;
  ASSERT_EQ(sysctlbyname(NMCHASSIS_CAPS_SYSCTL, nullptr, nullptr, &caps, sizeof caps), 0);
  // The role may be cached from the cases above, so the caches are dropped before it is checked.
  zel::test::reset_caches();
  ASSERT_EQ(nmchassis_is_re_protocol_master(), 0);
  // The peer is looked up after the role change, and the rows build their expected names from the
  // answer.
  const char* peer = peer_re_name();
  ASSERT_NE(peer, nullptr);
  const std::string p = std::string(peer) + ":";
  // Waiting overrides the caller's family: the first row passes 41 and still copies over inet. The
  // detached file pull keeps the 2 it was given, and the detached pattern pull, which has no
  // family argument, uses tnp without an instance.
  const OpCase protocol[] = {
      {"file",
       [&] { return replicate_pull_file_from_protocol_master_re_af(f.c_str(), 1, 5, 41); },
       0,
       {"-l", "-JU", pri1, p + f, f}},
      {"file detached keeps the caller's family",
       [&] { return replicate_pull_file_from_protocol_master_re_af(f.c_str(), 0, 0, 2); },
       0,
       {"-JU", pri1, p + f, f}},
      {"pattern",
       [] { return replicate_pull_multi_files_from_protocol_master_re("/var/a*", 1, 5); },
       0,
       {"-JU", pri1, p + "/var/a*", "/var"}},
      {"pattern detached",
       [] { return replicate_pull_multi_files_from_protocol_master_re("/var/a*", 0, 0); },
       0,
       {"-T", p + "/var/a*", "/var"}},
      {"dir",
       [] { return replicate_pull_dir_from_protocol_master_re_no_errlog("/config/db", 1, 5); },
       0,
       {"-r", "-JU", pri1, p + "/config/db", "/config/db"}},
      {"protocol push: not the protocol master",
       [&] { return replicate_rcopy_wait_file_to_protocol_peer_re(f.c_str(), 1, 5, 0, 0); },
       0,
       {}},
  };
  for (const OpCase& c : protocol) Check(c);
}

// Each refusal has to give EINVAL both as the result and in errno, and must come before a program
// is started. The records are never cleared in this test, so the empty checks at the end cover
// every call in it.
TEST_F(OperationsTest, UnsafeNamesAreRefusedBeforeAnythingRuns) {
  File("ok");
  // A path on the peer passes through a shell there, so separators, substitutions, redirections
  // and blanks would change the command. A leading dash would be read as an option.
  const char* bad[] = {"/var/tmp/a;touch /tmp/owned",
                       "/var/tmp/$(touch /tmp/owned)",
                       "/var/tmp/`touch /tmp/owned`",
                       "/var/tmp/a b",
                       "/var/tmp/a\tb",
                       "/var/tmp/a|b",
                       "/var/tmp/a>b",
                       "-rf",
                       "/var/tmp/a\nb",
                       ""};
  // An existing file serves as the local side, so an error can't come from a missing source.
  std::string ok = (root_ / "files/ok").string();
  for (const char* name : bad) {
    std::string n = name;
    std::string remote = "re1:" + n;
    // "rcopy name" passes 1 as its third argument, a pull, which makes the bad name the remote
    // side. The entry after it pushes an existing file to the bad name.
    const std::pair<const char*, std::function<int()>> ops[] = {
        {"replicate_file", [&] { return replicate_file(name); }},
        {"replicate_file_to_protocol_backup_re",
         [&] { return replicate_file_to_protocol_backup_re(name); }},
        {"rcopy name", [&] { return rcopy_wait_file(name, nullptr, 1, 1, 5, 0, 0); }},
        {"rcopy remote name", [&] { return rcopy_wait_file(ok.c_str(), name, 0, 1, 5, 0, 0); }},
        {"gnf", [&] { return rcopy_gnf_wait_file(ok.c_str(), name, 0, 1, 5, 0, 1); }},
        {"rcp remote text", [&] { return rcp_wait_file(ok.c_str(), remote.c_str(), 0, 5, 0, 0); }},
        {"remove_backup_re_file", [&] { return remove_backup_re_file(name); }},
        {"remove_file_from_backup_re", [&] { return remove_file_from_backup_re(name); }},
        {"remove_files_from_backup_re", [&] { return remove_files_from_backup_re(name); }},
        {"rsh host", [&] { return rsh_to_re(name, "true"); }},
    };
    for (const auto& [what, call] : ops) {
      // Cleared before each call, or EINVAL left by the previous one would pass.
      errno = 0;
      EXPECT_EQ(call(), EINVAL) << what << " with '" << n << "'";
      EXPECT_EQ(errno, EINVAL) << what;
    }
  }
  // A remote path over 1023 characters is refused, not cut.
  std::string deep = (root_ / "files").string();
  while (deep.size() < 1030) deep += "/" + std::string(200, 'd');
  // The file really exists, so the push can't fail with EACCES for a missing source instead of
  // EINVAL for the length.
  fs::create_directories(deep);
  std::string longest = deep + "/f";
  std::ofstream(longest) << "x\n";
  EXPECT_EQ(replicate_file(longest.c_str()), EINVAL);
  EXPECT_EQ(rcopy_wait_file(ok.c_str(), longest.c_str(), 0, 1, 5, 0, 0), EINVAL);
  EXPECT_EQ(remove_files_from_backup_re(longest.c_str()), EINVAL);
  // Pulls run on the backup; the pattern pulls refuse the same names.
  Backup();
  EXPECT_EQ(pull_file(longest.c_str(), 1, 5), EINVAL);
  EXPECT_EQ(pull_dir(longest.c_str(), 0, 0), EINVAL);
  for (const char* name : bad) {
    if (*name == '\0') continue;  // an empty pattern or directory is "nothing to do"
    EXPECT_EQ(pull_file(name, 1, 5), EINVAL) << name;
    EXPECT_EQ(pull_multi_files(name, 1, 5), EINVAL) << name;
    EXPECT_EQ(pull_dir(name, 0, 0), EINVAL) << name;
  }
  EXPECT_EQ(pull_file("/var/tmp/a*", 1, 5), EINVAL);         // wildcards only in patterns
  EXPECT_EQ(rcp_wait_file("-r", "/x", 0, 5, 0, 0), EINVAL);  // a local name as an option
  // The local side of a general copy is not read by the peer's shell, but
  // must not be an option, or a remote name with an unsafe path.
  for (const char* local : {"-r", "", "re1:/a b", "re1:/$(x)"}) {
    // In a push the local name is the first argument; in the two pulls below it is the second.
    EXPECT_EQ(rcopy_wait_file(local, "/x", 0, 1, 5, 0, 0), EINVAL) << local;
    EXPECT_EQ(rcopy_wait_file("/x", local, 1, 1, 5, 0, 0), EINVAL) << local;
    EXPECT_EQ(rcopy_gnf_wait_file("/x", local, 1, 1, 5, 0, 1), EINVAL) << local;
  }
  // A null name is refused like a bad one, unlike the null protocol pattern, which gives 0.
  EXPECT_EQ(pull_file(nullptr, 1, 5), EINVAL);
  EXPECT_EQ(rsh_to_re("re1", nullptr), EINVAL);
  EXPECT_TRUE(Calls("rcp").empty());
  EXPECT_TRUE(Calls("rsh").empty());
  // The file would exist if a shell had run one of the touch commands in the names above.
  EXPECT_FALSE(fs::exists("/tmp/owned"));
}

TEST_F(OperationsTest, RemovalsRunTheRemoteShell) {
  std::string f = File("lease");
  EXPECT_EQ(remove_backup_re_file("/var/tmp/gone"), 0);
  auto rsh = Calls("rsh", 1);
  ASSERT_EQ(rsh.size(), 1u);
  EXPECT_EQ(rsh[0], (Args{"-t", "30", "-T", "re1", "rm", "/var/tmp/gone"}));

  ForgetCalls();
  // The file is copied to the peer first, and the clean-up program is then run there on the same
  // path.
  EXPECT_EQ(remove_files_from_backup_re(f.c_str()), 0);
  auto rcp = Calls("rcp", 1);
  ASSERT_EQ(rcp.size(), 1u);
  EXPECT_EQ(rcp[0], (Args{"-T", f, "re1:" + f}));
  rsh = Calls("rsh", 1);
  ASSERT_EQ(rsh.size(), 1u);
  EXPECT_EQ(rsh[0], (Args{"-t", "30", "-T", "re1",
                          (root_ / "usr/sbin/cleanup_lease_entries").string(), f}));

  ForgetCalls();
  EXPECT_EQ(remove_files_from_backup_re((root_ / "files/none").c_str()), EACCES);
  setenv("FAKE_EXIT", "1", 1);
  // The result is the exit status of the failed copy.
  EXPECT_EQ(remove_files_from_backup_re(f.c_str()), 1);  // failed copy: no clean-up
  unsetenv("FAKE_EXIT");
  // Only the failed copy is recorded; the call with the missing file ended before starting one.
  EXPECT_EQ(Calls("rcp").size(), 1u);
  EXPECT_TRUE(Calls("rsh").empty());

  Backup();
  EXPECT_EQ(remove_backup_re_file("/var/tmp/gone"), 0);
  EXPECT_EQ(remove_files_from_backup_re(f.c_str()), 0);
  // A detached remote shell could record itself after the call returned, so it is given some time
  // before its absence is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(Calls("rsh").empty());
}

TEST_F(OperationsTest, RemoteShellArguments) {
  // The command is split at blanks and tabs, and runs of them or blanks at the ends produce no
  // empty arguments.
  EXPECT_EQ(rsh_to_re_af("re1", "  ls\t-l  /var ", 2), 0);
  auto rsh = Calls("rsh", 1);
  ASSERT_EQ(rsh.size(), 1u);
  EXPECT_EQ(rsh[0], (Args{"-t", "30", "-Ji", "re1", "ls", "-l", "/var"}));

  ForgetCalls();
  std::string many;
  // Makes 200 words, w0 to w199, more than the argument list takes.
  for (int i = 0; i < 200; ++i) many += "w" + std::to_string(i) + " ";
  EXPECT_EQ(rsh_to_re_af("re1", many.c_str(), 0), 0);  // no transport option
  rsh = Calls("rsh", 1);
  ASSERT_EQ(rsh.size(), 1u);
  // The 126 are "-t", "30", the host and 123 words, w0 to w122; the remaining words are dropped.
  ASSERT_EQ(rsh[0].size(), 126u);  // 127 entries with the program name
  // The host directly after "-t 30" shows that family 0 adds no transport option.
  EXPECT_EQ(rsh[0][2], "re1");
  EXPECT_EQ(rsh[0].back(), "w122");

  // AF_TNP takes "-Ji" where the copy program does.
  ForgetCalls();
  Set("hw.product.model", "\"169\"");
  // The same call without a family gives "-T" under the default model, so the change to "-Ji"
  // comes from the model set above.
  EXPECT_EQ(rsh_to_re("re1", "true"), 0);
  rsh = Calls("rsh", 1);
  ASSERT_EQ(rsh.size(), 1u);
  EXPECT_EQ(rsh[0], (Args{"-t", "30", "-Ji", "re1", "true"}));
}

}  // namespace
}  // namespace zel::replicate_test
