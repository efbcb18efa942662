// zel lab up|status|down: a router of several routing engines on this
// machine (see lab.h), so that the remote operations work for real.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <zel/logging.h>
#include <zel/replicate.h>

#include "commands.h"
#include "lab.h"
#include "tool.h"

namespace {

namespace fs = std::filesystem;
using zel_lab::LabRecord;
using zel_lab::PeerRecord;
using zel_lab::ReView;

void usage(FILE* out) {
  fprintf(out,
          "usage: zel lab up [PROFILE] [--transport rsh|ssh]\n"
          "                              start the lab (default PROFILE: %s); with ssh each\n"
          "                              RE also runs sshd with a host key made for the lab,\n"
          "                              and the lab's settings choose OpenSSH\n"
          "       zel lab status         list its routing engines and whether each answers\n"
          "       zel lab down           stop it and remove all it made\n"
          "profiles: %s\n"
          "The lab needs root.  ZEL_LAB_DIR (default %s) is where it keeps its state;\n"
          "`. %s/env` gives a shell its settings.\n",
          zel_lab::kDefaultProfile, zel_lab::lab_profiles().c_str(), zel_lab::kDefaultDir,
          zel_lab::kDefaultDir);
}

// Returns 1 so that callers can write `return fail(...)`. Status 2 is kept for bad usage and for
// machines where a lab cannot run.
int fail(const std::string& what) {
  fprintf(stderr, "zel lab: %s\n", what.c_str());
  return 1;
}

// The machine and the lab directory; exit status 2 with one line when the
// lab cannot be had here.
int check_machine(std::string* dir) {
  // Both checks leave their reason in `why`, and lab_dir() is asked only when the first found
  // nothing. An empty `why` therefore means that both passed and DIR is set.
  std::string why = zel_lab::unavailable();
  if (why.empty() && !zel_lab::lab_dir(dir, &why)) {
  }
  if (why.empty()) return 0;
  fprintf(stderr, "zel lab: %s\n", why.c_str());
  return 2;
}

// Puts TEXT in PATH, replacing what was there, and sets MODE with chmod so that the umask has no
// say in the result.
bool write_text(const std::string& path, const std::string& text, mode_t mode, std::string* error) {
  std::error_code ec;
  // The result is not looked at: if the directory could not be made, opening the file below fails
  // and is reported there.
  fs::create_directories(fs::path(path).parent_path(), ec);
  std::ofstream out(path, std::ios::trunc);
  out << text;
  // Closing before the test flushes the buffer, so a full disk shows up in `out` instead of going
  // unnoticed.
  out.close();
  if (!out || chmod(path.c_str(), mode) != 0) {
    *error = path + ": cannot be written";
    return false;
  }
  return true;
}

// The settings of an RE whose lab directory is DIR, as shell assignments.
std::string settings(const std::string& dir) {
  // The values are not quoted, and stage_sshd() splits this string at white space, so DIR must
  // hold no white space or shell characters. The port must stay the one that stage_peer() gives
  // inetd and lab_status() sets.
  return "ZEL_SYSCTL_FILE=" + dir + "/sysctl.conf ZEL_ROOT=" + dir + "/root ZEL_TNP_HOSTS=" + dir +
         "/hosts ZEL_RSH_PORT=514";
}

// An RE's part of the lab directory, rooted at BASE (DIR on this host, the
// peer's staging directory otherwise; the peer copies it to DIR): its
// store, host table, ZEL_ROOT with the copy and shell stand-ins and the
// attribute reader, and the replicated-files directory.
bool stage_re(const std::string& dir, const std::string& base, const ReView& re,
              const std::string& hosts, std::string* error) {
  bool flat = false;
  std::string standins = zel_lab::standin_dir(&flat);
  if (standins.empty()) {
    *error = "the copy and remote-shell stand-ins (tools/standins) are not found";
    return false;
  }
  struct Standin {
    const char* flat;
    const char* tree;
  };
  // For rsh the source is `rsh` in the flat layout and `usr/bin/rsh` in the tree; the target is
  // BASE/root/usr/bin/rsh in both cases.
  constexpr Standin kStandins[] = {
      {"rcp", "bin/rcp"}, {"rsh", "usr/bin/rsh"}, {"hosts.sh", "lib/zel-standins/hosts.sh"}};
  for (const Standin& s : kStandins) {
    std::string to = base + "/root/" + s.tree;
    // copy_file() sets `ec` afresh, so a directory that could not be made is reported as the
    // failed copy into it.
    std::error_code ec;
    fs::create_directories(fs::path(to).parent_path(), ec);
    fs::copy_file(standins + "/" + (flat ? s.flat : s.tree), to,
                  fs::copy_options::overwrite_existing, ec);
    // chmod runs only after a good copy, so errno is used for the message only when `ec` is clear.
    if (ec || chmod(to.c_str(), 0755) != 0) {
      *error = to + ": " + (ec ? ec.message() : strerror(errno));
      return false;
    }
  }
  std::string zel = zel_lab::program_dir() + "/zel";
  std::error_code ec;
  fs::create_directories(zel_lab::files_dir(base), ec);
  // The chain stops at the first file that fails, which leaves that file's message in `error`. The
  // script uses settings(DIR), not BASE, because it runs where the files end up: on a peer that is
  // DIR, after the copy.
  return write_text(base + "/sysctl.conf", re.store, 0644, error) &&
         write_text(base + "/hosts", hosts, 0644, error) &&
         write_text(base + "/root/sbin/sysctl",
                    "#!/bin/sh\n# The attribute reader of " + re.name + "\nexport " +
                        settings(dir) + "\nexec " + zel_lab::shell_quote(zel) + " sysctl \"$@\"\n",
                    0755, error);
}

// The peer's server: rshd under inetd on its address, trusting only this
// host's address on its veth; root's shell there gets the peer's settings.
bool stage_peer(const std::string& dir, const PeerRecord& p, const ReView& re,
                const std::string& self, std::string* error) {
  std::string base = dir + "/peers/" + p.name;
  // A peer knows only itself, localhost and this host by the address on their shared link. The
  // other peers are not in its table.
  std::string hosts = "127.0.0.1\tlocalhost\n" + p.host_address + "\t" + self + "\n" + p.address +
                      "\t" + p.name + "\n";
  std::string path = zel_lab::program_dir() + ":/usr/sbin:/usr/bin:/sbin:/bin";
  // The number after nowait is inetd's limit on starts per minute. It is set high so that a quick
  // run of remote commands does not make inetd suspend the service.
  std::string inetd = p.address + ":514\tstream\ttcp4\tnowait.10000\troot\t" +
                      zel_lab::find_program("in.rshd") + "\tin.rshd\n";
  return stage_re(dir, base, re, hosts, error) &&
         write_text(base + "/peer.env",
                    "LAB_DIR=" + zel_lab::shell_quote(dir) +
                        "\nPEER_NAME=" + zel_lab::shell_quote(p.name) + "\n",
                    0644, error) &&
         write_text(base + "/rhosts", p.host_address + " root\n", 0600, error) &&
         write_text(base + "/bashrc", "export PATH=" + path + " " + settings(dir) + "\n", 0644,
                    error) &&
         write_text(base + "/inetd.conf", inetd, 0644, error);
}

// The lab's keys for OpenSSH, under DIR/ssh: this host's client key and
// the known-hosts file that pins each peer's host key by its name.
std::string ssh_dir(const std::string& dir) { return dir + "/ssh"; }

// These are appended to settings() in DIR/env when the transport is ssh. lab_status() sets the
// same three variables itself, so a change here is needed there too.
std::string ssh_settings(const std::string& dir) {
  return "ZEL_TRANSPORT=ssh ZEL_SSH_KEY=" + ssh_dir(dir) +
         "/client ZEL_SSH_KNOWN_HOSTS=" + ssh_dir(dir) + "/known_hosts";
}

// Makes FILE and FILE.pub; public_key() reads the latter. ssh-keygen asks before it overwrites a
// key, so FILE must not exist yet, which is why lab_up() clears leftovers first. What the program
// printed becomes the error text.
bool keygen(const std::string& file, const std::string& comment, std::string* error) {
  std::string out;
  if (zel_lab::run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", comment, "-f", file},
                   &out) == 0)
    return true;
  *error = "ssh-keygen " + file + ": " + out;
  return false;
}

