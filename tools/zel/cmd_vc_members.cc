// zel show vc-members: the members of the virtual chassis with their
// presence, model, mode and names.
#include <stdio.h>
#include <string.h>

#include <vector>

#include <ka/ka.h>
#include <zel/hostname.h>
#include <zel/os.h>
#include <zel/platform.h>

#include "commands.h"
#include "tool.h"

namespace {

void usage(FILE* out) {
  fprintf(out,
          "usage: zel show vc-members [--all]\n"
          "--all  also the member ids that are not present\n");
}

// The one mode value that gets a "(line card)" note in the table; other modes print as the bare
// number.
constexpr int kLineCardMode = 3;
// These two sizes set both the length of the mode array read from sysctl and the range of ids
// walked, so the two stay in step.
constexpr int kLargeMembers = 32;
constexpr int kNormalMembers = 10;

// Reads n bytes as a big-endian number, whatever the host's byte order: 00 00 01 02 gives 258.
// More than 8 bytes would push the first ones out of the result.
uint64_t be_bytes(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

// The member modes of the current membership mode; empty when unreadable.
std::vector<int32_t> member_modes(bool large) {
  std::vector<int32_t> modes(large ? kLargeMembers : kNormalMembers);
  size_t len = modes.size() * sizeof(int32_t);
  const char* name = large ? "hw.vc.member_modes_large" : "hw.vc.member_modes";
  // The call rewrites len with the size it filled in, so a reply shorter than expected (40 bytes
  // for 10 members, 128 for 32) counts as unreadable too and never passes as modes of 0.
  if (sysctlbyname(name, modes.data(), &len, nullptr, 0) != 0 ||
      len != modes.size() * sizeof(int32_t))
    modes.clear();
  return modes;
}

// Prints one 22-column cell: name and id, the id alone when the model has no name, or "unknown"
// for model 0, where the id still goes out as an encoded field.
void emit_model(int model) {
  const char* name = model != 0 ? product_get_model_name(model) : nullptr;
  if (name != nullptr)
    ka_emit("{[:-22}{:model-name/%s}{D: (}{:model-id/%d}{D:)}{]:}", name, model);
  else if (model != 0)
    ka_emit("{[:-22}{:model-id/%d}{]:}", model);
  else
    ka_emit("{[:-22}{N:unknown}{]:}{e:model-id/%d}", model);
}

// Ends the table row as well as filling its last cell, so it must be called for each member, even
// with an empty list.
void emit_names(const std::vector<std::string>& names) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) ka_emit("{D:, }");
    ka_emit("{l:name/%s}", names[i].c_str());
  }
  ka_emit("\n");
}

// Membership kept by the kernel's member bitmaps.
void emit_members(bool all) {
  int max_members = 0;
  bool large = mchassis_is_virtual_chassis_large(&max_members) != 0;
  int ids = large ? kLargeMembers : kNormalMembers;
  int local = nmchassis_get_local_member_id();
  std::vector<int32_t> modes = member_modes(large);
  int present_count = 0;
  // Counted in a pass of its own because the total is printed above the table; --all does not
  // change it.
  for (int id = 0; id < ids; ++id) present_count += mchassis_vc_member_is_present(id) ? 1 : 0;

  ka_emit("{Lwc:Virtual chassis}{:vc-mode/%s}{D: mode, }{:present-count/%d}{D: present}\n",
          large                                      ? "large"
          : mchassis_is_virtual_chassis_mixed_mode() ? "mixed"
                                                     : "normal",
          present_count);
  if (local >= 0)
    ka_emit("{Lwc:This RE}{L:member}{P: }{:local-member-id/%d}{D: (}{:local-role/%s}{D:)}\n", local,
            nmchassis_is_vc_master() ? "master" : "backup");
  ka_emit("{T:Member/%-8s}{T:Present/%-9s}{T:Model/%-22s}{T:Mode/%-16s}{T:Names}\n");
  ka_open_list("member");
  for (int id = 0; id < ids; ++id) {
    bool present = mchassis_vc_member_is_present(id) != 0;
    if (!present && !all) continue;
    ka_open_instance("member");
    // The anchors pad the id and its star together to 8 columns, matching the header. A negative
    // local id matches no row, so no star appears.
    ka_emit(id == local ? "{[:-8}{k:member-id/%d}{D:*}{]:}" : "{[:-8}{k:member-id/%d}{]:}", id);
    ka_emit("{[:-9}{d:present/%s}{]:}{en:present/%s}", present ? "yes" : "no",
            present ? "true" : "false");
    emit_model(mchassis_get_vc_member_product_model(id));
    // False for every id when the mode array could not be read, which turns the whole column to
    // "unknown".
    if (static_cast<size_t>(id) < modes.size()) {
      int mode = modes[static_cast<size_t>(id)];
      ka_emit(
          mode == kLineCardMode ? "{[:-16}{:mode/%d}{D: (line card)}{]:}" : "{[:-16}{:mode/%d}{]:}",
          mode);
    } else {
      ka_emit("{[:-16}{N:unknown}{]:}");
    }
    if (mchassis_vc_member_is_ork(id)) ka_emit("{e:external-re/}");
    std::vector<std::string> names;
    if (present) {
      char buf[ZEL_HOSTNAME_LIST_ENTRY_SIZE] = "";
      // This name goes in first because the loop below compares the listed names with names[0] to
      // drop its repeats.
      names.push_back(mchassis_get_vc_member_name(buf, id));
      zel_name_entry_t list[2 * kLargeMembers];
      int n = mchassis_get_vc_member_names(list, id, 3);
      for (int i = 0; i < n; ++i)
        if (names[0] != list[i]) names.push_back(list[i]);
    }
    emit_names(names);
    ka_close_instance("member");
  }
  ka_close_list("member");
}

