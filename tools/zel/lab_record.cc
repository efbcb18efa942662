// The lab's record and directory, and the checks of command-line words.
//
// DIR/state, one "key=value" line each; a peer is one "peer" line of
// space-separated fields in a fixed order (none holds a space but the
// role, which comes last):
//   profile=standalone-dual-re
//   peer=re1 1 zellab0-re1 zl0v1h 10.201.1.2 10.201.1.1 backup
// It is rewritten whole (a temporary file renamed) before each thing the
// lab makes, so it always names everything that may exist.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "lab.h"

namespace zel_lab {
namespace {

// Keeps the lab's state as a text file in its directory and checks words that come from outside.
// lab_dir settles the directory; write_record turns a LabRecord into lines there and read_record
// turns them back, so the two must agree on the keys and on the order of a peer's fields. The word
// checks answer yes or no and change nothing, while shell_quote wraps text that has to come
// through a shell unchanged.
constexpr const char kShellSpecial[] = "|&;()<>$`\\\"'{}~#!^*?[]";

// A leading "-" is refused so that the word cannot be taken for an option: "re-1" passes, "-re1"
// and "" do not.
bool plain_word(const std::string& word) {
  if (word.empty() || word[0] == '-') return false;
  for (char c : word)
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-')) return false;
  return true;
}

}  // namespace

bool lab_dir(std::string* dir, std::string* why) {
  const char* env = getenv("ZEL_LAB_DIR");
  std::string d = env != nullptr && *env != '\0' ? env : kDefaultDir;
  const std::string base = kDefaultDir;
  // A d shorter than the prefix merely compares unequal. substr runs after the prefix has matched,
  // so its start lies within d; a bare trailing "-" leaves "", which plain_word refuses.
  bool ok = d == base || (d.compare(0, base.size() + 1, base + "-") == 0 &&
                          plain_word(d.substr(base.size() + 1)));
  if (!ok) {
    *why = "ZEL_LAB_DIR must be " + base + " or " + base + "-NAME (NAME: letters, digits, . _ -)";
    return false;
  }
  *dir = d;
  return true;
}

std::string files_dir(const std::string& dir) { return dir + "/files"; }

std::string current_boot_id() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(in, id);
  return id;
}

bool read_record(const std::string& dir, LabRecord* out) {
  std::ifstream in(dir + "/state");
  if (!in) return false;
  LabRecord r;
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "profile") r.profile = value;
    if (key == "self") r.self = value;
    if (key == "self_role") r.self_role = value;
    if (key == "boot") r.boot_id = value;
    if (key == "instance") r.instance = atoi(value.c_str());
    if (key == "up_pid") r.up_pid = atol(value.c_str());
    if (key == "complete") r.complete = value == "1";
    if (key == "transport") r.transport = value == "ssh" ? "ssh" : "rsh";
    if (key == "peer") {
      // The first field that is missing or does not convert stops the extraction and leaves
      // host_address empty, so a damaged peer line is dropped whole.
      PeerRecord p;
      std::istringstream fields(value);
      fields >> p.name >> p.index >> p.netns >> p.veth >> p.address >> p.host_address;
      std::getline(fields >> std::ws, p.role);
      if (!p.host_address.empty()) r.peers.push_back(p);
    }
  }
  // clear_lab takes a negative instance as "not known" and then touches no namespace or link.
  if (r.instance < 0 || r.instance > kMaxInstance) r.instance = -1;
  *out = r;
  return true;
}

bool write_record(const std::string& dir, const LabRecord& r, std::string* error) {
  std::string text = "profile=" + r.profile + "\nself=" + r.self + "\nself_role=" + r.self_role +
                     "\nboot=" + r.boot_id + "\ninstance=" + std::to_string(r.instance) +
                     "\nup_pid=" + std::to_string(r.up_pid) +
                     "\ncomplete=" + (r.complete ? "1" : "0") + "\ntransport=" + r.transport +
                     "\n";
  for (const PeerRecord& p : r.peers)
    text += "peer=" + p.name + " " + std::to_string(p.index) + " " + p.netns + " " + p.veth + " " +
            p.address + " " + p.host_address + " " + p.role + "\n";
  // The temporary file lies in the same directory because rename cannot cross file systems; a
  // reader finds the old text or the new one.
  std::string tmp = dir + "/state.new";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  int err = errno;
  // close stands before ok in the test, so the descriptor is closed after a failed write too,
  // while err keeps the earlier error.
  if (fd >= 0 && close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && rename(tmp.c_str(), (dir + "/state").c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    *error = dir + "/state: " + strerror(err);
    unlink(tmp.c_str());
  }
  return ok;
}

bool is_host_name(const char* text) { return text != nullptr && plain_word(text); }

bool is_plain_path(const char* text) {
  if (text == nullptr || text[0] != '/') return false;
  // As unsigned char, bytes from 0x80 up compare above ' ' and pass; as signed char they would be
  // refused as control characters.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p)
    if (*p <= ' ' || *p == 0x7f || strchr(kShellSpecial, *p) != nullptr) return false;
  return true;
}

std::string shell_quote(const std::string& text) {
  std::string q = "'";
  // A quote ends the quoted part, adds an escaped quote and opens a new part: a'b becomes
  // 'a'\''b'. Empty text becomes ''.
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace zel_lab
