// The tool on an attribute store it cannot use: one line on standard
// error, nothing on standard output, and the exit status of bad input (2)
// or of a refused change (1).  --platform FILE and ZEL_SYSCTL_FILE=FILE
// behave the same.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "os/small_tmpfs.h"
#include "support/files.h"
#include "tool/run_tool.h"

namespace {

namespace fs = std::filesystem;
using zel::test::read_file;
using zel::test::write_file;
using zel_tool_test::Result;
using zel_tool_test::run_zel;

// One attribute of each kind the write cases need: slotid is an integer, norvo_hostname a text,
// mcluster_context bytes. The order matters as well, because SysctlWriteRefusals compares the
// whole file and expects changed attributes to keep their place.
constexpr const char kStore[] =
    "hw.re.slotid = 0\n"
    "kern.norvo_hostname = re0\n"
    "hw.re.mcluster_context = hex:00000000000100000000000000\n";

// Googletest builds a new fixture object for each test, so the files one test leaves in dir_ are
// not seen by the next.
class StoreErrorsTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running. With an empty dir_, a path such as dir_
  // + "/store.conf" would point at the root of the file system.
  void SetUp() override {
    dir_ = tmp_.path().string();
    ASSERT_FALSE(dir_.empty());
  }

  // Runs ARGS twice, naming FILE once with --platform and once with
  // ZEL_SYSCTL_FILE; both runs must give the same result, which is answered.
  Result run_both(std::vector<std::string> args, const std::string& file) {
    // This run has to come first, because the insert below changes args in place. Both runs use
    // the same file, so run_both suits commands that leave the store as it was; after a successful
    // write the second run would start from other contents.
    Result by_env = run_zel(args, {{"ZEL_SYSCTL_FILE", file}});
    // The option goes in after the command word: {"show", "system"} becomes {"show", "--platform",
    // FILE, "system"}. args therefore needs at least one element.
    args.insert(args.begin() + 1, {"--platform", file});
    Result by_option = run_zel(args);
    EXPECT_EQ(by_option.status, by_env.status);
    EXPECT_EQ(by_option.out, by_env.out);
    EXPECT_EQ(by_option.err, by_env.err);
    return by_env;
  }

  std::string dir_;

 private:
  zel::test::TempDir tmp_{"zel-store-errors"};
};

// Each store is met by reading and writing commands alike. The store is checked before the
// command's own words matter: "sysctl -w hw.a=2" must report the store's reason, not something
// about hw.a.
TEST_F(StoreErrorsTest, AStoreThatCannotServeIsRefusedFirst) {
  struct Case {
    const char* what;
    const char* file;      // in the test's folder
    const char* contents;  // null: no such file; "/": a folder
    int line;              // of the reason, 0 for none
    const char* reason;
  } cases[] = {
      {"missing", "absent.conf", nullptr, 0, "No such file or directory"},
      {"unreadable", "folder.conf", "/", 0, "Is a directory"},
      {"garbage", "garbage.conf", "this is no store\nat all\n", 1, "expected NAME = VALUE"},
      {"one bad line", "bad.conf", "hw.a = 1\n# fine\nhw.b = hex:123\n", 3,
       "expected hex: and pairs of hex digits"},
      {"empty", "empty.conf", "", 0, "no attributes"},
      {"comments only", "comments.conf", "# nothing\n\n", 0, "no attributes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string file = dir_ + "/" + c.file;
    // The conversion to std::string makes this a comparison of text; == on two char pointers would
    // compare addresses.
    if (c.contents != nullptr && std::string(c.contents) == "/")
      fs::create_directory(file);
    else if (c.contents != nullptr)
      write_file(file, c.contents);
    std::string where = c.line == 0 ? file : file + ":" + std::to_string(c.line);
    const std::vector<std::vector<std::string>> kCommands = {
        {"show", "system"},         {"show", "re-names"},       {"sysctl", "-a"},
        {"sysctl", "hw.re.slotid"}, {"sysctl", "-w", "hw.a=2"},
    };
    for (const auto& args : kCommands) {
      SCOPED_TRACE(args[0] + " " + args[1]);
      Result r = run_both(args, file);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "zel: attribute store " + where + ": " + c.reason + "\n");
    }
    if (c.contents == nullptr) {
      EXPECT_FALSE(fs::exists(file));  // nothing made it
    } else if (std::string(c.contents) != "/") {
      EXPECT_EQ(read_file(file), c.contents);
    }
    // A folder counts as one entry like a plain file. Five commands run twice each by now, so a
    // leftover from any of these ten runs would raise the count.
    const std::ptrdiff_t files = c.contents == nullptr ? 0 : 1;  // no lock, no temporary
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), files);
    // The next case counts the entries of dir_ again, so this one must go. The error_code form
    // does not throw, and an absent file is no error to it.
    std::error_code ec;
    fs::remove_all(file, ec);
  }
}

