// Routing-engine hostname grammar: parsing, forming, and the names of live
// routing engines.
#include <zel/hostname.h>
#include <zel/logging.h>
#include <zel/os.h>
#include <zel/platform.h>

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <syslog.h>

#include <algorithm>

#include <zel/mastership.h>
#include "capabilities/attr.h"
#include "platform/model_sets.h"
#include "topology/deps.h"
#include "topology/hostname_internal.h"
#include "util/read_once.h"
#include "util/status.h"

namespace zel::topology {
namespace {

// Printed in log lines in place of __FILE__.
constexpr const char kSource[] = "../../../../../src/lib/libnorvo-hostname/hostname_utils_private";

// ---- model sets -------------------------------------------------------------

using platform::IdSet;
using platform::kClusterNamingModels;
using platform::kFpcSchemeModels;
using platform::kReMemberModels;
using platform::kSlotCheckFreeModels;
using util::fail;

// Answers 0 without a product record.
int model_id() { return static_cast<int>(topology::product_facts().model_id); }

bool is_re_member_model(int id) { return kReMemberModels.has(id); }
bool is_slot_check_free_model(int id) { return kSlotCheckFreeModels.has(id); }

// ---- events -------------------------------------------------------------------

const char* kNoTags[] = {nullptr};
// Names of the values in the event text, in the order of its arguments and ended by a null
// pointer.
const char* kChassisIdTags[] = {"function-name", "chassis-id", nullptr};
const char* kReSlotTags[] = {"function-name", "routing-engine-slot", nullptr};

void invalid_re_slot(const char* function, int slot) {
  logging_event(LOG_ERR, "LIBZEL_INVALID_RE_SLOT_ID", kReSlotTags,
                "LIBZEL_INVALID_RE_SLOT_ID: %s: invalid Routing Engine slot ID %d", function, slot);
}

void invalid_chassis_id(const char* function, int chassis_id) {
  logging_event(LOG_ERR, "LIBZEL_INVALID_CHASSIS_ID", kChassisIdTags,
                "LIBZEL_INVALID_CHASSIS_ID: %s: invalid chassis ID %d", function, chassis_id);
}

// A size of 0 is refused because put_name writes a terminator at room - 1, which would wrap
// around.
bool bad_buffer(const char* buf, const size_t* size) {
  return buf == nullptr || size == nullptr || *size == 0;
}

// Formats into a name under the buffer convention.
[[gnu::format(printf, 3, 4)]] int put_format(char* buf, size_t* size, const char* fmt, ...) {
  // Twice the hostname size, so a name somewhat too long for a hostname still reaches put_name
  // whole and its real length is reported to the caller.
  char name[ZEL_HOSTNAME_SIZE * 2];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(name, sizeof name, fmt, ap);
  va_end(ap);
  return put_name(buf, size, name);
}

// ---- process-wide state -------------------------------------------------------

struct OwnName {
  // The array sits in a struct so that ReadOnce can take and return it by value.
  char text[ZEL_HOSTNAME_SIZE];
};

// The own hostname is kept from the first successful read; the answer of
// other_re_name lives in a buffer of the calling thread.
struct NamingState {
  util::ReadOnce<OwnName> own;
};

// Built at first use, which C++ guarantees to happen once even with several threads.
NamingState& naming_state() {
  static NamingState s;
  return s;
}

// ---- tokenizing ---------------------------------------------------------------

// A cursor over the name, matching tokens without regard to case.
class Cursor {
 public:
  explicit Cursor(const char* p) : p_(p) {}

  bool at_end() const { return *p_ == '\0'; }

  // Consumes WORD when the name continues with it.
  bool take(const char* word) {
    // On a mismatch the cursor stays where it is, so the parser can try one word after another at
    // the same place. A name shorter than WORD does not match, because the comparison meets its
    // terminator.
    size_t n = strlen(word);
    if (strncasecmp(p_, word, n) != 0) return false;
    p_ += n;
    return true;
  }

  // Consumes an unsigned decimal number; false when no digit follows.
  bool number(uint32_t* out) {
    if (!isdigit(static_cast<unsigned char>(*p_))) return false;
    uint64_t v = 0;
    while (isdigit(static_cast<unsigned char>(*p_))) {
      // Stops at UINT32_MAX instead of wrapping: "4294967296" reads as 4294967295. The 64-bit sum
      // has room for the step before the limit is applied.
      v = std::min<uint64_t>(v * 10 + static_cast<uint64_t>(*p_ - '0'), UINT32_MAX);
      ++p_;
    }
    *out = static_cast<uint32_t>(v);
    return true;
  }