// "TYPE KEY" of the public half of the key FILE.
std::string public_key(const std::string& file) {
  // Reading two words drops the comment at the end of the line: "ssh-ed25519 AAAA zel-lab" gives
  // "ssh-ed25519 AAAA". A missing file is not reported, so call this only after keygen() has
  // succeeded.
  std::ifstream in(file + ".pub");
  std::string type, key;
  in >> type >> key;
  return type + " " + key;
}

// The client key of the lab, made once.
bool make_client_key(const std::string& dir, std::string* error) {
  // Must run before the first stage_sshd(), which appends to known_hosts in this directory and
  // reads client.pub from it.
  std::error_code ec;
  fs::create_directories(ssh_dir(dir), ec);
  chmod(ssh_dir(dir).c_str(), 0700);
  return keygen(ssh_dir(dir) + "/client", "zel-lab", error);
}

// Peer P's sshd, staged beside its remote-shell server: its host key, the
// lab's client key as the one authorized key, and the peer's settings for
// the sessions.  Its host key is pinned in the lab's known-hosts file.
bool stage_sshd(const std::string& dir, const PeerRecord& p, std::string* error) {
  std::string base = dir + "/peers/" + p.name;
  if (!keygen(base + "/ssh_host_key", p.name, error)) return false;
  // Opened for appending because each peer adds its own line; truncating would leave only the last
  // peer's key pinned.
  std::ofstream kh(ssh_dir(dir) + "/known_hosts", std::ios::app);
  kh << p.name << " " << public_key(base + "/ssh_host_key") << "\n";
  kh.close();
  if (!kh) {
    *error = ssh_dir(dir) + "/known_hosts: cannot be written";
    return false;
  }
  std::string env;
  // Turns "A=1 B=2" into ` "A=1" "B=2"`, the form in which a single SetEnv line takes several
  // variables.
  std::istringstream words(settings(dir));
  for (std::string w; words >> w;) env += " \"" + w + "\"";
  // The paths name DIR although the files are staged under BASE, since sshd reads them after the
  // peer has copied its staging directory to DIR. With StrictModes off, sshd does not check the
  // owner and modes of the directories above authorized_keys.
  std::string config = "ListenAddress " + p.address + ":22\nHostKey " + dir +
                       "/ssh_host_key\nAuthorizedKeysFile " + dir +
                       "/authorized_keys\nPidFile none\nUsePAM no\nStrictModes no\n"
                       "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                       "PermitRootLogin prohibit-password\nSubsystem sftp internal-sftp\n"
                       "SetEnv" +
                       env + "\n";
  return write_text(base + "/authorized_keys", public_key(ssh_dir(dir) + "/client") + " zel-lab\n",
                    0600, error) &&
         write_text(base + "/sshd_config", config, 0644, error);
}