TEST_F(StoreErrorsTest, CommandsThatNeedNoStoreStillRun) {
  const std::string missing = dir_ + "/absent.conf";
  const std::vector<std::vector<std::string>> kCommands = {
      {"emit", "{:a/%s}", "x"}, {"caps-hex", "group=1"}, {"--help"},
      {"show", "profiles"},     {"show", "version"},     {"show", "system", "--help"},
      {"sysctl", "-h"},
  };
  for (const auto& args : kCommands) {
    // "--help" stands alone, so a second word is added to the trace only where there is one.
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    Result r = run_zel(args, {{"ZEL_SYSCTL_FILE", missing}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out, "");
  }
}

TEST_F(StoreErrorsTest, SysctlWriteRefusals) {
  const std::string file = dir_ + "/store.conf";
  struct Case {
    std::vector<std::string> args;  // after "sysctl"
    int status;
    std::string err;
  } cases[] = {
      {{"-w", "hw.nope=1"}, 1, "zel sysctl: hw.nope: unknown attribute (-w --create adds it)"},
      {{"-w", "hw.re.slotid=re1"},
       1,
       "zel sysctl: hw.re.slotid: an integer attribute takes an integer, not 're1'"},
      {{"-w", "hw.re.slotid=hex:01"},
       1,
       "zel sysctl: hw.re.slotid: an integer attribute takes an integer, not 'hex:01'"},
      {{"-w", "hw.re.mcluster_context=5"},
       1,
       "zel sysctl: hw.re.mcluster_context: a bytes attribute takes hex:BYTES, not '5'"},
      {{"--create", "hw.re.slotid"}, 2, "usage: zel sysctl [--platform FILE] [-n] NAME..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    // Starting each case from a fresh store keeps the cases independent of each other.
    write_file(file, kStore);
    std::vector<std::string> args = {"sysctl"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = run_both(args, file);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    // Only the first line is compared, which leaves room for more text after a usage line. Without
    // a newline find gives npos, and substr then takes the whole text.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.err);
    EXPECT_EQ(read_file(file), kStore);
  }

  // What the refusals leave possible: a text takes a number as written, and
  // --create adds a name (or changes a kind).
  write_file(file, kStore);
  // The attribute's kind decides how a value is read: 42 stays a text for the hostname, while 0x1
  // is read as the integer 1 for the slot.
  Result r = run_zel({"sysctl", "-w", "kern.norvo_hostname=42", "hw.re.slotid=0x1"},
                     {{"ZEL_SYSCTL_FILE", file}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "kern.norvo_hostname: re0 -> 42\nhw.re.slotid: 0 -> 1\n");
  // This builds on the store the previous command wrote, hence "1 -> one". The new name has no old
  // value, so its line has no arrow.
  r = run_zel({"sysctl", "-w", "--create", "hw.nope=1", "hw.re.slotid=\"one\""},
              {{"ZEL_SYSCTL_FILE", file}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "hw.nope: 1\nhw.re.slotid: 1 -> one\n");
  // The quotes around 42 keep it a text when the store is read again, whereas a bare 1 is an
  // integer. The new name goes to the end.
  EXPECT_EQ(read_file(file),
            "hw.re.slotid = one\nkern.norvo_hostname = \"42\"\n"
            "hw.re.mcluster_context = hex:00000000000100000000000000\nhw.nope = 1\n");
}

TEST_F(StoreErrorsTest, SysctlWriteOnAShippedProfile) {
  const std::string shipped = std::string(ZEL_TEST_SOURCE_DIR) + "/profiles/mc-scc.conf";
  const std::string before = read_file(shipped);
  // A name and a path must lead to the same refusal, with the full path in the message in both
  // rounds.
  for (const std::string& platform : {std::string("mc-scc"), shipped}) {
    SCOPED_TRACE(platform);
    Result r = run_zel({"sysctl", "--platform", platform, "-w", "hw.re.slotid=1"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "zel sysctl: " + shipped +
                         " is a shipped profile; copy it and name the copy with --platform to "
                         "change it\n");
  }
  EXPECT_EQ(read_file(shipped), before);
}

TEST_F(StoreErrorsTest, SysctlWriteOnAReadOnlyStore) {
  // Inside this test the variable fs hides the std::filesystem alias of the same name.
  zel::test::SmallTmpfs fs("64k");
  if (fs.path().empty()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string file = fs.path() + "/store.conf";
  // The store has to be written before the mount is made read-only.
  write_file(file, kStore);
  ASSERT_TRUE(fs.make_read_only());
  Result r = run_both({"sysctl", "-w", "hw.re.slotid=1"}, file);
  // The store itself is readable, so this is a refused change with status 1, not bad input with
  // status 2.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "zel sysctl: hw.re.slotid: Read-only file system\n");
  // Reading it is fine.
  r = run_zel({"sysctl", "hw.re.slotid"}, {{"ZEL_SYSCTL_FILE", file}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "hw.re.slotid: 0\n");
  EXPECT_EQ(read_file(file), kStore);
}

}  // namespace
