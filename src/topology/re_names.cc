// RE name lists for commands: which routing engines a request addresses,
// from the presence and mastership bitmaps of the internal network and the
// name forms of the hostname grammar.
#include <zel/hostname.h>
#include <zel/os.h>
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

// PSDs are numbered 1 to 10 by all_psd_res; the count also sizes the buffer in
// nmchassis_ui_get_primary_chassis_re_name.
constexpr int kPsdCount = 10;
// RE states as mchassis_lcc_get_re_state reports them. State 0 is treated as absent; a nonzero
// state other than 2 and 3 is present without being master or backup.
constexpr int kLccMasterState = 2;
constexpr int kLccBackupState = 3;
// The chassis kind that names a protected system domain's REs.
constexpr int kPsdChassisKind = 4;

bool vc_named_local_model() {
  return platform::kVcNamedLocalModels.has(static_cast<int>(product_facts().model_id));
}

// ---- bitmap selection ---------------------------------------------------------

struct Pick {
  // Both can be set, in which case the listers write RE0 before RE1.
  bool re0, re1;
};

// Which of a chassis's two REs a selector takes, from their presence and
// master bits.
Pick select_res(bool p0, bool p1, bool m0, bool m1, Selector selector) {
  switch (selector) {
    case Selector::kMasterOrPresent:
      // One master bit is enough to drop the presence bits. With both REs present and RE1 master
      // the pick is RE1 alone; with no master bit set it is both.
      return (m0 || m1) ? Pick{m0, m1} : Pick{p0, p1};
    case Selector::kMaster:
      // Taken from the master bits alone, without a look at presence.
      return {m0, m1};
    case Selector::kBackup:
      // Backup means present without a master bit, so two present REs with no master are both
      // picked.
      return {p0 && !m0, p1 && !m1};
    case Selector::kPresent:
      return {p0, p1};
    case Selector::kRe0:
      return {p0, false};
    case Selector::kRe1:
      return {false, p1};
    default:
      return {false, false};
  }
}

