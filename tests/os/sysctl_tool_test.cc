// The `zel sysctl` command.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"

namespace {

namespace fs = std::filesystem;
using zel::test::read_file;

// The status is the exit code, or 128 if the process did not exit normally.
struct Result {
  int status = -1;
  std::string out, err;
};

// Each test runs the real executable in a child process and compares its exit status, output and
// error text; the files live in a temporary directory.
class SysctlToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    ASSERT_FALSE(dir_.empty());
  }

  // Runs `zel sysctl ARGS...` with ZEL_SYSCTL_FILE set to FILE (unset when
  // empty).
  Result run(const std::string& file, std::vector<std::string> args) {
    fs::path out = dir_ / "out", err = dir_ / "err";
    // The environment is changed after the fork, so only the child sees it and later runs start
    // from the test's own.
    pid_t pid = fork();
    if (pid == 0) {
      if (file.empty())
        unsetenv("ZEL_SYSCTL_FILE");
      else
        setenv("ZEL_SYSCTL_FILE", file.c_str(), 1);
      // Truncation matters because all runs of a test share these two files.
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(o, 1);
      dup2(e, 2);
      // execv wants mutable pointers and a null at the end. The argument strings belong to this
      // function's own copy, which outlives the call.
      std::vector<char*> argv{const_cast<char*>(ZEL_TOOL_PATH), const_cast<char*>("sysctl")};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(ZEL_TOOL_PATH, argv.data());
      // Reached only if execv fails; _exit keeps the child from running the test program's exit
      // handlers.
      _exit(127);
    }
    Result r;
    int status = 0;
    // Waiting first ensures the output files are complete before they are read.
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
  }

  fs::path dir_;

 private:
  zel::test::TempDir tmp_{"zel-sysctl-tool"};
};

TEST_F(SysctlToolTest, PrintsNameColonValue) {
  fs::path f = dir_ / "s.conf";
  // The temporary stream closes at the end of the statement, so the file is written out before the
  // tool opens it.
  std::ofstream(f) << "hw.re.slotid = 1\nkern.norvo_hostname = re1\n"
                      "hw.ctx = hex:00ff\nhw.q = \"42\"\nhw.re.failover = !EIO\n"
                      "pvidb:platform.re_count = 2\n";
  Result r = run(f, {"hw.re.slotid", "kern.norvo_hostname", "hw.ctx", "hw.q",
                     "pvidb:platform.re_count"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "hw.re.slotid: 1\nkern.norvo_hostname: re1\nhw.ctx: hex:00ff\nhw.q: 42\n"
            "pvidb:platform.re_count: 2\n");
  EXPECT_EQ(r.err, "");

  // A failing name does not stop the rest: the middle one is still printed, and the status becomes
  // 1.
  r = run(f, {"hw.nope", "hw.re.slotid", "hw.re.failover"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "hw.re.slotid: 1\n");
  EXPECT_EQ(r.err,
            "zel sysctl: hw.nope: No such file or directory\n"
            "zel sysctl: hw.re.failover: Input/output error\n");

  r = run(f, {"-n", "hw.re.slotid"});
  EXPECT_EQ(r.out, "1\n");
  // --platform takes a store file or the name of a built-in profile, with the value as a separate
  // argument or after '='.
  r = run("", {"--platform", f, "hw.re.slotid"});
  EXPECT_EQ(r.out, "hw.re.slotid: 1\n");
  r = run("", {"--platform=" + f.string(), "-n", "kern.norvo_hostname"});
  EXPECT_EQ(r.out, "re1\n");
  r = run("", {"--platform", "standalone-dual-re", "hw.ore.present"});
  EXPECT_EQ(r.out, "hw.ore.present: 1\n");
}

TEST_F(SysctlToolTest, WritesAndListsAll) {
  fs::path f = dir_ / "s.conf";
  std::ofstream(f) << "b = 1\na = x\n";
  // 0x20 is echoed and saved as 32. An existing entry shows old and new value, a created one only
  // the new.
  Result r = run(f, {"-w", "--create", "b=0x20", "c=new"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "b: 1 -> 32\nc: new\n");
  // The file keeps its order, with new entries last, while -a below sorts by name.
  EXPECT_EQ(read_file(f), "b = 32\na = x\nc = new\n");
  r = run(f, {"-a"});
  EXPECT_EQ(r.out, "a: x\nb: 32\nc: new\n");

  // An odd hex digit is a bad value, status 1; the misuses of the command line below give status
  // 2.
  r = run(f, {"-w", "b=hex:1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zel sysctl: b: Invalid argument\n");
  EXPECT_EQ(run(f, {"-w", "novalue"}).status, 2);
  EXPECT_EQ(run(f, {}).status, 2);
  EXPECT_EQ(run(f, {"-a", "b"}).status, 2);
}

TEST_F(SysctlToolTest, DefaultProfile) {
  Result r = run("", {"hw.re.mastership", "kern.norvo_hostname", "hw.ore.present"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "hw.re.mastership: 1\nkern.norvo_hostname: re0\nhw.ore.present: 1\n");
  r = run("", {"-a"});
  EXPECT_EQ(r.status, 0);
  // The leading newline makes the match cover a whole line, not the tail of a longer name.
  EXPECT_NE(r.out.find("\nhw.re.slotid: 0\n"), std::string::npos);
  // With no file to write to, the change succeeds for this process alone, and a note on stderr
  // says so.
  r = run("", {"-w", "hw.re.mastership=0"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "hw.re.mastership: 1 -> 0\n");
  EXPECT_NE(r.err.find("last only for this command"), std::string::npos);
}

}  // namespace
