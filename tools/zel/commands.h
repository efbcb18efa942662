// Subcommands of the zel tool; each takes its own argv (argv[0] is its name)
// and answers the process exit status.
#ifndef ZEL_TOOL_COMMANDS_H
#define ZEL_TOOL_COMMANDS_H

int cmd_caps_hex(int argc, char** argv);
int cmd_sysctl(int argc, char** argv);  // cmd_sysctl.cc
int cmd_emit(int argc, char** argv);    // cmd_emit.cc

#endif  // ZEL_TOOL_COMMANDS_H
