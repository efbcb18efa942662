// The lab: a router of several routing engines on one Linux machine.  This
// host plays the profile's own RE; every other RE is a peer of its own, a
// network namespace reached over a veth pair, with its own host name,
// attribute store and files, and a remote-shell server (in.rshd under
// inetd) that trusts only this host's address on that veth.
//
// Everything the lab makes is named after its instance number I (0 for the
// default lab directory, 1..15 for others): namespaces "zellabI-NAME", veths
// "zlIvNh" (this host) and "zlIvNp" (the peer), subnets 10.201.(16I+N).0/24
// with this host at .1 and the peer at .2.  The lab directory (under /run,
// so no lab outlives a reboot) holds the record of what was made, written
// before each thing is made, so the next `up` or `down` can clear what a
// killed `up` left.  Lab operations of every instance take one lock in turn.
#ifndef ZEL_TOOL_LAB_H
#define ZEL_TOOL_LAB_H

#include <string>
#include <vector>

namespace zel_lab {

inline constexpr const char kDefaultDir[] = "/run/zel-lab";
inline constexpr int kMaxInstance = 15;
inline constexpr int kMaxPeers = 15;

// ---- the record of a lab (DIR/state) ----

struct PeerRecord {
  std::string name;     // its host name, "re1"
  std::string role;     // "backup", "LCC 2 master", ...
  int index = 0;        // N of its names and subnet
  std::string netns;    // "zellab0-re1"
  std::string veth;     // this host's end, "zl0v1h"
  std::string address;  // the peer's, "10.201.1.2"
  std::string host_address;
};

struct LabRecord {
  std::string profile;
  std::string self;  // this host's RE name
  std::string self_role;
  std::string boot_id;  // the boot the lab was made in
  int instance = -1;
  long up_pid = 0;        // the `up` that made it
  bool complete = false;  // `up` finished
  std::string transport = "rsh";  // of the remote operations: "rsh" or "ssh"
  std::vector<PeerRecord> peers;
};

// The lab directory: ZEL_LAB_DIR, else kDefaultDir.  It must be
// kDefaultDir or kDefaultDir followed by "-" and a plain word; false with
// *WHY otherwise.
bool lab_dir(std::string* dir, std::string* why);
bool read_record(const std::string& dir, LabRecord* out);
bool write_record(const std::string& dir, const LabRecord& record, std::string* error);
std::string current_boot_id();
// Left by a killed `up` or an earlier boot.
bool record_is_stale(const LabRecord& record);

// The lab's replicated-files directory, DIR/files: on every peer it is a
// file system of the peer's own.
std::string files_dir(const std::string& dir);

// ---- words from the command line ----

// A host name: letters, digits, '.', '_' and '-', not starting with '-'.
bool is_host_name(const char* text);
// An absolute path the peer's shell takes as plain data: no white space or
// control character, no shell metacharacter or wildcard, no leading '-'.
bool is_plain_path(const char* text);
// TEXT in single quotes for a POSIX shell.
std::string shell_quote(const std::string& text);

// ---- the profiles a lab can be made of ----

struct ReView {
  std::string name;
  std::string role;
  std::string store;  // the attribute store text of that RE
};

// The REs of PROFILE, this host's first; false with *WHY when the profile
// has no lab or cannot be read.
bool lab_views(const std::string& profile, std::vector<ReView>* out, std::string* why);
// The profiles a lab can be made of, for messages.
std::string lab_profiles();
inline constexpr const char kDefaultProfile[] = "standalone-dual-re";

// ---- the machine ----

// Why this machine cannot host a lab ("" when it can).
std::string unavailable();
// Holds the lock of all lab operations; released by the destructor.
class LabLock {
 public:
  LabLock();
  ~LabLock();
  LabLock(const LabLock&) = delete;
  LabLock& operator=(const LabLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// An instance number free for DIR (0 for the default directory); -1 when
// all are taken.  Clears the leftovers of dead labs it meets.  REQUIRES:
// the LabLock held.
int free_instance(const std::string& dir);

// Makes peer P's namespace and veth.  False with *ERROR.
bool make_link(const PeerRecord& p, std::string* error);
// Starts peer P's server, its files staged under DIR/peers/NAME; it runs
// on, detached, until the lab is cleared.  False with *ERROR.
// With SSH the peer also runs sshd (peers/NAME/sshd_config) on port 22.
bool start_peer(const std::string& dir, const PeerRecord& p, std::string* error, bool ssh = false);
// Stops every process and removes every namespace, veth and file of the
// lab in DIR with instance I (the record's, or -1 when it has none), then
// DIR itself.  False with *ERROR when something would not go.
bool clear_lab(const std::string& dir, int instance, std::string* error);
// The peer's address and port answer a TCP connection.
bool peer_listens(const PeerRecord& p, int port = 514);
// Why the ssh transport of a lab cannot be had here ("" when it can).
std::string ssh_unavailable();

// Runs ARGV (program looked up on a fixed search path) and answers its
// exit status, or -1; its output (and errors) in *OUTPUT.
int run(const std::vector<std::string>& argv, std::string* output = nullptr);
std::string find_program(const std::string& name);
// The directory of the zel program that runs.
std::string program_dir();
// Where the copy and remote-shell stand-ins are (bin/rcp, usr/bin/rsh,
// lib/zel-standins/hosts.sh below it, or the three files flat); "".
std::string standin_dir(bool* flat);

}  // namespace zel_lab

#endif  // ZEL_TOOL_LAB_H
