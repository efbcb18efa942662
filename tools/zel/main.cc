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

#include <ka/ka.h>
#include <zel/logging.h>

#include "commands.h"
#include "tool.h"

namespace {

enum Handling { kRaw = 0, kCommon = 1 };

struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
  const char* summary;
  Handling handling;
};

int help(int, char**);

constexpr Command kCommands[] = {
    {"help", help, "show this list", kRaw},
    {"show", cmd_show, "show system, re-names, vc-members, profiles, version, gres-ready", kCommon},
    {"hostname", cmd_hostname, "parse or form routing-engine hostnames", kCommon},
    {"caps-hex", cmd_caps_hex, "print a capability record as a store value", kRaw},
    {"sysctl", cmd_sysctl, "read and write the simulated kernel attributes", kCommon},
    {"emit", cmd_emit, "render one emitter format with arguments", kRaw},
    {"lab", cmd_lab, "start, list or stop a lab of routing engines on this machine", kRaw},
    {"re", cmd_re, "run commands, read attributes and copy files on another RE", kRaw},
};

void usage(FILE* out) {
  fprintf(out,
          "usage: zel [--platform NAME|FILE] [--libka OPTIONS] [--page] COMMAND [ARGUMENT...]\n"
          "\ncommands:\n");
  for (const Command& c : kCommands) fprintf(out, "  %-10s %s\n", c.name, c.summary);
  fprintf(out,
          "\n--platform  a shipped profile (zel show profiles) or an attribute store file\n"
          "--libka     emitter options: text, xml, json, html, pretty, xpath, ...\n"
          "--page      with --libka html: a whole HTML page with a stylesheet\n");
}

int help(int, char**) {
  usage(stdout);
  return 0;
}

// Takes --platform and --page out of ARGV (before any "--"); answers the
// new count, or -1 after reporting bad input.
int take_common_options(int argc, char** argv) {
  int out = 1;
  bool words = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!words && strcmp(a, "--") == 0) words = true;
    if (words) {
      argv[out++] = argv[i];
      continue;
    }
    if (strcmp(a, "--page") == 0) {
      zel_tool::set_page(true);
      continue;
    }
    const char* value = nullptr;
    if (strcmp(a, "--platform") == 0) {
      if (i + 1 >= argc) {
        zel_tool::bad_input(argv[0], nullptr, "option --platform needs a value");
        return -1;
      }
      value = argv[++i];
    } else if (strncmp(a, "--platform=", 11) == 0) {
      value = a + 11;
    } else {
      argv[out++] = argv[i];
      continue;
    }
    zel_tool::Profile profile;
    if (!zel_tool::resolve_platform(value, &profile)) {
      zel_tool::bad_input(argv[0], nullptr,
                          "unknown platform '%s' (a file, or one of: zel show profiles)", value);
      return -1;
    }
    zel_tool::use_platform(profile);
  }
  argv[out] = nullptr;
  return out;
}

// Options that may also stand before the command word; answers how many
// arguments the one at ARGV[I] takes up (0: not such an option).
int leading_option_length(int argc, char** argv, int i) {
  const char* a = argv[i];
  if (strcmp(a, "--page") == 0 || strncmp(a, "--platform=", 11) == 0 ||
      strncmp(a, "--libka=", 8) == 0 || strncmp(a, "--libka:", 8) == 0)
    return 1;
  if (strcmp(a, "--platform") == 0 || strcmp(a, "--libka") == 0) return i + 1 < argc ? 2 : 1;
  return 0;
}

// "zel --platform X show system" is "zel show system --platform X".
void move_leading_options(int argc, char** argv) {
  int i = 1;
  while (i < argc) {
    int n = leading_option_length(argc, argv, i);
    if (n == 0) break;
    i += n;
  }
  if (i == 1 || i >= argc) return;
  char* command = argv[i];
  for (int k = i; k > 1; --k) argv[k] = argv[k - 1];
  argv[1] = command;
}

}  // namespace

int main(int argc, char** argv) {
  move_leading_options(argc, argv);
  if (argc < 2) {
    usage(stderr);
    return 2;
  }
  if (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0) {
    usage(stdout);
    return 0;
  }
  for (const Command& c : kCommands) {
    if (strcmp(argv[1], c.name) != 0) continue;
    int n = argc - 1;
    char** args = argv + 1;
    if (c.handling == kCommon) {
      // The emitter names the program after argv[0] in its complaints,
      // which are caught so that bad options make one line.
      zel_tool::add_encoder_dirs();
      char* own_name = args[0];
      args[0] = const_cast<char*>("zel");
      std::string said;
      n = zel_tool::capture_stderr([&] { return ka_parse_args(n, args); }, &said);
      args[0] = own_name;
      ka_set_program("zel");
      if (n < 0) {
        size_t nl = said.find('\n');
        std::string first = said.substr(0, nl);
        if (first.compare(0, 5, "zel: ") == 0) first.erase(0, 5);
        fprintf(stderr, "zel %s: bad --libka option%s%s\n", c.name, first.empty() ? "" : ": ",
                first.c_str());
        return 2;
      }
      fputs(said.c_str(), stderr);
      // The library's diagnostics go to the system log, as a daemon's do;
      // standard error carries this program's own complaints.
      logging_set_mode(2);
      n = take_common_options(n, args);
      if (n < 0) return 2;
      if (zel_tool::page() && ka_get_style(nullptr) != KA_STYLE_HTML) {
        fprintf(stderr, "zel %s: --page needs HTML output (--libka html)\n", c.name);
        return 2;
      }
      if (zel_tool::page()) ka_set_flags(nullptr, KA_FLAG_XPATH);
      if (int rc = zel_tool::check_store(n, args)) return rc;
    }
    return c.run(n, args);
  }
  fprintf(stderr, "zel: unknown command '%s'\n", argv[1]);
  usage(stderr);
  return 2;
}
