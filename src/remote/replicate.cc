// Replication operations: which peer, whether the operation applies on
// this RE, the local and remote paths, and the runner with its options.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <zel/hostname.h>
#include <zel/mastership.h>
#include <zel/replicate.h>

#include "capabilities/attr.h"
#include "remote/child.h"
#include "remote/copy_runner.h"
#include "remote/names.h"
#include "remote/ssh.h"
#include "util/guard.h"

namespace zel::remote {
namespace {

// Copies files, name patterns and directories between this RE and a peer, and removes files there.
// An exported call picks a Peer by role, checks the names before they enter a remote path or
// command, and hands a source, a destination and runner options to run(), which starts a waiting
// or a detached copy. The push and pull helpers return 0 without copying when the peer does not
// apply, so 0 is no proof of a transfer. The general copies skip the role test. Removals send a
// command line through rsh_to_re, which does not report how that command ended.
constexpr const char* kShellProgram = "/usr/bin/rsh";
constexpr const char* kLeaseCleanup = "/usr/sbin/cleanup_lease_entries";
constexpr unsigned int kLeaseCopyTimeout = 60;
constexpr size_t kMaxShellArgs = 128;  // with the closing null entry
constexpr unsigned kShellTimeout = 30;

enum class Role { kPush, kPull };

// Keeps two failures apart: applies false means there is nothing to do here and callers return 0,
// while applies true with named false means a peer is expected but has no name, which callers
// report as ENOENT. HOST may be used only when both are true.
struct Peer {
  bool applies = false;
  bool named = false;
  std::string host;
};

// NAME is called only when the operation applies, so a node with the wrong role does not look up a
// peer. The name is copied into the Peer, which then does not depend on the pointer that NAME
// returned.
Peer named_peer(bool applies, const char* (*name)()) {
  Peer peer;
  peer.applies = applies;
  if (applies) {
    const char* host = name();
    peer.named = host != nullptr;
    if (host != nullptr) peer.host = host;
  }
  return peer;
}

// The other RE of this chassis: pushes and removals from the master,
// pulls on the backup.
Peer other_re(Role role) {
  // The two roles rest on separate questions. While an RE answers neither as master nor as backup,
  // neither role applies, and pushes and pulls alike return 0.
  bool applies = other_re_present() &&
                 (role == Role::kPush ? mcontrol_re_is_master() : mcontrol_re_is_backup());
  return named_peer(applies, other_re_name);
}

// The cluster peer (only asked in a cluster): protocol mode 1 pushes.
Peer cluster_peer(Role role) {
  // Unlike other_re, the two roles are exact opposites here: a node in any mode but 1 counts as
  // the pulling side. With mode 0, kPush does not apply and kPull does, provided the peer is
  // present.
  bool pushes = mcontrol_get_protocol_mode() == 1;
  bool applies = peer_re_present() && (role == Role::kPush ? pushes : !pushes);
  return named_peer(applies, peer_re_name);
}

// The protocol peer: the protocol master pushes.
Peer protocol_peer(Role role) {
  bool master = nmchassis_is_re_protocol_master() != 0;
  // Group number 0 switches the operation off in both directions, whichever side is the protocol
  // master.
  bool applies = nmchassis_get_protocol_group() != 0 && peer_re_present() &&
                 (role == Role::kPush ? master : !master);
  return named_peer(applies, peer_re_name);
}

// Gives the caller EINVAL both as the return code and in errno. The other codes returned here,
// such as ENOENT for a peer without a name, are not written to errno by this code.
int refuse() {
  errno = EINVAL;
  return EINVAL;
}

// Tests only that the path resolves, not that it can be read. The push helpers report a missing
// file as EACCES, not ENOENT, which they keep for a peer without a name; callers that tell the two
// apart depend on this.
bool exists(const char* file) { return access(file, F_OK) == 0; }

// Runner options of one side of a table row.
struct Options {
  bool recursive;
  bool l_flag;
  int af;
  bool private_instance;
};

// One row holds the options for both ways of running, because they can differ in address family
// and l_flag. log_failure matters to waiting copies only; run() does not pass it to the detached
// runner.
struct Transfer {
  Options waiting;
  Options detached;
  bool log_failure;
};

// TIMEOUT, REPLACE_PROCESS and t.log_failure are dropped when WAIT is false. The Copy holds bare
// pointers into SOURCE and DESTINATION, so both strings must stay alive and unchanged until the
// runner returns.
int run(const std::string& source, const std::string& destination, bool wait, unsigned int timeout,
        bool replace_process, const Transfer& t) {
  const Options& o = wait ? t.waiting : t.detached;
  Copy copy{source.c_str(), destination.c_str(), o.recursive, o.l_flag, o.af, o.private_instance};
  if (wait) return run_copy_waiting(copy, timeout, replace_process, t.log_failure);
  return run_copy_detached(copy);
}

// A push that may wait (file to the same path on PEER).
int push_wait(const char* file, const Peer& peer, bool wait, unsigned int timeout,
              bool replace_process, const Transfer& t) {
  // The order of these checks decides the result. A bad name is refused on every node, even one
  // with no peer to serve. A missing file is EACCES only where the push applies; on a node with
  // the wrong role the same call returns 0.
  if (!is_plain_name(file)) return refuse();
  if (!peer.applies) return 0;
  if (!exists(file)) return EACCES;
  if (!peer.named) return ENOENT;
  std::string remote;
  if (!remote_path(peer.host.c_str(), file, &remote)) return refuse();
  return run(file, remote, wait, timeout, replace_process, t);
}

// A detached push of FILE to the same path on PEER.
int push(const char* file, const Peer& peer, const Options& options) {
  // The timeout 0 and the false after it are fillers: with wait false, run() ignores both. For the
  // same reason only the detached copy of OPTIONS takes effect.
  return push_wait(file, peer, false, 0, false, Transfer{options, options, true});
}

// Where a pulled path lands. kSame writes to the very path that was read. kDirectory gives the
// containing directory, which a pattern needs because it can match several files.
// kDirectoryUnlessSlash does the same, but leaves a path that ends in a slash as it is.
enum class Local { kSame, kDirectory, kDirectoryUnlessSlash };

// A pull of PATH (a name or a pattern) from PEER into the local place that
// LOCAL chooses.  Null and empty paths were dealt with by the caller.
int pull(const char* path, NameKind kind, const Peer& peer, Local local, bool wait,
         unsigned int timeout, const Transfer& t) {
  if (!is_plain_name(path, kind)) return refuse();
  if (!peer.applies) return 0;
  if (!peer.named) return ENOENT;
  std::string remote;
  if (!remote_path(peer.host.c_str(), path, &remote)) return refuse();
  std::string destination = path;
  // back() needs a non-empty string. The callers that ask for kDirectoryUnlessSlash return 0 on an
  // empty path before they get here, and a new caller must do the same. For example "/a/b/" stays
  // the destination, while "/a/b" is replaced by its directory.
  if (local == Local::kDirectory ||
      (local == Local::kDirectoryUnlessSlash && destination.back() != '/')) {
    destination = directory_of(destination);
  }
  return run(remote, destination, wait, timeout, false, t);
}

bool in_cluster() { return nmchassis_cluster_is_enabled() != 0; }

// The runner options of the tables, waiting side then detached side.
Transfer file_pull(int af, bool private_instance) {
  // The two sides differ in l_flag alone: a waiting file pull sets it, a detached one does not.
  return {{false, true, af, private_instance}, {false, false, af, private_instance}, true};
}
// Takes a family for each side because the protocol pull waits over kAfInet but detaches over
// kAfTnp. The other callers pass the same value twice. l_flag stays off on both sides, unlike in
// file_pull.
Transfer pattern_pull(int waiting_af, int detached_af, bool private_instance) {
  return {{false, false, waiting_af, private_instance},
          {false, false, detached_af, private_instance},
          true};
}
// The only pulls with the recursive flag set. LOG is a parameter so that the no_errlog entry
// points can share this row.
Transfer dir_pull(int waiting_af, int detached_af, bool private_instance, bool log) {
  return {{true, false, waiting_af, private_instance},
          {true, false, detached_af, private_instance},
          log};
}

int other_re_pull_dir(const char* dir, uint8_t wait, unsigned int timeout, int af, bool log) {
  // A null directory is a caller's mistake and gives EINVAL, while an empty one means nothing to
  // copy and gives 0. protocol_pull_dir answers 0 to both.
  if (dir == nullptr) return refuse();
  if (*dir == '\0') return 0;
  return pull(dir, NameKind::kName, other_re(Role::kPull), Local::kDirectoryUnlessSlash, wait != 0,
              timeout, dir_pull(af, af, true, log));
}

int protocol_pull_dir(const char* dir, uint8_t wait, unsigned int timeout, bool log) {
  if (dir == nullptr || *dir == '\0') return 0;
  // The destination is the directory's own path here, whereas other_re_pull_dir may use its
  // parent. A waiting pull goes over kAfInet and a detached one over kAfTnp.
  return pull(dir, NameKind::kName, protocol_peer(Role::kPull), Local::kSame, wait != 0, timeout,
              dir_pull(kAfInet, kAfTnp, false, log));
}

// A copy with PEER, which general copies choose without role checks.
int general_copy(const char* name, const char* remote_name, int direction, bool wait,
                 unsigned int timeout, bool replace_process, int af, const std::string& host) {
  // Without a remote name both sides use the same path.
  const char* other_side = remote_name != nullptr ? remote_name : name;
  std::string source, destination;
  bool ok;
  // Only 1 means a pull; any other value pushes. With direction 1, name "/a" and remote_name "/b",
  // the peer's "/a" is copied to the local "/b". With direction 0 the local "/a" goes to the
  // peer's "/b".
  if (direction == 1) {
    ok = remote_path(host.c_str(), name, &source);
    destination = other_side;
  } else {
    source = name;
    ok = remote_path(host.c_str(), other_side, &destination);
  }
  if (!ok) return refuse();
  // Both sides carry the same options, so WAIT changes how the copy is run but not its flags.
  Transfer t{{false, true, af, true}, {false, true, af, true}, true};
  return run(source, destination, wait, timeout, replace_process, t);
}

// An argument of the general copy: local paths must not look like options,
// remote ones ("host:path") are read by the peer's shell.
bool plain_copy_argument(const char* arg) {
  // A leading dash would make the copy program read the path as an option.
  if (arg == nullptr || *arg == '-') return false;
  const char* colon = strchr(arg, ':');
  // The first colon decides that an argument is remote, so a local file name that contains a colon
  // is checked as host and path. "re1:/tmp/x*" splits into "re1", checked as a name, and
  // "/tmp/x*", checked as a pattern.
  if (colon == nullptr) return *arg != '\0';
  std::string host(arg, static_cast<size_t>(colon - arg));
  return is_plain_name(host.c_str()) && is_plain_name(colon + 1, NameKind::kPattern);
}

// The names of a copy with the other RE or a GNF: the one the peer reads
// (NAME of a pull, the remote name of a push) must be plain data; the local
// one is an argument of the copy program alone.
bool plain_copy_names(const char* name, const char* remote_name, int direction) {
  if (name == nullptr) return false;
  const char* other_side = remote_name != nullptr ? remote_name : name;
  const char* peer_side = direction == 1 ? name : other_side;
  const char* local_side = direction == 1 ? other_side : name;
  // Which argument faces the peer depends on the direction: NAME for a pull, the other one for a
  // push. The fallback to NAME above keeps both pointers non-null here.
  return is_plain_name(peer_side) && plain_copy_argument(local_side);
}

// Accepts a path without a colon, or anything that begins with "re". "re0:/x" and "/x" pass,
// "gnf1-master:/x" does not. rcp_wait_file_af asks this of both ends before it chooses the private
// instance.
bool local_or_re(const char* arg) {
  return strchr(arg, ':') == nullptr || strncmp(arg, "re", 2) == 0;
}

// The removal peer of remove_files_from_backup_re.
Peer removal_peer() {
  // These are the same conditions as the push roles of cluster_peer and other_re, so
  // remove_files_from_backup_re picks the peer that remove_file_from_backup_re would pick.
  if (in_cluster()) {
    return named_peer(peer_re_present() && mcontrol_get_protocol_mode() == 1, peer_re_name);
  }
  return named_peer(other_re_present() && mcontrol_re_is_master(), other_re_name);
}

int remove_on(const char* file, const Peer& peer) {
  if (!is_plain_name(file)) return refuse();
  if (!peer.applies) return 0;
  if (!peer.named) return ENOENT;
  // The name is joined to the command without quotes, and this is sound only because is_plain_name
  // has accepted it above. A name with a space, for instance, would become two operands of rm. The
  // result is that of rsh_to_re: 0 does not tell that the file is gone.
  std::string command = "rm ";
  command += file;
  return rsh_to_re(peer.host.c_str(), command.c_str());
}

}  // namespace
}  // namespace zel::remote