 private:
  const char* p_;
};

// Zeroes the flags, then sets the numbers for which 0 would be a real value to their "none" value.
void clear_tokens(zel_hostname_token_t* t) {
  memset(t, 0, sizeof *t);
  // Stored as UINT32_MAX; zel_hostname_to_lcc_slot_num casts it back to -1.
  t->lcc_number = static_cast<uint32_t>(-1);
  t->re_slot = -1;
  t->fpc_slot = -1;
  t->member_id = -1;
  t->chassis_id = ZEL_CHASSIS_ID_INVALID;
  t->gnf_id = 255;
}

// Prefix part of the grammar.  Answers 0 and sets *COMPLETE when the name
// ends with the prefix, or an errno value.
int parse_prefix(Cursor& c, zel_hostname_token_t* t, bool* complete) {
  uint32_t n = 0;
  *complete = false;
  // The prefixes are tried in turn at the start of the name. Once one has matched there is no way
  // back: a bad remainder fails with EFTYPE and is not tried as another form.
  if (c.take("bsys")) {
    if (!c.take("-")) return EFTYPE;
    t->multi_chassis = t->bsys = 1;
    t->chassis_id = ZEL_CHASSIS_ID_NODE_SLICING;
    return 0;
  }
  if (c.take("gnf")) {
    if (!c.number(&n)) return EFTYPE;
    uint8_t id = static_cast<uint8_t>(n);
    // The dash is required and the id runs from 1 to 10: "gnf3-re0" gives gnf_id 3, while
    // "gnf11-re0" fails.
    if (!c.take("-") || id < 1 || id > 10) return EFTYPE;
    t->multi_chassis = t->gnf = 1;
    t->gnf_id = id;
    t->chassis_id = ZEL_CHASSIS_ID_NODE_SLICING;
    return 0;
  }
  if (c.take("scc-")) {
    t->multi_chassis = t->scc = 1;
    t->chassis_id = ZEL_CHASSIS_ID_SCC;
    return 0;
  }
  if (c.take("sc-")) {
    // Sets the member flag, not scc, and leaves member_id at -1, since this prefix carries no
    // number.
    t->multi_chassis = t->member = 1;
    t->chassis_id = ZEL_CHASSIS_ID_VC_PEER;
    return 0;
  }
  if (c.take("sfc")) {
    if (!c.number(&n) || !c.take("-")) return EFTYPE;
    int slot = static_cast<int>(n);
    // On a single chassis the slot is let through here, so that tokenize can refuse a well-formed
    // name with EOPNOTSUPP instead of EFTYPE.
    if (!mchassis_is_single() && !nmchassis_is_chassis_slot_number_valid(NMCHASSIS_KIND_SFC, slot))
      return EFTYPE;
    t->multi_chassis = t->sfc = 1;
    t->sfc_number = n;
    t->chassis_id =
        static_cast<uint8_t>(nmchassis_chassis_slot_number_to_chassis_id(NMCHASSIS_KIND_SFC, slot));
    return 0;
  }
  if (c.take("lcc")) {
    if (!c.number(&n) || !c.take("-")) return EFTYPE;
    int slot = static_cast<int>(n);
    // Same arrangement as for the SFC: the slot is checked only where such names are supported.
    if (!mchassis_is_single() && !mchassis_lcc_slot_num_is_valid(slot)) return EFTYPE;
    t->multi_chassis = t->lcc = 1;
    t->lcc_number = n;
    t->chassis_id = static_cast<uint8_t>(mchassis_lcc_slot_num_to_lcc_cid(slot));
    return 0;
  }
  if (c.take("member")) {
    if (!c.number(&n)) return EFTYPE;
    // A member name may end here or go on with a role. "member3" is complete, "member3-re1" goes
    // on to parse_role, and "member3re1" fails for want of the dash.
    bool ends = c.at_end();
    if (!ends && !c.take("-")) return EFTYPE;
    int id = static_cast<int>(n);
    if (!nmchassis_is_virtual_chassis() || !nmchassis_ui_vc_member_is_present(id)) return EFTYPE;
    // Outside such a chassis neither the multi nor the single flag is set, so both support checks
    // in tokenize let the name pass. chassis_id stays at its invalid value for member names.
    t->multi_chassis = nmchassis_is_mc_kv_virtual_chassis() ? 1 : 0;
    t->member = 1;
    t->member_id = id;
    *complete = ends;
    return 0;
  }
  // No known prefix: the name is taken as one of a standalone chassis and the cursor has not
  // moved, so "re0" or "master" is left for parse_role.
  t->single_chassis = 1;
  t->chassis_id = ZEL_CHASSIS_ID_STANDALONE;
  if (c.take("fpc")) {
    // A line card has no role, so nothing may follow the number: "fpc3" is complete and "fpc3-re0"
    // fails.
    if (!c.number(&n) || !c.at_end()) return EFTYPE;
    t->fpc = 1;
    t->fpc_slot = static_cast<int32_t>(n);
    *complete = true;
  }
  return 0;
}

// Reads the last part of the name. Each role must end it, so "master1" fails, and an empty rest,
// as in "lcc0-", fails too.
int parse_role(Cursor& c, zel_hostname_token_t* t) {
  uint32_t n = 0;
  if (c.take("master")) {
    if (!c.at_end()) return EFTYPE;
    t->master = 1;
    return 0;
  }
  if (c.take("backup")) {
    if (!c.at_end()) return EFTYPE;
    t->backup = 1;
    return 0;
  }
  if (c.take("re")) {
    // Slots are 0 and 1 here; the matching re0 or re1 flag is set along with the number.
    if (!c.number(&n) || !c.at_end() || n >= 2) return EFTYPE;
    t->re_slot = static_cast<int32_t>(n);
    (n == 0 ? t->re0 : t->re1) = 1;
    return 0;
  }
  return EFTYPE;
}

int tokenize(const char* name, zel_hostname_token_t* out, bool allow_single) {
  // strnlen keeps the scan within the hostname size even if no terminator follows. A name that
  // fills the whole size is refused.
  if (name == nullptr || out == nullptr || strnlen(name, ZEL_HOSTNAME_SIZE) >= ZEL_HOSTNAME_SIZE)
    return fail(EINVAL);
  // From here on a failure leaves OUT with its "none" values. The EINVAL above leaves it as the
  // caller had it.
  clear_tokens(out);
  // Parsing works on a local copy, so fields set before an error do not reach the caller.
  zel_hostname_token_t t;
  clear_tokens(&t);
  Cursor c(name);
  bool complete = false;
  int err = parse_prefix(c, &t, &complete);
  // A name the prefix parser marked complete has no role part; the others must have one.
  if (err == 0 && !complete) err = parse_role(c, &t);
  if (err == 0) {
    // Support is judged only for a name that parsed, so a syntax error takes precedence. On a
    // multi-chassis system "re0" gives EOPNOTSUPP unless ALLOW_SINGLE is set; on a single one
    // "scc-re0" gives it either way.
    bool single_system = mchassis_is_single() != 0;
    if (!allow_single && !single_system && t.single_chassis) err = EOPNOTSUPP;
    if (single_system && t.multi_chassis) err = EOPNOTSUPP;
  }
  if (err != 0) return fail(err);
  *out = t;
  return 0;
}

// ---- forming chassis names ----------------------------------------------------

enum Form { kFormRe = 0, kFormOtherRe = 1, kFormMaster = 2 };

// Role and RE number of the RE, other-RE and master forms; false (errno
// set) for a bad slot.
bool role_part(const char* function, int slot, int form, char (&role)[10], char (&number)[4]) {
  role[0] = number[0] = '\0';
  // The master form does not look at the slot, so its callers can pass 0.
  if (form == kFormMaster) {
    snprintf(role, sizeof role, "master");
    return true;
  }
  // The cast turns a negative slot into a large number, so one comparison refuses it together with
  // 2 and above.
  if (static_cast<unsigned>(slot) >= 2) {
    invalid_re_slot(function, slot);
    errno = EINVAL;
    return false;
  }
  snprintf(role, sizeof role, "re");
  // The other routing engine of a pair is 1 - slot: slot 0 names re1.
  int n = form == kFormRe ? slot : 1 - slot;
  if (snprintf(number, sizeof number, "%d", n) >= static_cast<int>(sizeof number)) {
    errno = ENOMEM;
    return false;
  }
  return true;
}

// Collects up to five pieces and joins them at the end: "lcc", "2", "-", "re", "0" give
// "lcc2-re0". A standalone chassis leaves the first three empty and gets plain "re0". Cases with a
// fixed name return it directly. The slot is checked before the chassis id, so a bad slot fails
// even where the name would not show it.
int form_chassis(char* buf, size_t* size, uint8_t chassis_id, int slot, int form) {
  if (bad_buffer(buf, size)) return fail(EINVAL);
  char role[10];
  char number[4];
  if (!role_part("_zel_hostname", slot, form, role, number)) return -1;

  const char* prefix = "";
  char chassis_number[16] = "";
  const char* separator = "";
  switch (chassis_id) {
    case ZEL_CHASSIS_ID_STANDALONE:
      // A cluster node is named as a whole, whatever the form: local chassis 2 gives "node1".
      if (kClusterNamingModels.has(model_id()) && nmchassis_cluster_is_enabled())
        return put_format(buf, size, "node%d", nmchassis_get_local_chassis_id() - 1);
      break;
    case ZEL_CHASSIS_ID_SCC:
      prefix = "scc";
      separator = "-";
      break;
    case ZEL_CHASSIS_ID_VC_PEER:
      prefix = "sc";
      separator = "-";
      // The peer is named by its role when this side's role is known: a master answers
      // "sc-backup". In neither role the name falls back to the slot, so slot 0 gives "sc-re1".
      if (form == kFormOtherRe) {
        if (nmchassis_is_re_protocol_master()) return put_name(buf, size, "sc-backup");
        if (nmchassis_is_re_protocol_backup()) return put_name(buf, size, "sc-master");
      }
      break;
    case ZEL_CHASSIS_ID_SFC0 + 0:
    case ZEL_CHASSIS_ID_SFC0 + 1:
    case ZEL_CHASSIS_ID_SFC0 + 2:
    case ZEL_CHASSIS_ID_SFC0 + 3:
    case ZEL_CHASSIS_ID_SFC0 + 4:
      // The five SFC ids are consecutive, so the distance from the first one is the table index.
      prefix = zel_host_prefix_sfc[chassis_id - ZEL_CHASSIS_ID_SFC0];
      separator = "-";
      break;
    case ZEL_CHASSIS_ID_NODE_SLICING: {
      int32_t psd = 0;
      // The id comes from the kernel and not from the caller, since one chassis id stands for
      // every guest. A value outside 1 to 10 cannot be named.
      if (!capabilities::read_int("hw.re.sd_psd_id", &psd) || psd < 1 || psd > 10)
        return fail(EINVAL);
      prefix = "gnf";
      snprintf(chassis_number, sizeof chassis_number, "%d", psd);
      separator = "-";
      break;
    }
    default:
      if (nmchassis_is_mc_virtual_chassis()) {
        // Leaves the prefix empty, so the other routing engine gets a plain "re0" or "re1" without
        // a member number.
        if (nmchassis_is_mc_kv_virtual_chassis() && form == kFormOtherRe) break;
        prefix = "member";
        snprintf(chassis_number, sizeof chassis_number, "%u",
                 static_cast<unsigned>(nmchassis_chassis_id_to_logical_id(chassis_id)));
        separator = "-";
        break;
      }
      // Outside such a chassis the remaining ids must be LCCs; -1 means the id is not one of them.
      int lcc = mchassis_lcc_cid_to_lcc_slot_num(chassis_id);
      if (lcc == -1) {
        invalid_chassis_id("_zel_hostname", chassis_id);
        return fail(EINVAL);
      }
      prefix = "lcc";
      snprintf(chassis_number, sizeof chassis_number, "%d", lcc);
      separator = "-";
      break;
  }
  return put_format(buf, size, "%s%s%s%s%s", prefix, chassis_number, separator, role, number);
}

// ---- forming virtual-chassis names --------------------------------------------

enum VcForm {
  kVcRe = 0,
  kVcOtherRe = 1,
  kVcMemberMaster = 2,
  kVcMemberBackup = 3,
  kVcMemberFpc = 4,
  kVcMember = 5,
  kVcMemberRe = 6,
};

// Members are line cards of one system.
int form_vc_fpc_scheme(char* buf, size_t* size, int model, int member_id, int form) {
  bool modular = mchassis_is_rql_modular_chassis() != 0;
  // The number in the name is the member id by default. It gives way to the other routing engine's
  // slot in the other-RE form, and to the own slot on a modular chassis. The tests below run in
  // order of precedence, and the first that matches decides the name.
  int32_t slot = member_id;
  if (form == kVcOtherRe) {
    if (!capabilities::read_int("hw.ore.slotid", &slot)) return fail(EINVAL);
  } else if (modular) {
    if (!capabilities::read_int("hw.re.slotid", &slot)) return fail(EINVAL);
  }

  int32_t pfe_amp = capabilities::int_or("hw.lc.pfe_amp_enabled", 0);
  int32_t vm_mode = 0;
  if (!capabilities::read_int("hw.re.vm_mode", &vm_mode)) {
    logging(LOG_ERR, "%s/%d: Error reading sysctl %s errno: %d\n", kSource, __LINE__,
            "hw.re.vm_mode", errno);
    // An unreadable mode is logged and counts as set, which leaves the "localre" name below
    // possible.
    vm_mode = 1;
  }
  // These models use routing-engine names while the attribute is set, whatever the form.
  if (pfe_amp != 0 && ((model >= 142 && model <= 148) || model == 159))
    return put_format(buf, size, "re%d", slot);
  if (model == platform::kAttributizedModel) {
    // Starts at 1, so that the "re" name is used only when a 0 was really read.
    char redirect = 1;
    capabilities::pvidb_read("platform.re_cmd_redirect_to_fpc", &redirect, sizeof redirect);
    if (redirect == 0) return put_format(buf, size, "re%d", slot);
    int32_t own_slot = 0;
    // A non-modular member that asks for its own slot gets "localre", provided the VM mode is not
    // 0.
    if (!modular && capabilities::read_int("hw.re.slotid", &own_slot) && own_slot == slot &&
        vm_mode != 0)
      return put_name(buf, size, "localre");
  }
  // An unreadable state takes the default 240 and so counts as an upgrade under way; only a state
  // of 0 goes on to the normal names.
  if (zel_sysctl_tissu_in_progress() && capabilities::int_or("hw.re.issu_state", 240) != 0)
    return put_format(buf, size, "re%d", slot);
  // Only a modular chassis has master and backup names in this scheme.
  if (modular) {
    if (form == kVcMemberMaster) return put_name(buf, size, "master");
    if (form == kVcMemberBackup) return put_name(buf, size, "backup");
    return put_format(buf, size, "re%d", slot);
  }
  // The remaining forms, master and backup included, name the line card: member 3 gives "fpc3".
  return put_format(buf, size, "fpc%d", slot);
}

// Each member is one routing engine.
int form_vc_re_member_scheme(char* buf, size_t* size, int member_id, int form) {
  int32_t role = 0, type = 0, own_slot = 0, other_slot = 0;
  // The four values are read before the form is looked at, so a failed read gives EINVAL even for
  // the master and backup names, which do not use them.
  if (!capabilities::read_int("hw.re.role", &role) ||
      !capabilities::read_int("hw.re.type", &type) ||
      !capabilities::read_int("hw.re.slotid", &own_slot) ||
      !capabilities::read_int("hw.ore.slotid", &other_slot))
    return fail(EINVAL);
  if (form == kVcMemberMaster) return put_name(buf, size, "master");
  if (form == kVcMemberBackup) return put_name(buf, size, "backup");
  int n = form == kVcOtherRe ? other_slot : member_id;
  // A number that is neither of the two routing-engine slots nor 8 or 9 belongs to a line card.
  if (n != own_slot && n != other_slot && n != 8 && n != 9)
    return put_format(buf, size, "fpc%d", n);
  // With this role bit or one of these types, even a routing-engine slot is named as a line card.
  if ((role & 0x40) != 0 || type == 132 || type == 176) return put_format(buf, size, "fpc%d", n);
  // Slots come in pairs, so the remainder picks the name: 8 gives "re0" and 9 gives "re1".
  return put_format(buf, size, "re%d", n % 2);
}

// Members named "member<n>".
int form_vc_member_scheme(char* buf, size_t* size, int slot, int member_id, int form) {
  switch (form) {
    // These three forms give the same name, "member3" for member 3; the master is reached by the
    // bare member name.
    case kVcRe:
    case kVcMember:
    case kVcMemberMaster:
      return put_format(buf, size, "%s%d", "member", member_id);
    case kVcMemberBackup:
      return put_format(buf, size, "%s%d-%s", "member", member_id, "backup");
    case kVcMemberRe:
      return put_format(buf, size, "%s%d-%s%d", "member", member_id, "re", slot);
    case kVcMemberFpc:
      return put_format(buf, size, "%s%d-%s%d", "member", member_id, "fpc", slot);
    case kVcOtherRe: {
      // On an LCC the other routing engine sits in the same member, so only the slot changes:
      // member 3, slot 0 gives "member3-re1".
      if (nmchassis_is_re_protocol_lcc())
        return put_format(buf, size, "%s%d-%s%d", "member", member_id, "re", slot == 0 ? 1 : 0);
      // Elsewhere the other routing engine is a member of its own, and its slot serves as the
      // member number.
      int32_t other = 0;
      if (!capabilities::read_int("hw.ore.slotid", &other)) return fail(EINVAL);
      return put_format(buf, size, "%s%d", "member", other);
    }
    default:
      return fail(EINVAL);
  }
}

// The model picks the naming scheme, with the line-card set tested first. SLOT matters only to the
// last scheme; the other two read the slots they need from the kernel.
int form_virtual_chassis(char* buf, size_t* size, int slot, int member_id, int form) {
  if (bad_buffer(buf, size)) return fail(EINVAL);
  int model = model_id();
  if (kFpcSchemeModels.has(model)) return form_vc_fpc_scheme(buf, size, model, member_id, form);
  if (is_re_member_model(model)) return form_vc_re_member_scheme(buf, size, member_id, form);
  return form_vc_member_scheme(buf, size, slot, member_id, form);
}

// ---- second-generation forming ------------------------------------------------

int form_second_generation(char* buf, size_t* size, int slot, int chassis_id, int kind, int group,
                           int form) {
  if (bad_buffer(buf, size)) return fail(EINVAL);
  char role[10] = "";
  char number[4] = "";
  if (form != kFormMaster) {
    // The slot is checked before the group, so a bad one fails for every group. Unlike
    // form_chassis, this logs no event.
    if (static_cast<unsigned>(slot) >= 2) return fail(EINVAL);
    snprintf(role, sizeof role, "re");
    if (snprintf(number, sizeof number, "%d", form == kFormRe ? slot : 1 - slot) >=
        static_cast<int>(sizeof number))
      return fail(ENOMEM);
  }
  bool has_re_part = role[0] != '\0';
  const char* prefix = "";
  char chassis_number[16] = "";
  const char* separator = "";
  // Sets the three pieces in front of the role in one go: "lcc", 2 and "-" start "lcc2-".
  auto numbered = [&](const char* p, int n, const char* sep) {
    prefix = p;
    snprintf(chassis_number, sizeof chassis_number, "%d", n);
    separator = sep;
  };

  switch (group) {
    case NMCHASSIS_GROUP_NONE:
      // Leaves the pieces empty, so the name is just the routing engine, such as "re0".
      if (kind == NMCHASSIS_KIND_STANDALONE) break;
      if (kind == NMCHASSIS_KIND_FPC_MEMBER) {
        // The other line card cannot be computed as 1 - slot, so its slot is read from the kernel.
        int32_t fpc = slot;
        if (form == kFormOtherRe && !capabilities::read_int("hw.ore.slotid", &fpc))
          return fail(EINVAL);
        return put_format(buf, size, "fpc%d", fpc);
      }
      return fail(EINVAL);
    case NMCHASSIS_GROUP_DARBIN:
      if (kind == NMCHASSIS_KIND_SCC) {
        prefix = "scc";
        separator = "-";
        break;
      }
      if (kind == NMCHASSIS_KIND_LCC) {
        // CHASSIS_ID is already the LCC number here; form_chassis has to convert its id first.
        numbered("lcc", chassis_id, "-");
        break;
      }
      return fail(EINVAL);
    case NMCHASSIS_GROUP_FENRIC:
    case NMCHASSIS_GROUP_KWR:
      if (kind == NMCHASSIS_KIND_SFC) {
        numbered("sfc", chassis_id, "-");
        break;
      }
      if (kind == NMCHASSIS_KIND_LCC) {
        numbered("lcc", chassis_id, "-");
        break;
      }
      return fail(EINVAL);
    case NMCHASSIS_GROUP_CLUSTER:
      // The peer node's number cannot be told from the arguments, so a fixed word is answered,
      // with success.
      if (form == kFormOtherRe) return put_name(buf, size, "unknown");
      return put_format(buf, size, "node%d", chassis_id);
    case NMCHASSIS_GROUP_NODE_SLICING:
      if (kind == NMCHASSIS_KIND_BSYS) {
        prefix = "bsys";
        separator = "-";
        break;
      }
      // Kinds other than the base system are guests, whose CHASSIS_ID is the guest number from 1
      // to 10.
      if (chassis_id < 1 || chassis_id > 10) return fail(EINVAL);
      numbered("gnf", chassis_id, "-");
      break;
    case NMCHASSIS_GROUP_MC_VIRTUAL_CHASSIS:
      // As in form_chassis, the other routing engine gets no member prefix.
      if (nmchassis_is_mc_kv_virtual_chassis() && form == kFormOtherRe) break;
      prefix = "member";
      // Chassis ids count from 1 and members from 0.
      snprintf(chassis_number, sizeof chassis_number, "%u", static_cast<unsigned>(chassis_id - 1));
      // The master form has no role text here, so the dash is dropped: chassis 3 gives "member2",
      // and "member2-re0" with slot 0.
      separator = has_re_part ? "-" : "";
      break;
    case NMCHASSIS_GROUP_PLAIN:
      break;
    default:
      return fail(EINVAL);
  }
  return put_format(buf, size, "%s%s%s%s%s", prefix, chassis_number, separator, role, number);
}

// ---- system domains -----------------------------------------------------------

// SIZE by value; -1 for a null buffer or a name that did not fit, errno kept.
int put_fixed(char* buf, size_t size, const char* name) {
  // Unlike put_name this neither sets errno nor reports the length needed.
  if (buf == nullptr) return -1;
  size_t need = strlen(name) + 1;
  if (size == 0) return -1;
  // Copies what fits, then overwrites the last byte with the terminator. "gnf3-re1" needs 9 bytes;
  // with 5 the buffer holds "gnf3" and the answer is -1.
  memcpy(buf, name, std::min(need, size));
  buf[std::min(need, size) - 1] = '\0';
  return need <= size ? 0 : -1;
}

// A slot of -1 asks for the master name, "bsys-master". Other slots are printed as they are,
// without a range check.
int rsd_form_re(char* buf, size_t size, int slot) {
  char name[32];
  if (slot == -1)
    snprintf(name, sizeof name, "%s-%s", "bsys", "master");
  else
    snprintf(name, sizeof name, "%s-%s%d", "bsys", "re", slot);
  return put_fixed(buf, size, name);
}

// Same slot rule as rsd_form_re: domain 3 gives "gnf3-master" for -1 and "gnf3-re1" for 1.
int psd_form_re(char* buf, size_t size, uint8_t psd_id, int slot) {
  char name[32];
  if (slot == -1)
    snprintf(name, sizeof name, "%s%d-%s", "gnf", psd_id, "master");
  else
    snprintf(name, sizeof name, "%s%d-%s%d", "gnf", psd_id, "re", slot);
  return put_fixed(buf, size, name);
}

// A bad slot gives -2 and not -1, because -1 would ask the form functions for the master name. The
// callers refuse negative results.
int other_slot(int slot) { return slot == 0 ? 1 : slot == 1 ? 0 : -2; }

// ---- live names ---------------------------------------------------------------

int get_own(char* buf, size_t* size) {
  if (bad_buffer(buf, size)) return fail(EINVAL);
  OwnName own{};
  // Once a name is kept the kernel is not asked again, so a later change of the hostname goes
  // unnoticed.
  if (!naming_state().own.kept(&own)) {
    size_t len = sizeof own.text;
    // A failure keeps nothing and leaves errno from the system call; the next caller tries again.
    if (sysctlbyname("kern.norvo_hostname", own.text, &len, nullptr, 0) != 0) return -1;
    // The kernel's length can equal the whole buffer, so the terminator goes to the last byte at
    // the latest.
    own.text[std::min(len, sizeof own.text - 1)] = '\0';
    own = naming_state().own.keep(own);
  }
  return put_name(buf, size, own.text);
}

// Forms the name instead of asking the peer. The presence check comes first, so EHOSTDOWN tells an
// absent routing engine from a name that cannot be formed.
int get_other(char* buf, size_t* size) {
  if (!other_re_present()) return fail(EHOSTDOWN);
  int slot = zel_sysctl_get_re_slotid();
  if (slot < 0) return -1;
  // A virtual chassis names its routing engines by member. A modular chassis counts as an ordinary
  // one here unless its model is in the routing-engine member set.
  if ((mchassis_is_virtual_chassis() && !mchassis_is_rql_modular_chassis()) ||
      is_re_member_model(model_id()))
    return form_virtual_chassis(buf, size, slot, zel_sysctl_get_vc_member_id(), kVcOtherRe);
  return form_chassis(buf, size, static_cast<uint8_t>(tnp_get_cid()), slot, kFormOtherRe);
}

int get_in_slot(char* buf, size_t* size, int slot) {
  // In a virtual chassis, and on the exempt models, slots are not limited to 0 and 1, so the range
  // is checked only elsewhere.
  if (!mchassis_is_virtual_chassis() && !is_slot_check_free_model(model_id()) &&
      static_cast<unsigned>(slot) >= 2) {
    invalid_re_slot("zel_hostname_get_re", slot);
    return fail(EINVAL);
  }
  int local = zel_sysctl_get_re_slotid();
  if (local < 0) return -1;
  // A slot other than the local one is answered with the other routing engine's name; the number
  // itself is not used further.
  return slot == local ? get_own(buf, size) : get_other(buf, size);
}

// True only when this side has a definite protocol role, since the peer's "sc-" name is derived
// from it.
bool router_vc_protocol_peer() {
  return nmchassis_is_mc_kv_virtual_chassis() &&
         (nmchassis_is_re_protocol_master() || nmchassis_is_re_protocol_backup());
}

}  // namespace

// Drops the kept hostname, so the next get_own asks the kernel again.
void reset_naming_for_testing() { naming_state() = NamingState{}; }

// The buffer convention of the forming functions: *SIZE is the room on entry and the bytes needed,
// terminator included, on return. "lcc2-re0" with room for 6 leaves "lcc2-", sets *SIZE to 9 and
// fails with ERANGE, so the caller can retry with that size. The room must be at least 1, which
// bad_buffer ensures for callers that use it.
int put_name(char* buf, size_t* size, const char* text) {
  size_t need = strlen(text) + 1;
  // Must be taken before *size is overwritten with the length needed.
  size_t room = *size;
  *size = need;
  if (need <= room) {
    memcpy(buf, text, need);
    return 0;
  }
  memcpy(buf, text, room - 1);
  buf[room - 1] = '\0';
  errno = ERANGE;
  return -1;
}

}  // namespace zel::topology

