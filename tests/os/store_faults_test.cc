// A store file that cannot serve (missing, unreadable, a bad line), files
// beside the store, a full file system, and writers killed in the middle.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "os/small_tmpfs.h"
#include "support/files.h"
#include "support/profile.h"
#include "support/scoped_env.h"
#include "zel/os.h"

namespace {

namespace fs = std::filesystem;
using zel::test::read_file;
using zel::test::store_entries;
using zel::test::write_file;

// 0 or the errno of a 4-byte read of NAME.
int read_error(const char* name) {
  int32_t v = 0;
  size_t len = sizeof v;
  return sysctlbyname(name, &v, &len, nullptr, 0) == 0 ? 0 : errno;
}

int read_int(const char* name) {
  int32_t v = 0;
  size_t len = sizeof v;
  return sysctlbyname(name, &v, &len, nullptr, 0) == 0 ? v : -999;
}

// The names in DIR.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Runs F in a child process; answers its wait status.
template <class F>
int child_status(F f) {
  pid_t pid = fork();
  if (pid == 0) _exit(f());
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

class StoreFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    ASSERT_FALSE(dir_.empty());
    file_ = dir_ / "store.conf";
    env_.unset("ZEL_SYSCTL_FILE");
    zel_store_reset();
  }
  void TearDown() override {
    zel_store_reset();
    env_.restore();
  }

  // What a check of the store in force answers: its count, or the errno
  // and reason.
  struct Check {
    int rc, err;
    std::string why;
  };
  static Check check() {
    char why[512] = "unchanged";
    errno = 0;
    int rc = zel_store_check(why, sizeof why);
    return {rc, rc < 0 ? errno : 0, why};
  }

  fs::path dir_, file_;
  zel::test::ScopedEnvs env_;

 private:
  zel::test::TempDir tmp_{"zel-store-faults"};
};

