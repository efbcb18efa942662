// `zel emit`: one emitter format rendered from the command line.
#include <stdio.h>
#include <sys/wait.h>

#include <string>

#include <nlohmann/json.hpp>

#include "ka_fixture.h"

namespace {

// status is the tool's exit status, or -1 when it could not be started or did not exit normally,
// which matches none of the statuses expected below.
struct Result {
  int status;
  std::string out;
};

// Runs the tool through the shell; arguments are single-quoted by the caller.
Result RunEmit(const std::string& args) {
  // Emptying LIBKA_OPTIONS keeps settings from the caller's environment out of the output, and
  // dropping stderr leaves only stdout to compare.
  std::string cmd =
      std::string("LIBKA_OPTIONS= ") + ZEL_TOOL_PATH + " emit " + args + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  Result r{-1, ""};
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // pclose waits for the shell and returns a wait status, which has to be unpacked before it can
  // be compared with 0 or 2.
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

TEST(ZelEmit, Text) {
  Result r = RunEmit("'{Lwc:Name}{:name/%s} {:mtu/%5d} {:ratio/%.2f}\n' eth0 1500 0.5");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Name: eth0  1500 0.50\n");
}

TEST(ZelEmit, BackslashEscapesOfTheFormatOnly) {
  // As in printf(1): the format's escapes are read, the arguments are data.
  Result r = RunEmit("'{:a/%d}\\t{:b/%s}\\n\\\\\\q' 5 'x\\ny'");
  EXPECT_EQ(r.status, 0);
  // The format ends in three backslashes and a q: the first two give one backslash, and the
  // unknown escape \q stays whole.
  EXPECT_EQ(r.out, "5\tx\\ny\n\\\\q\n");
}

TEST(ZelEmit, XmlInsideContainers) {
  Result r = RunEmit("--libka xml --container a --container b '{:n/%d}{:s/%s}' 7 'x<y'");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "<a><b><n>7</n><s>x&lt;y</s></b></a>\n");
  katest::ExpectXml(r.out);
}

TEST(ZelEmit, JsonIsParsed) {
  Result r = RunEmit(
      "--libka json,pretty --container top '{k:name/%s}{:mtu/%u}{:hex/%#x}{:pad/%*d}' "
      "eth0 1500 255 4 7");
  EXPECT_EQ(r.status, 0);
  katest::ExpectJson(r.out);
  // The last argument turns exceptions off, so bad text gives a discarded value.
  auto doc = nlohmann::json::parse(r.out, nullptr, false);
  EXPECT_EQ(doc["top"]["name"], "eth0");
  EXPECT_EQ(doc["top"]["mtu"], 1500);
  EXPECT_EQ(doc["top"]["hex"], "0xff");
  // The star takes 4 as the width and 7 as the value.
  EXPECT_EQ(doc["top"]["pad"], 7);
}

TEST(ZelEmit, BadArgumentsFail) {
  EXPECT_EQ(RunEmit("'{:n/%d}' twelve").status, 2);
  EXPECT_EQ(RunEmit("'{:n/%u}' -1").status, 2);
  EXPECT_EQ(RunEmit("'{:n/%d}'").status, 2);
  EXPECT_EQ(RunEmit("'{:n/%d}' 1 2").status, 2);
  EXPECT_EQ(RunEmit("'{V}'").status, 2);
  EXPECT_EQ(RunEmit("'{:a/%2$s}' x").status, 2) << "positional conversions are refused";
  EXPECT_EQ(RunEmit("").status, 2);
  EXPECT_EQ(RunEmit("--libka bogus '{:n/%d}' 1").status, 2);
}

}  // namespace