using namespace zel::topology;

extern "C" {

const char** const errmsg_norvo_hostname_tags[4] = {kNoTags, kChassisIdTags, kReSlotTags, kNoTags};
// form_chassis indexes this by distance from the first SFC id, so the order must follow the ids.
const char* const zel_host_prefix_sfc[5] = {"sfc0", "sfc1", "sfc2", "sfc3", "sfc4"};

ZEL_EXPORT int zel_hostname_tokenize(const char* name, zel_hostname_token_t* tokens,
                                     uint8_t allow_single) {
  return tokenize(name, tokens, allow_single != 0);
}

// Defines a reader of one token field. EXPR is evaluated inside the function and refers to its
// parameter as t. A null token sets errno to EINVAL and answers NONE.
#define ZEL_TOKEN_ACCESSOR(fn, expr, none)           \
  ZEL_EXPORT int fn(const zel_hostname_token_t* t) { \
    if (t == nullptr) {                              \
      errno = EINVAL;                                \
      return none;                                   \
    }                                                \
    return expr;                                     \
  }

// For the flags, 0 is also the answer to a null token, so only errno tells the two apart.
ZEL_TOKEN_ACCESSOR(zel_hostname_is_single_chassis, t->single_chassis, 0)
ZEL_TOKEN_ACCESSOR(zel_hostname_is_multi_chassis, t->multi_chassis, 0)
ZEL_TOKEN_ACCESSOR(zel_hostname_is_scc, t->scc, 0)
ZEL_TOKEN_ACCESSOR(zel_hostname_is_lcc, t->lcc, 0)
ZEL_TOKEN_ACCESSOR(zel_hostname_is_master, t->master, 0)
ZEL_TOKEN_ACCESSOR(zel_hostname_is_re0, t->re0, 0)
ZEL_TOKEN_ACCESSOR(zel_hostname_is_re1, t->re1, 0)
ZEL_TOKEN_ACCESSOR(zel_hostname_to_chassis_id, t->chassis_id, ZEL_CHASSIS_ID_INVALID)
ZEL_TOKEN_ACCESSOR(zel_hostname_to_re_slotid, t->re_slot, -1)
ZEL_TOKEN_ACCESSOR(zel_hostname_to_lcc_slot_num, static_cast<int>(t->lcc_number), -1)

#undef ZEL_TOKEN_ACCESSOR

ZEL_EXPORT int zel_hostname_fpc_to_slotid(const char* name) {
  // The match is case-sensitive, unlike the tokenizer's. At least one digit must follow and
  // nothing else may: "fpc12" gives 12, while "fpc" and "fpc1a" give -1. errno is not set.
  if (name == nullptr || strncmp(name, "fpc", 3) != 0) return -1;
  const char* p = name + 3;
  if (*p == '\0') return -1;
  long v = 0;
  for (; *p != '\0'; ++p) {
    if (!isdigit(static_cast<unsigned char>(*p))) return -1;
    // Clamped after each digit, so a long number ends at INT32_MAX and fits the returned int.
    v = std::min<long>(v * 10 + (*p - '0'), INT32_MAX);
  }
  return static_cast<int>(v);
}

// Chassis forms: one former, many entry points.
ZEL_EXPORT int zel_hostname_form_chassis_re(char* buf, size_t* size, uint8_t cid, int slot) {
  return form_chassis(buf, size, cid, slot, kFormRe);
}
ZEL_EXPORT int zel_hostname_form_chassis_re0(char* buf, size_t* size, uint8_t cid) {
  return form_chassis(buf, size, cid, 0, kFormRe);
}
ZEL_EXPORT int zel_hostname_form_chassis_re1(char* buf, size_t* size, uint8_t cid) {
  return form_chassis(buf, size, cid, 1, kFormRe);
}
ZEL_EXPORT int zel_hostname_form_chassis_ore(char* buf, size_t* size, uint8_t cid, int slot) {
  return form_chassis(buf, size, cid, slot, kFormOtherRe);
}
ZEL_EXPORT int zel_hostname_form_chassis_master(char* buf, size_t* size, uint8_t cid) {
  // The slot is a filler, as the master form does not look at it.
  return form_chassis(buf, size, cid, 0, kFormMaster);
}

// Defines the five entry points of one chassis kind. KIND is pasted into the function names with
// its trailing underscore, and CID_EXPR is evaluated anew in each call.
#define ZEL_FIXED_CHASSIS_FORMS(kind, cid_expr)                                     \
  ZEL_EXPORT int zel_hostname_form_##kind##re(char* buf, size_t* size, int slot) {  \
    return form_chassis(buf, size, cid_expr, slot, kFormRe);                        \
  }                                                                                 \
  ZEL_EXPORT int zel_hostname_form_##kind##re0(char* buf, size_t* size) {           \
    return form_chassis(buf, size, cid_expr, 0, kFormRe);                           \
  }                                                                                 \
  ZEL_EXPORT int zel_hostname_form_##kind##re1(char* buf, size_t* size) {           \
    return form_chassis(buf, size, cid_expr, 1, kFormRe);                           \
  }                                                                                 \
  ZEL_EXPORT int zel_hostname_form_##kind##ore(char* buf, size_t* size, int slot) { \
    return form_chassis(buf, size, cid_expr, slot, kFormOtherRe);                   \
  }                                                                                 \
  ZEL_EXPORT int zel_hostname_form_##kind##master(char* buf, size_t* size) {        \
    return form_chassis(buf, size, cid_expr, 0, kFormMaster);                       \
  }

