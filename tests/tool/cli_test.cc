// The zel command line as a Unix tool: --help and --version, complaints on
// standard error with status 2, the encoder option, and output that ends
// its last line.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "run_tool.h"

namespace {

using json = nlohmann::json;
using zel_tool_test::Result;
using zel_tool_test::run_zel;
using Args = std::vector<std::string>;

// The first word of each line of USAGE's section after the line HEADING,
// up to the first empty line.
std::vector<std::string> listed(const std::string& usage, const std::string& heading) {
  std::vector<std::string> words;
  std::istringstream in(usage);
  bool in_section = heading.empty();
  for (std::string line; std::getline(in, line);) {
    if (!in_section) {
      in_section = line == heading;
      continue;
    }
    if (line.empty()) break;
    if (line.rfind("  ", 0) != 0) continue;
    std::istringstream words_of(line);
    std::string w;
    words_of >> w;
    words.push_back(w);
  }
  return words;
}

std::string joined(const Args& args) {
  std::string s;
  for (const std::string& a : args) s += (s.empty() ? "" : " ") + a;
  return s;
}

// Every command the program lists, every subcommand `zel show` lists, and
// the hostname subcommands answer --help (and help COMMAND) with their own
// usage on standard output.
TEST(Help, EveryCommandAndSubcommand) {
  Result top = run_zel({"--help"});
  ASSERT_EQ(top.status, 0);
  EXPECT_EQ(top.err, "");
  std::vector<std::string> commands = listed(top.out, "commands:");
  ASSERT_GE(commands.size(), 6u) << top.out;
  std::vector<Args> asked = {{"-h"}, {"help"}, {"help", "help"}};
  for (const std::string& c : commands) {
    asked.push_back({c, "--help"});
    if (c != "help") asked.push_back({"help", c});
  }
  Result show = run_zel({"show", "--help"});
  std::istringstream lines(show.out);
  std::string first;
  std::getline(lines, first);
  std::vector<std::string> shows = listed(show.out.substr(first.size() + 1), "");
  ASSERT_GE(shows.size(), 6u) << show.out;
  for (const std::string& s : shows) {
    asked.push_back({"show", s, "--help"});
    asked.push_back({"show", s, "-h"});
    asked.push_back({"help", "show", s});
  }
  for (const char* sub : {"parse", "form"}) asked.push_back({"hostname", sub, "--help"});
  for (const Args& args : asked) {
    SCOPED_TRACE(joined(args));
    Result r = run_zel(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The usage of the command asked about, not the program's.
    Args words;
    for (size_t i = args[0] == "help" ? 1 : 0; i < args.size(); ++i)
      if (args[i] != "--help" && args[i] != "-h") words.push_back(args[i]);
    std::string name = joined(words);
    if (name.empty() || name == "help") name = "[--platform";
    EXPECT_EQ(r.out.rfind("usage: zel " + name, 0), 0u) << r.out;
  }
}

// The subcommands of re and lab answer --help with their command's usage,
// before anything that needs root or a lab.
TEST(Help, SubcommandsOfReAndLab) {
  for (const Args& args : std::vector<Args>{{"re", "exec", "--help"},
                                            {"re", "sysctl", "-h"},
                                            {"re", "push", "--help"},
                                            {"re", "pull", "--help"},
                                            {"lab", "up", "--help"},
                                            {"lab", "status", "-h"},
                                            {"lab", "down", "--help"}}) {
    SCOPED_TRACE(joined(args));
    Result r = run_zel(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("usage: zel " + args[0] + " ", 0), 0u) << r.out;
  }
}

TEST(Help, VersionNamesTheRelease) {
  Result r = run_zel({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  json v = json::parse(run_zel({"show", "version", "--libka", "json"}).out);
  EXPECT_EQ(r.out, "zel (libzel) " + v["version-information"]["release"].get<std::string>() + "\n");
}

// Bad words on the command line: one line naming what is wrong, the usage
// where it helps, nothing on standard output, status 2.
TEST(BadCommandLine, OptionsCommandsAndSubcommandsNamedAsSuch) {
  const struct {
    Args args;
    const char* first_line;  // "": the usage alone
    bool usage;
  } kCases[] = {
      {{}, "", true},
      {{"--bogus"}, "zel: unknown option '--bogus'", true},
      {{"--bogus", "show", "system"}, "zel: unknown option '--bogus'", true},
      {{"-x"}, "zel: unknown option '-x'", true},
      {{"--platform"}, "zel: option --platform needs a value", false},
      {{"--libka"}, "zel: option --libka needs a value", false},
      {{"--page"}, "zel: no command given", true},
      {{"--", "--help"}, "zel: unknown command '--help'", true},
      {{"frobnicate"}, "zel: unknown command 'frobnicate'", true},
      {{"help", "frobnicate"}, "zel help: unknown command 'frobnicate'", true},
      {{"show", "--bogus"}, "zel show: unknown option '--bogus'", true},
      {{"show", "nothing"}, "zel show: unknown subcommand 'nothing'", true},
      {{"show", "system", "--bogus"}, "zel show system: unknown option '--bogus'", true},
      {{"hostname", "--bogus"}, "zel hostname: unknown option '--bogus'", true},
      {{"hostname", "nothing"}, "zel hostname: unknown subcommand 'nothing'", true},
      {{"hostname", "parse", "--bogus", "re0"},
       "zel hostname parse: unknown option '--bogus'",
       true},
      {{"hostname", "form", "--bogus"}, "zel hostname form: unknown option '--bogus'", true},
      {{"emit", "--bogus", "x"}, "zel emit: unknown option '--bogus'", true},
      {{"emit"}, "zel emit: no format given", true},
      {{"emit", "--container"}, "zel emit: option --container needs a value", true},
      {{"caps-hex", "--bogus"}, "zel caps-hex: unknown option '--bogus'", true},
      {{"sysctl", "--bogus"}, "zel sysctl: unknown option '--bogus'", true},
      {{"sysctl", "-q", "hw.re.slotid"}, "zel sysctl: unknown option '-q'", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(joined(c.args));
    Result r = run_zel(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    std::string first = r.err.substr(0, r.err.find('\n'));
    if (*c.first_line == '\0') {
      EXPECT_EQ(r.err.rfind("usage: zel ", 0), 0u) << r.err;
    } else {
      EXPECT_EQ(first, c.first_line);
      EXPECT_EQ(r.err.find("usage: zel") != std::string::npos, c.usage) << r.err;
    }
  }
}

// ---- the encoder option ----

TEST(Encoder, UnknownEncoderIsNamedOnEveryCommand) {
  const Args kCommands[] = {
      {"emit", "{:a/%d}", "1"},     {"show", "system"},   {"show", "re-names"},
      {"hostname", "parse", "re0"}, {"hostname", "form"},
  };
  for (const Args& command : kCommands) {
    for (const char* option : {"encoder=nope", "json,encoder=nope"}) {
      SCOPED_TRACE(joined(command) + " " + option);
      Args args = command;
      args.insert(args.begin() + 1, {"--libka", option});
      Result r = run_zel(args);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      std::string expected = "zel " + command[0] + ": bad --libka option: unknown encoder 'nope'";
      EXPECT_EQ(r.err.rfind(expected, 0), 0u) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_NE(r.err.find("csv"), std::string::npos) << "the known encoders are named";
    }
  }
}

TEST(Encoder, EmitWritesTheCsvPlugInsRows) {
  Result row = run_zel({"emit", "--libka", "encoder=csv", "--instance", "interface",
                        "{:name/%s}{:mtu/%u}{:note/%s}", "eth0", "1500", "a,b"});
  EXPECT_EQ(row.status, 0) << row.err;
  EXPECT_EQ(row.err, "");
  EXPECT_EQ(row.out, "name,mtu,note\r\neth0,1500,\"a,b\"\r\n");
  // Values outside a list instance are no row of the plug-in.
  Result bare = run_zel({"emit", "--libka", "encoder=csv", "{:name/%s}", "eth0"});
  EXPECT_EQ(bare.status, 0);
  EXPECT_EQ(bare.out, "");
  // A bad argument found after the plug-in wrote its row leaves nothing.
  Result bad = run_zel({"emit", "--libka", "encoder=csv", "--instance", "interface",
                        "{:name/%s}{:mtu/%u}", "eth0", "big"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "zel emit: not an unsigned number: 'big'\n");
}

TEST(Encoder, InstanceInTheOtherStyles) {
  Result r = run_zel({"emit", "--libka", "json", "--container", "top", "--instance", "interface",
                      "{k:name/%s}{:mtu/%u}", "eth0", "1500"});
  EXPECT_EQ(r.status, 0);
  json j = json::parse(r.out);
  EXPECT_EQ(j["top"]["interface"][0]["name"], "eth0");
  EXPECT_EQ(j["top"]["interface"][0]["mtu"], 1500);
}

// ---- emit's conversions ----

// Widths are honoured whatever their length, up to a bound that keeps one
// command line from asking for gigabytes.
TEST(EmitWidths, HonouredInFullAndBounded) {
  const struct {
    Args args;
    size_t length;      // of the output without its newline; 0: refused
    const char* error;  // for a refusal
  } kCases[] = {
      {{"{:a/%600d}", "5"}, 600, nullptr},
      {{"{:a/%-700s}|", "x"}, 701, nullptr},
      {{"{:a/%*u}", "1000", "7"}, 1000, nullptr},
      {{"{:a/%.*f}", "600", "1"}, 602, nullptr},
      {{"{:a/%4096x}", "255"}, 4096, nullptr},
      {{"{:a/%*s}", "2000000000", "x"},
       0,
       "zel emit: width or precision too large: '2000000000'\n"},
      {{"{:a/%*s}", "-2000000000", "x"},
       0,
       "zel emit: width or precision too large: '-2000000000'\n"},
      {{"{:a/%4097d}", "1"}, 0, "zel emit: width or precision too large in '%4097d'\n"},
      // Widths the emitter applies itself are bounded alike.
      {{"{T:x/%-99999999s}"}, 0, "zel emit: width or precision too large in '%-99999999s'\n"},
      {{"{:a/%s}{P:/%00009999s}", "x"}, 0,
       "zel emit: width or precision too large in '%00009999s'\n"},
      {{"{T:x/%4096s}"}, 4096, nullptr},
      {{"{:a/%.99999999999999999999s}", "x"},
       0,
       "zel emit: width or precision too large in '%.99999999999999999999s'\n"},
      // Digits after a '*' would join the width it takes.
      {{"{:a/%*000000d}", "1500", "1"}, 0, "zel emit: unsupported conversion '%*000000d'\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(joined(c.args));
    Args args{"emit"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = run_zel(args);
    if (c.length == 0) {
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.error);
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out.size(), c.length + 1);
    }
  }
}

// ---- the end of the output ----

// Whatever the style, what a command writes ends with a newline.
TEST(Output, EveryStyleEndsItsLastLine) {
  const Args kCommands[] = {
      {"show", "system"},
      {"show", "system", "--platform", "mc-scc"},
      {"show", "profiles"},
      {"show", "re-names", "--platform", "mc-scc"},
      {"show", "vc-members", "--platform", "vc-normal"},
      {"show", "version"},
      {"show", "gres-ready", "--local"},
      {"hostname", "parse", "re0"},
      {"hostname", "form", "--slot", "1"},
      {"emit", "--container", "a", "{:n/%d}", "7"},
      {"emit", "{:n/%d}", "7"},
  };
  for (const Args& command : kCommands) {
    for (const char* style :
         {"text", "xml", "json", "json,pretty", "html", "html,xpath", "sdparams", "xml,pretty"}) {
      SCOPED_TRACE(joined(command) + " --libka " + style);
      Args args = command;
      args.insert(args.begin() + 1, {"--libka", style});
      Result r = run_zel(args);
      EXPECT_EQ(r.status, 0) << r.err;
      ASSERT_FALSE(r.out.empty());
      EXPECT_EQ(r.out.back(), '\n') << r.out;
      EXPECT_NE(r.out.substr(r.out.size() - std::min<size_t>(r.out.size(), 2)), "\n\n")
          << "one newline ends the output, not an empty line";
    }
  }
  Result page = run_zel({"show", "system", "--libka", "html", "--page"});
  EXPECT_EQ(page.out.substr(page.out.size() - 8), "</html>\n");
  EXPECT_NE(page.out.find("</div>\n</div>\n</body>"), std::string::npos) << page.out;
}

}  // namespace
