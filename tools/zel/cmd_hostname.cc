// zel hostname parse NAME...: the token record of each routing-engine
// hostname, or why it does not parse.
// zel hostname form ...: the hostname of a chassis id, slot and form.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include <ka/ka.h>
#include <zel/hostname.h>
#include <zel/os.h>

#include "commands.h"
#include "naming.h"
#include "tool.h"

namespace {

void parse_usage(FILE* out) {
  fprintf(out,
          "usage: zel hostname parse [--strict] NAME...\n"
          "--strict refuses unprefixed names on a multi-chassis system\n");
}

void form_usage(FILE* out) {
  fprintf(out,
          "usage: zel hostname form [--chassis-id ID] [--slot 0|1] [--form re|ore|master]\n"
          "       zel hostname form --member ID [--slot 0|1] [--form FORM]\n"
          "       zel hostname form --fpc SLOT\n"
          "       zel hostname form --generation 2 [--chassis-id ID] [--kind K] [--group G]\n"
          "                         [--slot 0|1] [--form re|ore|master]\n"
          "ID is a number or scc, sc, sfc0..sfc4, lcc0..; without --chassis-id the\n"
          "local chassis; the slot defaults to this RE's; member forms: re, ore,\n"
          "member (default), member-master, member-backup, member-re\n");
}

void usage(FILE* out) {
  fprintf(out, "usage: zel hostname parse|form ...\n\n");
  parse_usage(out);
  fprintf(out, "\n");
  form_usage(out);
}

const char* tf(bool b) { return b ? "true" : "false"; }

// ---- parse ----

void emit_record(const zel_hostname_token_t& t) {
  // The braces around the bit-sized or narrow members widen them to the type the format expects,
  // and would not compile if the conversion could lose a value.
  ka_emit("  {[:-20}{Lc:Chassis id}{]:}{:chassis-id/%u}\n", unsigned{t.chassis_id});
  // Member is tested first, so a member name is shown as "member" even when multi_chassis is also
  // set.
  const char* scope = t.member ? "member" : t.multi_chassis ? "multi-chassis" : "single-chassis";
  ka_emit("  {[:-20}{Lc:Scope}{]:}{d:scope/%s}\n", scope);
  // These tests are independent, not a chain: each flag that is set gives its own Chassis line.
  if (t.lcc) ka_emit("  {[:-20}{Lc:Chassis}{]:}{d:chassis/lcc %u}\n", unsigned{t.lcc_number});
  if (t.sfc) ka_emit("  {[:-20}{Lc:Chassis}{]:}{d:chassis/sfc %u}\n", unsigned{t.sfc_number});
  if (t.scc) ka_emit("  {[:-20}{Lc:Chassis}{]:}{d:chassis/%s}\n", "scc");
  if (t.bsys) ka_emit("  {[:-20}{Lc:Chassis}{]:}{d:chassis/%s}\n", "bsys");
  if (t.gnf) ka_emit("  {[:-20}{Lc:Chassis}{]:}{d:chassis/gnf %u}\n", unsigned{t.gnf_id});
  // A member name without a definite number has a negative id. The line is left out for display,
  // but the encoded record below still carries the id as it is.
  if (t.member && t.member_id >= 0)
    ka_emit("  {[:-20}{Lc:Member}{]:}{d:member/%d}\n", int{t.member_id});
  if (t.fpc) ka_emit("  {[:-20}{Lc:FPC slot}{]:}{d:fpc/%d}\n", int{t.fpc_slot});
  // One role is displayed, the first that applies: a name with both master and re0 set shows
  // "master". The encoded record below gives all four flags separately.
  const char* role = t.master   ? "master"
                     : t.backup ? "backup"
                     : t.re0    ? "re0"
                     : t.re1    ? "re1"
                                : nullptr;
  if (role != nullptr) ka_emit("  {[:-20}{Lc:Role}{]:}{d:role/%s}\n", role);
  // Written for display and encoding alike, but skipped when the slot is unknown. The encode-only
  // field further down covers the negative case, so re-slot appears exactly once in an encoded
  // record.
  if (t.re_slot >= 0) ka_emit("  {[:-20}{Lc:RE slot}{]:}{:re-slot/%d}\n", int{t.re_slot});
  // The whole record, for the encoding styles.
  ka_emit(
      "{en:single-chassis/%s}{en:multi-chassis/%s}{en:scc/%s}{en:sfc/%s}"
      "{e:sfc-number/%u}{en:lcc/%s}{e:lcc-number/%d}{en:bsys/%s}{en:gnf/%s}"
      "{e:gnf-id/%u}{en:master/%s}{en:backup/%s}{en:re0/%s}{en:re1/%s}",
      tf(t.single_chassis), tf(t.multi_chassis), tf(t.scc), tf(t.sfc), unsigned{t.sfc_number},
      tf(t.lcc), static_cast<int>(t.lcc_number), tf(t.bsys), tf(t.gnf), unsigned{t.gnf_id},
      tf(t.master), tf(t.backup), tf(t.re0), tf(t.re1));
  if (t.re_slot < 0) ka_emit("{e:re-slot/%d}", int{t.re_slot});
  ka_emit("{en:fpc/%s}{e:fpc-slot/%d}{en:member/%s}{e:member-id/%d}", tf(t.fpc), int{t.fpc_slot},
          tf(t.member), int{t.member_id});
}

// Text and HTML are read by a person; XML, JSON and the rest by programs.
bool displayed() {
  ka_style_t style = ka_get_style(nullptr);
  return style == KA_STYLE_TEXT || style == KA_STYLE_HTML;
}

// "zel CMD: WHAT: WHY" on standard error, after the output so far.
void complain(const char* cmd, const char* what, const std::string& why) {
  // The output so far can wait in two buffers, the emitter's and stdio's. The emitter is flushed
  // first, as that can put text into the stdio buffer; then standard output is flushed, so the
  // complaint appears behind the lines it belongs to.
  ka_flush();
  fflush(stdout);
  if (what != nullptr)
    fprintf(stderr, "zel %s: %s: %s\n", cmd, what, why.c_str());
  else
    fprintf(stderr, "zel %s: %s\n", cmd, why.c_str());
}

// The error of a failed call, indented under a parsed name or not.
void emit_error(int err, bool indented) {
  // An error without a known name is written as its number under the same errno tag, so a reader
  // of the encoded output must accept both, a name or a number.
  const char* name = zel_tool::errno_name(err);
  const char* text = zel_tool::errno_text(err);
  if (name != nullptr && indented)
    ka_emit("  {[:-20}{Lc:Error}{]:}{:error/%s}{D: (}{:errno/%s}{D:)}\n", text, name);
  else if (name != nullptr)
    ka_emit("{Lwc:Error}{:error/%s}{D: (}{:errno/%s}{D:)}\n", text, name);
  else if (indented)
    ka_emit("  {[:-20}{Lc:Error}{]:}{:error/%s}{D: (}{:errno/%d}{D:)}\n", text, err);
  else
    ka_emit("{Lwc:Error}{:error/%s}{D: (}{:errno/%d}{D:)}\n", text, err);
}

int parse(int argc, char** argv) {
  zel_tool::Args args("hostname parse", parse_usage, argc, argv);
  // Handed to the tokenizer for each name; --strict turns it to 0. parse_refusal gets the opposite
  // sense, true for strict.
  uint8_t allow_single = 1;
  std::vector<const char*> names;
  while (args.next()) {
    if (args.help()) {
      return args.print_usage();
    } else if (args.flag("--strict")) {
      allow_single = 0;
    } else if (args.positional()) {
      names.push_back(args.current());
    } else {
      return args.unknown();
    }
  }
  if (names.empty()) return zel_tool::bad_input(args.cmd(), parse_usage, "no name to parse");
  int status = 0;
  // The display styles say on standard error why a name does not parse
  // (the output only that it does not); the encoding styles keep the
  // refusal in its record.
  const bool display = displayed();
  zel_tool::begin_output("zel hostname parse");
  ka_open_container("hostname-information");
  ka_open_list("hostname");
  for (const char* name : names) {
    zel_hostname_token_t t;
    // Cleared for each name, so that an error left by an earlier name is not reported for this
    // one.
    errno = 0;
    bool parsed = zel_hostname_tokenize(name, &t, allow_single) == 0;
    // Saved at once, because the calls below, output included, may change errno.
    int err = errno;
    // One bad name makes the whole command end with 1, but the names after it are still parsed and
    // reported.
    if (!parsed) status = 1;
    std::string why = parsed ? "" : zel_tool::parse_refusal(name, err, allow_single == 0);
    ka_open_instance("hostname");
    ka_emit("{k:name/%s}\n", name);
    if (parsed) {
      // The record is read only after a successful parse, as t is not initialised here.
      emit_record(t);
    } else if (display) {
      ka_emit("  {[:-20}{Lc:Parsed}{]:}{d:parsed/no}\n");
      complain(args.cmd(), name, why);
    } else {
      emit_error(err, true);
      ka_emit("{e:reason/%s}", why.c_str());
    }
    ka_close_instance("hostname");
  }
  ka_close_list("hostname");
  ka_close_container("hostname-information");
  return zel_tool::end_output(status);
}

// ---- form ----

// A chassis id: a number, or the name of a chassis of the grammar.
bool parse_chassis_id(const char* text, long* out) {
  if (zel_tool::parse_number(text, 0, 255, out)) return true;
  long n = 0;
  // The lcc ids lie one above the lcc number: "lcc0" gives 1 and "lcc254" gives 255, while "sfc2"
  // gives ZEL_CHASSIS_ID_SFC0 + 2. The character after the prefix must be a digit, so "sfc+1" is
  // refused whatever parse_number makes of a sign.
  if (strcmp(text, "scc") == 0) {
    *out = ZEL_CHASSIS_ID_SCC;
  } else if (strcmp(text, "sc") == 0) {
    *out = ZEL_CHASSIS_ID_VC_PEER;
  } else if (strncmp(text, "sfc", 3) == 0 && zel_tool::parse_number(text + 3, 0, 4, &n) &&
             text[3] >= '0' && text[3] <= '9') {
    *out = ZEL_CHASSIS_ID_SFC0 + n;
  } else if (strncmp(text, "lcc", 3) == 0 && text[3] >= '0' && text[3] <= '9' &&
             zel_tool::parse_number(text + 3, 0, 254, &n)) {
    *out = n + 1;
  } else {
    return false;
  }
  return true;
}

// The values double as indexes into kForms, so both must keep the same order.
enum Form { kRe, kOre, kMaster, kMember, kMemberMaster, kMemberBackup, kMemberRe };

// A form marked member_only is refused without --member; the others work with and without it.
struct FormName {
  Form form;
  const char* name;
  bool member_only;
};

// Rows must stand in the order of Form: the default form is picked as kForms[kMember] or
// kForms[kRe], not searched for by name.
constexpr FormName kForms[] = {
    {kRe, "re", false},
    {kOre, "ore", false},
    {kMaster, "master", false},
    {kMember, "member", true},
    {kMemberMaster, "member-master", true},
    {kMemberBackup, "member-backup", true},
    {kMemberRe, "member-re", true},
};

int form(int argc, char** argv) {
  zel_tool::Args args("hostname form", form_usage, argc, argv);
  // -1 means not given, which works because the numbers accepted for these options start at 0. The
  // generation has a real default, 1. An option given twice keeps its last value.
  long chassis_id = -1, slot = -1, member = -1, fpc = -1, generation = 1, kind = -1, group = -1;
  const FormName* form = nullptr;
  while (args.next()) {
    const char* v = nullptr;
    if (args.help()) {
      return args.print_usage();
    } else if (args.option("--chassis-id", &v)) {
      // option() also answers true when its value is missing, and then leaves v null. Each option
      // below makes the same test before using v.
      if (v == nullptr) return args.failed();
      if (!parse_chassis_id(v, &chassis_id))
        return zel_tool::bad_input(args.cmd(), nullptr, "unknown chassis id '%s'", v);
    } else if (args.option("--slot", &v)) {
      if (v == nullptr) return args.failed();
      // Slots above 1 are let through here, so that the refusal comes from the library call and is
      // reported like any other name that cannot be formed.
      if (!zel_tool::parse_number(v, 0, 255, &slot))
        return zel_tool::bad_input(args.cmd(), nullptr, "--slot must be a number, not '%s'", v);
    } else if (args.option("--member", &v)) {
      if (v == nullptr) return args.failed();
      if (!zel_tool::parse_number(v, 0, 255, &member))
        return zel_tool::bad_input(args.cmd(), nullptr, "--member must be 0 to 255, not '%s'", v);
    } else if (args.option("--fpc", &v)) {
      if (v == nullptr) return args.failed();
      if (!zel_tool::parse_number(v, 0, 65535, &fpc))
        return zel_tool::bad_input(args.cmd(), nullptr, "--fpc must be a slot number, not '%s'", v);
    } else if (args.option("--generation", &v)) {
      if (v == nullptr) return args.failed();
      if (!zel_tool::parse_number(v, 1, 2, &generation))
        return zel_tool::bad_input(args.cmd(), nullptr, "--generation must be 1 or 2, not '%s'", v);
    } else if (args.option("--kind", &v)) {
      if (v == nullptr) return args.failed();
      if (!zel_tool::parse_number(v, 0, 255, &kind))
        return zel_tool::bad_input(args.cmd(), nullptr, "--kind must be a number, not '%s'", v);
    } else if (args.option("--group", &v)) {
      if (v == nullptr) return args.failed();
      if (!zel_tool::parse_number(v, 0, 255, &group))
        return zel_tool::bad_input(args.cmd(), nullptr, "--group must be a number, not '%s'", v);
    } else if (args.option("--form", &v)) {
      if (v == nullptr) return args.failed();
      // Cleared first, so an unknown name is noticed even after an earlier valid --form.
      form = nullptr;
      for (const FormName& f : kForms)
        if (strcmp(f.name, v) == 0) form = &f;
      if (form == nullptr)
        return zel_tool::bad_input(args.cmd(), form_usage, "unknown form '%s'", v);
    } else {
      return args.reject();
    }
  }
  // Conflicts are checked after the loop, when all options are known, so their order on the
  // command line does not matter.
  bool vc = member >= 0;
  if (vc && (fpc >= 0 || chassis_id >= 0 || generation == 2))
    return zel_tool::bad_input(args.cmd(), nullptr,
                               "--member does not go with --fpc, --chassis-id or --generation 2");
  if (fpc >= 0 && (chassis_id >= 0 || generation == 2 || form != nullptr))
    return zel_tool::bad_input(args.cmd(), nullptr, "--fpc takes no other option");
  if ((kind >= 0 || group >= 0) && generation != 2)
    return zel_tool::bad_input(args.cmd(), nullptr, "--kind and --group need --generation 2");
  // The default is filled in after the checks above, because the --fpc check tells a given form
  // from a missing one by the null pointer. From here on form is never null.
  if (form == nullptr) form = &kForms[vc ? kMember : kRe];
  if (form->member_only && !vc)
    return zel_tool::bad_input(args.cmd(), nullptr, "form '%s' needs --member", form->name);
  // When this RE's own slot is not known either, slot 0 is used.
  if (slot < 0) {
    slot = zel_sysctl_get_re_slotid();
    if (slot < 0) slot = 0;
  }

  char buf[ZEL_HOSTNAME_SIZE] = "";
  size_t size = sizeof buf;
  int rc = 0;
  int s = static_cast<int>(slot);
  // Cleared so that err, taken after the calls below, belongs to them and not to the option
  // reading or the slot lookup.
  errno = 0;
  if (fpc >= 0) {
    rc = zel_hostname_form_fpc(buf, &size, static_cast<int>(fpc));
  } else if (vc) {
    int m = static_cast<int>(member);
    // With --member, "master" and "member-master" give the same name. The slot matters for re, ore
    // and member-re; the other forms are built from the member number alone.
    switch (form->form) {
      case kRe:
        rc = zel_hostname_form_virtual_chassis_re(buf, &size, s, m);
        break;
      case kOre:
        rc = zel_hostname_form_virtual_chassis_ore(buf, &size, s, m);
        break;
      case kMaster:
      case kMemberMaster:
        rc = zel_hostname_form_virtual_chassis_member_master(buf, &size, m);
        break;
      case kMemberBackup:
        rc = zel_hostname_form_virtual_chassis_member_backup(buf, &size, m);
        break;
      case kMember:
        rc = zel_hostname_form_virtual_chassis_member(buf, &size, m);
        break;
      case kMemberRe:
        rc = zel_hostname_form_virtual_chassis_member_re(buf, &size, s, m);
        break;
    }
  } else if (generation == 2) {
    // The record is loaded in any case but is needed only to fill gaps: with --chassis-id, --kind
    // and --group all given, a failed load is ignored. If one of them is missing, getting past
    // this test means the load succeeded, which the lines below rely on.
    if (nmchassis_setup_capabilities() != 0 && (kind < 0 || group < 0 || chassis_id < 0)) {
      fprintf(stderr,
              "zel hostname form: no capability record: give --chassis-id, --kind and "
              "--group\n");
      return 1;
    }
    if (chassis_id < 0) chassis_id = nmchassis_get_local_chassis_id();
    if (group < 0) group = nmchassis_get_protocol_group();
    if (kind < 0) {
      // The kind is stored as four bytes, highest first: 00 00 00 03 gives 3. Bytes are widened to
      // long before the shift, as one of 128 or more moved up 24 places would not fit a 32-bit
      // int.
      const uint8_t* k = nmchassis_cap_p->chassis_kind;
      kind = long{k[0]} << 24 | long{k[1]} << 16 | long{k[2]} << 8 | k[3];
    }
    int c = static_cast<int>(chassis_id), k = static_cast<int>(kind), g = static_cast<int>(group);
    // Member forms were refused above when --member is missing, so exactly one of these three
    // tests applies, here and in the two branches below. A new form without member_only would need
    // a line in each, or rc would stay 0 with an empty name.
    if (form->form == kRe) rc = nzel_hostname_form_chassis_re(buf, &size, s, c, k, g);
    if (form->form == kOre) rc = nzel_hostname_form_chassis_ore(buf, &size, s, c, k, g);
    if (form->form == kMaster) rc = nzel_hostname_form_chassis_master(buf, &size, c, k, g);
  } else if (chassis_id >= 0) {
    uint8_t c = static_cast<uint8_t>(chassis_id);
    if (form->form == kRe) rc = zel_hostname_form_chassis_re(buf, &size, c, s);
    if (form->form == kOre) rc = zel_hostname_form_chassis_ore(buf, &size, c, s);
    if (form->form == kMaster) rc = zel_hostname_form_chassis_master(buf, &size, c);
  } else {
    if (form->form == kRe) rc = zel_hostname_form_re(buf, &size, s);
    if (form->form == kOre) rc = zel_hostname_form_ore(buf, &size, s);
    if (form->form == kMaster) rc = zel_hostname_form_master(buf, &size);
  }
  int err = errno;  // before anything else can change it
  // Looked up for the report and for the explanation below. It must not happen earlier: a negative
  // chassis_id is what selects the calls without a chassis id above.
  if (fpc < 0 && !vc && generation != 2 && chassis_id < 0) chassis_id = tnp_get_cid();

  std::string why;
  if (rc != 0) {
    // The first matching cause wins. A bad slot is blamed first, but just for forms that use a
    // slot: "--slot 2 --form re" is told that a slot is 0 or 1, while a failed "--slot 2 --form
    // master" goes on to the causes below.
    if (fpc < 0 && form->form != kMaster && form->form != kMemberMaster &&
        form->form != kMemberBackup && form->form != kMember && s >= 2) {
      why = "an RE slot is 0 or 1, not " + std::to_string(s);
    } else if (generation == 2) {
      // By now group and kind hold the numbers used in the call, whether given as options or read
      // from the capability record.
      why = "no hostname form has protocol group " + std::to_string(group) + " with chassis kind " +
            std::to_string(kind);
    } else if (vc) {
      why = "member " + std::to_string(member) + " has no name in the " + form->name +
            " form on this system";
      if (!mchassis_is_virtual_chassis()) why += ": try --platform vc-normal";
    } else if (chassis_id == ZEL_CHASSIS_ID_NODE_SLICING) {
      why = nmchassis_is_psd() ? "this RE's PSD id (hw.re.sd_psd_id) is not 1 to 10"
                               : "gnf names need a protected system domain: try --platform sd-psd";
    } else if (chassis_id >= 0) {
      why = "chassis id " + std::to_string(chassis_id) + " is not a chassis of this system";
      if (mchassis_is_single())
        why += ": lcc names need a multi-chassis system: try --platform mc-scc";
    } else {
      // A failed --fpc ends here, because its chassis_id is still -1, and is explained by the
      // saved errno alone.
      why = std::string("the name cannot be formed: ") + zel_tool::errno_text(err);
    }
    // For a person the sentence on standard error is the whole answer, so no record is begun. The
    // encoding styles go on below and carry the refusal inside the record.
    if (displayed()) {
      complain(args.cmd(), nullptr, why);
      return zel_tool::end_output(1);
    }
  }

  zel_tool::begin_output("zel hostname form");
  ka_open_container("hostname-information");
  if (rc == 0) {
    ka_emit("{Lwc:Hostname}{:hostname/%s}\n", buf);
  } else {
    emit_error(err, false);
    ka_emit("{e:reason/%s}", why.c_str());
  }
  // The inputs are repeated with a failed name too, including the defaults filled in above, so a
  // record shows what was asked.
  if (fpc >= 0) {
    ka_emit("{Lwc:FPC slot}{:fpc-slot/%ld}\n", fpc);
  } else {
    if (vc)
      ka_emit("{Lwc:Member}{:member-id/%ld}{D:, }", member);
    else
      ka_emit("{Lwc:Chassis id}{:chassis-id/%ld}{D:, }", chassis_id);
    // s is the slot after defaulting. It is written for forms that do not use it as well.
    ka_emit("{Lwc:slot}{:slot/%d}{D:, }{Lwc:form}{:form/%s}", s, form->name);
    if (generation == 2)
      ka_emit("{D:, }{Lwc:kind}{:chassis-kind/%ld}{D:, }{Lwc:group}{:protocol-group/%ld}", kind,
              group);
    ka_emit("\n");
  }
  ka_close_container("hostname-information");
  return zel_tool::end_output(rc == 0 ? 0 : 1);
}

}  // namespace

int cmd_hostname(int argc, char** argv) {
  if (argc < 2) return zel_tool::bad_input("hostname", usage, "parse or form?");
  if (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0) {
    usage(stdout);
    return 0;
  }
  // Shifted by one, so the subcommand word takes the place of argv[0] and its options follow from
  // argv[1].
  if (strcmp(argv[1], "parse") == 0) return parse(argc - 1, argv + 1);
  if (strcmp(argv[1], "form") == 0) return form(argc - 1, argv + 1);
  // A lone "-" is not treated as an option and is reported as an unknown subcommand.
  if (argv[1][0] == '-' && argv[1][1] != '\0')
    return zel_tool::bad_input("hostname", usage, "unknown option '%s'", argv[1]);
  return zel_tool::bad_input("hostname", usage, "unknown subcommand '%s'", argv[1]);
}