// The first use defines zel_hostname_form_scc_re and its siblings. The last has an empty kind,
// which gives zel_hostname_form_re and so on, for the chassis whose TNP id is current at the call.
ZEL_FIXED_CHASSIS_FORMS(scc_, ZEL_CHASSIS_ID_SCC)
ZEL_FIXED_CHASSIS_FORMS(single_, ZEL_CHASSIS_ID_STANDALONE)
ZEL_FIXED_CHASSIS_FORMS(, static_cast<uint8_t>(tnp_get_cid()))

#undef ZEL_FIXED_CHASSIS_FORMS

ZEL_EXPORT int zel_hostname_form_vc_peer_re(char* buf, size_t* size) {
  // Passes the own slot and asks for the other side. If the slot cannot be read and is negative,
  // role_part logs it and fails with EINVAL.
  return form_chassis(buf, size, ZEL_CHASSIS_ID_VC_PEER, zel_sysctl_get_re_slotid(), kFormOtherRe);
}
ZEL_EXPORT int zel_hostname_form_vc_master(char* buf, size_t* size) {
  return form_chassis(buf, size, ZEL_CHASSIS_ID_VC_PEER, 0, kFormMaster);
}

ZEL_EXPORT int zel_hostname_form_fpc(char* buf, size_t* size, int fpc_slot) {
  // The check is needed here because put_format uses *size without testing it.
  if (bad_buffer(buf, size)) return fail(EINVAL);
  return put_format(buf, size, "fpc%d", fpc_slot);
}

