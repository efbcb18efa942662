// The zel tool's command line: any words as the arguments of the program,
// read by the command-line reader, the common options of a command taken
// out, and the remaining words walked as a subcommand walks its options.
//
// Input: the words, separated by NUL bytes (at most 24).
//
// Checks: a command to run is one of the names and keeps every word but a
// "--" that ended the leading options; a complaint is said; the common
// options take exactly the words they name; the option walker visits each
// word once and hands out values that are words of the command line.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#define ZEL_SOURCE_PROFILE_DIR "/nonexistent"
#define ZEL_PROFILE_DIR "/nonexistent"
#include "../tools/zel/capture.cc"
#include "../tools/zel/cli.cc"
#include "../tools/zel/tool.cc"
#include "fuzz_util.h"

namespace {

constexpr const char* kNames[] = {"help", "show", "hostname", "caps-hex", "sysctl", "emit"};
constexpr size_t kCount = sizeof kNames / sizeof kNames[0];

void no_usage(FILE*) {}

bool among(const std::vector<char*>& words, const char* p) {
  for (char* w : words)
    if (p >= w && p <= w + strlen(w)) return true;
  return false;
}

void walk(std::vector<char*> args) {
  args.push_back(nullptr);
  int argc = static_cast<int>(args.size()) - 1;
  zel_tool::Args walker("fuzz", no_usage, argc, args.data());
  int steps = 0;
  while (walker.next()) {
    FUZZ_CHECK(++steps < argc);
    const char* v = nullptr;
    if (walker.help() || walker.flag("--all") || walker.positional()) continue;
    if (walker.option("--kind", &v) || walker.option("--slot", &v)) {
      if (v == nullptr) {
        FUZZ_CHECK(walker.failed() == 2);
        return;
      }
      std::vector<char*> words(args.begin(), args.end() - 1);
      FUZZ_CHECK(among(words, v));
      continue;
    }
    FUZZ_CHECK(walker.reject() == 2);
    return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::vector<std::string> words = zel::fuzz::SplitInput(data, size, 24);
  while (!words.empty() && words.back().empty()) words.pop_back();
  std::vector<std::string> texts{"zel"};
  for (const std::string& w : words) texts.push_back(zel::fuzz::CText(w));
  std::vector<char*> argv;
  for (std::string& t : texts) argv.push_back(t.data());
  const int argc = static_cast<int>(argv.size());
  argv.push_back(nullptr);

  using zel_tool::cli::CommandLine;
  CommandLine line = zel_tool::cli::read_command_line(argc, argv.data(), kNames, kCount);
  if (line.action == CommandLine::kBadInput) {
    FUZZ_CHECK(!line.complaint.empty() || line.with_usage);
    FUZZ_CHECK(line.args.empty());
    return 0;
  }
  if (line.action != CommandLine::kRun) {
    bool asked = false;
    for (int i = 1; i < argc && !asked; ++i)
      asked = strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0 ||
              strcmp(argv[i], "--version") == 0;
    FUZZ_CHECK(asked);
    return 0;
  }
  FUZZ_CHECK(line.command < kCount);
  FUZZ_CHECK(strcmp(line.args[0], kNames[line.command]) == 0);
  // Every word but the program's and a "--" that ended the leading
  // options, once each.
  size_t left_out = 0;
  for (int i = 1; i < argc; ++i) {
    size_t seen = 0;
    for (char* a : line.args) seen += a == argv[i];
    FUZZ_CHECK(seen <= 1);
    if (seen == 0) {
      FUZZ_CHECK(strcmp(argv[i], "--") == 0);
      ++left_out;
    }
  }
  FUZZ_CHECK(left_out <= 1);
  FUZZ_CHECK(line.args.size() + left_out == static_cast<size_t>(argc - 1));

  std::vector<char*> rest = line.args;
  zel_tool::cli::CommonOptions common = zel_tool::cli::take_common_options(&rest);
  if (!common.complaint.empty()) {
    FUZZ_CHECK(rest == line.args);
    return 0;
  }
  FUZZ_CHECK(!rest.empty() && rest[0] == line.args[0]);
  size_t taken = 0;
  bool page = false, words_only = false;
  for (size_t i = 1; i < line.args.size(); ++i) {
    const char* a = line.args[i];
    if (words_only) continue;
    if (strcmp(a, "--") == 0)
      words_only = true;
    else if (strcmp(a, "--page") == 0)
      page = true, ++taken;
    else if (strcmp(a, "--platform") == 0)
      taken += 2, ++i;
    else if (strncmp(a, "--platform=", 11) == 0)
      ++taken;
  }
  FUZZ_CHECK(page == common.page);
  FUZZ_CHECK(rest.size() + taken == line.args.size());
  for (const char* p : common.platforms) FUZZ_CHECK(among(line.args, p));
  walk(rest);
  return 0;
}
