// zel show re-names: the routing-engine names a command would address, as
// the RE name-list dispatchers answer a request record.
#include <stdio.h>
#include <string.h>

#include <vector>

#include <ka/ka.h>
#include <zel/hostname.h>

#include "commands.h"
#include "tool.h"

namespace {

// Turns command-line options into one request record, hands it to a library dispatcher and prints
// the names that come back. Two constant tables map the words or numbers a user may type to the
// values the request carries, and they also feed the usage text. Options are read first and
// checked against each other afterwards, since whether a kind is allowed depends on the final
// generation. Each returned name is then split by the hostname rules, so that its chassis id and
// RE slot can be shown beside it.
struct Kind {
  int number;
  const char* name;
  const char* summary;
  unsigned generations;  // bit 1: first, bit 2: second
};

// The first row is the default kind, so its place matters. dispatch() picks a library call by
// ranges of these numbers and the --number test names three of them, so renumbering a row means
// changing both. A generations value of 3 admits both generations, 2 only the second.
constexpr Kind kKinds[] = {
    {1, "all", "every chassis of the system", 3},
    {2, "lcc", "every line-card chassis", 3},
    {3, "one-lcc", "the line-card chassis --number", 3},
    {4, "local", "this chassis", 3},
    {5, "rsd", "the root system domain", 3},
    {6, "psd", "every protected system domain", 3},
    {7, "one-psd", "the protected system domain --number", 3},
    {8, "domains", "this domain and the other domains", 3},
    {9, "sfc-all", "the switch-fabric chassis and every line-card chassis", 2},
    {10, "sfc", "the switch-fabric chassis", 2},
    {11, "vc-all", "every virtual-chassis member", 3},
    {12, "vc-member", "the virtual-chassis member --number", 3},
};

struct Selector {
  uint32_t value;
  const char* name;
  const char* summary;
};

// The first row is the default. find_selector() takes numbers from 0 to 5 only, so a further row
// needs that bound raised too.
constexpr Selector kSelectors[] = {
    {0, "all", "the master RE of each chassis (its present REs when it has none)"},
    {1, "master", "the master RE of each chassis"},
    {2, "backup", "the backup RE of each chassis"},
    {3, "present", "every present RE"},
    {4, "re0", "RE0 of each chassis"},
    {5, "re1", "RE1 of each chassis"},
};

void usage(FILE* out) {
  fprintf(out,
          "usage: zel show re-names [--kind K] [--selector S] [--number N] [--generation 1|2]\n"
          "                         [--by-group]\n"
          "kinds (name or number; default all):\n");
  for (const Kind& k : kKinds)
    fprintf(out, "  %2d %-10s %s%s\n", k.number, k.name, k.summary,
            k.generations == 2 ? " (generation 2)" : "");
  fprintf(out, "selectors (default all):\n");
  for (const Selector& s : kSelectors) fprintf(out, "  %-8s %s\n", s.name, s.summary);
  fprintf(out,
          "--number: the LCC slot, PSD id or member id of the one-* and vc-member kinds\n"
          "--generation: 1 the mchassis_ dispatchers, 2 the nmchassis_ui_ ones (default 1)\n"
          "--by-group: the dispatcher the capability record's protocol group chooses\n"
          "            (generation 2)\n");
}

// Text that parses as a number from 0 to 255 is compared with the row numbers, other text with the
// names: "3" and "one-lcc" both find the third row. A number without a row, such as 0 or 13, gives
// nullptr, as an unknown name does.
const Kind* find_kind(const char* text) {
  long n = -1;
  bool numeric = zel_tool::parse_number(text, 0, 255, &n);
  for (const Kind& k : kKinds)
    if (numeric ? k.number == n : strcmp(k.name, text) == 0) return &k;
  return nullptr;
}

const Selector* find_selector(const char* text) {
  long n = -1;
  bool numeric = zel_tool::parse_number(text, 0, 5, &n);
  for (const Selector& s : kSelectors)
    if (numeric ? s.value == static_cast<uint32_t>(n) : strcmp(s.name, text) == 0) return &s;
  return nullptr;
}

// The answer rests on the protocol group, so dispatch() sets up the capability record before it
// asks.
bool is_fenric_group() {
  int group = nmchassis_get_protocol_group();
  return group == NMCHASSIS_GROUP_FENRIC || group == NMCHASSIS_GROUP_KWR;
}

// The dispatcher a command of generation GEN would call for the kind;
// BY_GROUP: the one the capability record's protocol group chooses.
int dispatch(int gen, bool by_group, const mchassis_re_name_request_t& req,
             zel_name_entry_t* list) {
  int kind = req.kind;
  // A program of the second generation loads the capability record first.
  if (gen == 2) nmchassis_setup_capabilities();
  if (by_group) return nmchassis_ui_get_re_names_from_args_by_group_type(list, 0, &req);
  if (gen == 1) {
    if (kind >= 1 && kind <= 4) return mchassis_get_re_names_from_args(list, &req);
    if (kind >= 5 && kind <= 8) return mchassis_get_system_domain_re_names_from_args(list, &req);
    // The caller has already refused kinds 9 and 10 for generation 1, so only 11 and 12 get here.
    // This dispatcher is given 1 for vc-all and 2 for vc-member, in a copy because the caller's
    // request is const.
    mchassis_re_name_request_t vc = req;
    vc.kind = kind == 11 ? 1 : 2;
    return mchassis_get_vc_member_names_from_args(list, &vc);
  }
  if (kind >= 5 && kind <= 8) return nmchassis_ui_get_system_domain_re_names_from_args(list, &req);
  // Kinds 1 to 4 go one of two ways in generation 2, by protocol group. Those not taken here fall
  // to the last call together with 11 and 12, which keep their numbers there.
  if (kind == 9 || kind == 10 || (kind <= 4 && is_fenric_group()))
    return nmchassis_ui_get_fenric_re_names_from_args(list, &req);
  return nmchassis_ui_get_re_names_from_args(list, &req);
}

// Room for the largest answer: two REs for every 8-bit chassis id.
constexpr size_t kListEntries = 2 * 256 + 8;

}  // namespace

