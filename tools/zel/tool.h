// Helpers shared by the zel subcommands: platform selection, argument
// parsing, bad-input reports and the emitter output frame.
#ifndef ZEL_TOOL_TOOL_H
#define ZEL_TOOL_TOOL_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

namespace zel_tool {

// ---- platform profiles ----

struct Profile {
  std::string name;         // "mc-scc"
  std::string path;         // the .conf file
  std::string root;         // the NAME.root tree, or empty
  std::string description;  // first sentence of the file's leading comment
};

// Directories searched for shipped profiles, in order: the tree installed
// beside this program (BINDIR/../share/zel/profiles), the source tree the
// program was built from, the configured install directory.
std::vector<std::string> profile_dirs();

// The shipped profiles of the first directory that holds any, by name.
std::vector<Profile> shipped_profiles();

// Resolves a --platform argument: a shipped profile name, or a store file
// (a path, or a file in the current directory).  False when neither.
bool resolve_platform(const char* arg, Profile* out);

// True when FILE is one of the shipped profiles (they are templates: the
// tool never writes them).
bool is_shipped_profile(const char* file);

// The shipped profile whose private copy is in use, or null.
const char* shipped_template();

// Makes PROFILE the store of this process: ZEL_SYSCTL_FILE, and ZEL_ROOT
// when the profile carries a root tree and ZEL_ROOT is not already set.  A
// shipped profile is read through a private copy that goes at exit.
void use_platform(const Profile& profile);

// Checks the attribute store in force before command ARGV[0] runs:
// answers 0, or 2 after one line on standard error ("zel: attribute store
// /typo: No such file or directory"; an empty store has "no attributes").
// Help, "show profiles" and "show version" need no store.
int check_store(int argc, char** argv);

// Adds the encoder plug-in directories beside this program (the build
// tree's encoder/, an installed tree's lib/ka/encoder/) to the emitter's
// search path.
void add_encoder_dirs();

// Takes the --libka options out of ARGV (wherever they stand) and applies
// them to the default handle; answers the new count, or -1 after one line
// "zel CMD: bad --libka option: WHY" on standard error.
int take_libka_options(const char* cmd, int argc, char** argv);

// ---- bad input ----

using UsageFn = void (*)(FILE* out);

// Whether ARG asks for the usage ("-h" or "--help").
inline bool asks_help(const char* arg) {
  return arg != nullptr && (strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0);
}

// Writes "zel CMD: MESSAGE" on standard error, then the usage when USAGE
// is not null; answers 2, the exit status of bad input.
int bad_input(const char* cmd, UsageFn usage, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Walks a subcommand's arguments: options ("--name VALUE", "--name=VALUE",
// flags) and positional words; "--" ends the options.
class Args {
 public:
  Args(const char* cmd, UsageFn usage, int argc, char** argv)
      : cmd_(cmd), usage_(usage), argc_(argc), argv_(argv) {}

  // Steps to the next argument; false at the end.
  bool next();
  // The current argument is a positional word.
  bool positional() const { return positional_; }
  const char* current() const { return argv_[i_]; }
  // The current argument is the flag NAME.
  bool flag(const char* name) const;
  // The current argument is the option NAME; its value is stored in
  // *VALUE.  A missing value is reported (see failed()).
  bool option(const char* name, const char** value);
  // The current argument is -h or --help.
  bool help() const { return flag("-h") || flag("--help"); }
  // Prints the usage on standard output; answers 0.
  int print_usage() const {
    usage_(stdout);
    return 0;
  }
  // Reports the current argument as an unknown option; answers 2.
  int unknown();
  // Reports the current argument as one the command does not take: an
  // unexpected word, or an unknown option; answers 2.
  int reject();
  // Answers 2 after a reported failure, else 0.
  int failed() const { return status_; }
  const char* cmd() const { return cmd_; }
  UsageFn usage() const { return usage_; }

 private:
  const char* cmd_;
  UsageFn usage_;
  int argc_;
  char** argv_;
  int i_ = 0;
  bool positional_ = false;
  bool words_only_ = false;
  int status_ = 0;
};

// Whole decimal (or 0x hexadecimal) number in [MIN, MAX].
bool parse_number(const char* text, long min, long max, long* out);

// Runs FN with the standard descriptor FD (1 or 2) going to a temporary
// file; answers FN's result and leaves what was written in *CAPTURED.  When
// the file cannot be made, FN runs with the descriptor as it is.
int capture_fd(int fd, const std::function<int()>& fn, std::string* captured);
int capture_stderr(const std::function<int()>& fn, std::string* captured);

// ---- output ----

// --page: wrap HTML output in a page with a stylesheet.
void set_page(bool page);
bool page();

// Sends the default handle's output to standard output through a writer
// that notes the last character written, so that end_output can finish
// the last line.
void track_output();

// Starts the output of a subcommand (the page head under --page).
void begin_output(const char* title);
// Ends the emitter output (closing every open level), ends its last line
// when the style left it open, ends the page, and flushes; answers STATUS,
// or 1 when the output could not be written.
int end_output(int status);

// The errno name ("EINVAL") or null, and a text that also covers the
// system's own EFTYPE.
const char* errno_name(int err);
const char* errno_text(int err);

// Names of numbered states, "unknown" outside the table.
const char* protocol_group_name(int group);
const char* chassis_kind_name(int kind);

}  // namespace zel_tool

#endif  // ZEL_TOOL_TOOL_H