using namespace zel::remote;
using zel::util::guard_code;

extern "C" {

// ---- pushes -------------------------------------------------------------------

ZEL_EXPORT int replicate_file_af(const char* file, int af) {
  return guard_code([&] {
    // push() repeats the checks of the name, the role and the file. Making them here first means
    // that other_re_alive is asked last: a missing file gives EACCES even when the peer is down,
    // and a dead peer gives ENOENT instead of a copy that is bound to fail.
    if (!is_plain_name(file)) return refuse();
    Peer peer = other_re(Role::kPush);
    if (!peer.applies) return 0;
    if (!exists(file)) return EACCES;
    if (!other_re_alive()) return ENOENT;
    return push(file, peer, Options{false, false, af, true});
  });
}

ZEL_EXPORT int replicate_file(const char* file) { return replicate_file_af(file, kAfTnp); }

ZEL_EXPORT int replicate_file_to_local_backup_re(const char* file) {
  return guard_code([&] {
    // The attribute is read only on the virtual chassis models named by the first test. Anything
    // but 1 leaves the copy on kAfTnp.
    bool ip_plane = nmchassis_is_mc_kv_virtual_chassis() &&
                    zel::capabilities::int_or("net.inet.ip_control_plane", 0) == 1;
    return replicate_file_af(file, ip_plane ? kAfInet : kAfTnp);
  });
}

ZEL_EXPORT int replicate_file_to_backup_re_af(const char* file, int af) {
  return guard_code([&] {
    // Outside a cluster the target is the other RE of this chassis, reached with the private
    // instance option. Inside one it is the cluster peer, without that option and without the
    // liveness check that replicate_file_af makes.
    if (!in_cluster()) return replicate_file_af(file, af);
    if (!is_plain_name(file)) return refuse();
    return push(file, cluster_peer(Role::kPush), Options{false, false, af, false});
  });
}

ZEL_EXPORT int replicate_file_to_backup_re(const char* file) {
  return replicate_file_to_backup_re_af(file, kAfTnp);
}

ZEL_EXPORT int replicate_file_to_protocol_backup_re(const char* file) {
  return guard_code([&] {
    if (!is_plain_name(file)) return refuse();
    return push(file, protocol_peer(Role::kPush), Options{false, false, kAfTnp, false});
  });
}

ZEL_EXPORT int replicate_rcopy_wait_file_to_peer_re_af(const char* file, uint8_t wait,
                                                       unsigned int timeout, uint8_t check_alive,
                                                       uint8_t replace_process, int af) {
  return guard_code([&] {
    // Direction 0 makes this a push, and the null remote name keeps the path. Results differ
    // between the branches: with CHECK_ALIVE set, a dead peer gives 1 and EHOSTDOWN here, but 0 in
    // a cluster.
    if (!in_cluster()) {
      return rcopy_wait_file_af(file, nullptr, 0, wait, timeout, check_alive, replace_process, af);
    }
    if (!is_plain_name(file)) return refuse();
    // Liveness is folded into "applies", so a dead peer counts as nothing to do. No role is
    // tested: either node of the cluster may send.
    bool applies = peer_re_present() && (check_alive == 0 || peer_re_alive());
    Transfer t{{false, true, af, false}, {false, true, af, false}, true};
    return push_wait(file, named_peer(applies, peer_re_name), wait != 0, timeout,
                     replace_process != 0, t);
  });
}

ZEL_EXPORT int replicate_rcopy_wait_file_to_peer_re(const char* file, uint8_t wait,
                                                    unsigned int timeout, uint8_t check_alive,
                                                    uint8_t replace_process) {
  return replicate_rcopy_wait_file_to_peer_re_af(file, wait, timeout, check_alive, replace_process,
                                                 kAfTnp);
}

ZEL_EXPORT int replicate_rcopy_wait_file_to_protocol_peer_re(const char* file, uint8_t wait,
                                                             unsigned int timeout,
                                                             uint8_t check_alive,
                                                             uint8_t replace_process) {
  return guard_code([&] {
    if (!is_plain_name(file)) return refuse();
    Peer peer = protocol_peer(Role::kPush);
    // The role comes first, so liveness is asked only of a node that would really push. A dead
    // peer then gives 0, not an error.
    if (peer.applies && check_alive != 0 && !peer_re_alive()) return 0;
    Transfer t{{false, true, kAfInet, false}, {false, true, kAfTnp, false}, true};
    return push_wait(file, peer, wait != 0, timeout, replace_process != 0, t);
  });
}

// Goes to the other RE of this chassis even when a cluster is enabled; the results are those of
// rcopy_wait_file_af.
ZEL_EXPORT int replicate_rcopy_wait_file_to_local_peer_re(const char* file, uint8_t wait,
                                                          unsigned int timeout, uint8_t check_alive,
                                                          uint8_t replace_process) {
  return rcopy_wait_file(file, nullptr, 0, wait, timeout, check_alive, replace_process);
}

// ---- pulls --------------------------------------------------------------------

ZEL_EXPORT int pull_file_af(const char* file, uint8_t wait, unsigned int timeout, int af) {
  return guard_code([&] {
    if (file == nullptr) return refuse();
    return pull(file, NameKind::kName, other_re(Role::kPull), Local::kSame, wait != 0, timeout,
                file_pull(af, true));
  });
}

ZEL_EXPORT int pull_file(const char* file, uint8_t wait, unsigned int timeout) {
  return pull_file_af(file, wait, timeout, kAfTnp);
}

ZEL_EXPORT int replicate_pull_file_from_master_re_af(const char* file, uint8_t wait,
                                                     unsigned int timeout, int af) {
  return guard_code([&] {
    // The uncluttered case outside a cluster is handed on before the null check, since
    // pull_file_af refuses a null file itself.
    if (!in_cluster()) return pull_file_af(file, wait, timeout, af);
    if (file == nullptr) return refuse();
    return pull(file, NameKind::kName, cluster_peer(Role::kPull), Local::kSame, wait != 0, timeout,
                file_pull(af, false));
  });
}

ZEL_EXPORT int replicate_pull_file_from_master_re(const char* file, uint8_t wait,
                                                  unsigned int timeout) {
  return replicate_pull_file_from_master_re_af(file, wait, timeout, kAfTnp);
}

ZEL_EXPORT int replicate_pull_file_from_protocol_master_re_af(const char* file, uint8_t wait,
                                                              unsigned int timeout, int af) {
  return guard_code([&] {
    if (file == nullptr) return refuse();
    // AF reaches only the detached side. A waiting pull uses kAfInet whatever the caller passed.
    Transfer t{{false, true, kAfInet, false}, {false, false, af, false}, true};
    return pull(file, NameKind::kName, protocol_peer(Role::kPull), Local::kSame, wait != 0, timeout,
                t);
  });
}

ZEL_EXPORT int replicate_pull_file_from_protocol_master_re(const char* file, uint8_t wait,
                                                           unsigned int timeout) {
  return replicate_pull_file_from_protocol_master_re_af(file, wait, timeout, kAfTnp);
}

ZEL_EXPORT int pull_multi_files_af(const char* pattern, uint8_t wait, unsigned int timeout,
                                   int af) {
  return guard_code([&] {
    if (pattern == nullptr) return refuse();
    // An empty pattern is answered before the role is looked at, so it gives 0 on every node; a
    // null one gives EINVAL.
    if (*pattern == '\0') return 0;
    return pull(pattern, NameKind::kPattern, other_re(Role::kPull), Local::kDirectory, wait != 0,
                timeout, pattern_pull(af, af, true));
  });
}

ZEL_EXPORT int pull_multi_files(const char* pattern, uint8_t wait, unsigned int timeout) {
  return pull_multi_files_af(pattern, wait, timeout, kAfTnp);
}

// Does not ask whether a cluster is enabled: the source is the other RE of this chassis in either
// case.
ZEL_EXPORT int replicate_pull_multi_files_from_local_master_re(const char* pattern, uint8_t wait,
                                                               unsigned int timeout) {
  return pull_multi_files(pattern, wait, timeout);
}

ZEL_EXPORT int replicate_pull_multi_files_from_master_re_af(const char* pattern, uint8_t wait,
                                                            unsigned int timeout, int af) {
  return guard_code([&] {
    if (!in_cluster()) return pull_multi_files_af(pattern, wait, timeout, af);
    if (pattern == nullptr) return refuse();
    if (*pattern == '\0') return 0;
    return pull(pattern, NameKind::kPattern, cluster_peer(Role::kPull), Local::kDirectory,
                wait != 0, timeout, pattern_pull(af, af, false));
  });
}

ZEL_EXPORT int replicate_pull_multi_files_from_master_re(const char* pattern, uint8_t wait,
                                                         unsigned int timeout) {
  return replicate_pull_multi_files_from_master_re_af(pattern, wait, timeout, kAfTnp);
}

ZEL_EXPORT int replicate_pull_multi_files_from_protocol_master_re(const char* pattern, uint8_t wait,
                                                                  unsigned int timeout) {
  return guard_code([&] {
    // A null pattern gives 0 here, whereas the other pattern pulls refuse it with EINVAL.
    if (pattern == nullptr || *pattern == '\0') return 0;
    return pull(pattern, NameKind::kPattern, protocol_peer(Role::kPull), Local::kDirectory,
                wait != 0, timeout, pattern_pull(kAfInet, kAfTnp, false));
  });
}

ZEL_EXPORT int pull_dir_af(const char* dir, uint8_t wait, unsigned int timeout, int af) {
  return guard_code([&] { return other_re_pull_dir(dir, wait, timeout, af, true); });
}

ZEL_EXPORT int pull_dir(const char* dir, uint8_t wait, unsigned int timeout) {
  return guard_code([&] { return other_re_pull_dir(dir, wait, timeout, kAfTnp, true); });
}

// The final false silences the failure log of a waiting copy. The return code is the same as for
// pull_dir, so the caller still learns of a failure.
ZEL_EXPORT int pull_dir_no_errlog(const char* dir, uint8_t wait, unsigned int timeout) {
  return guard_code([&] { return other_re_pull_dir(dir, wait, timeout, kAfTnp, false); });
}

ZEL_EXPORT int replicate_pull_dir_from_master_re_af(const char* dir, uint8_t wait,
                                                    unsigned int timeout, int af) {
  return guard_code([&] {
    // Both branches pull into the parent directory unless DIR ends in a slash. They differ in the
    // peer and in the private instance, which is off for the cluster peer.
    if (!in_cluster()) return pull_dir_af(dir, wait, timeout, af);
    if (dir == nullptr) return refuse();
    if (*dir == '\0') return 0;
    return pull(dir, NameKind::kName, cluster_peer(Role::kPull), Local::kDirectoryUnlessSlash,
                wait != 0, timeout, dir_pull(af, af, false, true));
  });
}

ZEL_EXPORT int replicate_pull_dir_from_master_re(const char* dir, uint8_t wait,
                                                 unsigned int timeout) {
  return replicate_pull_dir_from_master_re_af(dir, wait, timeout, kAfTnp);
}

ZEL_EXPORT int replicate_pull_dir_from_protocol_master_re(const char* dir, uint8_t wait,
                                                          unsigned int timeout) {
  return guard_code([&] { return protocol_pull_dir(dir, wait, timeout, true); });
}

ZEL_EXPORT int replicate_pull_dir_from_protocol_master_re_no_errlog(const char* dir, uint8_t wait,
                                                                    unsigned int timeout) {
  return guard_code([&] { return protocol_pull_dir(dir, wait, timeout, false); });
}

// ---- general copies ---------------------------------------------------------------

ZEL_EXPORT int rcopy_wait_file_af(const char* name, const char* remote_name, int direction,
                                  uint8_t wait, unsigned int timeout, uint8_t check_alive,
                                  uint8_t replace_process, int af) {
  return guard_code([&] {
    if (!plain_copy_names(name, remote_name, direction)) return refuse();
    // Presence is required in every case, liveness only on request. Failures from here on return a
    // plain 1 with the reason in errno, not an errno value as the push helpers do.
    if ((check_alive != 0 && !other_re_alive()) || !other_re_present()) {
      errno = EHOSTDOWN;
      return 1;
    }
    // Only a push reads a local file. In a pull NAME is a path on the peer, and its absence here
    // means nothing.
    if (direction != 1 && !exists(name)) return 1;
    const char* host = other_re_name();
    if (host == nullptr) return 1;
    return general_copy(name, remote_name, direction, wait != 0, timeout, replace_process != 0, af,
                        host);
  });
}

ZEL_EXPORT int rcopy_wait_file(const char* name, const char* remote_name, int direction,
                               uint8_t wait, unsigned int timeout, uint8_t check_alive,
                               uint8_t replace_process) {
  return rcopy_wait_file_af(name, remote_name, direction, wait, timeout, check_alive,
                            replace_process, kAfTnp);
}

ZEL_EXPORT int rcopy_gnf_wait_file_af(const char* name, const char* remote_name, int direction,
                                      uint8_t wait, unsigned int timeout, uint8_t replace_process,
                                      uint8_t function, int af) {
  return guard_code([&] {
    if (!plain_copy_names(name, remote_name, direction)) return refuse();
    if (direction != 1 && !exists(name)) return 1;
    // FUNCTION is at most 255, so the longest name, "gnf255-master", takes 13 characters and the
    // closing null and fits easily. The name is built from the number alone; neither presence nor
    // liveness of that host is checked.
    char host[32];
    snprintf(host, sizeof host, "gnf%d-master", function);
    return general_copy(name, remote_name, direction, wait != 0, timeout, replace_process != 0, af,
                        host);
  });
}

ZEL_EXPORT int rcopy_gnf_wait_file(const char* name, const char* remote_name, int direction,
                                   uint8_t wait, unsigned int timeout, uint8_t replace_process,
                                   uint8_t function) {
  return rcopy_gnf_wait_file_af(name, remote_name, direction, wait, timeout, replace_process,
                                function, kAfTnp);
}

ZEL_EXPORT int rcp_wait_file_af(const char* source, const char* destination, uint8_t recursive,
                                unsigned int timeout, uint8_t l_flag, uint8_t replace_process,
                                int af) {
  return guard_code([&] {
    if (!plain_copy_argument(source) || !plain_copy_argument(destination)) return refuse();
    // The private instance needs all of these at once: kAfInet, the right chassis model, and two
    // ends that are local or begin with "re". A copy from "gnf1-master:/x" therefore runs without
    // it.
    bool private_instance = af == kAfInet && nmchassis_is_mc_kv_virtual_chassis() &&
                            local_or_re(source) && local_or_re(destination);
    Copy copy{source, destination, recursive != 0, l_flag != 0, af, private_instance};
    return run_copy_waiting(copy, timeout, replace_process != 0, true);
  });
}

// Differs from the variant with an address family in that the chassis model is not asked: the copy
// goes over kAfTnp without the private instance.
ZEL_EXPORT int rcp_wait_file(const char* source, const char* destination, uint8_t recursive,
                             unsigned int timeout, uint8_t l_flag, uint8_t replace_process) {
  return guard_code([&] {
    if (!plain_copy_argument(source) || !plain_copy_argument(destination)) return refuse();
    Copy copy{source, destination, recursive != 0, l_flag != 0, kAfTnp, false};
    return run_copy_waiting(copy, timeout, replace_process != 0, true);
  });
}

// ---- removals -----------------------------------------------------------------

ZEL_EXPORT int remove_backup_re_file(const char* file) {
  return guard_code([&] { return remove_on(file, other_re(Role::kPush)); });
}

ZEL_EXPORT int remove_file_from_backup_re(const char* file) {
  return guard_code([&] {
    if (!in_cluster()) return remove_backup_re_file(file);
    return remove_on(file, cluster_peer(Role::kPush));
  });
}

ZEL_EXPORT int remove_files_from_backup_re(const char* file) {
  return guard_code([&] {
    std::string cleanup = platform_path(kLeaseCleanup);
    // Both strings end up in the command line built below, so the program path is checked like the
    // file name.
    if (!is_plain_name(file) || !is_plain_name(cleanup.c_str())) return refuse();
    // This comes before the peer is chosen, so unlike in push_wait a missing file gives EACCES
    // even on a node where nothing is to be removed.
    if (!exists(file)) return EACCES;
    Peer peer = removal_peer();
    if (!peer.applies) return 0;
    if (!peer.named) return ENOENT;
    std::string remote;
    if (!remote_path(peer.host.c_str(), file, &remote)) return refuse();
    // The copy must be finished before the cleanup program is started, since that program is given
    // the path of the copied file. Hence the waiting variant, and a failed copy ends the call with
    // its code. Both steps use the one Peer found above and so reach the same host.
    int rc = rcp_wait_file(file, remote.c_str(), 0, kLeaseCopyTimeout, 0, 0);
    if (rc != 0) return rc;
    std::string command = cleanup + " " + file;
    return rsh_to_re(peer.host.c_str(), command.c_str());
  });
}

ZEL_EXPORT int rsh_to_re_af(const char* host, const char* command, int af) {
  return guard_code([&] {
    if (command == nullptr || !is_plain_name(host)) return refuse();
    switch (transport()) {
      case Transport::kRsh:
        break;
      case Transport::kSsh: {
        // The same command line, for the peer's shell, over OpenSSH, with
        // the remote shell's limit.
        SshSettings s;
        if (!ssh_settings("rsh_to_re", &s).ok()) return 0;
        // COMMAND stays one string here and is split by the peer's shell, while the remote-shell
        // branch below splits it into words itself.
        spawn_detached(kSshProgram,
                       ArgVector(ssh_command_arguments(s, host, kShellTimeout, command)), true,
                       nullptr, kShellTimeout);
        return 0;
      }
      case Transport::kUnknown:
        return 0;
    }
    std::vector<std::string> words{kShellProgram, "-t", "30"};
    // kAfTnp selects its option by what the local program accepts, kAfInet always takes "-Ji", and
    // any other family adds no option at all.
    if (af == kAfTnp) {
      words.emplace_back(tnp_takes_internal_option() ? "-Ji" : "-T");
    } else if (af == kAfInet) {
      words.emplace_back("-Ji");
    }
    words.emplace_back(host);
    const char* p = command;
    // Splits at blanks and tabs only; quotes have no meaning here. The list stops at 127 words to
    // leave room for the closing null. Program, "-t", "30", one option and the host use five,
    // which leaves 122 for the command, and words past that are not sent.
    while (*p != '\0' && words.size() < kMaxShellArgs - 1) {
      while (*p == ' ' || *p == '\t') ++p;
      const char* start = p;
      while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
      // Blanks at the end of the command leave an empty last word, which is skipped. "rm  /a "
      // gives "rm" and "/a".
      if (p > start) words.emplace_back(start, static_cast<size_t>(p - start));
    }
    spawn_detached(platform_path(kShellProgram), ArgVector(std::move(words)), true, nullptr);
    // Tells that the arguments were accepted, not that the command ran or succeeded.
    return 0;
  });
}

ZEL_EXPORT int rsh_to_re(const char* host, const char* command) {
  return rsh_to_re_af(host, command, kAfTnp);
}

}  // extern "C"