// Membership of a multi-chassis virtual chassis, kept in the capability
// record: member m is chassis id m + 1.
void emit_mc_members(bool all) {
  const nmchassis_capabilities_t* caps = nmchassis_cap_p;
  // Without a capability record both mask and count are 0, so the header is printed with no rows.
  uint64_t mask = caps != nullptr ? be_bytes(caps->chassis_presence_mask, 8) : 0;
  int count = caps != nullptr ? static_cast<int>(be_bytes(caps->chassis_count, 4)) : 0;
  // The presence mask has 64 bits; a larger m would make the shifts below undefined.
  if (count > 64) count = 64;
  int local = nmchassis_get_local_member_id();
  int present_count = 0;
  // Bit m, counted from the lowest, stands for member m: a mask of 5 means members 0 and 2 are
  // present.
  for (int m = 0; m < count; ++m) present_count += (mask >> m & 1) ? 1 : 0;
  ka_emit("{Lwc:Virtual chassis}{:vc-mode/%s}{D: mode, }{:present-count/%d}{D: present}\n",
          "multi-chassis", present_count);
  if (local >= 0)
    ka_emit("{Lwc:This RE}{L:member}{P: }{:local-member-id/%d}{D: (}{:local-role/%s}{D:)}\n", local,
            nmchassis_is_vc_master() ? "master" : "backup");
  ka_emit("{T:Member/%-8s}{T:Present/%-9s}{T:Chassis id/%-12s}{T:Names}\n");
  ka_open_list("member");
  for (int m = 0; m < count; ++m) {
    bool present = (mask >> m & 1) != 0;
    if (!present && !all) continue;
    ka_open_instance("member");
    ka_emit(m == local ? "{[:-8}{k:member-id/%d}{D:*}{]:}" : "{[:-8}{k:member-id/%d}{]:}", m);
    ka_emit("{[:-9}{d:present/%s}{]:}{en:present/%s}", present ? "yes" : "no",
            present ? "true" : "false");
    ka_emit("{[:-12}{:chassis-id/%d}{]:}", nmchassis_logical_id_to_chassis_id(m));
    std::vector<std::string> names;
    char buf[ZEL_HOSTNAME_LIST_ENTRY_SIZE] = "";
    // An absent member is not looked up, and a null answer leaves the names cell empty.
    if (present && nmchassis_ui_get_vc_member_name(buf, m) != nullptr) names.push_back(buf);
    emit_names(names);
    ka_close_instance("member");
  }
  ka_close_list("member");
}

}  // namespace

int cmd_show_vc_members(int argc, char** argv) {
  zel_tool::Args args("show vc-members", usage, argc, argv);
  bool all = false;
  while (args.next()) {
    if (args.help()) {
      return args.print_usage();
    } else if (args.flag("--all")) {
      all = true;
    } else {
      return args.reject();
    }
  }
  // Output starts only after all arguments are accepted, so help and bad input return before any
  // of it.
  zel_tool::begin_output("zel show vc-members");
  ka_open_container("virtual-chassis-information");
  // Must come before emit_mc_members, which reads the record through nmchassis_cap_p.
  nmchassis_setup_capabilities();
  // The kernel's bitmaps are asked first; the capability record is used only when they report no
  // virtual chassis.
  if (mchassis_is_virtual_chassis()) {
    emit_members(all);
  } else if (nmchassis_is_mc_virtual_chassis()) {
    emit_mc_members(all);
  } else {
    // Having no virtual chassis is an answer, not a failure: the status passed on is still 0.
    ka_emit("{Lwc:Virtual chassis}{N:not enabled}{en:enabled/%s}\n", "false");
  }
  ka_close_container("virtual-chassis-information");
  return zel_tool::end_output(0);
}