TEST_F(StoreFaultsTest, ALineThatDoesNotParseRefusesTheWholeStore) {
  struct Case {
    const char* line;
    const char* reason;
  } cases[] = {
      {"no equals sign", "expected NAME = VALUE"},
      {" = 5", "expected NAME = VALUE"},
      {"hw.x # = 5", "expected NAME = VALUE"},
      {"bad name = 1", "expected a NAME of printable characters without blank, '=', '#' or '\"'"},
      {"hw.bad_hex = hex:123", "expected hex: and pairs of hex digits"},
      {"hw.bad_hex = hex:zz", "expected hex: and pairs of hex digits"},
      {"hw.bad_errno = !ENOTANERRNO", "expected !ERRNO with a known errno name or number"},
      {"hw.unterminated = \"abc", "expected a closing quote"},
      {"hw.after = \"abc\" def", "expected nothing after the closing quote"},
      {"hw.big = 0x10000000000000000", "expected an integer of at most 64 bits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string text =
        std::string("# head\nhw.good = 1\npvidb:p = 2\n") + c.line + "\nhw.z = 3\n";
    write_file(file_, text);
    const std::string why = "attribute store " + file_.string() + ":4: " + c.reason;

    // Loaded explicitly: the load and every read fail, nothing answers.
    zel_store_reset();
    errno = 0;
    EXPECT_EQ(zel_store_load(file_.c_str()), -1);
    EXPECT_EQ(errno, EINVAL);
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_error("hw.good"), EINVAL);
    EXPECT_EQ(read_error("hw.z"), EINVAL);
    size_t len = 0;
    EXPECT_EQ(sysctlbyname("hw.good", nullptr, &len, nullptr, 0), -1);
    char buf[8];
    EXPECT_EQ(pvidb_get_value("p", buf, sizeof buf), EINVAL);
    EXPECT_EQ(zel_store_foreach([](const char*, const char*, void*) { return 0; }, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(zel_sysctl_get_re_slotid(), -1);
    // No write edits a file that does not parse.
    EXPECT_EQ(zel_store_set("hw.good", "5"), -1);
    EXPECT_EQ(errno, EINVAL);
    int32_t v = 5;
    EXPECT_EQ(sysctlbyname("hw.good", nullptr, nullptr, &v, sizeof v), -1);
    EXPECT_EQ(zel_store_unset("hw.good"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "libzel: " + why + "\n");  // once
    EXPECT_EQ(read_file(file_), text);

    // Named by the setting: the check hands the reason over, and then no
    // read prints it.
    zel_store_reset();
    setenv("ZEL_SYSCTL_FILE", file_.c_str(), 1);
    Check k = check();
    EXPECT_EQ(k.rc, -1);
    EXPECT_EQ(k.err, EINVAL);
    EXPECT_EQ(k.why, why);
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_error("hw.good"), EINVAL);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    unsetenv("ZEL_SYSCTL_FILE");
  }
  // The reason is cut to the buffer, and a null buffer is fine.
  zel_store_reset();
  write_file(file_, "garbage\n");
  setenv("ZEL_SYSCTL_FILE", file_.c_str(), 1);
  char small[10];
  EXPECT_EQ(zel_store_check(small, sizeof small), -1);
  EXPECT_STREQ(small, "attribute");
  EXPECT_EQ(zel_store_check(nullptr, 0), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(StoreFaultsTest, AStoreThatCannotBeReadAnswersItsError) {
  const fs::path folder = dir_ / "folder.conf", absent = dir_ / "absent.conf";
  fs::create_directory(folder);
  struct Case {
    fs::path file;
    int err;
  } cases[] = {{absent, ENOENT}, {folder, EISDIR}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    zel_store_reset();
    setenv("ZEL_SYSCTL_FILE", c.file.c_str(), 1);
    Check k = check();
    EXPECT_EQ(k.rc, -1);
    EXPECT_EQ(k.err, c.err);
    EXPECT_EQ(k.why, "attribute store " + c.file.string() + ": " + strerror(c.err));
    EXPECT_EQ(read_error("hw.re.slotid"), c.err);
    EXPECT_EQ(read_error("hw.re.mastership"), c.err);  // no default answers
    EXPECT_EQ(zel_sysctl_get_re_slotid(), -1);
    char buf[8];
    EXPECT_EQ(pvidb_get_value("platform.re_count", buf, sizeof buf), c.err);
    EXPECT_EQ(zel_store_load(c.file.c_str()), -1);
    EXPECT_EQ(errno, c.err);
  }
  // A folder is never written; a missing file is made by the first write.
  EXPECT_EQ(zel_store_set("hw.a", "1"), -1);
  EXPECT_EQ(errno, EISDIR);
  zel_store_reset();
  setenv("ZEL_SYSCTL_FILE", absent.c_str(), 1);
  ASSERT_EQ(zel_store_set("hw.a", "1"), 0);
  EXPECT_EQ(read_int("hw.a"), 1);
  EXPECT_EQ(check().rc, 1);

  // Unset or empty, the setting means the built-in profile.
  for (const char* setting : {"", static_cast<const char*>(nullptr)}) {
    zel_store_reset();
    if (setting != nullptr)
      setenv("ZEL_SYSCTL_FILE", setting, 1);
    else
      unsetenv("ZEL_SYSCTL_FILE");
    int count = check().rc;
    EXPECT_EQ(count, static_cast<int>(store_entries().size()));
    EXPECT_GT(count, 40);
    EXPECT_EQ(read_int("hw.re.mastership"), 1);
  }
}

TEST_F(StoreFaultsTest, AnEmptyFileIsAStoreWithoutAttributes) {
  for (const char* text : {"", "# only a comment\n\n"}) {
    SCOPED_TRACE(text);
    write_file(file_, text);
    zel_store_reset();
    setenv("ZEL_SYSCTL_FILE", file_.c_str(), 1);
    Check k = check();
    EXPECT_EQ(k.rc, 0);
    EXPECT_EQ(k.why, "");
    EXPECT_EQ(read_error("hw.re.slotid"), ENOENT);
    ASSERT_EQ(zel_store_set("hw.a", "2"), 0);
    EXPECT_EQ(check().rc, 1);
    EXPECT_EQ(read_file(file_), std::string(text) + "hw.a = 2\n");
  }
}

TEST_F(StoreFaultsTest, ARepairedFileServesAgain) {
  write_file(file_, "hw.a = 1\nbroken\n");
  setenv("ZEL_SYSCTL_FILE", file_.c_str(), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(read_error("hw.a"), EINVAL);
  write_file(file_, "hw.a = 7\n");
  int got = -999;
  for (int i = 0; i < 200 && (got = read_int("hw.a")) != 7; ++i) usleep(1000);
  EXPECT_EQ(got, 7);
  // Broken again by an edit: the store stops answering, and says so again.
  write_file(file_, "hw.a = 7\nbroken again\n");
  int err = 0;
  for (int i = 0; i < 200 && (err = read_error("hw.a")) != EINVAL; ++i) usleep(1000);
  EXPECT_EQ(err, EINVAL);
  std::string f = file_.string();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "libzel: attribute store " + f + ":2: expected NAME = VALUE\n" +
                "libzel: attribute store " + f + ":2: expected NAME = VALUE\n");
}

// Reading a store never makes a file beside it: not the lock file, not a
// temporary, not for root, not on a shipped profile of the source tree.
TEST_F(StoreFaultsTest, ReadingCreatesNoFile) {
  const fs::path shipped = fs::path(ZEL_TEST_SOURCE_DIR) / "profiles";
  const std::set<std::string> shipped_before = names_in(shipped);
  fs::copy_file(shipped / "mc-scc.conf", file_);
  for (const fs::path& store : {file_, shipped / "mc-scc.conf", shipped / "vc-normal.conf"}) {
    SCOPED_TRACE(store);
    zel_store_reset();
    setenv("ZEL_SYSCTL_FILE", store.c_str(), 1);
    EXPECT_GT(check().rc, 0);
    EXPECT_EQ(read_error("hw.re.slotid"), 0);
    char buf[8];
    pvidb_get_value("platform.re_count", buf, sizeof buf);
    usleep(5000);  // past a recheck of the file
    EXPECT_EQ(read_error("hw.re.slotid"), 0);
    ASSERT_EQ(zel_store_load(store.c_str()), 0);
    EXPECT_EQ(read_error("hw.re.slotid"), 0);
    // Also in another process.
    int status = child_status([] { return read_error("hw.re.slotid"); });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"store.conf"});
  EXPECT_EQ(names_in(shipped), shipped_before);

  // A write makes the lock file, and leaves no temporary.
  ASSERT_EQ(zel_store_load(file_.c_str()), 0);
  ASSERT_EQ(zel_store_set("hw.re.slotid", "1"), 0);
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"store.conf", "store.conf.lck"}));
}

