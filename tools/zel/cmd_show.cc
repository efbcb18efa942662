// zel show WHAT: the library's view of this system, through the emitter.
#include <stdio.h>
#include <string.h>

#include <ka/ka.h>

#include "commands.h"
#include "tool.h"

namespace {

// Picks the handler of a zel show subcommand from a constant table, which also supplies the usage
// text, and implements one of those handlers, the list of shipped profiles. A handler gets the
// argument vector moved on by one, so it sees its own name as argv[0].
struct Show {
  const char* name;
  int (*run)(int argc, char** argv);
  const char* summary;
};

constexpr Show kShows[] = {
    {"system", cmd_show_system, "kind of system, model, mastership, the other RE, hostnames"},
    {"re-names", cmd_show_re_names, "the RE names a command would address"},
    {"vc-members", cmd_show_vc_members, "virtual-chassis members: presence, model, mode, names"},
    {"version", cmd_show_version, "the library's version report"},
    {"gres-ready", cmd_show_gres_ready, "readiness of both REs for a graceful switchover"},
    {"profiles", cmd_show_profiles, "the shipped platform profiles (for --platform)"},
};

void usage(FILE* out) {
  fprintf(out, "usage: zel show WHAT [OPTION...]\n");
  for (const Show& s : kShows) fprintf(out, "  %-11s %s\n", s.name, s.summary);
}

void profiles_usage(FILE* out) { fprintf(out, "usage: zel show profiles\n"); }

}  // namespace

int cmd_show(int argc, char** argv) {
  if (argc < 2) return zel_tool::bad_input("show", usage, "what to show?");
  if (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0) {
    usage(stdout);
    return 0;
  }
  // For "show re-names --kind lcc" argc is 4 here, and the handler gets 3 with "re-names" first.
  for (const Show& s : kShows)
    if (strcmp(argv[1], s.name) == 0) return s.run(argc - 1, argv + 1);
  // A lone "-" is not taken for an option; it falls through to the unknown subcommand message.
  if (argv[1][0] == '-' && argv[1][1] != '\0')
    return zel_tool::bad_input("show", usage, "unknown option '%s'", argv[1]);
  return zel_tool::bad_input("show", usage, "unknown subcommand '%s'", argv[1]);
}

int cmd_show_profiles(int argc, char** argv) {
  zel_tool::Args args("show profiles", profiles_usage, argc, argv);
  // The body returns in either case, so the first argument of any sort ends the command.
  while (args.next()) {
    if (args.help()) return args.print_usage();
    return args.reject();
  }
  std::vector<zel_tool::Profile> profiles = zel_tool::shipped_profiles();
  zel_tool::begin_output("zel show profiles");
  ka_open_container("profile-information");
  ka_emit("{T:Profile/%-22s}{T:Description}\n");
  ka_open_list("profile");
  for (const zel_tool::Profile& p : profiles) {
    ka_open_instance("profile");
    ka_emit("{[:-22}{k:name/%s}{]:}{:description/%s}{e:path/%s}\n", p.name.c_str(),
            p.description.c_str(), p.path.c_str());
    if (!p.root.empty()) ka_emit("{e:root/%s}", p.root.c_str());
    ka_close_instance("profile");
  }
  ka_close_list("profile");
  ka_close_container("profile-information");
  // With no profiles the report is still opened and closed in full; the message goes to stderr,
  // apart from the report, and the status passed on is 1.
  if (profiles.empty()) fprintf(stderr, "zel show profiles: no profile directory found\n");
  return zel_tool::end_output(profiles.empty() ? 1 : 0);
}
