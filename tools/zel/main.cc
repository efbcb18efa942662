// zel: the command-line front end of libzel.
//
// Options taken by main for the commands marked kCommon, wherever they
// stand before a "--" argument:
//   --libka OPTIONS     output style and details of the emitter
//   --platform NAME|FILE  a shipped profile or an attribute store file
//   --page              HTML output as a whole page with a stylesheet
// Other commands receive their arguments untouched.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <ka/ka.h>
#include <zel/logging.h>
#include <zel/os_version.h>

#include "cli.h"
#include "commands.h"
#include "tool.h"

namespace {

// Turns a command line into a call of one function from a table and returns its result as the exit
// status. main has the line parsed into an index of kCommands and an argument list, and run()
// prepares the arguments. For a kCommon command it first strips the shared options, applies the
// platforms and checks the store, and a failure there ends the program before the command starts.
// help takes the same way, by running the named command with --help added.
enum Handling { kRaw = 0, kCommon = 1 };

// run receives argv with the command's own name at index 0 and a null pointer after the last
// argument.
struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
  const char* summary;
  Handling handling;
};

// Declared ahead because the table needs its address while its body walks the table.
int help(int, char**);

// The order is that of the usage text. main passes the names on in this order too, so that the
// index it gets back fits this table.
constexpr Command kCommands[] = {
    {"help", help, "show this list, or the usage of a command", kRaw},
    {"show", cmd_show, "show system, re-names, vc-members, profiles, version, gres-ready", kCommon},
    {"hostname", cmd_hostname, "parse or form routing-engine hostnames", kCommon},
    {"caps-hex", cmd_caps_hex, "print a capability record as a store value", kRaw},
    {"sysctl", cmd_sysctl, "read and write the simulated kernel attributes", kCommon},
    {"emit", cmd_emit, "render one emitter format with arguments", kRaw},
    {"lab", cmd_lab, "start, list or stop a lab of routing engines on this machine", kRaw},
    {"re", cmd_re, "run commands, read attributes and copy files on another RE", kRaw},
};
constexpr size_t kCommandCount = sizeof kCommands / sizeof kCommands[0];

// Commands that know their help option only as -h.
constexpr const char* kShortHelpOnly[] = {"sysctl"};

bool short_help_only(const Command& c) {
  for (const char* name : kShortHelpOnly)
    if (strcmp(name, c.name) == 0) return true;
  return false;
}

// Goes to stdout when it was asked for and to stderr when it follows a complaint.
void usage(FILE* out) {
  fprintf(out,
          "usage: zel [--platform NAME|FILE] [--libka OPTIONS] [--page] COMMAND [ARGUMENT...]\n"
          "       zel --help | --version | help COMMAND\n"
          "\ncommands:\n");
  for (const Command& c : kCommands) fprintf(out, "  %-10s %s\n", c.name, c.summary);
  fprintf(out,
          "\n--platform  a shipped profile (zel show profiles) or an attribute store file\n"
          "--libka     emitter options: text, xml, json, html, pretty, xpath, ...\n"
          "--page      with --libka html: a whole HTML page with a stylesheet\n"
          "COMMAND --help shows the usage of a command.\n");
}

int run(const Command& c, std::vector<char*> args);

// zel help [COMMAND [SUBCOMMAND]]: the usage of the program or of a command.
int help(int argc, char** argv) {
  if (argc < 2 || strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0) {
    usage(stdout);
    return 0;
  }
  for (const Command& c : kCommands) {
    // help itself is passed over, so "zel help help" reaches the check after the loop and prints
    // the general usage.
    if (strcmp(argv[1], c.name) != 0 || c.run == help) continue;
    // "zel help show system" becomes the arguments show, system, --help.
    std::vector<char*> args(argv + 1, argv + argc);
    args.push_back(const_cast<char*>("--help"));
    return run(c, args);
  }
  if (strcmp(argv[1], "help") == 0) {
    usage(stdout);
    return 0;
  }
  fprintf(stderr, "zel help: unknown command '%s'\n", argv[1]);
  usage(stderr);
  return 2;
}

// Takes args by value because it rewrites and extends the list; the strings still belong to the
// caller.
int run(const Command& c, std::vector<char*> args) {
  if (short_help_only(c)) {
    for (char*& a : args) {
      // After "--" a "--help" is an ordinary argument and stays as it is.
      if (strcmp(a, "--") == 0) break;
      if (strcmp(a, "--help") == 0) a = const_cast<char*>("-h");
    }
  }
  args.push_back(nullptr);
  // The closing null pointer is not counted: show and system give a vector of 3 and n = 2.
  int n = static_cast<int>(args.size()) - 1;
  char** argv = args.data();
  if (c.handling == kCommon) {
    n = zel_tool::take_libka_options(c.name, n, argv);
    if (n < 0) return 2;
    // The library's diagnostics go to the system log, as a daemon's do;
    // standard error carries this program's own complaints.
    logging_set_mode(2);
    // Copied without the closing null, since take_common_options works on the vector itself; the
    // null is added again once n has been taken.
    std::vector<char*> rest(argv, argv + n);
    zel_tool::cli::CommonOptions common = zel_tool::cli::take_common_options(&rest);
    if (!common.complaint.empty())
      return zel_tool::bad_input(c.name, nullptr, "%s", common.complaint.c_str());
    // Several --platform options are applied in the order given. An unknown one ends the run
    // before the command is called.
    for (const char* value : common.platforms) {
      zel_tool::Profile profile;
      if (!zel_tool::resolve_platform(value, &profile))
        return zel_tool::bad_input(
            c.name, nullptr, "unknown platform '%s' (a file, or one of: zel show profiles)", value);
      zel_tool::use_platform(profile);
    }
    if (common.page) zel_tool::set_page(true);
    // Checked here because the output style comes from --libka and the page from --page, and both
    // have been read by now.
    if (zel_tool::page() && ka_get_style(nullptr) != KA_STYLE_HTML)
      return zel_tool::bad_input(c.name, nullptr, "--page needs HTML output (--libka html)");
    if (zel_tool::page()) ka_set_flags(nullptr, KA_FLAG_XPATH);
    n = static_cast<int>(rest.size());
    rest.push_back(nullptr);
    // Runs after the platforms have been applied; a result other than 0 becomes the exit status
    // and the command is not called.
    if (int rc = zel_tool::check_store(n, rest.data())) return rc;
    zel_tool::track_output();
    return c.run(n, rest.data());
  }
  return c.run(n, argv);
}

}  // namespace

int main(int argc, char** argv) {
  const char* names[kCommandCount];
  for (size_t i = 0; i < kCommandCount; ++i) names[i] = kCommands[i].name;
  zel_tool::cli::CommandLine line =
      zel_tool::cli::read_command_line(argc, argv, names, kCommandCount);
  switch (line.action) {
    case zel_tool::cli::CommandLine::kUsage:
      usage(stdout);
      // Output is buffered, so a full disk may show up only at the flush; it then gives exit
      // status 1.
      return fflush(stdout) == 0 ? 0 : 1;
    case zel_tool::cli::CommandLine::kVersion:
      printf("zel (libzel) %s\n", sw_version.sv_release);
      return fflush(stdout) == 0 ? 0 : 1;
    case zel_tool::cli::CommandLine::kBadInput:
      // The complaint may be empty, and the usage text is printed just when the parser asks for
      // it.
      if (!line.complaint.empty()) fprintf(stderr, "zel: %s\n", line.complaint.c_str());
      if (line.with_usage) usage(stderr);
      return 2;
    case zel_tool::cli::CommandLine::kRun:
      break;
  }
  return run(kCommands[line.command], line.args);
}
