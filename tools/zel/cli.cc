// Reading the zel command line; see cli.h.
#include "cli.h"

#include <string.h>

namespace zel_tool::cli {

namespace {

bool starts_with(const char* s, const char* prefix) {
  return strncmp(s, prefix, strlen(prefix)) == 0;
}

// How many words the common option at ARGV[I] takes up (0: not one); a
// missing value is named in *MISSING.
int common_option_length(int argc, char* const* argv, int i, const char** missing) {
  const char* a = argv[i];
  if (strcmp(a, "--page") == 0 || starts_with(a, "--platform=") || starts_with(a, "--libka=") ||
      starts_with(a, "--libka:"))
    return 1;
  // The two-word forms take the next word whatever it looks like: "--platform --page" makes --page
  // the platform's name. As the last word the option is reported through *missing, which the
  // caller tests before it uses the length.
  if (strcmp(a, "--platform") == 0 || strcmp(a, "--libka") == 0) {
    if (i + 1 < argc) return 2;
    *missing = a;
    return 1;
  }
  return 0;
}

CommandLine bad(std::string complaint, bool with_usage) {
  CommandLine c;
  c.action = CommandLine::kBadInput;
  c.complaint = std::move(complaint);
  c.with_usage = with_usage;
  return c;
}

}  // namespace

// The returned args point into argv; no word is copied, so argv must outlive the result.
CommandLine read_command_line(int argc, char* const* argv, const char* const* names, size_t count) {
  if (argc < 2 || argv == nullptr) return bad("", true);
  int i = 1;
  std::vector<char*> moved;
  // A lone "-" is not an option: it ends the loop and is looked up as the command word.
  while (i < argc && argv[i][0] == '-' && argv[i][1] != '\0') {
    const char* a = argv[i];
    if (strcmp(a, "--") == 0) {
      ++i;
      break;
    }
    if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
      CommandLine c;
      c.action = CommandLine::kUsage;
      return c;
    }
    if (strcmp(a, "--version") == 0) {
      CommandLine c;
      c.action = CommandLine::kVersion;
      return c;
    }
    const char* missing = nullptr;
    int n = common_option_length(argc, argv, i, &missing);
    if (missing != nullptr) return bad(std::string("option ") + missing + " needs a value", false);
    if (n == 0) return bad(std::string("unknown option '") + a + "'", true);
    for (int k = 0; k < n; ++k) moved.push_back(argv[i + k]);
    i += n;
  }
  if (i >= argc) return bad("no command given", true);
  const char* word = argv[i];
  for (size_t k = 0; k < count; ++k) {
    if (strcmp(word, names[k]) != 0) continue;
    CommandLine c;
    c.action = CommandLine::kRun;
    c.command = k;
    // With a command "show", "--page show x" becomes {show, --page, x}. A "--" before the command
    // word is dropped here, while one after it is kept for take_common_options.
    c.args.push_back(argv[i]);
    c.args.insert(c.args.end(), moved.begin(), moved.end());
    for (int j = i + 1; j < argc; ++j) c.args.push_back(argv[j]);
    return c;
  }
  return bad(std::string("unknown command '") + word + "'", true);
}

CommonOptions take_common_options(std::vector<char*>* args) {
  CommonOptions o;
  std::vector<char*> rest;
  bool words = false;
  const size_t n = args->size();
  for (size_t i = 0; i < n; ++i) {
    char* a = (*args)[i];
    // The command word passes through unread, and so does every word after "--". The "--" itself
    // is kept too, so that the command can still tell its own options from plain words.
    if (i == 0 || words) {
      rest.push_back(a);
      continue;
    }
    if (strcmp(a, "--") == 0) {
      words = true;
      rest.push_back(a);
    } else if (strcmp(a, "--page") == 0) {
      o.page = true;
    } else if (strcmp(a, "--platform") == 0) {
      if (i + 1 >= n) {
        o.complaint = "option --platform needs a value";
        // Returns before *args is replaced, so on a complaint the caller's words are still
        // complete.
        return o;
      }
      o.platforms.push_back((*args)[++i]);
    } else if (starts_with(a, "--platform=")) {
      // 11 is the length of "--platform=".
      o.platforms.push_back(a + 11);
    } else {
      rest.push_back(a);
    }
  }
  *args = std::move(rest);
  return o;
}

}  // namespace zel_tool::cli