// A full file system: reads need no space at all (they must not die of
// SIGBUS on a lock file they cannot fill), and a write fails with ENOSPC,
// leaving the store as it was.
TEST_F(StoreFaultsTest, AFullFileSystem) {
  zel::test::SmallTmpfs tmpfs("256k");
  if (tmpfs.path().empty()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string store = tmpfs.path() + "/store.conf";
  fs::copy_file(fs::path(ZEL_TEST_SOURCE_DIR) / "profiles/standalone-dual-re.conf", store);
  const std::string text = read_file(store);
  auto fill = [&](const char* name) {
    int fd = open((tmpfs.path() + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    char block[4096] = {};
    while (write(fd, block, sizeof block) > 0) {
    }
    close(fd);
  };
  auto reads_live = [&](const char* what) {
    SCOPED_TRACE(what);
    int status = child_status([&] {
      zel_store_reset();
      setenv("ZEL_SYSCTL_FILE", store.c_str(), 1);
      if (zel_store_check(nullptr, 0) <= 0) return 1;
      if (read_int("hw.re.mastership") != 1 || zel_sysctl_get_re_slotid() != 0) return 2;
      usleep(5000);  // past a recheck of the file
      return read_int("hw.re.mastership") == 1 ? 0 : 3;
    });
    EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The tool as a reader, too.
    status = child_status([&] {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      setenv("ZEL_SYSCTL_FILE", store.c_str(), 1);
      execl(ZEL_TOOL_PATH, ZEL_TOOL_PATH, "show", "system", nullptr);
      return 127;
    });
    EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  };
  auto write_fails = [&](const char* what) {
    SCOPED_TRACE(what);
    zel_store_reset();
    ASSERT_EQ(zel_store_load(store.c_str()), 0);
    errno = 0;
    EXPECT_EQ(zel_store_set("hw.re.slotid", "1"), -1);
    EXPECT_EQ(errno, ENOSPC);
    int32_t v = 1;
    EXPECT_EQ(sysctlbyname("hw.re.mastership", nullptr, nullptr, &v, sizeof v), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(read_file(store), text);
    EXPECT_EQ(zel_sysctl_get_re_slotid(), 0);
    EXPECT_FALSE(fs::exists(store + ".tmp"));
  };

  fill("filler");  // no lock file yet
  reads_live("no lock file");
  write_fails("no lock file");

  // With room again a write makes the lock file; full once more, reads and
  // writes behave the same.
  fs::remove(tmpfs.path() + "/filler");
  zel_store_reset();
  ASSERT_EQ(zel_store_load(store.c_str()), 0);
  ASSERT_EQ(zel_store_set("hw.re.keepalive", "1"), 0);
  ASSERT_EQ(zel_store_unset("hw.re.keepalive"), 0);
  ASSERT_EQ(read_file(store), text);
  ASSERT_TRUE(fs::exists(store + ".lck"));
  fill("filler");
  reads_live("with a lock file");
  write_fails("with a lock file");
  zel_store_reset();
}

// Writers killed at any point of a write, library setters and the tool:
// the store always parses, keeps every write that completed, and the next
// writer removes what a killed one left.
TEST_F(StoreFaultsTest, KilledWritersLoseNothingCommittedAndLeaveNothing) {
  write_file(file_, "# shared\nhw.base = 1\n");
  setenv("ZEL_SYSCTL_FILE", file_.c_str(), 1);
  srand(12345);
  constexpr int kRounds = 150;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const bool tool = round % 3 == 2;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (tool) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::string a = "hw.tool" + std::to_string(round) + "=1";
        execl(ZEL_TOOL_PATH, ZEL_TOOL_PATH, "sysctl", "-w", "--create", a.c_str(), nullptr);
        _exit(127);
      }
      zel_store_reset();
      // Each child writes its keys in order: what the file holds of them is
      // always a prefix of the sequence.
      for (int k = 0;; ++k) {
        std::string name = "hw.r" + std::to_string(round) + ".k" + std::to_string(k);
        if (zel_store_set(name.c_str(), std::to_string(k).c_str()) != 0) _exit(1);
      }
    }
    usleep(static_cast<useconds_t>(rand() % 3000));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) || (tool && WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << status;

    // The file parses, with all that came before.
    zel_store_reset();
    ASSERT_EQ(zel_store_load(file_.c_str()), 0) << read_file(file_);
    auto m = store_entries();
    EXPECT_EQ(m["hw.base"], "1");
    for (int r = 0; r < round; ++r)
      EXPECT_EQ(m.count("hw.mine" + std::to_string(r)), 1u) << "round " << r << " lost";
    int k = 0;
    while (m.count("hw.r" + std::to_string(round) + ".k" + std::to_string(k))) ++k;
    for (const auto& [name, value] : m) {
      if (name.starts_with("hw.r" + std::to_string(round) + ".k")) {
        EXPECT_LT(std::stoi(name.substr(name.find(".k") + 2)), k) << name << " after a gap";
      }
    }

    // The next writer: its key stays, and no temporary is left.
    zel_store_reset();
    ASSERT_EQ(zel_store_set(("hw.mine" + std::to_string(round)).c_str(), "1"), 0);
    std::set<std::string> names = names_in(dir_);
    names.erase("store.conf.lck");
    EXPECT_EQ(names, std::set<std::string>{"store.conf"});
  }
}

}  // namespace