// Clears what a dead lab left in DIR; says so when there was something.
bool clear_leftovers(const std::string& dir, const LabRecord* record) {
  // A record with instance 3 gives 3. Without a record, the default directory is taken to be
  // instance 0, and another directory stays at -1, meaning that the instance is not known.
  int instance = record != nullptr ? record->instance : -1;
  if (instance < 0 && dir == zel_lab::kDefaultDir) instance = 0;
  std::string error;
  if (!zel_lab::clear_lab(dir, instance, &error)) {
    fail("cannot clear what an earlier lab left: " + error);
    return false;
  }
  return true;
}

void print_lab(const LabRecord& r, const std::string& dir) {
  printf("  %-10s %-12s %-15s %s\n", r.self.c_str(), "this host", "", r.self_role.c_str());
  for (const PeerRecord& p : r.peers)
    printf("  %-10s %-12s %-15s %s\n", p.name.c_str(), p.address.c_str(), p.netns.c_str(),
           p.role.c_str());
  (void)dir;
}

// Works in a fixed order: check the machine and profile, take the lock, clear a stale lab, write
// an incomplete record, stage and start the peers one by one, write DIR/env, then write the record
// again as complete. A failure after the first record clears everything again, so a lab is either
// whole or gone.
int lab_up(const char* profile_arg, bool ssh) {
  std::string dir;
  if (int rc = check_machine(&dir)) return rc;
  if (ssh) {
    std::string why = zel_lab::ssh_unavailable();
    if (!why.empty()) {
      fprintf(stderr, "zel lab: %s\n", why.c_str());
      return 2;
    }
  }
  std::string profile = profile_arg != nullptr ? profile_arg : zel_lab::kDefaultProfile;
  std::vector<ReView> views;
  std::string why;
  if (!zel_lab::lab_views(profile, &views, &why))
    return zel_tool::bad_input("lab up", nullptr, "%s", why.c_str());
  // views[0] is this host, so the peers number one less. An empty list would wrap to a huge value
  // and be refused here too, before views[0] is used.
  if (views.size() - 1 > static_cast<size_t>(zel_lab::kMaxPeers))
    return fail("profile " + profile + " has too many REs for a lab");

  // Taken before the record is read, because the choice between refusing and clearing holds only
  // while no other run changes the record.
  zel_lab::LabLock lock;
  if (!lock.held()) return fail(std::string("cannot take the lab lock: ") + strerror(errno));
  LabRecord old;
  bool have_old = zel_lab::read_record(dir, &old);
  // A record that is not stale belongs to a running lab if complete, or to an `up` still at work
  // if not. Either way it is left alone; a stale one goes on to be cleared.
  if (have_old && !zel_lab::record_is_stale(old)) {
    if (old.complete)
      return fail("a lab of profile " + old.profile + " is already running in " + dir +
                  " (zel lab status; zel lab down stops it)");
    return fail("a lab is being started in " + dir + " by process " + std::to_string(old.up_pid));
  }
  if (!clear_leftovers(dir, have_old ? &old : nullptr)) return 1;

  LabRecord r;
  r.profile = profile;
  r.self = views[0].name;
  r.self_role = views[0].role;
  r.boot_id = zel_lab::current_boot_id();
  r.up_pid = getpid();
  r.instance = zel_lab::free_instance(dir);
  r.transport = ssh ? "ssh" : "rsh";
  if (r.instance < 0)
    return fail("every lab instance is taken (zel lab down in another ZEL_LAB_DIR)");
  // Starts at 1 to pass over this host, so r.peers[k] belongs to views[k + 1]. The staging loop
  // below relies on that.
  for (size_t i = 1; i < views.size(); ++i) {
    PeerRecord p;
    p.name = views[i].name;
    p.role = views[i].role;
    p.index = static_cast<int>(i);
    std::string in = std::to_string(r.instance), n = std::to_string(i);
    std::string net = "10.201." + std::to_string(r.instance * 16 + static_cast<int>(i)) + ".";
    p.netns = "zellab" + in + "-" + p.name;
    // Built from numbers rather than the peer's name, as in zl2v3h, because Linux allows an
    // interface name only 15 characters.
    p.veth = "zl" + in + "v" + n + "h";
    p.address = net + "2";
    p.host_address = net + "1";
    r.peers.push_back(p);
  }
  std::error_code ec;
  // The directory has to exist before the record can be written into it.
  fs::create_directories(dir, ec);
  std::string error;
  if (ec) return fail(dir + ": " + ec.message());
  // Everything listed is recorded before any of it is made.
  if (!zel_lab::write_record(dir, r, &error)) return fail(error);

  std::string hosts = "127.0.0.1\tlocalhost\n";
  for (const PeerRecord& p : r.peers) hosts += p.address + "\t" + p.name + "\n";
  // This host needs no staging directory, so DIR serves as both DIR and BASE. The client key is
  // made here, ahead of the loop that hands it to the peers.
  bool ok = stage_re(dir, dir, views[0], hosts, &error) && (!ssh || make_client_key(dir, &error));
  for (size_t i = 0; ok && i < r.peers.size(); ++i) {
    const PeerRecord& p = r.peers[i];
    // A peer's files must all be staged before start_peer(), which also needs the link to be
    // there. The first step that fails ends the loop with its reason in `error`.
    ok = stage_peer(dir, p, views[i + 1], r.self, &error) && (!ssh || stage_sshd(dir, p, &error)) &&
         zel_lab::make_link(p, &error) && zel_lab::start_peer(dir, p, &error, ssh);
  }
  // ZEL_LAB_DIR is included so that `zel re`, run from a shell with these settings, finds the lab
  // and keeps its copies inside it.
  std::string env = "# The settings of the zel lab (profile " + profile + "), RE " + r.self +
                    ": . " + dir + "/env\nexport " + settings(dir) +
                    (ssh ? " " + ssh_settings(dir) : std::string()) + " ZEL_LAB_DIR=" + dir + "\n";
  ok = ok && write_text(dir + "/env", env, 0644, &error);
  if (ok) {
    // Set only once everything works. Until this second write, lab_status() reports the lab as
    // being started.
    r.complete = true;
    ok = zel_lab::write_record(dir, r, &error);
  }
  if (!ok) {
    // A separate string, so that trouble while clearing does not replace the reason the start
    // failed.
    std::string ignored;
    zel_lab::clear_lab(dir, r.instance, &ignored);
    return fail("the lab did not start: " + error);
  }

  printf("zel lab: profile %s is up over %s; this host is %s\n", profile.c_str(),
         ssh ? "OpenSSH" : "rsh", r.self.c_str());
  print_lab(r, dir);
  printf(
      "\nSettings (ZEL_SYSCTL_FILE, ZEL_ROOT, ZEL_TNP_HOSTS, ZEL_RSH_PORT, ZEL_LAB_DIR%s) are\n"
      "in %s/env; files under %s replicate between the REs.\n"
      "\n  . %s/env\n  zel show gres-ready\n  zel re sysctl %s hw.re.mastership\n"
      "  zel re exec %s hostname\n  echo hello > %s/hello; zel re push %s/hello\n"
      "  zel lab status\n  zel lab down\n",
      ssh ? ", ZEL_TRANSPORT, ZEL_SSH_KEY, ZEL_SSH_KNOWN_HOSTS" : "", dir.c_str(),
      zel_lab::files_dir(dir).c_str(), dir.c_str(), r.peers[0].name.c_str(),
      r.peers[0].name.c_str(), zel_lab::files_dir(dir).c_str(), zel_lab::files_dir(dir).c_str());
  return 0;
}

