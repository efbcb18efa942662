// Why a hostname does not parse on this system; see naming.h.
#include "naming.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <zel/hostname.h>

namespace zel_tool {

namespace {

// The chassis prefixes of the naming rules, in the order they are tried,
// with the shipped profile of a system that takes them.
struct Prefix {
  // Lower case, since parse_refusal lowers the name before it is compared.
  const char* text;
  bool numbered;  // a number follows the text
  const char* what;
  const char* system;  // the kind of system that takes the prefix
  // Offered as the --platform value in messages; on_single also tells the system-domain prefixes
  // by it.
  const char* profile;
};

// No name fits two rows, because a "-" must follow the text or its number: "scc-re0" fails the
// "sc" row on its second c.
constexpr Prefix kPrefixes[] = {
    {"bsys", false, "bsys", "a system-domain system", "sd-psd"},
    {"gnf", true, "gnf", "a system-domain system", "sd-psd"},
    {"scc", false, "scc", "a multi-chassis system", "mc-scc"},
    {"sc", false, "sc", "a virtual chassis of two routers", "mcvc-router"},
    {"sfc", true, "sfc", "a multi-chassis system", "sfc"},
    {"lcc", true, "lcc", "a multi-chassis system", "mc-scc"},
    {"member", true, "member", "a virtual chassis", "vc-normal"},
};

// The chassis prefix NAME starts with, its number (-1 when it has none)
// and the text after its "-"; null when NAME starts with none.
const Prefix* find_prefix(const std::string& name, long* number, std::string* rest) {
  // For "lcc2-re0" the text ends at 3 and the digits at 4, where the "-" stands: the number is 2
  // and the rest "re0". When no row fits, *rest is untouched and *number may hold a value from a
  // row that failed late.
  for (const Prefix& p : kPrefixes) {
    size_t n = strlen(p.text);
    if (name.compare(0, n, p.text) != 0) continue;
    size_t at = n;
    *number = -1;
    if (p.numbered) {
      size_t digits = at;
      while (digits < name.size() && isdigit(static_cast<unsigned char>(name[digits]))) ++digits;
      // At least one digit is required, and at most six, so that strtol cannot overflow.
      if (digits == at || digits - at > 6) continue;
      *number = strtol(name.c_str() + at, nullptr, 10);
      at = digits;
    }
    // "member3" may stand without a role, whereas "lcc2" without a "-" is not taken as a prefix.
    bool member_alone = strcmp(p.text, "member") == 0 && at == name.size();
    if (!member_alone && (at >= name.size() || name[at] != '-')) continue;
    *rest = member_alone ? "" : name.substr(at + 1);
    return &p;
  }
  return nullptr;
}

bool is_role(const std::string& s) {
  return s == "master" || s == "backup" || s == "re0" || s == "re1";
}

// Also true for a bare "re". is_role is asked first, so re0 and re1 do not get this far.
bool is_re_number(const std::string& s) {
  if (s.size() < 2 || s.compare(0, 2, "re") != 0) return false;
  for (size_t i = 2; i < s.size(); ++i)
    if (!isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// bsys and gnf names on a system-domain machine get a message of their own, because there the
// chassis id is the obstacle and not the kind of system.
std::string on_single(const Prefix& p) {
  if (nmchassis_is_system_domain() && strcmp(p.profile, "sd-psd") == 0)
    return "the base system has chassis id 0, where the naming rules refuse chassis prefixes; " +
           std::string(p.what) + " names parse on a protected system domain: try --platform " +
           p.profile;
  return std::string(p.what) + " names need " + p.system + ": try --platform " + p.profile;
}

}  // namespace

// Explains a refusal that has already happened; err is the error of that parse. Faults in the
// spelling are looked for first and limits of this system after them, so a wrong role is reported
// before a platform is suggested.
std::string parse_refusal(const char* name, int err, bool strict) {
  if (name == nullptr || *name == '\0' || err == EINVAL)
    return "a hostname is 1 to 255 characters long";
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  if (lower.size() > 4 && lower.compare(0, 4, "node") == 0 &&
      isdigit(static_cast<unsigned char>(lower[4])))
    return "the naming rules have no node prefix for cluster names (node0, node1)";
  if (lower == "localre" || lower == "unknown")
    return "'" + lower + "' is formed by the library but is outside the naming rules it parses";
  long number = -1;
  std::string rest;
  const Prefix* p = find_prefix(lower, &number, &rest);
  if (p == nullptr) {
    // Without a prefix the whole name is judged as the role.
    rest = lower;
    if (err == EOPNOTSUPP)
      return std::string("names without a chassis prefix are refused on a multi-chassis system") +
             (strict ? " under --strict" : "");
  }
  // Both "member2" and "member2-" leave an empty rest; the "-" tells them apart, and the second is
  // reported as ending before its role.
  bool member_alone =
      p != nullptr && strcmp(p->text, "member") == 0 && lower.find('-') == std::string::npos;
  bool fpc = p == nullptr && lower.compare(0, 3, "fpc") == 0;
  if (!member_alone && !fpc && !is_role(rest)) {
    if (is_re_number(rest)) return "an RE is named re0 or re1";
    if (rest.empty()) return "the name ends before its role: master, backup, re0 or re1";
    if (p == nullptr)
      return "not a routing-engine hostname: one ends in master, backup, re0 or re1, after a "
             "chassis prefix such as lcc2- where the system has one";
    return "'" + rest + "' after the " + p->text + " prefix is not master, backup, re0 or re1";
  }
  if (fpc) return "an fpc name is fpc and a slot number";
  // The name is a bare role such as "master", so its spelling gives no better reason.
  if (p == nullptr) return "not a routing-engine hostname";
  // From here on prefix and role are well formed, and the reason lies in the system or the number.
  if (err == EOPNOTSUPP) return on_single(*p);
  if (strcmp(p->text, "member") == 0) {
    if (!nmchassis_is_virtual_chassis())
      return std::string("member names need ") + p->system + ": try --platform " + p->profile;
    // The range is tested first, so the bitmap is asked about members 0 to 65535 and the cast
    // loses nothing.
    if (number > 0xffff || !mchassis_vc_member_is_present(static_cast<int>(number)))
      return "member " + std::to_string(number) +
             " is not present in the kernel's member presence bitmap";
  }
  // gnf0 and gnf11 end here; a number in range falls through to the general answer.
  if (strcmp(p->text, "gnf") == 0 && (number < 1 || number > 10)) return "a gnf number is 1 to 10";
  if (strcmp(p->text, "sfc") == 0)
    return "sfc" + std::to_string(number) + " is not a switch-fabric chassis of this system";
  if (strcmp(p->text, "lcc") == 0)
    return "lcc" + std::to_string(number) + " is not a line-card chassis of this system";
  return "not a routing-engine hostname";
}

}  // namespace zel_tool