ZEL_EXPORT int zel_hostname_form_virtual_chassis_re(char* buf, size_t* size, int slot, int member) {
  return form_virtual_chassis(buf, size, slot, member, kVcRe);
}
ZEL_EXPORT int zel_hostname_form_virtual_chassis_ore(char* buf, size_t* size, int slot,
                                                     int member) {
  return form_virtual_chassis(buf, size, slot, member, kVcOtherRe);
}
ZEL_EXPORT int zel_hostname_form_virtual_chassis_member_master(char* buf, size_t* size,
                                                               int member) {
  // Slot 0 is a filler here and in the backup and plain member forms below, whose names do not
  // show it.
  return form_virtual_chassis(buf, size, 0, member, kVcMemberMaster);
}
ZEL_EXPORT int zel_hostname_form_virtual_chassis_member_backup(char* buf, size_t* size,
                                                               int member) {
  return form_virtual_chassis(buf, size, 0, member, kVcMemberBackup);
}
ZEL_EXPORT int zel_hostname_form_virtual_chassis_member(char* buf, size_t* size, int member) {
  return form_virtual_chassis(buf, size, 0, member, kVcMember);
}
ZEL_EXPORT int zel_hostname_form_virtual_chassis_member_re(char* buf, size_t* size, int slot,
                                                           int member) {
  return form_virtual_chassis(buf, size, slot, member, kVcMemberRe);
}