// Whether P answers a command, with the reason when it does not.
bool answers(const PeerRecord& p, bool ssh, std::string* why) {
  // The ports are tried first because they give a more exact reason than a failed command would.
  if (!zel_lab::peer_listens(p)) {
    *why = "down (no remote-shell server)";
    return false;
  }
  // With ssh both servers must listen, since start_peer() runs sshd beside the remote-shell
  // server.
  if (ssh && !zel_lab::peer_listens(p, 22)) {
    *why = "down (no ssh server)";
    return false;
  }
  char out[64];
  // Goes in as the size of the buffer and comes back as the length of the output.
  unsigned len = sizeof out;
  if (mchassis_re_command_execute("echo ok", out, &len, 3, p.name.c_str()) != 0) {
    *why = std::string("does not answer (") + strerror(errno) + ")";
    return false;
  }
  // Only the first two bytes are compared, so the newline that echo adds does no harm. The length
  // test keeps strncmp from looking at bytes that the command did not write.
  if (len < 2 || strncmp(out, "ok", 2) != 0) {
    *why = "answers wrongly";
    return false;
  }
  return true;
}

int lab_status() {
  std::string dir;
  if (int rc = check_machine(&dir)) return rc;
  zel_lab::LabLock lock;
  LabRecord r;
  if (!zel_lab::read_record(dir, &r)) return fail("no lab is running (zel lab up starts one)");
  // Tested before `complete`, because a killed `up` leaves an incomplete record and would
  // otherwise be reported as still starting.
  if (zel_lab::record_is_stale(r))
    return fail("the lab in " + dir +
                " was left by a killed `zel lab up` or an earlier boot (zel lab down clears it)");
  if (!r.complete) return fail("a lab is being started by process " + std::to_string(r.up_pid));
  // The status is asked with the lab's own settings, whatever this shell's.
  setenv("ZEL_SYSCTL_FILE", (dir + "/sysctl.conf").c_str(), 1);
  setenv("ZEL_ROOT", (dir + "/root").c_str(), 1);
  setenv("ZEL_TNP_HOSTS", (dir + "/hosts").c_str(), 1);
  setenv("ZEL_RSH_PORT", "514", 1);
  // The transport comes from the record, so the peers are asked the way the lab was started.
  const bool ssh = r.transport == "ssh";
  if (ssh) {
    setenv("ZEL_TRANSPORT", "ssh", 1);
    setenv("ZEL_SSH_KEY", (ssh_dir(dir) + "/client").c_str(), 1);
    setenv("ZEL_SSH_KNOWN_HOSTS", (ssh_dir(dir) + "/known_hosts").c_str(), 1);
  } else {
    // Set outright, because this shell may have ssh exported from the settings of another lab.
    setenv("ZEL_TRANSPORT", "rsh", 1);
  }
  logging_set_mode(2);
  printf("zel lab: profile %s in %s, over %s\n", r.profile.c_str(), dir.c_str(),
         ssh ? "OpenSSH" : "rsh");
  printf("  %-10s %-12s %-20s %s\n", r.self.c_str(), "this host", r.self_role.c_str(), "here");
  bool all = true;
  for (const PeerRecord& p : r.peers) {
    std::string why;
    bool up = answers(p, ssh, &why);
    // A peer that fails does not end the loop: the rest are still listed, and the exit status is 1
    // if at least one did not answer.
    all = all && up;
    printf("  %-10s %-12s %-20s %s\n", p.name.c_str(), p.address.c_str(), p.role.c_str(),
           up ? "answers" : why.c_str());
  }
  return all ? 0 : 1;
}