// The attribute is read as signed and cast back, which keeps bit 31, the RE1 bit of chassis 15. On
// failure OUT is left untouched.
bool read_u32(const char* name, uint32_t* out) {
  int32_t v = 0;
  if (!capabilities::read_int(name, &v)) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// The chassis presence and master bitmaps (RE0 bit c, RE1 bit 16+c).
bool read_chassis_bitmaps(uint32_t* presence, uint32_t* master) {
  // Both maps must be readable. When the second read fails PRESENCE is already written, so callers
  // must go by the return value.
  return read_u32("net.tnp.re_presence_bitmap", presence) &&
         read_u32("net.tnp.re_master_bitmap", master);
}

Pick pick_chassis(uint32_t presence, uint32_t master, int cid, Selector selector) {
  // The range test is needed because shifting a 32-bit value by a negative count or by 32 and more
  // is undefined. Chassis 3 reads bits 3 and 19.
  auto bit = [](uint32_t map, int b) { return b >= 0 && b < 32 && ((map >> b) & 1u) != 0; };
  return select_res(bit(presence, cid), bit(presence, cid + 16), bit(master, cid),
                    bit(master, cid + 16), selector);
}

// ---- listers --------------------------------------------------------------------

int lcc_res(NameEntry* list, Selector selector) {
  // A null list and unreadable bitmaps both give 0, the same answer as no matching RE.
  if (list == nullptr) return 0;
  uint32_t presence = 0, master = 0;
  if (!read_chassis_bitmaps(&presence, &master)) return 0;
  NameList out(list);
  // Names come out by rising chassis id, RE0 before RE1. NameList has no capacity check, so the
  // caller's array needs room for two entries per chassis id in this range.
  for (int cid = mchassis_lcc_cid_min(); cid <= mchassis_lcc_cid_max(); ++cid) {
    Pick pick = pick_chassis(presence, master, cid, selector);
    if (pick.re0) out.add(zel_hostname_form_chassis_re0, static_cast<uint8_t>(cid));
    if (pick.re1) out.add(zel_hostname_form_chassis_re1, static_cast<uint8_t>(cid));
  }
  return out.count();
}

int one_lcc_res(NameEntry* list, int lcc_slot, Selector selector) {
  if (list == nullptr) return 0;
  // The states start at 0, so an RE whose state is not filled in counts as absent.
  int state0 = 0, state1 = 0;
  mchassis_lcc_get_re_state(lcc_slot, &state0, &state1);
  // Works on RE states, not on the bitmaps. Master-or-present means strictly master here, with no
  // fallback to presence as in select_res.
  auto take = [selector](int state, int slot) {
    switch (selector) {
      case Selector::kMasterOrPresent:
      case Selector::kMaster:
        return state == kLccMasterState;
      case Selector::kBackup:
        return state == kLccBackupState;
      case Selector::kPresent:
        return state != 0;
      case Selector::kRe0:
        return slot == 0 && state != 0;
      case Selector::kRe1:
        return slot == 1 && state != 0;
      default:
        return false;
    }
  };
  // Callers pass an LCC slot, but the name forms take a chassis id, hence the conversion.
  auto cid = static_cast<uint8_t>(mchassis_lcc_slot_num_to_lcc_cid(lcc_slot));
  NameList out(list);
  if (take(state0, 0)) out.add(zel_hostname_form_chassis_re0, cid);
  if (take(state1, 1)) out.add(zel_hostname_form_chassis_re1, cid);
  return out.count();
}

// How the local chassis is named.
enum class LocalNaming { kChassis, kRsd, kPsd, kVirtualChassis };

// The local lister's selection, shared by both generations: NAME(slot)
// writes the name of the RE in a slot, OTHER(slot) the other RE's name.
template <typename NameOf>
void select_local(NameList& out, Selector selector, int slot, bool other_present, NameOf name_of) {
  // Names this RE when it holds the wanted role; otherwise the other RE is taken to hold it,
  // provided it is present. From slot 0 as non-master with a peer present, a master request names
  // slot 1. The other slot is computed as 1 - slot, so SLOT has to be 0 or 1 for this.
  auto this_or_other = [&](bool this_one) {
    if (this_one)
      name_of(out, slot);
    else if (other_present)
      name_of(out, 1 - slot);
  };
  // This RE is running the code and needs no presence test; the opposite slot is listed when the
  // other RE is present.
  auto slot_listed = [&](int s) { return slot == s || other_present; };
  switch (selector) {
    // The two selectors coincide here, as the master is worked out from this RE's own role and no
    // presence fallback is used.
    case Selector::kMasterOrPresent:
    case Selector::kMaster:
      this_or_other(mcontrol_re_is_master() != 0);
      break;
    case Selector::kBackup:
      this_or_other(mcontrol_re_is_backup() != 0);
      break;
    case Selector::kPresent:
      if (slot_listed(0)) name_of(out, 0);
      if (slot_listed(1)) name_of(out, 1);
      break;
    case Selector::kRe0:
      if (slot_listed(0)) name_of(out, 0);
      break;
    case Selector::kRe1:
      if (slot_listed(1)) name_of(out, 1);
      break;
    default:
      break;
  }
}

int local_chassis_res(NameEntry* list, Selector selector) {
  if (list == nullptr) return 0;
  // An LCC answers from its RE states. The chassis id is turned into a slot because one_lcc_res
  // takes a slot.
  if (mchassis_is_lcc())
    return one_lcc_res(list, mchassis_lcc_cid_to_lcc_slot_num(mchassis_get_chassis_id()), selector);
  int slot = mchassis_get_re_slot();
  bool other_present = mchassis_other_re_present() != 0;
  NameList out(list);

  // Root and PSD are excluded first so that a system domain keeps its domain names even on a model
  // from this set.
  if (!mchassis_is_rsd() && !mchassis_is_psd() && vc_named_local_model()) {
    int member = mchassis_get_local_member_id();
    switch (selector) {
      case Selector::kMasterOrPresent:
      case Selector::kMaster:
        // The role is part of the name form, so the mastership of this RE is not asked.
        out.add(zel_hostname_form_virtual_chassis_member_master, member);
        break;
      case Selector::kBackup:
        out.add(zel_hostname_form_virtual_chassis_member_backup, member);
        break;
      case Selector::kPresent:
        // This RE comes first whatever its slot, while select_local lists slot 0 first. Both forms
        // are given the local slot; the second one names the other RE from it.
        out.add(zel_hostname_form_virtual_chassis_re, slot, member);
        if (other_present) out.add(zel_hostname_form_virtual_chassis_ore, slot, member);
        break;
      case Selector::kRe0:
      case Selector::kRe1:
        // The requested slot is compared with the local one. With RE0 requested on slot 1 they
        // differ, so the other-RE form is used, and nothing is listed when that RE is absent.
        if (slot == (selector == Selector::kRe0 ? 0 : 1))
          out.add(zel_hostname_form_virtual_chassis_re, slot, member);
        else if (other_present)
          out.add(zel_hostname_form_virtual_chassis_ore, slot, member);
        break;
      default:
        break;
    }
    return out.count();
  }

  // The root test comes before the PSD test, and a chassis that is neither gets its name from the
  // chassis id.
  LocalNaming naming = mchassis_is_rsd()   ? LocalNaming::kRsd
                       : mchassis_is_psd() ? LocalNaming::kPsd
                                           : LocalNaming::kChassis;
  auto psd = static_cast<uint8_t>(mchassis_get_local_psd_id());
  auto cid = static_cast<uint8_t>(mchassis_get_chassis_id());
  select_local(out, selector, slot, other_present, [&](NameList& o, int s) {
    switch (naming) {
      case LocalNaming::kRsd:
        // NameList::add passes a pointer to the size, but the domain forms take the size by value,
        // so small wrappers adapt them.
        o.add([](char* b, size_t* n, int sl) { return mchassis_rsd_hostname_form_re(b, *n, sl); },
              s);
        break;
      case LocalNaming::kPsd:
        o.add([](char* b, size_t* n, uint8_t p,
                 int sl) { return mchassis_psd_hostname_form_re(b, *n, p, sl); },
              psd, s);
        break;
      default:
        o.add(zel_hostname_form_chassis_re, cid, s);
        break;
    }
  });
  return out.count();
}

using capabilities::have_record;
using capabilities::record_kind;

// The -1 does not disturb combined lists: NameList::adopt ignores counts below 1 and at_least_one
// turns it into 0.
int eopnotsupp() {
  errno = EOPNOTSUPP;
  return -1;
}

// Second-generation listing of one chassis named by the record's scheme:
// this RE by its RE form, the other RE by the other-RE form (which differs
// from the RE form of the other slot on some schemes).
int nzel_chassis_res(NameEntry* list, Selector selector, int cid, int kind, int group) {
  // LIST must not be null; both callers reject that before they get here.
  int slot = mchassis_get_re_slot();
  bool other_present = mchassis_other_re_present() != 0;
  NameList out(list);
  select_local(out, selector, slot, other_present, [&](NameList& o, int s) {
    // The other-RE form is used when the local slot is known to be 0 or 1 and the opposite one is
    // wanted; it receives the local slot, not S. From slot 0, a request for slot 1 passes 0. With
    // any other local slot the RE form is used for whatever slot is asked.
    if ((slot == 0 || slot == 1) && s == 1 - slot)
      o.add(nzel_hostname_form_chassis_ore, slot, cid, kind, group);
    else
      o.add(nzel_hostname_form_chassis_re, s, cid, kind, group);
  });
  return out.count();
}

int ui_local_chassis_res(NameEntry* list, Selector selector) {
  // A null list or a missing record is an error, -1 with EOPNOTSUPP, unlike the first-generation
  // listers, which return 0 for a null list.
  if (list == nullptr || !have_record()) return eopnotsupp();
  // The record's own kind and group are the starting point; a root or a PSD replaces both, so its
  // REs are named by the node slicing scheme whatever the record's kind is.
  int kind = static_cast<int>(record_kind());
  int group = nmchassis_get_protocol_group();
  if (nmchassis_is_rsd()) {
    kind = NMCHASSIS_KIND_BSYS;
    group = NMCHASSIS_GROUP_NODE_SLICING;
  } else if (nmchassis_is_psd()) {
    kind = kPsdChassisKind;
    group = NMCHASSIS_GROUP_NODE_SLICING;
  }
  return nzel_chassis_res(list, selector, nmchassis_get_local_chassis_id(), kind, group);
}

int ui_sfc_res(NameEntry* list, Selector selector) {
  if (list == nullptr || !have_record()) return eopnotsupp();
  int group = nmchassis_is_kwr_sfc() ? NMCHASSIS_GROUP_KWR : NMCHASSIS_GROUP_FENRIC;
  // Chassis id 0 and the SFC kind are passed whatever the record holds, so only the group varies.
  // Selection still rests on this RE's slot and mastership.
  return nzel_chassis_res(list, selector, 0, NMCHASSIS_KIND_SFC, group);
}

// The PSD's REs from the PSD bitmaps (word 0 RE0, word 1 RE1, bit p for
// PSD p), named by FORM.
template <typename Form>
int psd_res(NameEntry* list, int psd, Selector selector, Form form) {
  // The configuration test outranks the bitmaps: a PSD that is not configured yields no names even
  // if its bits are set.
  if (list == nullptr || !nmchassis_is_gnf_configured(psd)) return 0;
  uint32_t presence[2], master[2];
  // Both reads fill two words, and both must succeed. Without the master map a backup could not be
  // told from a master.
  if (!capabilities::read_bytes("net.tnp.psd_re_presence_bitmap", presence, sizeof presence) ||
      !capabilities::read_bytes("net.tnp.psd_re_master_bitmap", master, sizeof master))
    return 0;
  // The guard keeps the shift within 0 to 31. PSD 3 is bit 3 in either word, unlike the chassis
  // maps, where RE1 sits 16 bits higher.
  auto bit = [psd](uint32_t w) { return psd >= 0 && psd < 32 && ((w >> psd) & 1u) != 0; };
  Pick pick =
      select_res(bit(presence[0]), bit(presence[1]), bit(master[0]), bit(master[1]), selector);
  NameList out(list);
  auto id = static_cast<uint8_t>(psd);
  auto add = [&](int slot) {
    // The wrapper supplies the PSD id and passes the size by value. Capturing by reference is fine
    // since NameList::add calls it before returning.
    out.add([&](char* b, size_t* n, int s) { return form(b, *n, id, s); }, slot);
  };
  if (pick.re0) add(0);
  if (pick.re1) add(1);
  return out.count();
}

// The root system's REs (chassis id 0 of the bitmaps), named by FORM.
template <typename Form>
int rsd_bitmap_res(NameEntry* list, Selector selector, Form form) {
  // LIST must be non-null, which rsd_res and ui_rsd_res check beforehand.
  uint32_t presence = 0, master = 0;
  if (!read_chassis_bitmaps(&presence, &master)) return 0;
  // With chassis id 0, RE0 is bit 0 and RE1 is bit 16 of each map.
  Pick pick = pick_chassis(presence, master, 0, selector);
  NameList out(list);
  auto add = [&](int slot) {
    out.add([&](char* b, size_t* n, int s) { return form(b, *n, s); }, slot);
  };
  if (pick.re0) add(0);
  if (pick.re1) add(1);
  return out.count();
}

int rsd_res(NameEntry* list, Selector selector) {
  if (list == nullptr) return 0;
  // A PSD that is not configured gets no root names, though the bitmaps might show the root's REs.
  if (mchassis_is_psd() && !nmchassis_is_gnf_configured(mchassis_get_local_psd_id())) return 0;
  // The root describes itself from its own slot and mastership; other systems see it through the
  // bitmaps.
  if (mchassis_is_rsd()) return local_chassis_res(list, selector);
  return rsd_bitmap_res(list, selector, mchassis_rsd_hostname_form_re);
}

int ui_rsd_res(NameEntry* list, Selector selector) {
  if (list == nullptr) return 0;
  if (nmchassis_is_psd() && !nmchassis_is_gnf_configured(nmchassis_get_local_psd_id())) return 0;
  // On the root this needs the capability record, so it can return -1 where the bitmap path
  // returns 0.
  if (nmchassis_is_rsd()) return ui_local_chassis_res(list, selector);
  return rsd_bitmap_res(list, selector, nmchassis_ui_rsd_hostname_form_re);
}

int all_psd_res(NameEntry* list, Selector selector, int (*form)(char*, size_t, uint8_t, int)) {
  NameList out(list);
  // Each PSD writes at the first free entry and adopt moves past what it wrote, so absent PSDs
  // leave no gaps. Ten PSDs with two REs each need up to 20 entries.
  for (int psd = 1; psd <= kPsdCount; ++psd) out.adopt(psd_res(out.next(), psd, selector, form));
  return out.count();
}

int psd_res_all(NameEntry* list, Selector selector) {
  if (list == nullptr) return 0;
  if (mchassis_is_rsd()) return all_psd_res(list, selector, mchassis_psd_hostname_form_re);
  // A PSD lists its own REs alone, and does so through the second-generation lister, so a missing
  // record gives -1 here.
  if (mchassis_is_psd()) return ui_local_chassis_res(list, selector);
  return 0;
}

int ui_psd_res_all(NameEntry* list, Selector selector) {
  if (list == nullptr) return 0;
  // Differs from psd_res_all in the mode queries and in the name form used on the root.
  if (nmchassis_is_rsd()) return all_psd_res(list, selector, nmchassis_ui_psd_hostname_form_re);
  if (nmchassis_is_psd()) return ui_local_chassis_res(list, selector);
  return 0;
}

int all_res(NameEntry* list, Selector selector) {
  if (list == nullptr) return 0;
  NameList out(list);
  // The local REs go first, then the counterpart: a PSD adds the root, the root adds its PSDs, and
  // a plain chassis adds its LCCs. An LCC gets an empty list.
  if (mchassis_is_psd()) {
    out.adopt(local_chassis_res(out.next(), selector));
    out.adopt(rsd_res(out.next(), selector));
  } else if (mchassis_is_rsd()) {
    out.adopt(local_chassis_res(out.next(), selector));
    out.adopt(psd_res_all(out.next(), selector));
  } else if (mchassis_is_lcc()) {
    return 0;
  } else {
    out.adopt(local_chassis_res(out.next(), selector));
    out.adopt(lcc_res(out.next(), selector));
  }
  return out.count();
}

// Folds an error of -1 and an empty result into 0, so dispatcher callers can't tell the two apart
// by the count.
int at_least_one(int count) { return count < 1 ? 0 : count; }

int fenric_all(NameEntry* list, Selector selector) {
  NameList out(list);
  // The local part may fail with -1; adopt then leaves the count alone and the LCC names start at
  // the first entry.
  auto local_then_lccs = [&](bool lccs) {
    out.adopt(ui_local_chassis_res(out.next(), selector));
    if (lccs) out.adopt(lcc_res(out.next(), selector));
  };
  // An LCC does not list the system, so this test precedes the others.
  if (nmchassis_is_lcc()) return 0;
  if (nmchassis_is_sfc()) {
    out.adopt(ui_sfc_res(out.next(), selector));
    out.adopt(lcc_res(out.next(), selector));
  } else if (nmchassis_is_scc()) {
    local_then_lccs(true);
  } else if (mchassis_is_virtual_chassis()) {
    // In a virtual chassis the master RE alone answers; elsewhere the list stays empty. LCC names
    // are left out.
    if (mcontrol_re_is_master()) local_then_lccs(false);
  } else if (nmchassis_is_mc_virtual_chassis()) {
    // Two roles count here: the local mastership allows the local REs to be listed, and the
    // protocol mastership adds the LCCs.
    if (mcontrol_re_is_master()) local_then_lccs(nmchassis_is_re_protocol_master() != 0);
  } else {
    local_then_lccs(true);
  }
  return out.count();
}

}  // namespace
}  // namespace zel::topology

