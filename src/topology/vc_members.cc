// Virtual-chassis membership: presence, models and modes of the members, and
// the hostname lists that address them.  Nothing is cached: members come
// and go, so every call reads the kernel again.
#include <zel/hostname.h>
#include <zel/platform.h>

#include <errno.h>
#include <string.h>

#include <zel/mastership.h>
#include "capabilities/attr.h"
#include "capabilities/caps.h"
#include "platform/model_sets.h"
#include "topology/deps.h"
#include "topology/name_list.h"
#include "topology/re_request.h"

namespace zel::topology {
namespace {

constexpr int kNormalMembers = 10;
// Also the length of the stack tables below, so no mode may have more members than this.
constexpr int kLargeMembers = 32;
constexpr int kLineCardMode = 3;
constexpr int kExternalReModel = 91;

using platform::IdSet;

using platform::kFpcMemberModels;
using platform::kMemberNamedModels;
using platform::kReMemberModels;

int local_model() { return static_cast<int>(product_facts().model_id); }

// The attributes of the membership mode in force ("hw.vc.enabled_large"
// reading exactly 1 selects large mode).
struct Mode {
  bool large;
  // Bounds the member loops and sets how many 32-bit entries are read from the models and modes
  // tables.
  int members;
  // Names a single 32-bit map with one bit per member, unlike the two tables that follow.
  const char* presence;
  const char* models;
  const char* modes;
};

// A failed read, or a value other than 1, means normal mode. The count and the names belong
// together: normal tables are read as 10 * 4 = 40 bytes, large ones as 32 * 4 = 128.
Mode current_mode() {
  int32_t large = 0;
  if (capabilities::read_int("hw.vc.enabled_large", &large) && large == 1)
    return {true, kLargeMembers, "hw.vc.member_presence_bitmap_large", "hw.vc.member_models_large",
            "hw.vc.member_modes_large"};
  return {false, kNormalMembers, "hw.vc.member_presence_bitmap", "hw.vc.member_models",
          "hw.vc.member_modes"};
}

bool read_presence(const Mode& mode, uint32_t* bits) {
  int32_t v = 0;
  if (!capabilities::read_int(mode.presence, &v)) return false;
  *bits = static_cast<uint32_t>(v);
  return true;
}

// One RE map serves both modes, so no Mode is needed here.
bool read_re_presence(uint32_t* bits) {
  int32_t v = 0;
  if (!capabilities::read_int("net.tnp.re_presence_bitmap", &v)) return false;
  *bits = static_cast<uint32_t>(v);
  return true;
}

// Entry MEMBER of a per-member table of 32-bit values; false when the id
// lies beyond the table or the read fails.
bool read_member_word(const Mode& mode, const char* name, int member, int32_t* out) {
  // Checked before the read, because the id indexes the table directly. The whole table is read
  // for one entry.
  if (member < 0 || member >= mode.members) return false;
  int32_t table[kLargeMembers];
  if (!capabilities::read_bytes(name, table, sizeof(int32_t) * static_cast<size_t>(mode.members)))
    return false;
  *out = table[member];
  return true;
}

// The range test comes first because shifting by a negative count, or by 32 or more, is undefined.
bool member_present(uint32_t bits, int member) {
  return member >= 0 && member < 32 && ((bits >> member) & 1u) != 0;
}

// RE0 bits start at bit 0 and RE1 bits at bit 16: member 3 has bits 3 and 19. Members count from 0
// here, while LCC slots are shifted up by one.
bool re_present(uint32_t re_bits, int member, int slot) {
  int bit = member + 16 * slot;
  return bit >= 0 && bit < 32 && ((re_bits >> bit) & 1u) != 0;
}

// Answers 0 when the id is out of range or the table cannot be read; callers then treat the member
// as not being of the external RE model.
int member_model(const Mode& mode, int member) {
  int32_t model = 0;
  return read_member_word(mode, mode.models, member, &model) ? model : 0;
}

bool router_mc_vc() { return nmchassis_is_mc_kv_virtual_chassis() != 0; }

// Appends the names that address member I; ONLY_SLOT >= 0 keeps just the
// name of that RE where the naming distinguishes REs.
void add_member_names(NameList& out, const Mode& mode, int model, bool fpcs, uint32_t re_bits,
                      int i, Selector selector, int only_slot) {
  // Adds nothing for an RE that is absent from re_bits, so the caller's choice of bits decides
  // which names can appear.
  auto add_re = [&](int slot) {
    if (re_present(re_bits, i, slot) && (only_slot < 0 || only_slot == slot))
      out.add(zel_hostname_form_virtual_chassis_member_re, slot, i);
  };
  // This tests the local model, not that of member I. On these models one plain name addresses the
  // member, whatever the selector.
  if (kReMemberModels.has(model)) {
    out.add(zel_hostname_form_virtual_chassis_member, i);
    return;
  }
  // Names per RE are considered only if the members are not FPCs and this one is not of the
  // external RE model. The others go straight to the single name at the end.
  if (!fpcs && member_model(mode, i) != kExternalReModel) {
    // Here the selector is followed closely: master and backup have names of their own, and kRe0
    // or kRe1 add a name only if that RE is present.
    if (!mode.large && router_mc_vc()) {
      if (selector == Selector::kMasterOrPresent || selector == Selector::kMaster) {
        out.add(zel_hostname_form_virtual_chassis_member_master, i);
      } else if (selector == Selector::kBackup) {
        out.add(zel_hostname_form_virtual_chassis_member_backup, i);
      } else {
        if (selector == Selector::kPresent || selector == Selector::kRe0) add_re(0);
        if (selector == Selector::kPresent || selector == Selector::kRe1) add_re(1);
      }
      // Returns even if no name was added, so that an absent RE does not fall through to the
      // master name below.
      return;
    }
    // Outside the router case only kPresent is split into REs; the other selectors go on to the
    // single name.
    if (selector == Selector::kPresent) {
      add_re(0);
      add_re(1);
      return;
    }
  }
  if (kMemberNamedModels.has(model))
    out.add(zel_hostname_form_virtual_chassis_member, i);
  else if (selector == Selector::kBackup)
    out.add(zel_hostname_form_virtual_chassis_member_backup, i);
  else
    out.add(zel_hostname_form_virtual_chassis_member_master, i);
}

// Listed models answer at once. Only the attributized model consults the attribute, and without
// product facts the answer is false.
bool members_are_fpcs() {
  ProductFacts product = product_facts();
  if (!product.have) return false;
  int model = static_cast<int>(product.model_id);
  if (kFpcMemberModels.has(model)) return true;
  if (model != platform::kAttributizedModel) return false;
  char value = 0;
  capabilities::pvidb_read("global.mchassis_are_vc_mem_fpcs", &value, sizeof value);
  if (errno == ENOENT) return true;
  if (value == 0) return false;
  // A set attribute is not enough by itself: a modular chassis still answers false.
  return !mchassis_is_rql_modular_chassis();
}

// Needs both the member map and the RE map; if either fails the answer is 0 and nothing is added.
// Names come in ascending member order. With kPresent a member can have two, so normal mode can
// give up to 20.
int all_members(NameEntry* list, Selector selector) {
  if (list == nullptr) return 0;
  Mode mode = current_mode();
  uint32_t bits = 0, re_bits = 0;
  if (!read_presence(mode, &bits) || !read_re_presence(&re_bits)) return 0;
  int model = local_model();
  bool fpcs = members_are_fpcs();
  NameList out(list);
  for (int i = 0; i < mode.members; ++i) {
    if (member_present(bits, i)) add_member_names(out, mode, model, fpcs, re_bits, i, selector, -1);
  }
  return out.count();
}

// Builds the full list in the caller's buffer, then takes out the one entry that equals this
// member's own name. Both steps use add_member_names, so the two spellings agree.
int remote_members(NameEntry* list, Selector selector) {
  int count = all_members(list, selector);
  if (count <= 0) return 0;

  int model = local_model();
  int local = 0;
  if (mchassis_is_virtual_chassis() || kReMemberModels.has(model)) {
    local = capabilities::int_or("hw.vc.member_id", 0);
  } else {
    local = nmchassis_get_vc_member_id();
  }
  // The local member's own name, formed as the full list forms it: with
  // both REs taken as present, so that a selector of one RE names that RE;
  // where the selector names every present RE, the name of this RE's slot.
  NameEntry own[2] = {};
  // -1 means no filter on the RE slot.
  int own_slot = selector == Selector::kPresent ? mchassis_get_re_slot() : -1;
  Mode mode = current_mode();
  // An id outside the map gives no bit instead of an undefined shift.
  auto bit = [](int b) { return b >= 0 && b < 32 ? 1u << b : 0u; };
  // For local member 2 in slot 1, kPresent sets bit 18 only; the other selectors set bits 2 and
  // 18.
  uint32_t re_bits = own_slot >= 0 ? bit(local + 16 * own_slot) : bit(local) | bit(local + 16);
  NameList mine(own);
  add_member_names(mine, mode, model, members_are_fpcs(), re_bits, local, selector, own_slot);
  // With no own name there is nothing to take out, so the full list stands.
  if (mine.count() == 0) return count;

  for (int i = 0; i < count; ++i) {
    // Entries are terminated names; the bytes after the NUL are the
    // caller's and take no part.
    if (strncmp(list[i], own[0], ZEL_HOSTNAME_LIST_ENTRY_SIZE) != 0) continue;
    // Closes the gap and keeps the order: with 4 entries and a match at index 1, two entries move
    // down and 3 is returned. A match on the last entry moves nothing. The regions overlap, hence
    // memmove.
    memmove(list[i], list[i + 1], static_cast<size_t>(count - i - 1) * sizeof(NameEntry));
    return count - 1;
  }
  // The local member was not in the list, for example because its presence bit is clear.
  return count;
}

using capabilities::have_record;
using capabilities::record_kind;

}  // namespace
}  // namespace zel::topology