int lab_down() {
  std::string dir;
  if (int rc = check_machine(&dir)) return rc;
  zel_lab::LabLock lock;
  LabRecord r;
  bool have = zel_lab::read_record(dir, &r);
  std::error_code ec;
  // Looked up before clearing, since afterwards the directory can no longer tell whether there was
  // something to clear.
  bool leftovers = fs::exists(dir, ec);
  // The default directory is not let off here: clear_leftovers() can assume instance 0 for it, and
  // so clears even when both record and directory are gone.
  if (!have && !leftovers && dir != zel_lab::kDefaultDir) {
    printf("zel lab: no lab is running\n");
    return 0;
  }
  if (!clear_leftovers(dir, have ? &r : nullptr)) return 1;
  if (have && r.complete)
    printf("zel lab: the %s lab is down (%zu RE%s stopped; namespaces, veths and files removed)\n",
           r.profile.c_str(), r.peers.size(), r.peers.size() == 1 ? "" : "s");
  else if (have || leftovers)
    printf("zel lab: cleared what an unfinished lab left\n");
  else
    printf("zel lab: no lab is running\n");
  return 0;
}

}  // namespace

int cmd_lab(int argc, char** argv) {
  if (argc < 2) {
    usage(stderr);
    return 2;
  }
  const char* sub = argv[1];
  // "zel lab SUB --help" is the same question as "zel lab --help".
  if (zel_tool::asks_help(sub) || strcmp(sub, "help") == 0 ||
      (argc > 2 && zel_tool::asks_help(argv[2]))) {
    usage(stdout);
    return 0;
  }
  if (strcmp(sub, "up") == 0) {
    const char* profile = nullptr;
    const char* transport = "rsh";
    // Takes one profile and the transport in either spelling, in any order; a later transport
    // replaces an earlier one. A second profile, an unknown option, or `--transport` as the last
    // word falls through to the error.
    for (int i = 2; i < argc; ++i) {
      if (strcmp(argv[i], "--transport") == 0 && i + 1 < argc) {
        transport = argv[++i];
      } else if (strncmp(argv[i], "--transport=", 12) == 0) {
        // Skips the 12 characters of "--transport=". An empty value is refused by the check after
        // the loop.
        transport = argv[i] + 12;
      } else if (profile == nullptr && argv[i][0] != '-') {
        profile = argv[i];
      } else {
        return zel_tool::bad_input("lab up", usage, "unexpected argument '%s'", argv[i]);
      }
    }
    if (strcmp(transport, "rsh") != 0 && strcmp(transport, "ssh") != 0)
      return zel_tool::bad_input("lab up", usage, "the transport is rsh or ssh, not '%s'",
                                 transport);
    return lab_up(profile, strcmp(transport, "ssh") == 0);
  }
  // status and down take no arguments, so `zel lab down x` is refused below rather than stopping
  // the lab.
  if (strcmp(sub, "status") == 0 && argc == 2) return lab_status();
  if (strcmp(sub, "down") == 0 && argc == 2) return lab_down();
  return zel_tool::bad_input("lab", usage, "unknown or malformed subcommand '%s'", sub);
}
