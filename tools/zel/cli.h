// The zel command line read into what to do, without side effects: no
// output, no environment, no emitter state.  main acts on the answer.
#ifndef ZEL_TOOL_CLI_H
#define ZEL_TOOL_CLI_H

#include <stddef.h>

#include <string>
#include <vector>

namespace zel_tool::cli {

struct CommandLine {
  enum Action {
    kRun,       // run the command with args
    kUsage,     // zel --help: the usage on standard output, status 0
    kVersion,   // zel --version
    kBadInput,  // complaint (and the usage when with_usage) on standard error, status 2
  };
  Action action = kBadInput;
  size_t command = 0;  // index of the command word in the names given
  // The command's argv: args[0] is the command word, followed by the
  // options given before it, then the words after it.
  std::vector<char*> args;
  std::string complaint;  // "unknown option '--bogus'"; empty: the usage alone
  bool with_usage = false;
};

// Reads ARGV (ARGV[0] is the program) against the command NAMES.  Options
// before the command word: --help/-h, --version, and the options taken for
// every command (--platform NAME, --platform=NAME, --libka OPTIONS,
// --libka=OPTIONS, --libka:FLAGS, --page), which move after the command
// word; "--" ends them.
CommandLine read_command_line(int argc, char* const* argv, const char* const* names, size_t count);

// The options of one command that the tool takes itself, before any "--".
struct CommonOptions {
  std::vector<const char*> platforms;  // each --platform value, in order
  bool page = false;
  std::string complaint;  // non-empty: bad input
};

// Takes --platform and --page out of ARGS (ARGS[0] is the command word; the
// --libka words are already gone).
CommonOptions take_common_options(std::vector<char*>* args);

}  // namespace zel_tool::cli

#endif  // ZEL_TOOL_CLI_H