using namespace zel::topology;

extern "C" {

ZEL_EXPORT int mchassis_vc_member_is_present(int member_id) {
  Mode mode = current_mode();
  uint32_t bits = 0;
  return read_presence(mode, &bits) && member_present(bits, member_id) ? 1 : 0;
}

// Presence is not consulted: the answer is whatever the models table holds, or 0 if it has no such
// entry or cannot be read.
ZEL_EXPORT int mchassis_get_vc_member_product_model(int member_id) {
  return member_model(current_mode(), member_id);
}

ZEL_EXPORT int mchassis_vc_member_is_ork(int member_id) {
  return mchassis_get_vc_member_product_model(member_id) == kExternalReModel ? 1 : 0;
}

// The buffer must hold ZEL_HOSTNAME_LIST_ENTRY_SIZE bytes, as that is the size passed on. The
// result of the forming call is not reported.
ZEL_EXPORT char* mchassis_get_vc_member_name(char* buf, int member_id) {
  size_t size = ZEL_HOSTNAME_LIST_ENTRY_SIZE;
  zel_hostname_form_virtual_chassis_member(buf, &size, member_id);
  return buf;
}

ZEL_EXPORT int mchassis_are_vc_members_fpcs(void) { return members_are_fpcs() ? 1 : 0; }

// Counts the presence bits, so it does not matter which member is left. An unreadable or empty map
// also counts as a single member.
ZEL_EXPORT int nmchassis_is_single_member_vc(void) {
  uint32_t bits = 0;
  if (!read_presence(current_mode(), &bits)) return 1;
  return __builtin_popcount(bits) <= 1 ? 1 : 0;
}

ZEL_EXPORT int mchassis_get_all_vc_members(NameEntry* list, int selector) {
  return all_members(list, as_selector(selector));
}

ZEL_EXPORT int mchassis_get_all_remote_vc_members(NameEntry* list, int selector) {
  return remote_members(list, as_selector(selector));
}

// Gives one name per present member and does not look at RE presence. A nonzero MASTER picks the
// master names, zero the backup names.
ZEL_EXPORT int mchassis_get_all_vc_lcc_members(NameEntry* list, uint8_t master) {
  if (list == nullptr) return 0;
  Mode mode = current_mode();
  uint32_t bits = 0;
  if (!read_presence(mode, &bits)) return 0;
  NameList out(list);
  for (int i = 0; i < mode.members; ++i) {
    // An unreadable models table gives model 0, so the member stays in the list.
    if (!member_present(bits, i) || member_model(mode, i) == kExternalReModel) continue;
    if (master)
      out.add(zel_hostname_form_virtual_chassis_member_master, i);
    else
      out.add(zel_hostname_form_virtual_chassis_member_backup, i);
  }
  return out.count();
}

ZEL_EXPORT int mchassis_get_all_vc_linecard_members(NameEntry* list, int selector_value) {
  Selector selector = as_selector(selector_value);
  if (list == nullptr) return 0;
  Mode mode = current_mode();
  uint32_t bits = 0, re_bits = 0;
  if (!read_presence(mode, &bits)) return 0;
  // Only kPresent uses the RE map, so a failure to read it does not stop the other selectors.
  if (selector == Selector::kPresent && !read_re_presence(&re_bits)) return 0;
  // Read once before the loop, so all members are judged by the same copy of the table.
  int32_t modes[kLargeMembers];
  if (!zel::capabilities::read_bytes(mode.modes, modes,
                                     sizeof(int32_t) * static_cast<size_t>(mode.members)))
    return 0;
  NameList out(list);
  for (int i = 0; i < mode.members; ++i) {
    if (!member_present(bits, i) || modes[i] != kLineCardMode) continue;
    // Selectors other than kPresent make no difference here: each gives one plain name per
    // line-card member.
    if (selector != Selector::kPresent) {
      out.add(zel_hostname_form_virtual_chassis_member, i);
      continue;
    }
    for (int slot = 0; slot < 2; ++slot)
      if (re_present(re_bits, i, slot))
        out.add(zel_hostname_form_virtual_chassis_member_re, slot, i);
  }
  return out.count();
}

// Answers 0 for an absent member. Otherwise it gives one plain name where REs are not told apart,
// or a name for each present RE the selector takes.
ZEL_EXPORT int mchassis_get_vc_member_names(NameEntry* list, int member_id, int selector_value) {
  Selector selector = as_selector(selector_value);
  if (list == nullptr || !mchassis_vc_member_is_present(member_id)) return 0;
  NameList out(list);
  // The last case covers systems outside the router multi-chassis kind, where only kPresent asks
  // for names per RE.
  bool one_entry = members_are_fpcs() || mchassis_vc_member_is_ork(member_id) ||
                   kReMemberModels.has(local_model()) ||
                   (!router_mc_vc() && selector != Selector::kPresent);
  if (one_entry) {
    mchassis_get_vc_member_name(list[0], member_id);
    return 1;
  }
  uint32_t re_bits = 0;
  if (!read_re_presence(&re_bits)) return 0;
  // With kPresent both tests can pass, and RE0 then comes first.
  if (re_present(re_bits, member_id, 0) &&
      (selector == Selector::kPresent || selector == Selector::kRe0))
    out.add(zel_hostname_form_virtual_chassis_member_re, 0, member_id);
  if (re_present(re_bits, member_id, 1) &&
      (selector == Selector::kPresent || selector == Selector::kRe1))
    out.add(zel_hostname_form_virtual_chassis_member_re, 1, member_id);
  return out.count();
}

ZEL_EXPORT int nmchassis_ui_vc_member_is_present(int member_id) {
  return nmchassis_is_virtual_chassis() && mchassis_vc_member_is_present(member_id) ? 1 : 0;
}

// Outside the first branch the member id is treated as a logical id and turned into a chassis id.
// That path returns null if there is no record or the name cannot be formed, so callers must check
// the result.
ZEL_EXPORT char* nmchassis_ui_get_vc_member_name(char* buf, int member_id) {
  if (mchassis_is_virtual_chassis()) return mchassis_get_vc_member_name(buf, member_id);
  if (!have_record()) return nullptr;
  size_t size = ZEL_HOSTNAME_LIST_ENTRY_SIZE;
  int rc = nzel_hostname_form_chassis_master(
      buf, &size, nmchassis_logical_id_to_chassis_id(member_id), static_cast<int>(record_kind()),
      nmchassis_get_protocol_group());
  return rc == 0 ? buf : nullptr;
}

// FLAG_A selects RE0 and wins if both flags are set; FLAG_B alone selects RE1. With neither set,
// the name carries no RE chosen here and may be null.
ZEL_EXPORT char* nmchassis_get_vc_member_name_re(char* buf, int member_id, uint8_t flag_a,
                                                 uint8_t flag_b) {
  if (flag_a == 0 && flag_b == 0) return nmchassis_ui_get_vc_member_name(buf, member_id);
  size_t size = ZEL_HOSTNAME_LIST_ENTRY_SIZE;
  zel_hostname_form_virtual_chassis_member_re(buf, &size, flag_a != 0 ? 0 : 1, member_id);
  return buf;
}

ZEL_EXPORT int nmchassis_ui_get_all_vc_members(NameEntry* list) {
  if (!nmchassis_is_virtual_chassis()) return 0;
  // 1 is kMaster and 3 is kPresent: masters only on the router kind, every present RE elsewhere.
  return mchassis_get_all_vc_members(list, router_mc_vc() ? 1 : 3);
}

// On the router kind the masters are listed, unless the caller passes the peer id, which asks for
// every present RE as on other systems.
ZEL_EXPORT int nmchassis_ui_get_all_remote_vc_members(NameEntry* list, int chassis_id) {
  if (!nmchassis_is_virtual_chassis()) return 0;
  int selector = router_mc_vc() && chassis_id != ZEL_CHASSIS_ID_VC_PEER
                     ? static_cast<int>(Selector::kMaster)
                     : static_cast<int>(Selector::kPresent);
  return mchassis_get_all_remote_vc_members(list, selector);
}

ZEL_EXPORT int nmchassis_ui_get_all_remote_vc_backup_member_res(NameEntry* list) {
  if (!nmchassis_is_virtual_chassis()) return 0;
  // 2 is kBackup, so the local member's own backup name is the one taken out.
  return mchassis_get_all_remote_vc_members(list, 2);
}

}  // extern "C"
