// The profiles a lab can be made of, and the attribute store of each RE as
// that RE sees it: the shipped profile of its kind of chassis with its own
// slot, mastership, chassis id, host name, other RE and capability-record
// mode put in.
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include <zel/hostname.h>

#include "lab.h"
#include "tool.h"

namespace zel_lab {
namespace {

constexpr int kKeep = -100;

struct ReSpec {
  const char* name;
  const char* role;
  const char* base;  // the shipped profile it is derived from
  int cid = kKeep;
  int slot = kKeep;
  int mastership = kKeep;
  int ore_present = kKeep;
  int ore_slot = kKeep;
  int member = kKeep;
  int caps_mode = kKeep;  // the capability record's RE protocol mode
};

struct LabSpec {
  const char* profile;
  ReSpec res[9];  // this host's first; a null name ends the list
};

// Modes of the capability record.
constexpr int kModeBlank = 0, kModeBackup = 2, kModeLcc = 3;

// A multi-chassis router's LCC REs follow the presence and master bitmaps
// of profiles/mc-scc.conf: LCC c has TNP chassis id c + 1.
constexpr ReSpec lcc_re(const char* name, const char* role, int lcc, int slot, int master,
                        int other_present) {
  ReSpec r{name, role, "mc-lcc"};
  r.cid = lcc + 1;
  r.slot = slot;
  r.mastership = master;
  r.ore_present = other_present;
  r.ore_slot = 1 - slot;
  r.caps_mode = kModeLcc;
  return r;
}

constexpr ReSpec backup_re(const char* name, const char* base) {
  ReSpec r{name, "backup", base};
  r.slot = 1;
  r.mastership = 0;
  r.ore_slot = 0;
  r.caps_mode = kModeBackup;
  return r;
}

constexpr ReSpec vc_member(const char* name, const char* role, int member, int mastership,
                           int other_slot, int mode) {
  ReSpec r{name, role, "vc-normal"};
  r.member = member;
  r.mastership = mastership;
  r.ore_slot = other_slot;
  r.caps_mode = mode;
  return r;
}

// In the virtual chassis the other RE of the master (member 1) is the
// backup, member 0; member 2 is a line card.
constexpr LabSpec kLabs[] = {
    {"standalone-dual-re",
     {ReSpec{"re0", "master", "standalone-dual-re"}, backup_re("re1", "standalone-dual-re")}},
    {"mc-scc",
     {ReSpec{"scc-re0", "SCC master", "mc-scc"}, backup_re("scc-re1", "mc-scc"),
      lcc_re("lcc0-re0", "LCC 0 master", 0, 0, 1, 1),
      lcc_re("lcc0-re1", "LCC 0 backup", 0, 1, 0, 1),
      lcc_re("lcc1-re0", "LCC 1 backup", 1, 0, 0, 1),
      lcc_re("lcc1-re1", "LCC 1 master", 1, 1, 1, 1),
      lcc_re("lcc2-re0", "LCC 2 master", 2, 0, 1, 1),
      lcc_re("lcc2-re1", "LCC 2 backup", 2, 1, 0, 1),
      lcc_re("lcc3-re1", "LCC 3 (no master)", 3, 1, 0, 0)}},
    {"vc-normal",
     {vc_member("fpc1", "member 1, master", 1, 1, 0, kKeep),
      vc_member("fpc0", "member 0, backup", 0, 0, 1, kModeBackup),
      vc_member("fpc2", "member 2, line card", 2, 0, 1, kModeBlank)}},
};

constexpr const char kCapsKey[] = "hw.re.zelhost_capabilities_update";

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// The record's hex text with this RE's protocol mode and local chassis id.
bool patch_caps(std::string* hex, const ReSpec& re) {
  std::string h = *hex;
  if (h.size() % 2 != 0 || h.size() < 2 * sizeof(nmchassis_capabilities_t)) return false;
  auto put = [&h](size_t offset, unsigned value, size_t width) {
    for (size_t i = 0; i < width; ++i) {
      char byte[3];
      snprintf(byte, sizeof byte, "%02x", (value >> (8 * (width - 1 - i))) & 0xffu);
      h.replace(2 * (offset + i), 2, byte);
    }
  };
  if (re.caps_mode != kKeep)
    put(offsetof(nmchassis_capabilities_t, re_protocol_mode), static_cast<unsigned>(re.caps_mode),
        1);
  if (re.cid != kKeep)
    put(offsetof(nmchassis_capabilities_t, local_chassis_id), static_cast<unsigned>(re.cid), 4);
  *hex = h;
  return true;
}

bool derive(const ReSpec& re, const std::string& profile, std::string* store, std::string* why) {
  zel_tool::Profile base;
  if (!zel_tool::resolve_platform(re.base, &base)) {
    *why = std::string("shipped profile ") + re.base + " not found";
    return false;
  }
  std::ifstream in(base.path);
  if (!in) {
    *why = base.path + ": cannot be read";
    return false;
  }
  std::vector<std::pair<std::string, std::string>> set = {{"kern.norvo_hostname", re.name}};
  auto add = [&set](const char* key, int value) {
    if (value != kKeep) set.emplace_back(key, std::to_string(value));
  };
  add("net.tnp.cid", re.cid);
  add("hw.re.slotid", re.slot);
  add("hw.re.mastership", re.mastership);
  add("hw.ore.present", re.ore_present);
  add("hw.ore.alive", re.ore_present);
  add("hw.ore.slotid", re.ore_slot);
  add("hw.vc.member_id", re.member);
  std::vector<bool> used(set.size());

  std::string out = "# Attribute store of " + std::string(re.name) + " (" + re.role +
                    ") in the zel lab of profile " + profile + ", made from " + base.path + "\n";
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    std::string key = eq == std::string::npos || line[0] == '#' ? "" : trim(line.substr(0, eq));
    bool replaced = false;
    for (size_t i = 0; i < set.size() && !key.empty(); ++i) {
      if (set[i].first != key) continue;
      out += key + " = " + set[i].second + "\n";
      used[i] = replaced = true;
    }
    if (!replaced && key == kCapsKey) {
      std::string value = trim(line.substr(eq + 1));
      std::string hex = value.compare(0, 4, "hex:") == 0 ? value.substr(4) : "";
      if (!patch_caps(&hex, re)) {
        *why = base.path + ": malformed " + kCapsKey;
        return false;
      }
      out += key + " = hex:" + hex + "\n";
      replaced = true;
    }
    if (!replaced) out += line + "\n";
  }
  for (size_t i = 0; i < set.size(); ++i)
    if (!used[i]) out += set[i].first + " = " + set[i].second + "\n";
  *store = out;
  return true;
}

}  // namespace

std::string lab_profiles() {
  std::string names;
  for (const LabSpec& lab : kLabs) names += (names.empty() ? "" : ", ") + std::string(lab.profile);
  return names;
}

bool lab_views(const std::string& profile, std::vector<ReView>* out, std::string* why) {
  for (const LabSpec& lab : kLabs) {
    if (profile != lab.profile) continue;
    out->clear();
    for (const ReSpec& re : lab.res) {
      if (re.name == nullptr) break;
      ReView v{re.name, re.role, ""};
      if (!derive(re, profile, &v.store, why)) return false;
      out->push_back(v);
    }
    return true;
  }
  *why = "no lab for profile '" + profile + "' (labs: " + lab_profiles() + ")";
  return false;
}

}  // namespace zel_lab
