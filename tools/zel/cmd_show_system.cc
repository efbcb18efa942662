// zel show system: what kind of system this RE belongs to, its model, its
// mastership, the other RE, the capability record and the hostnames.
#include <errno.h>
#include <stdio.h>

#include <string>

#include <ka/ka.h>
#include <zel/hostname.h>
#include <zel/mastership.h>
#include <zel/platform.h>

#include "commands.h"
#include "naming.h"
#include "tool.h"

namespace {

// Prints a report on the local system by asking the platform, mastership and hostname libraries
// and sending each answer through the emitter. The command opens one outer container and calls a
// helper per section, in the order the sections appear. Values that cannot be had are left out or
// replaced by a word such as "unknown", so one failed query does not stop the rest. Hostname lines
// share a single helper, which takes the library getter as a parameter and explains a failure from
// errno.
void usage(FILE* out) { fprintf(out, "usage: zel show system [--platform NAME|FILE]\n"); }

// Reads four bytes with the most significant first, whatever the host's byte order: 00 00 01 02
// gives 258. The widening to uint32_t comes before the shift because a uint8_t would otherwise
// become a signed int, which a shift by 24 can overflow.
uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

const char* yes_no(bool b) { return b ? "yes" : "no"; }
const char* true_false(bool b) { return b ? "true" : "false"; }

// The kind of system and the facts that place this RE in it.
void emit_kind() {
  // The first test that holds names the system, so the order of the branches is part of the
  // result. Moving one changes what is printed wherever two of the tests are true together.
  if (nmchassis_is_node_virt_platform()) {
    ka_emit("  {[:-20}{Lc:Kind}{]:}{:system-kind/%s}\n", "node-virtualization");
    int server = nmchassis_get_node_virt_slot();
    // A negative slot stands for no answer and drops the line; the primary node below is treated
    // the same way.
    if (server >= 0) ka_emit("  {[:-20}{Lc:Server}{]:}{:server-slot/%d}\n", server);
    ka_emit("  {[:-20}{Lc:Server name}{]:}{:server-name/%s}\n",
            nmchassis_ui_get_local_node_virt_name());
    ka_emit("  {[:-20}{Lc:Peer server}{]:}{:peer-server-name/%s}\n",
            nmchassis_ui_get_peer_node_virt_name());
  } else if (nmchassis_cluster_is_enabled()) {
    ka_emit("  {[:-20}{Lc:Kind}{]:}{:system-kind/%s}\n", "cluster");
    ka_emit("  {[:-20}{Lc:Node}{]:}{:node-id/%d}\n", mchassis_cluster_node_id());
    int primary = mchassis_cluster_primary_node_id();
    if (primary >= 0) ka_emit("  {[:-20}{Lc:Primary node}{]:}{:primary-node-id/%d}\n", primary);
  } else if (nmchassis_is_system_domain()) {
    ka_emit("  {[:-20}{Lc:Kind}{]:}{:system-kind/%s}\n", "system-domains");
    if (nmchassis_is_rsd()) {
      ka_emit("  {[:-20}{Lc:Domain}{]:}{:domain-role/%s}{D: (}{:domain-name/%s}{D:)}\n", "rsd",
              "bsys");
    } else if (nmchassis_is_psd()) {
      int psd = nmchassis_get_local_psd_id();
      // The longest int, -2147483648, takes 11 characters, so "gnf", the number and the final NUL
      // need 15 of the 16 bytes.
      char gnf[16];
      snprintf(gnf, sizeof gnf, "gnf%d", psd);
      ka_emit("  {[:-20}{Lc:Domain}{]:}{:domain-role/%s}{D: (}{:domain-name/%s}{D:)}\n", "psd",
              gnf);
      ka_emit("  {[:-20}{Lc:PSD id}{]:}{:psd-id/%d}\n", psd);
    }
    ka_emit("  {[:-20}{Lc:Root domain id}{]:}{:root-domain-id/%d}\n",
            nmchassis_get_sd_root_domain_id());
  } else if (nmchassis_is_mc_virtual_chassis()) {
    ka_emit("  {[:-20}{Lc:Kind}{]:}{:system-kind/%s}\n", "multi-chassis-virtual-chassis");
    const char* members = nmchassis_is_mc_kv_virtual_chassis()   ? "routers"
                          : nmchassis_is_mc_dw_virtual_chassis() ? "switches"
                                                                 : "unknown";
    ka_emit("  {[:-20}{Lc:Members}{]:}{:member-kind/%s}\n", members);
    ka_emit("  {[:-20}{Lc:Member}{]:}{:member-id/%d}\n", nmchassis_get_local_member_id());
  } else if (mchassis_is_virtual_chassis()) {
    ka_emit("  {[:-20}{Lc:Kind}{]:}{:system-kind/%s}\n", "virtual-chassis");
    int max_members = 0;
    // The call also fills in max_members, which is printed only when the answer is yes; otherwise
    // the limit line is left out.
    bool large = mchassis_is_virtual_chassis_large(&max_members) != 0;
    // Large is tested before mixed, so a chassis for which both hold is shown as large.
    const char* mode = large                                      ? "large"
                       : mchassis_is_virtual_chassis_mixed_mode() ? "mixed"
                                                                  : "normal";
    ka_emit("  {[:-20}{Lc:Mode}{]:}{:vc-mode/%s}\n", mode);
    if (large)
      ka_emit("  {[:-20}{Lc:Member limit}{]:}{:max-members/%d}{Uw:members}\n", max_members);
    ka_emit("  {[:-20}{Lc:Member}{]:}{:member-id/%d}\n", nmchassis_get_local_member_id());
  } else if (!mchassis_is_single() || mchassis_is_scc() || nmchassis_is_sfc()) {
    ka_emit("  {[:-20}{Lc:Kind}{]:}{:system-kind/%s}\n", "multi-chassis");
    // When none of the three roles is confirmed, the kind is still printed but the chassis line is
    // missing.
    if (mchassis_is_scc() || nmchassis_is_scc()) {
      ka_emit("  {[:-20}{Lc:Chassis}{]:}{:chassis-role/%s}\n", "scc");
    } else if (nmchassis_is_sfc()) {
      ka_emit("  {[:-20}{Lc:Chassis}{]:}{:chassis-role/%s}\n", "sfc");
    } else if (mchassis_is_lcc() || nmchassis_is_lcc()) {
      ka_emit("  {[:-20}{Lc:Chassis}{]:}{:chassis-role/%s}{P: }{:lcc-slot/%d}\n", "lcc",
              mchassis_lcc_cid_to_lcc_slot_num(mchassis_get_chassis_id()));
    }
  } else {
    ka_emit("  {[:-20}{Lc:Kind}{]:}{:system-kind/%s}\n", "standalone");
  }
  ka_emit("  {[:-20}{Lc:Chassis id}{]:}{:chassis-id/%d}\n", mchassis_get_chassis_id());
}

void emit_model() {
  const product_info_t* info = product_info_data();
  if (info == nullptr) {
    ka_emit("  {[:-20}{Lc:Model}{]:}{N:unknown}\n");
    return;
  }
  // The name looked up by model id is preferred, then the one in the product record. If both are
  // null, an empty string is printed, since %s must not be given a null pointer.
  const char* name = product_get_model_name(info->model_id);
  if (name == nullptr) name = info->model_name;
  ka_open_container("model");
  ka_emit(
      "  {[:-20}{Lc:Model}{]:}{:model-name/%s}{D: (}{L:model id}{P: }{:model-id/%u}{D:, }"
      "{L:platform id}{P: }{:platform-id/%u}{D:)}\n",
      name != nullptr ? name : "", unsigned{info->model_id}, unsigned{info->platform_id});
  if (info->description != nullptr)
    ka_emit("  {[:-20}{Lc:Description}{]:}{:description/%s}\n", info->description);
  ka_close_container("model");
}

void emit_routing_engine() {
  ka_emit("{T:Routing engine}\n");
  ka_open_container("routing-engine");
  int slot = mchassis_get_re_slot();
  if (slot >= 0) ka_emit("  {[:-20}{Lc:Slot}{]:}{:slot/%d}\n", slot);
  int32_t state = -1;
  const char* mastership = "unknown";
  // state is looked at only when the call succeeds. A failed call, or a state other than these
  // three, leaves the word "unknown".
  if (mcontrol_re_get_state(&state) == 0) {
    if (state == MCONTROL_RE_MASTER) mastership = "master";
    if (state == MCONTROL_RE_BACKUP) mastership = "backup";
    if (state == MCONTROL_RE_FPC) mastership = "fpc";
  }
  ka_emit("  {[:-20}{Lc:Mastership}{]:}{:mastership/%s}\n", mastership);
  ka_close_container("routing-engine");

  ka_open_container("other-routing-engine");
  bool present = other_re_present() != 0;
  bool alive = other_re_alive() != 0;
  // The value is passed twice, once per field: yes or no for the display styles, true or false for
  // the encoded ones. Both arguments must come from the same bool and keep this order.
  ka_emit("  {[:-20}{Lc:Other RE present}{]:}{d:present/%s}{en:present/%s}\n", yes_no(present),
          true_false(present));
  ka_emit("  {[:-20}{Lc:Other RE alive}{]:}{d:alive/%s}{en:alive/%s}\n", yes_no(alive),
          true_false(alive));
  // The slot is asked for only when the other RE is present, while the name below is printed
  // whenever the library has one, present or not.
  if (present) {
    int slot = mchassis_get_ore_slot();
    if (slot >= 0) ka_emit("  {[:-20}{Lc:Other RE slot}{]:}{:slot/%d}\n", slot);
  }
  const char* name = other_re_name();
  if (name != nullptr) ka_emit("  {[:-20}{Lc:Other RE name}{]:}{:name/%s}\n", name);
  ka_close_container("other-routing-engine");
}

void emit_capabilities() {
  ka_emit("{T:Capability record}\n");
  ka_open_container("capabilities");
  // The setup call has to come first, because the pointer is examined only after it succeeds. The
  // early return closes the container itself, so that the emitter's nesting stays balanced for the
  // sections that follow.
  if (nmchassis_setup_capabilities() != 0 || nmchassis_cap_p == nullptr) {
    ka_emit("  {[:-20}{Lc:Record}{]:}{:record/%s}\n", "none");
    ka_close_container("capabilities");
    return;
  }
  int group = nmchassis_get_protocol_group();
  // The record holds the chassis kind as raw bytes, so it is decoded here rather than read as an
  // int.
  int kind = static_cast<int>(be32(nmchassis_cap_p->chassis_kind));
  int mode = nmchassis_get_re_protocol_mode();
  // Starts out empty so that there is a valid string to print even if the conversion writes
  // nothing.
  char mode_name[8] = "";
  nmchassis_get_protocol_mode_to_string(mode, mode_name);
  ka_emit(
      "  {[:-20}{Lc:Protocol group}{]:}{:protocol-group/%s}{D: (}{:protocol-group-id/%d}{D:)}\n",
      zel_tool::protocol_group_name(group), group);
  // The subgroup is shown for this one protocol group only; a value that is neither router nor
  // switch is printed as "none" with its number.
  if (group == NMCHASSIS_GROUP_MC_VIRTUAL_CHASSIS) {
    int sub = nmchassis_get_protocol_subgroup();
    ka_emit(
        "  {[:-20}{Lc:Protocol subgroup}{]:}{:protocol-subgroup/%s}{D: (}"
        "{:protocol-subgroup-id/%d}{D:)}\n",
        sub == NMCHASSIS_SUBGROUP_ROUTER_VC   ? "router"
        : sub == NMCHASSIS_SUBGROUP_SWITCH_VC ? "switch"
                                              : "none",
        sub);
  }
  ka_emit("  {[:-20}{Lc:Chassis kind}{]:}{:chassis-kind/%s}{D: (}{:chassis-kind-id/%d}{D:)}\n",
          zel_tool::chassis_kind_name(kind), kind);
  ka_emit(
      "  {[:-20}{Lc:RE protocol mode}{]:}{:re-protocol-mode/%s}{D: (}"
      "{:re-protocol-mode-id/%d}{D:)}\n",
      mode_name, mode);
  ka_emit("  {[:-20}{Lc:Local chassis id}{]:}{:local-chassis-id/%d}\n",
          nmchassis_get_local_chassis_id());
  ka_close_container("capabilities");
}

// Whose name a hostname line shows.
enum Whose { kOwnName, kThisRe, kOtherRe };

// One hostname line: the name or, in the display styles, a word in its
// place ("not present", "unknown") and the reason where it tells more.
// This RE's own name is also read back by the naming rules.
void emit_hostname(const char* format, const char* missing_format, int (*get)(char*, size_t*),
                   Whose whose) {
  char buf[ZEL_HOSTNAME_SIZE];
  // Goes in as the room in buf, and is passed by address as the getter's signature asks.
  size_t size = sizeof buf;
  // Cleared so that a value found after a failure comes from this call and not from an earlier
  // one. The same is done again before the name is parsed.
  errno = 0;
  if (get(buf, &size) == 0) {
    ka_emit(format, buf);
    zel_hostname_token_t t;
    errno = 0;
    // Only the line for this RE's own name is checked, so the same note is not repeated when that
    // name also appears as master or backup. A refused name is still printed; the note just
    // follows it.
    if (whose == kOwnName && zel_hostname_tokenize(buf, &t, 1) != 0) {
      std::string why = zel_tool::parse_refusal(buf, errno, false);
      ka_emit("    {[:-18}{Lc:Note}{]:}{N:/does not parse here: %s}\n", why.c_str());
    }
    return;
  }
  // Saved at once, since the emitter calls below may change errno before the reason is built.
  int err = errno;
  // A host that is down is an ordinary answer, so the line says "not present" and no reason
  // follows.
  if (err == EHOSTDOWN) {
    ka_emit(missing_format, "not present");
    return;
  }
  ka_emit(missing_format, "unknown");
  std::string why;
  // ENOENT is explained as the unset attribute only for this RE, whose name depends on it. For the
  // other RE the same error gets the general wording with the errno text.
  if (whose != kOtherRe && err == ENOENT)
    why = whose == kOwnName ? "kern.norvo_hostname is not set"
                            : "this RE's name is unknown: kern.norvo_hostname is not set";
  else
    why = std::string(whose == kOtherRe ? "the other RE's" : "this RE's") +
          " name cannot be formed: " + zel_tool::errno_text(err);
  ka_emit("    {[:-18}{Lc:Reason}{]:}{N:/%s}\n", why.c_str());
}

void emit_hostnames() {
  ka_emit("{T:Hostnames}\n");
  ka_open_container("hostnames");
  // Decides whose name the Master and Backup lines show, which affects only the wording of a
  // failure. On the master, Master is this RE and Backup the other one; on an RE that is not
  // master the two swap. Peer is the other RE in both cases.
  bool master = mcontrol_re_is_master() != 0;
  emit_hostname("  {[:-20}{Lc:This RE}{]:}{:local-name/%s}\n", "  {[:-20}{Lc:This RE}{]:}{N:/%s}\n",
                zel_hostname_get, kOwnName);
  emit_hostname("  {[:-20}{Lc:Master}{]:}{:master-name/%s}\n", "  {[:-20}{Lc:Master}{]:}{N:/%s}\n",
                zel_hostname_get_master, master ? kThisRe : kOtherRe);
  emit_hostname("  {[:-20}{Lc:Backup}{]:}{:backup-name/%s}\n", "  {[:-20}{Lc:Backup}{]:}{N:/%s}\n",
                zel_hostname_get_backup, master ? kOtherRe : kThisRe);
  emit_hostname("  {[:-20}{Lc:Peer}{]:}{:peer-name/%s}\n", "  {[:-20}{Lc:Peer}{]:}{N:/%s}\n",
                zel_hostname_get_peer_re, kOtherRe);
  ka_close_container("hostnames");
}

}  // namespace

int cmd_show_system(int argc, char** argv) {
  zel_tool::Args args("show system", usage, argc, argv);
  // Whatever the first argument is, the command ends here, before any output has begun: help
  // prints the usage, anything else is rejected.
  while (args.next()) {
    if (args.help()) return args.print_usage();
    return args.reject();
  }
  zel_tool::begin_output("zel show system");
  ka_open_container("system-information");
  ka_emit("{T:System}\n");
  emit_kind();
  emit_model();
  emit_routing_engine();
  emit_capabilities();
  emit_hostnames();
  ka_close_container("system-information");
  return zel_tool::end_output(0);
}
