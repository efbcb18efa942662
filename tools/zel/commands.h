// Subcommands of the zel tool; each takes its own argv (argv[0] is its name)
// and answers the process exit status: 0 done, 1 a failure reported in the
// output or on standard error, 2 bad input.
#ifndef ZEL_TOOL_COMMANDS_H
#define ZEL_TOOL_COMMANDS_H

int cmd_caps_hex(int argc, char** argv);
int cmd_sysctl(int argc, char** argv);  // cmd_sysctl.cc

int cmd_show(int argc, char** argv);      // cmd_show.cc: dispatches the show_* below
int cmd_hostname(int argc, char** argv);  // cmd_hostname.cc: parse, form

int cmd_show_profiles(int argc, char** argv);    // cmd_show.cc
int cmd_show_system(int argc, char** argv);      // cmd_show_system.cc
int cmd_show_re_names(int argc, char** argv);    // cmd_re_names.cc
int cmd_show_vc_members(int argc, char** argv);  // cmd_vc_members.cc
int cmd_show_gres_ready(int argc, char** argv);  // cmd_gres_ready.cc
int cmd_show_version(int argc, char** argv);     // cmd_version.cc

int cmd_emit(int argc, char** argv);  // cmd_emit.cc
int cmd_lab(int argc, char** argv);   // cmd_lab.cc: up, status, down
int cmd_re(int argc, char** argv);    // cmd_re.cc: exec, sysctl, push, pull

#endif  // ZEL_TOOL_COMMANDS_H
