// zel: the command-line front end of libzel.
#include <stdio.h>
#include <string.h>

#include "commands.h"

namespace {

struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
  const char* summary;
};

int help(int, char**);

constexpr Command kCommands[] = {
    {"help", help, "show this list"},
    {"caps-hex", cmd_caps_hex, "print a capability record as a store value"},
    {"sysctl", cmd_sysctl, "read and write the simulated kernel attributes"},
    {"emit", cmd_emit, "render one emitter format with arguments"},
};

void usage(FILE* out) {
  fprintf(out, "usage: zel COMMAND [ARGUMENT...]\n\ncommands:\n");
  for (const Command& c : kCommands) fprintf(out, "  %-10s %s\n", c.name, c.summary);
}

int help(int, char**) {
  usage(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    usage(stderr);
    return 2;
  }
  if (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0) {
    usage(stdout);
    return 0;
  }
  for (const Command& c : kCommands)
    if (strcmp(argv[1], c.name) == 0) return c.run(argc - 1, argv + 1);
  fprintf(stderr, "zel: unknown command '%s'\n", argv[1]);
  usage(stderr);
  return 2;
}