using namespace zel::topology;

extern "C" {

// ---- listers -----------------------------------------------------------------

ZEL_EXPORT int mchassis_get_local_chassis_re(NameEntry* list, uint32_t selector) {
  // The exported listers take the raw selector number and turn it into a Selector through
  // as_selector before they hand it on.
  return local_chassis_res(list, as_selector(selector));
}
ZEL_EXPORT int mchassis_get_lcc_re(NameEntry* list, uint32_t selector) {
  return lcc_res(list, as_selector(selector));
}
ZEL_EXPORT int mchassis_get_lcc_re_masters(NameEntry* list) {
  return lcc_res(list, Selector::kMaster);
}
ZEL_EXPORT int mchassis_get_lcc_re_backups(NameEntry* list) {
  return lcc_res(list, Selector::kBackup);
}
ZEL_EXPORT int mchassis_get_all_lcc_res(NameEntry* list, uint8_t masters) {
  // Any nonzero MASTERS asks for masters and 0 for backups.
  return lcc_res(list, masters ? Selector::kMaster : Selector::kBackup);
}
ZEL_EXPORT int nmchassis_ui_get_all_lcc_re_name(NameEntry* list, uint32_t selector) {
  return lcc_res(list, as_selector(selector));
}
ZEL_EXPORT int mchassis_get_rsd_re(NameEntry* list, uint32_t selector) {
  return rsd_res(list, as_selector(selector));
}
ZEL_EXPORT int mchassis_get_psd_name_request(NameEntry* list, int psd_id, uint32_t selector) {
  return psd_res(list, psd_id, as_selector(selector), mchassis_psd_hostname_form_re);
}
ZEL_EXPORT int mchassis_get_psd_re(NameEntry* list, uint32_t selector) {
  return psd_res_all(list, as_selector(selector));
}
ZEL_EXPORT int mchassis_get_all_re(NameEntry* list, uint32_t selector) {
  return all_res(list, as_selector(selector));
}
ZEL_EXPORT int nmchassis_ui_get_local_chassis_re_name(NameEntry* list, uint32_t selector) {
  return ui_local_chassis_res(list, as_selector(selector));
}
ZEL_EXPORT int nmchassis_ui_get_all_sfc_re_name(NameEntry* list, uint32_t selector) {
  return ui_sfc_res(list, as_selector(selector));
}
ZEL_EXPORT int nmchassis_ui_get_rsd_re(NameEntry* list, uint32_t selector) {
  return ui_rsd_res(list, as_selector(selector));
}
ZEL_EXPORT int nmchassis_ui_get_psd_name_request(NameEntry* list, int psd_id, uint32_t selector) {
  return psd_res(list, psd_id, as_selector(selector), nmchassis_ui_psd_hostname_form_re);
}
ZEL_EXPORT int nmchassis_ui_get_psd_re(NameEntry* list, uint32_t selector) {
  return ui_psd_res_all(list, as_selector(selector));
}
ZEL_EXPORT int nmchassis_ui_get_all_secondary_chassis_re_names(NameEntry* list, uint32_t selector) {
  // Off the root this is -1, which callers can tell from a root with no PSD names to list.
  return nmchassis_is_rsd() ? ui_psd_res_all(list, as_selector(selector)) : -1;
}

// ---- dispatchers -------------------------------------------------------------

ZEL_EXPORT int mchassis_get_re_names_from_args(NameEntry* list,
                                               const mchassis_re_name_request_t* req) {
  // A null request, an unknown kind and an empty list all return 0.
  if (req == nullptr) return 0;
  switch (static_cast<RequestKind>(req->kind)) {
    case RequestKind::kAll:
      return at_least_one(all_res(list, as_selector(req->selector)));
    case RequestKind::kLccs:
      return at_least_one(lcc_res(list, as_selector(req->selector)));
    case RequestKind::kOneLcc:
      return at_least_one(one_lcc_res(list, req->number, as_selector(req->selector)));
    case RequestKind::kLocal:
      return at_least_one(local_chassis_res(list, as_selector(req->selector)));
    default:
      return 0;
  }
}

ZEL_EXPORT int mchassis_get_system_domain_re_names_from_args(
    NameEntry* list, const mchassis_re_name_request_t* req) {
  if (req == nullptr) return 0;
  switch (static_cast<RequestKind>(req->kind)) {
    case RequestKind::kRsd:
      return at_least_one(rsd_res(list, as_selector(req->selector)));
    case RequestKind::kPsds:
      return at_least_one(psd_res_all(list, as_selector(req->selector)));
    case RequestKind::kOnePsd:
      return at_least_one(
          psd_res(list, req->number, as_selector(req->selector), mchassis_psd_hostname_form_re));
    // Uses the same lister as a request for all REs, so on a chassis that is neither root nor PSD
    // it gives the local and LCC names.
    case RequestKind::kDomains:
      return at_least_one(all_res(list, as_selector(req->selector)));
    default:
      return 0;
  }
}

ZEL_EXPORT int mchassis_get_vc_member_names_from_args(NameEntry* list,
                                                      const mchassis_re_name_request_t* req) {
  if (req == nullptr) return 0;
  // The kind byte is read as a VcRequestKind here, not as a RequestKind, so a request built for
  // another dispatcher needs its kind translated first. The selector goes on as a plain int
  // without as_selector.
  switch (static_cast<VcRequestKind>(req->kind)) {
    case VcRequestKind::kAllMembers:
      return at_least_one(mchassis_get_all_vc_members(list, static_cast<int>(req->selector)));
    case VcRequestKind::kOneMember:
      return at_least_one(
          mchassis_get_vc_member_names(list, req->number, static_cast<int>(req->selector)));
    case VcRequestKind::kLinecardMembers:
      return at_least_one(
          mchassis_get_all_vc_linecard_members(list, static_cast<int>(req->selector)));
    default:
      return 0;
  }
}

ZEL_EXPORT int nmchassis_ui_get_re_names_from_args(NameEntry* list,
                                                   const mchassis_re_name_request_t* req) {
  if (req == nullptr) return 0;
  // On such a virtual chassis a request for all REs shrinks to the local chassis, and local names
  // follow the record's scheme.
  bool router_vc = nmchassis_is_mc_kv_virtual_chassis() != 0;
  switch (static_cast<RequestKind>(req->kind)) {
    case RequestKind::kAll:
      return at_least_one(router_vc ? ui_local_chassis_res(list, as_selector(req->selector))
                                    : all_res(list, as_selector(req->selector)));
    case RequestKind::kLccs:
      return at_least_one(lcc_res(list, as_selector(req->selector)));
    case RequestKind::kOneLcc:
      return at_least_one(one_lcc_res(list, req->number, as_selector(req->selector)));
    case RequestKind::kLocal:
      return at_least_one(router_vc ? ui_local_chassis_res(list, as_selector(req->selector))
                                    : local_chassis_res(list, as_selector(req->selector)));
    case RequestKind::kVcAll:
      // Outside a virtual chassis the member requests end here with 0, before the member listers
      // are called.
      if (!nmchassis_is_virtual_chassis()) return 0;
      return at_least_one(mchassis_get_all_vc_members(list, static_cast<int>(req->selector)));
    case RequestKind::kVcMember: {
      if (!nmchassis_is_virtual_chassis()) return 0;
      // The request is const and its kind means something else to the callee, so a copy gets the
      // translated kind while number and selector carry over.
      mchassis_re_name_request_t one = *req;
      one.kind = static_cast<uint8_t>(VcRequestKind::kOneMember);
      return mchassis_get_vc_member_names_from_args(list, &one);
    }
    default:
      return 0;
  }
}

ZEL_EXPORT int nmchassis_ui_get_system_domain_re_names_from_args(
    NameEntry* list, const mchassis_re_name_request_t* req) {
  if (req == nullptr) return 0;
  switch (static_cast<RequestKind>(req->kind)) {
    case RequestKind::kRsd:
      return at_least_one(ui_rsd_res(list, as_selector(req->selector)));
    case RequestKind::kPsds:
      return at_least_one(ui_psd_res_all(list, as_selector(req->selector)));
    case RequestKind::kOnePsd:
      return at_least_one(psd_res(list, req->number, as_selector(req->selector),
                                  nmchassis_ui_psd_hostname_form_re));
    case RequestKind::kDomains: {
      if (list == nullptr) return 0;
      bool rsd = nmchassis_is_rsd() != 0;
      // A system that is neither root nor PSD gets 0, where the first-generation dispatcher would
      // list the chassis.
      if (!rsd && !nmchassis_is_psd()) return 0;
      NameList out(list);
      out.adopt(ui_local_chassis_res(out.next(), as_selector(req->selector)));
      // The local REs are already in the list; the root appends its PSDs' REs and a PSD appends
      // the root's.
      out.adopt(rsd ? ui_psd_res_all(out.next(), as_selector(req->selector))
                    : ui_rsd_res(out.next(), as_selector(req->selector)));
      return at_least_one(out.count());
    }
    default:
      return 0;
  }
}

ZEL_EXPORT int nmchassis_ui_get_fenric_re_names_from_args(NameEntry* list,
                                                          const mchassis_re_name_request_t* req) {
  if (req == nullptr || list == nullptr) return 0;
  switch (static_cast<RequestKind>(req->kind)) {
    case RequestKind::kAll:
      return at_least_one(fenric_all(list, as_selector(req->selector)));
    case RequestKind::kLccs:
      return at_least_one(lcc_res(list, as_selector(req->selector)));
    case RequestKind::kOneLcc:
      return at_least_one(one_lcc_res(list, req->number, as_selector(req->selector)));
    case RequestKind::kLocal:
      return at_least_one(ui_local_chassis_res(list, as_selector(req->selector)));
    // Both SFC kinds give the same list, and the request's number plays no part.
    case RequestKind::kSfcAll:
    case RequestKind::kSfc:
      return at_least_one(ui_sfc_res(list, as_selector(req->selector)));
    default:
      return 0;
  }
}

ZEL_EXPORT int nmchassis_ui_get_vc_member_names_from_args(NameEntry* list, int reserved,
                                                          const mchassis_re_name_request_t* req) {
  (void)reserved;
  if (req == nullptr) return 0;
  // A first-generation virtual chassis takes the whole request, selector included. The path below
  // looks at kind and number and ignores the selector.
  if (mchassis_is_virtual_chassis()) return mchassis_get_vc_member_names_from_args(list, req);
  auto kind = static_cast<VcRequestKind>(req->kind);
  if (kind == VcRequestKind::kAllMembers)
    return at_least_one(nmchassis_ui_get_all_vc_members(list));
  // The null test must come before list[0] is used. The single name goes into the first entry, and
  // the count is 1 when a name came back.
  if (kind == VcRequestKind::kOneMember)
    return list != nullptr && nmchassis_ui_get_vc_member_name(list[0], req->number) != nullptr ? 1
                                                                                               : 0;
  return 0;
}

ZEL_EXPORT int nmchassis_ui_get_re_names_from_args_by_group_type(
    NameEntry* list, int reserved, const mchassis_re_name_request_t* req) {
  if (req == nullptr || list == nullptr || !have_record()) return 0;
  int group = nmchassis_get_protocol_group();
  switch (group) {
    case NMCHASSIS_GROUP_NONE:
      // Without a group, a standalone chassis alone is served, and it shares the plain local
      // listing below.
      if (record_kind() != NMCHASSIS_KIND_STANDALONE) return 0;
      [[fallthrough]];
    case NMCHASSIS_GROUP_PLAIN:
      return at_least_one(ui_local_chassis_res(list, as_selector(req->selector)));
    case NMCHASSIS_GROUP_FENRIC:
    case NMCHASSIS_GROUP_KWR:
      return nmchassis_ui_get_fenric_re_names_from_args(list, req);
    case NMCHASSIS_GROUP_NODE_SLICING:
      return nmchassis_ui_get_system_domain_re_names_from_args(list, req);
    case NMCHASSIS_GROUP_MC_VIRTUAL_CHASSIS: {
      // Whatever kind was asked for, the copy requests all members, so the request's own kind has
      // no effect in this group.
      mchassis_re_name_request_t all = *req;
      all.kind = static_cast<uint8_t>(VcRequestKind::kAllMembers);
      return nmchassis_ui_get_vc_member_names_from_args(list, reserved, &all);
    }
    default:
      return 0;
  }
}

// ---- single names ------------------------------------------------------------

ZEL_EXPORT char* mchassis_get_lcc_name(char* buf, int lcc_slot, uint8_t backup) {
  // With both RE flags 0 the RE is chosen by role, from BACKUP.
  return mchassis_get_lcc_name_re(buf, lcc_slot, backup, 0, 0);
}

ZEL_EXPORT char* mchassis_get_lcc_name_re(char* buf, int lcc_slot, uint8_t backup, uint8_t re0,
                                          uint8_t re1) {
  int state0 = 0, state1 = 0;
  mchassis_lcc_get_re_state(lcc_slot, &state0, &state1);
  int slot = -1;
  // With no RE flag set the role decides: states 2 and 3 give slot 0 for the master and slot 1 for
  // the backup. RE1 is tested first and wins if both states match. With a flag set BACKUP is
  // ignored; if both flags are set RE1 is preferred, and RE0 is used when RE1 is absent.
  if (!re0 && !re1) {
    int want = backup ? kLccBackupState : kLccMasterState;
    slot = state1 == want ? 1 : state0 == want ? 0 : -1;
  } else if (re1 && state1 != 0) {
    slot = 1;
  } else if (re0 && state0 != 0) {
    slot = 0;
  }
  // Clearing first leaves an empty string behind when null is returned. BUF must not be null and
  // needs room for 85 bytes.
  buf[0] = '\0';
  if (slot < 0) return nullptr;
  size_t size = ZEL_HOSTNAME_LIST_ENTRY_SIZE;
  zel_hostname_form_chassis_re(
      buf, &size, static_cast<uint8_t>(mchassis_lcc_slot_num_to_lcc_cid(lcc_slot)), slot);
  return buf;
}

ZEL_EXPORT int mchassis_other_lcc_re_is_offline(void) {
  // Being no LCC, or having no known slot, answers 0, so a 0 does not prove that the other RE is
  // up.
  if (!mchassis_is_lcc()) return 0;
  int slot = mchassis_get_re_slot();
  if (slot < 0) return 0;
  // Two entries suffice, as one_lcc_res adds at most one name per RE.
  NameEntry found[2];
  int lcc = mchassis_lcc_cid_to_lcc_slot_num(mchassis_get_chassis_id());
  // Asks for the opposite slot, where any nonzero state counts as present. From slot 0 with RE1 in
  // state 0 the list is empty and the answer is 1.
  return one_lcc_res(found, lcc, slot == 0 ? Selector::kRe1 : Selector::kRe0) == 0 ? 1 : 0;
}

ZEL_EXPORT int nmchassis_ui_get_local_chassis_name(char* buf) {
  if (!have_record()) return eopnotsupp();
  size_t size = ZEL_HOSTNAME_LIST_ENTRY_SIZE;
  // Kind and group come straight from the record, without the root and PSD replacement made by
  // ui_local_chassis_res. BUF needs room for 85 bytes.
  return nzel_hostname_form_chassis_re(
      buf, &size, mchassis_get_re_slot(), nmchassis_get_local_chassis_id(),
      static_cast<int>(record_kind()), nmchassis_get_protocol_group());
}

ZEL_EXPORT int nmchassis_ui_get_primary_chassis_re_name(char* buf, uint32_t selector) {
  if (buf == nullptr) return -1;
  // Room for two REs of ten PSDs and of the root, 2 * (10 + 1) = 22 entries.
  NameEntry found[2 * (kPsdCount + 1)];
  // Stays -1 when no case below applies, which the final test turns into a failure.
  int count = -1;
  bool fenric = nmchassis_get_protocol_group() == NMCHASSIS_GROUP_FENRIC;
  bool kwr_lcc = nmchassis_is_kwr_lcc() != 0;
  if (!nmchassis_is_system_domain()) {
    // The SFC is asked for its master regardless of SELECTOR; the selector matters on the root
    // path alone.
    if (fenric || kwr_lcc) count = ui_sfc_res(found, Selector::kMaster);
  } else if ((fenric && nmchassis_is_lcc()) || kwr_lcc) {
    count = ui_sfc_res(found, Selector::kMaster);
  } else {
    count = ui_rsd_res(found, as_selector(selector));
  }
  // The name has to be unique. A selector that matches two REs, such as present with both up,
  // gives 2 and fails with BUF untouched.
  if (count != 1) return -1;
  // Copies the whole 85-byte entry, so BUF must be at least that large however short the name is.
  memcpy(buf, found[0], ZEL_HOSTNAME_LIST_ENTRY_SIZE);
  return 0;
}

}  // extern "C"