// The second-generation entry points take the slot before the chassis id, the reverse of the
// first-generation order.
ZEL_EXPORT int nzel_hostname_form_chassis_re(char* buf, size_t* size, int slot, int cid, int kind,
                                             int group) {
  return form_second_generation(buf, size, slot, cid, kind, group, kFormRe);
}
ZEL_EXPORT int nzel_hostname_form_chassis_ore(char* buf, size_t* size, int slot, int cid, int kind,
                                              int group) {
  return form_second_generation(buf, size, slot, cid, kind, group, kFormOtherRe);
}
ZEL_EXPORT int nzel_hostname_form_chassis_master(char* buf, size_t* size, int cid, int kind,
                                                 int group) {
  return form_second_generation(buf, size, 0, cid, kind, group, kFormMaster);
}

ZEL_EXPORT int mchassis_rsd_hostname_form_re(char* buf, size_t size, int slot) {
  return rsd_form_re(buf, size, slot);
}
ZEL_EXPORT int mchassis_rsd_hostname_form_ore(char* buf, size_t size, int slot) {
  // Slot -1 is no master request here: it has no other side, so the answer is -1 and the buffer is
  // untouched.
  int other = other_slot(slot);
  return other < 0 ? -1 : rsd_form_re(buf, size, other);
}
ZEL_EXPORT int mchassis_psd_hostname_form_re(char* buf, size_t size, uint8_t psd, int slot) {
  return psd_form_re(buf, size, psd, slot);
}
ZEL_EXPORT int mchassis_psd_hostname_form_ore(char* buf, size_t size, uint8_t psd, int slot) {
  int other = other_slot(slot);
  return other < 0 ? -1 : psd_form_re(buf, size, psd, other);
}
ZEL_EXPORT int nmchassis_ui_rsd_hostname_form_re(char* buf, size_t size, int slot) {
  return mchassis_rsd_hostname_form_re(buf, size, slot);
}
ZEL_EXPORT int nmchassis_ui_rsd_hostname_form_ore(char* buf, size_t size, int slot) {
  return mchassis_rsd_hostname_form_ore(buf, size, slot);
}
ZEL_EXPORT int nmchassis_ui_psd_hostname_form_re(char* buf, size_t size, uint8_t psd, int slot) {
  return mchassis_psd_hostname_form_re(buf, size, psd, slot);
}
ZEL_EXPORT int nmchassis_ui_psd_hostname_form_ore(char* buf, size_t size, uint8_t psd, int slot) {
  return mchassis_psd_hostname_form_ore(buf, size, psd, slot);
}