int cmd_show_re_names(int argc, char** argv) {
  zel_tool::Args args("show re-names", usage, argc, argv);
  const Kind* kind = &kKinds[0];
  const Selector* selector = &kSelectors[0];
  long number = 0, generation = 1;
  bool by_group = false;
  bool have_number = false;
  while (args.next()) {
    const char* v = nullptr;
    if (args.help()) {
      return args.print_usage();
    } else if (args.option("--kind", &v)) {
      if (v == nullptr) return args.failed();
      kind = find_kind(v);
      if (kind == nullptr) return zel_tool::bad_input(args.cmd(), usage, "unknown kind '%s'", v);
    } else if (args.option("--selector", &v)) {
      if (v == nullptr) return args.failed();
      selector = find_selector(v);
      if (selector == nullptr)
        return zel_tool::bad_input(args.cmd(), usage, "unknown selector '%s'", v);
    } else if (args.option("--number", &v)) {
      if (v == nullptr) return args.failed();
      if (!zel_tool::parse_number(v, 0, 255, &number))
        return zel_tool::bad_input(args.cmd(), nullptr, "--number must be 0 to 255, not '%s'", v);
      have_number = true;
    } else if (args.flag("--by-group")) {
      by_group = true;
    } else if (args.option("--generation", &v)) {
      if (v == nullptr) return args.failed();
      if (!zel_tool::parse_number(v, 1, 2, &generation))
        return zel_tool::bad_input(args.cmd(), nullptr, "--generation must be 1 or 2, not '%s'", v);
    } else {
      return args.reject();
    }
  }
  // --by-group wins even over an explicit --generation 1, and must do so before the kind is
  // checked against the generation.
  if (by_group) generation = 2;
  // Generation 1 tests the value 1, generation 2 the value 2. For sfc, whose mask is 2, generation
  // 1 gives 2 & 1 = 0 and is refused, while generation 2 gives 2 and passes.
  if ((kind->generations & (1u << (generation - 1))) == 0)
    return zel_tool::bad_input(args.cmd(), nullptr, "kind '%s' is not one of generation %ld's",
                               kind->name, generation);
  // have_number is kept apart from number because 0 is both the initial value and a valid slot or
  // id. Other kinds accept --number and copy it into the request, but the report leaves it out.
  bool wants_number = kind->number == 3 || kind->number == 7 || kind->number == 12;
  if (wants_number && !have_number)
    return zel_tool::bad_input(args.cmd(), nullptr, "kind '%s' needs --number", kind->name);

  mchassis_re_name_request_t req{};
  req.kind = static_cast<uint8_t>(kind->number);
  req.number = static_cast<uint8_t>(number);
  req.selector = selector->value;
  // The dispatchers get a pointer and no length, so the buffer must hold the largest answer
  // beforehand: 2 * 256 + 8 = 520 entries.
  std::vector<zel_name_entry_t> list(kListEntries);
  int count = dispatch(static_cast<int>(generation), by_group, req, list.data());
  // A negative result is reported as a count of 0, with no title line and no rows.
  if (count < 0) count = 0;

  zel_tool::begin_output("zel show re-names");
  ka_open_container("re-name-information");
  ka_emit(
      "{Lwc:Kind}{:kind/%s}{D: (}{:kind-id/%d}{D:)}{D:, }{Lwc:selector}{:selector/%s}"
      "{D: (}{:selector-id/%u}{D:)}{D:, }{Lwc:generation}{:generation/%ld}",
      kind->name, kind->number, selector->name, unsigned{selector->value}, generation);
  // Either format ends the line that the previous call left open, so both need the newline.
  ka_emit(by_group ? "{D:, }{L:by protocol group}{en:by-group/%s}\n" : "{en:by-group/%s}\n",
          by_group ? "true" : "false");
  if (wants_number) ka_emit("{Lwc:Number}{:number/%ld}\n", number);
  ka_emit("{Lwc:Names}{:count/%d}\n", count);
  if (count > 0) ka_emit("{T:Name/%-20s}{T:Chassis id/%-12s}{T:RE slot}\n");
  ka_open_list("routing-engine");
  for (int i = 0; i < count; ++i) {
    const char* name = list[static_cast<size_t>(i)];
    ka_open_instance("routing-engine");
    ka_emit("{[:-20}{k:name/%s}{]:}", name);
    zel_hostname_token_t tokens;
    bool parsed = zel_hostname_tokenize(name, &tokens, 1) == 0;
    // A name the naming rules refuse here says nothing of its chassis and
    // slot; "-" is a part the name does not have.
    if (!parsed)
      ka_emit("{[:-12}{N:unknown}{]:}");
    else if (tokens.chassis_id != ZEL_CHASSIS_ID_INVALID)
      ka_emit("{[:-12}{:chassis-id/%u}{]:}", unsigned{tokens.chassis_id});
    else
      ka_emit("{[:-12}{D:-}{]:}");
    if (!parsed)
      ka_emit("{N:unknown}\n");
    else if (tokens.re_slot >= 0)
      ka_emit("{:re-slot/%d}\n", tokens.re_slot);
    else
      ka_emit("{D:-}\n");
    ka_close_instance("routing-engine");
  }
  ka_close_list("routing-engine");
  ka_close_container("re-name-information");
  return zel_tool::end_output(0);
}
