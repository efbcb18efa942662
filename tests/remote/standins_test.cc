// The shipped copy and remote-shell stand-ins, laid out as installed
// (bin/rcp, usr/bin/rsh, lib/zel-standins/hosts.sh under one root).
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// Gives each test the scripts copied from the source tree under a root of its own, so a test can
// write and delete files there freely.
class StandinsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run side by side apart; tests of one process use the
    // same path in turn.
    root_ = fs::temp_directory_path() / ("zel-standins-" + std::to_string(getpid()));
    // Clears what an interrupted run with the same process id left, because copy_file below fails
    // on a file that exists.
    fs::remove_all(root_);
    const fs::path src = fs::path(ZEL_TEST_SOURCE_DIR) / "tools/standins";
    for (const auto& [from, to] : {std::pair{"rcp", "bin/rcp"}, std::pair{"rsh", "usr/bin/rsh"},
                                   std::pair{"hosts.sh", "lib/zel-standins/hosts.sh"}}) {
      fs::create_directories((root_ / to).parent_path());
      // The copy keeps the permission bits, which the tests need to start rcp and rsh directly.
      fs::copy_file(src / from, root_ / to);
    }
  }
  void TearDown() override { fs::remove_all(root_); }

  // Runs a shell command line; answers (exit code, output and errors).
  static std::pair<int, std::string> Run(const std::string& cmd) {
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    std::string out;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose waits for the shell; one that a signal ended has no exit code and is answered as -1.
    int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
  }

  std::string P(const std::string& rel) const { return (root_ / rel).string(); }

  fs::path root_;
};

TEST_F(StandinsTest, RcpTakesThePlatformOptions) {
  std::ofstream(P("a")) << "payload\n";
  for (const char* opts : {"-l -T", "-JU __velmora_private3__", "-l -Ji"}) {
    // Without this, the copy from the round before would satisfy the content check.
    fs::remove(P("b"));
    auto [rc, out] = Run(P("bin/rcp") + " " + opts + " " + P("a") + " " + P("b"));
    EXPECT_EQ(rc, 0) << opts << ": " << out;
    std::ifstream in(P("b"));
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), "payload\n") << opts;
  }
  auto [rc, out] = Run(P("bin/rcp") + " -Q " + P("a") + " " + P("b"));
  EXPECT_EQ(rc, 1);
  EXPECT_NE(out.find("unknown option -Q"), std::string::npos) << out;
  std::tie(rc, out) = Run(P("bin/rcp") + " -l -JU");
  EXPECT_EQ(rc, 1);
}

TEST_F(StandinsTest, HostsComeFromTheInternalHostTable) {
  std::ofstream(P("hosts")) << "# internal\n10.9.8.7 re1 re1-alias  # comment\n";
  const std::string lib = ". " + P("lib/zel-standins/hosts.sh") + "; ";
  const std::string env = "ZEL_TNP_HOSTS=" + P("hosts") + " ";
  // An alias maps like the name itself and a user part stays in front. A host missing from the
  // table, a colon after a slash and an argument without a colon come back unchanged.
  const struct {
    const char* arg;
    const char* want;
  } cases[] = {
      {"re1:/var/a", "10.9.8.7:/var/a\n"},
      {"root@re1-alias:/x", "root@10.9.8.7:/x\n"},
      {"re2:/var/a", "re2:/var/a\n"},
      {"/local/a:b", "/local/a:b\n"},
      {"plain", "plain\n"},
      {"re1:", "10.9.8.7:\n"},
  };
  for (const auto& c : cases) {
    // The single quotes keep the outer shell from splitting at the ';', so the variable reaches
    // the sh that sources the library.
    auto [rc, out] = Run(env + "sh -c '" + lib + "zel_remote_arg " + c.arg + "'");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, c.want) << c.arg;
  }
}

TEST_F(StandinsTest, RshNeedsAHostAndTakesItsOptions) {
  auto [rc, out] = Run(P("usr/bin/rsh") + " -t 30 -Ji");
  EXPECT_EQ(rc, 1);
  EXPECT_NE(out.find("usage: rsh"), std::string::npos) << out;
  std::tie(rc, out) = Run(P("usr/bin/rsh") + " -t");
  EXPECT_EQ(rc, 1);
  EXPECT_NE(out.find("-t needs a value"), std::string::npos) << out;
}

}  // namespace