ZEL_EXPORT int zel_hostname_get(char* buf, size_t* size) { return get_own(buf, size); }
ZEL_EXPORT int zel_hostname_get_ore(char* buf, size_t* size) { return get_other(buf, size); }
ZEL_EXPORT int zel_hostname_get_re(char* buf, size_t* size, int slot) {
  return get_in_slot(buf, size, slot);
}
ZEL_EXPORT int zel_hostname_get_re0(char* buf, size_t* size) { return get_in_slot(buf, size, 0); }
ZEL_EXPORT int zel_hostname_get_re1(char* buf, size_t* size) { return get_in_slot(buf, size, 1); }
ZEL_EXPORT int zel_hostname_get_master(char* buf, size_t* size) {
  // If this routing engine is not master, the other one is taken to be. With the other absent the
  // call fails with EHOSTDOWN.
  return mcontrol_re_is_master() ? get_own(buf, size) : get_other(buf, size);
}
ZEL_EXPORT int zel_hostname_get_backup(char* buf, size_t* size) {
  // The mirror image of zel_hostname_get_master: a routing engine that is not master answers with
  // its own name.
  return mcontrol_re_is_master() ? get_other(buf, size) : get_own(buf, size);
}
ZEL_EXPORT int zel_hostname_get_peer_re(char* buf, size_t* size) {
  if (router_vc_protocol_peer()) return zel_hostname_form_vc_peer_re(buf, size);
  return get_other(buf, size);
}

ZEL_EXPORT const char* other_re_name(void) {
  // The pointer stays valid for the life of the thread, but the thread's next call overwrites the
  // text. Callers must not free it.
  thread_local char other[ZEL_HOSTNAME_SIZE];
  size_t size = sizeof other;
  // A name cut short counts as a failure too, so a non-null answer is a whole name.
  return get_other(other, &size) == 0 ? other : nullptr;
}

ZEL_EXPORT const char* nmchassis_get_cluster_tnp_name(int node) {
  // NODE is the chassis id, counted from 1, while the names count from 0. Other values, and
  // systems outside a cluster, give null.
  if (nmchassis_get_protocol_group() != NMCHASSIS_GROUP_CLUSTER) return nullptr;
  if (node == 1) return "node0";
  if (node == 2) return "node1";
  return nullptr;
}

ZEL_EXPORT const char* peer_re_name(void) {
  // A cluster is tested first. Its two nodes are 1 and 2, so node 2 asks for 1 and any other id
  // asks for 2.
  if (nmchassis_cluster_is_enabled())
    return nmchassis_get_cluster_tnp_name(nmchassis_get_local_chassis_id() == 2 ? 1 : 2);
  // With neither role known, the search goes on to the cases below.
  if (nmchassis_is_mc_kv_virtual_chassis()) {
    if (nmchassis_is_re_protocol_master()) return "sc-backup";
    if (nmchassis_is_re_protocol_backup()) return "sc-master";
  }
  if (nmchassis_is_node_virt_platform()) return nmchassis_ui_get_peer_node_virt_name();
  // This answer lives in the calling thread's buffer, unlike the constant strings above, so a
  // caller that keeps it must copy it.
  return other_re_name();
}

}  // extern "C"
