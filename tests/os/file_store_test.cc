// File-backed attribute store: file format, bad lines, reloads, and
// several processes sharing one file.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "os/store.h"
#include "support/files.h"
#include "support/profile.h"
#include "support/scoped_env.h"
#include "zel/os.h"

namespace {

namespace fs = std::filesystem;

using zel::test::read_file;
using zel::test::write_file;

using zel::test::store_entries;

// Any failed read turns into the fallback. The default of -999 lies outside the values these tests
// store, so a missing entry or store can't pass for a real answer.
int read_int(const char* name, int fallback = -999) {
  int32_t v = 0;
  size_t len = sizeof v;
  return sysctlbyname(name, &v, &len, nullptr, 0) == 0 ? v : fallback;
}

// Runs F in a child process; answers its exit status.
template <class F>
int in_child(F f) {
  // The child starts with a copy of the parent's environment and loaded store. What it changes in
  // memory is lost, and only its file writes and exit status reach the parent.
  pid_t pid = fork();
  // _exit ends the child without running exit handlers or flushing stdio buffers copied from the
  // parent, which would otherwise repeat the test program's output.
  if (pid == 0) _exit(f());
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal has no exit status; 128 keeps it apart from the 0 and 1 that the
  // callbacks here return.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Gives each test its own directory and a store that holds nothing from the test before. Tests
// then pick a file either through ZEL_SYSCTL_FILE or with zel_store_load, and the first access
// after the setting changes does the loading.
class FileStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    ASSERT_FALSE(dir_.empty());
    file_ = dir_ / "store.conf";
    env_.unset("ZEL_SYSCTL_FILE");
    // The store is process-wide, so an explicit load made earlier would still override the setting
    // without this reset.
    zel_store_reset();
  }
  void TearDown() override {
    zel_store_reset();
    env_.restore();
  }

  fs::path dir_, file_;

 private:
  zel::test::TempDir tmp_{"zel-os-test"};
  zel::test::ScopedEnvs env_;
};

TEST_F(FileStoreTest, LoadsTheFileFormat) {
  // The cases that matter are a hash inside quotes, which is text and starts no comment, a name
  // given twice, where the later line wins, and a last line without a newline.
  write_file(file_,
             "# comment\n"
             "\n"
             "hw.re.slotid = 0                      # integer\n"
             "hw.neg=-0x10\n"
             "kern.norvo_hostname = re0\n"
             "kern.quoted = \"42\"   # text\n"
             "kern.hash = \"a # b\"\n"
             "hw.re.mcluster_context = hex:0000000000010000000000000000\n"
             "hw.re.failover = !EIO\n"
             "pvidb:platform.re_count = 2\n"
             "hw.twice = 1\n"
             "hw.twice = 2\n"
             "hw.last = 7");
  setenv("ZEL_SYSCTL_FILE", file_.c_str(), 1);
  testing::internal::CaptureStderr();
  auto m = store_entries();
  read_int("hw.re.slotid");
  std::string err = testing::internal::GetCapturedStderr();

  // Entries come back in normal form, not as written: -0x10 reads as -16 and quotes are gone,
  // while hex and error values keep their prefix.
  std::map<std::string, std::string> want = {
      {"hw.re.slotid", "0"},
      {"hw.neg", "-16"},
      {"kern.norvo_hostname", "re0"},
      {"kern.quoted", "42"},
      {"kern.hash", "a # b"},
      {"hw.re.mcluster_context", "hex:0000000000010000000000000000"},
      {"hw.re.failover", "!EIO"},
      {"pvidb:platform.re_count", "2"},
      {"hw.twice", "2"},
      {"hw.last", "7"},
  };
  EXPECT_EQ(m, want);
  EXPECT_EQ(err, "");
  // The quotes in the file make this text. An unquoted 42 would be an integer and come back in
  // binary, as read_int expects, not as the characters 4 and 2.
  char buf[8];
  size_t len = sizeof buf;
  EXPECT_EQ(sysctlbyname("kern.quoted", buf, &len, nullptr, 0), 0);
  EXPECT_STREQ(buf, "42");

  // Rewrites by this library, here and in another process, say nothing.
  testing::internal::CaptureStderr();
  ASSERT_EQ(zel_store_set("hw.re.slotid", "1"), 0);
  EXPECT_EQ(in_child([] { return zel_store_set("hw.x", "1") == 0 ? 0 : 1; }), 0);
  // The child's write made the parent's loaded copy stale, so this read has to pick up the file
  // again, still within the stderr capture.
  EXPECT_EQ(read_int("hw.x"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(FileStoreTest, MissingFileFailsEveryReadWithOneMessage) {
  setenv("ZEL_SYSCTL_FILE", (dir_ / "absent.conf").c_str(), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(read_int("hw.re.slotid"), -999);
  EXPECT_EQ(errno, ENOENT);
  // Three accesses fail between the start and end of the capture, yet the expected text holds the
  // message once.
  EXPECT_TRUE(store_entries().empty());
  EXPECT_EQ(read_int("hw.re.slotid"), -999);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "libzel: attribute store " + (dir_ / "absent.conf").string() +
                     ": No such file or directory\n");
  // A write creates it.
  ASSERT_EQ(zel_store_set("hw.re.slotid", "1"), 0);
  EXPECT_EQ(read_file(dir_ / "absent.conf"), "hw.re.slotid = 1\n");

  // A failed explicit load also drops what was loaded before: the entry just written to
  // absent.conf must not show through.
  EXPECT_EQ(zel_store_load((dir_ / "other.conf").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(store_entries().empty());
}

TEST_F(FileStoreTest, EmptySettingMeansTheDefaultProfile) {
  setenv("ZEL_SYSCTL_FILE", "", 1);
  EXPECT_EQ(read_int("hw.re.mastership"), 1);
  EXPECT_EQ(zel_sysctl_get_re_slotid(), 0);
}

TEST_F(FileStoreTest, FollowsTheSettingUntilAnExplicitLoad) {
  fs::path a = dir_ / "a.conf", b = dir_ / "b.conf";
  write_file(a, "hw.re.slotid = 0\n");
  write_file(b, "hw.re.slotid = 1\n");
  setenv("ZEL_SYSCTL_FILE", a.c_str(), 1);
  // The setting is looked at on every access, not just the first: slot 0 comes from a.conf, and
  // changing the variable alone gives slot 1 from b.conf.
  EXPECT_EQ(zel_sysctl_get_re_slotid(), 0);
  setenv("ZEL_SYSCTL_FILE", b.c_str(), 1);
  EXPECT_EQ(zel_sysctl_get_re_slotid(), 1);
  unsetenv("ZEL_SYSCTL_FILE");
  EXPECT_EQ(read_int("hw.ore.present"), 1);  // the default profile
  ASSERT_EQ(zel_store_load(a.c_str()), 0);
  setenv("ZEL_SYSCTL_FILE", b.c_str(), 1);
  // The setting now names b.conf with slot 1, but the explicit load of a.conf wins and the answer
  // stays 0. Only the reset below hands control back to the setting.
  EXPECT_EQ(zel_sysctl_get_re_slotid(), 0);
  zel_store_reset();
  EXPECT_EQ(zel_sysctl_get_re_slotid(), 1);
}

TEST_F(FileStoreTest, WriteThroughASymbolicLinkKeepsTheLink) {
  fs::path real = dir_ / "real.conf", link = dir_ / "link.conf";
  write_file(real, "hw.a = 1\n");
  fs::create_symlink(real, link);
  ASSERT_EQ(zel_store_load(link.c_str()), 0);
  ASSERT_EQ(zel_store_set("hw.a", "2"), 0);
  // Replacing the path as named would put a regular file where the link was and leave real.conf at
  // 1, so the write has to go to the link's target.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(real), "hw.a = 2\n");
}

TEST_F(FileStoreTest, WritesKeepCommentsAndOtherLines) {
  write_file(file_,
             "# head\n"
             "a = 1   # first\n"
             "b = x\n"
             "a = 3\n"
             "c = 2");
  ASSERT_EQ(zel_store_load(file_.c_str()), 0);
  int32_t v = 5;
  // The name stands on two lines. The write puts 5 on the first, keeping its comment, and removes
  // the later line, which would otherwise win with 3 on the next load.
  ASSERT_EQ(sysctlbyname("a", nullptr, nullptr, &v, sizeof v), 0);
  // The value has to be quoted in the file, or everything from the hash on would be read back as a
  // comment.
  ASSERT_EQ(zel_store_set("b", "has # hash"), 0);
  // The quotes in the argument mark the 7 as text, and they are kept in the file so that the type
  // survives a reload. A new name goes at the end.
  ASSERT_EQ(zel_store_set("d", "\"7\""), 0);
  ASSERT_EQ(zel_store_unset("c"), 0);
  EXPECT_EQ(read_file(file_),
            "# head\n"
            "a = 5 # first\n"
            "b = \"has # hash\"\n"
            "d = \"7\"\n");
  zel_store_reset();
  ASSERT_EQ(zel_store_load(file_.c_str()), 0);
  auto m = store_entries();
  EXPECT_EQ(m["b"], "has # hash");
  char buf[4];
  size_t len = sizeof buf;
  ASSERT_EQ(sysctlbyname("d", buf, &len, nullptr, 0), 0);  // still text
  EXPECT_STREQ(buf, "7");
}

TEST_F(FileStoreTest, TextReadsBackFromTheFileUnchanged) {
  write_file(file_, "kern.t = x\n");
  ASSERT_EQ(zel_store_load(file_.c_str()), 0);
  // Written bare, many of these would come back as something else: 0x10 and 5 as integers, !EIO as
  // an error, hex:00 as bytes, and outer blanks would be trimmed. Quotes and backslashes also need
  // escaping.
  const char* texts[] = {"", " lead", "trail\t", "a \"q\" \\ b", "\"", "\\\"",
                         "# hash", "!EIO", "hex:00", "0x10", "-5", "5", "x=y", "a\\"};
  for (const char* t : texts) {
    // The length counts the terminating null, as for a string sysctl.
    ASSERT_EQ(sysctlbyname("kern.t", nullptr, nullptr, t, strlen(t) + 1), 0) << t;
    // Forgetting the store first makes the read below prove what is in the file, not what was kept
    // in memory.
    zel_store_reset();
    ASSERT_EQ(zel_store_load(file_.c_str()), 0);
    char buf[32];
    size_t len = sizeof buf;
    ASSERT_EQ(sysctlbyname("kern.t", buf, &len, nullptr, 0), 0) << t;
    EXPECT_STREQ(buf, t) << read_file(file_);
  }
}

TEST_F(FileStoreTest, ChangesByOtherProcessesAreSeenByTheNextAccess) {
  write_file(file_, "hw.re.mastership = 1\n");
  ASSERT_EQ(zel_store_load(file_.c_str()), 0);
  EXPECT_EQ(read_int("hw.re.mastership"), 1);
  uint64_t loads = zel::os::load_count();
  for (int i = 0; i < 20; ++i) {
    // The file starts at 1 and the first value written is 0, so every round changes the value and
    // a stale read can't match by luck.
    int32_t want = i % 2;
    ASSERT_EQ(in_child([&] {
                return sysctlbyname("hw.re.mastership", nullptr, nullptr, &want,
                                    sizeof want) == 0
                           ? 0
                           : 1;
              }),
              0);
    // There is no wait here: a write made through the library must be visible to the very next
    // read, unlike an edit by other means.
    ASSERT_EQ(read_int("hw.re.mastership"), want) << i;
  }
  // Each of the 20 writes costs the parent exactly one load. The children's own loads count in
  // their copies of the counter.
  EXPECT_EQ(zel::os::load_count(), loads + 20);
  // Without a change the file is not read again.
  for (int i = 0; i < 100; ++i) read_int("hw.re.mastership");
  EXPECT_EQ(zel::os::load_count(), loads + 20);
}

TEST_F(FileStoreTest, EditsByOtherMeansAreSeenSoon) {
  write_file(file_, "hw.a = 1\n");
  ASSERT_EQ(zel_store_load(file_.c_str()), 0);
  EXPECT_EQ(read_int("hw.a"), 1);
  write_file(file_, "hw.a = 22\nhw.b = 3\n");
  // The file is checked at most every few milliseconds.
  int got = 0;
  // Polls for up to about 200 ms, since a read just after the edit may still answer from the
  // loaded copy.
  for (int i = 0; i < 200 && (got = read_int("hw.a")) != 22; ++i) usleep(1000);
  EXPECT_EQ(got, 22);
  EXPECT_EQ(read_int("hw.b"), 3);
  fs::remove(file_);
  testing::internal::CaptureStderr();
  // Once the file is gone, reads must fail instead of serving the last known values. The message
  // this causes is captured only to keep it out of the test output.
  for (int i = 0; i < 200 && read_int("hw.a") != -999; ++i) usleep(1000);
  EXPECT_EQ(read_int("hw.a"), -999);
  testing::internal::GetCapturedStderr();
}

TEST_F(FileStoreTest, ConcurrentWritersLoseNoUpdate) {
  write_file(file_, "# shared\nhw.counter = 0\n");
  setenv("ZEL_SYSCTL_FILE", file_.c_str(), 1);
  constexpr int kProcesses = 12, kWrites = 15;
  pid_t pids[kProcesses];
  for (int p = 0; p < kProcesses; ++p) {
    pids[p] = fork();
    ASSERT_GE(pids[p], 0);
    if (pids[p] == 0) {
      // Drops the state copied by fork, so each writer opens the shared file for itself.
      zel_store_reset();
      for (int w = 0; w < kWrites; ++w) {
        std::string name = "hw.p" + std::to_string(p) + ".w" + std::to_string(w);
        // Each value is unique to its writer and round, because w stays below 100: process 3 in
        // round 7 writes 307. A mixed-up entry therefore shows as well as a lost one.
        if (zel_store_set(name.c_str(), std::to_string(p * 100 + w).c_str()) != 0)
          _exit(1);
      }
      _exit(0);
    }
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto m = store_entries();
  // The counter plus 12 times 15 writes makes 181 entries. A writer that saved an old copy of the
  // file would erase others' entries and lower the count.
  EXPECT_EQ(m.size(), 1u + kProcesses * kWrites);
  for (int p = 0; p < kProcesses; ++p)
    for (int w = 0; w < kWrites; ++w) {
      std::string name = "hw.p" + std::to_string(p) + ".w" + std::to_string(w);
      EXPECT_EQ(m[name], std::to_string(p * 100 + w)) << name;
    }
  // Searching backwards from position 0 can match only at the start, so this checks that the
  // original lines still lead the file.
  EXPECT_EQ(read_file(file_).rfind("# shared\nhw.counter = 0\n", 0), 0u);
  // No temporary file is left behind.
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_TRUE(e.path() == file_ || e.path().string() == file_.string() + ".lck")
        << e.path();
}

TEST_F(FileStoreTest, WritersThroughALinkAndThroughTheFileShareOneLock) {
  fs::path link = dir_ / "link.conf";
  write_file(file_, "hw.counter = 0\n");
  fs::create_symlink(file_, link);
  constexpr int kProcesses = 8, kWrites = 25;
  pid_t pids[kProcesses];
  for (int p = 0; p < kProcesses; ++p) {
    pids[p] = fork();
    ASSERT_GE(pids[p], 0);
    if (pids[p] == 0) {
      // Odd processes go through the link and even ones through the file. Locks named after the
      // path as given would be two different locks, and updates would be lost.
      if (zel_store_load((p % 2 ? link : file_).c_str()) != 0) _exit(1);
      for (int w = 0; w < kWrites; ++w) {
        std::string name = "hw.p" + std::to_string(p) + ".w" + std::to_string(w);
        if (zel_store_set(name.c_str(), "1") != 0) _exit(1);
      }
      _exit(0);
    }
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ASSERT_EQ(zel_store_load(file_.c_str()), 0);
  // The counter plus 8 times 25 writes, 201 in all.
  EXPECT_EQ(store_entries().size(), 1u + kProcesses * kWrites);
  EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(FileStoreTest, ThreadsShareTheStore) {
  write_file(file_, "hw.v = 0\n");
  ASSERT_EQ(zel_store_load(file_.c_str()), 0);
  std::atomic<bool> bad{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      // Only values from 0 to 50 are ever stored, so a negative result means that a read failed
      // while the writer was replacing the value.
      for (int i = 0; i < 2000; ++i)
        if (read_int("hw.v") < 0) bad = true;
    });
  for (int i = 1; i <= 50; ++i) ASSERT_EQ(zel_store_set("hw.v", std::to_string(i).c_str()), 0);
  for (auto& r : readers) r.join();
  EXPECT_FALSE(bad);
  EXPECT_EQ(read_int("hw.v"), 50);
}

TEST_F(FileStoreTest, DefaultProfileIsTheShippedProfile) {
  fs::path conf = fs::path(ZEL_TEST_SOURCE_DIR) / "profiles/standalone-dual-re.conf";
  // The built-in profile must match the shipped file byte for byte, so a change to one has to be
  // made in the other.
  EXPECT_EQ(read_file(conf), zel::os::kDefaultProfile);

  testing::internal::CaptureStderr();
  // A null path loads the built-in profile, whatever the setting says.
  ASSERT_EQ(zel_store_load(nullptr), 0);
  auto m = store_entries();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // no bad line
  EXPECT_EQ(m["hw.product.model"], "1");
  EXPECT_EQ(m["kern.norvo_hostname"], "re0");
  EXPECT_EQ(read_int("hw.re.mastership"), 1);
  EXPECT_EQ(read_int("hw.re.slotid"), 0);
  EXPECT_EQ(read_int("hw.ore.present"), 1);
  EXPECT_EQ(read_int("hw.ore.alive"), 1);
  EXPECT_EQ(read_int("hw.ore.slotid"), 1);
  EXPECT_EQ(tnp_get_cid(), 0);
  EXPECT_EQ(zel_sysctl_get_vc_member_id(), -1);
  size_t len = 0;
  // With no buffer, the call only reports the size of the value.
  ASSERT_EQ(sysctlbyname("hw.re.zelhost_capabilities_update", nullptr, &len, nullptr, 0), 0);
  EXPECT_EQ(len, 320u);
  ASSERT_EQ(sysctlbyname("hw.re.mcluster_context", nullptr, &len, nullptr, 0), 0);
  EXPECT_EQ(len, 14u);

  // The shipped file loads to the same entries.
  ASSERT_EQ(zel_store_load(conf.c_str()), 0);
  // Compares the file's entries with those taken from the built-in profile above.
  EXPECT_EQ(store_entries(), m);
}

}  // namespace

namespace {

// A read that succeeds leaves errno as the caller had it, also when it
// looks at the backing file again (the lock file a writer has not yet
// made is missing then, and the path is no symbolic link): callers that
// read errno after a later call, and the platform-database readers that
// tell "absent" by ENOENT, must not see those probes.
TEST_F(FileStoreTest, SuccessfulReadsLeaveErrnoAlone) {
  // pvidb_get_value is asked for platform.x without the prefix that the entry carries in the file.
  write_file(file_, "hw.a = 5\nnet.tnp.cid = 3\npvidb:platform.x = 1\n");
  ASSERT_EQ(zel_store_load(file_.c_str()), 0);
  ASSERT_EQ(read_int("hw.a"), 5);
  const struct {
    const char* what;
    bool (*read)();
  } kReads[] = {
      {"sysctlbyname", [] { return read_int("hw.a") == 5; }},
      {"pvidb_get_value",
       [] {
         char v[8];
         return pvidb_get_value("platform.x", v, sizeof v) == 0;
       }},
      {"tnp_get_cid", [] { return tnp_get_cid() == 3; }},
  };
  for (const auto& r : kReads) {
    SCOPED_TRACE(r.what);
    usleep(10000);  // past a recheck of the file
    // Set after the sleep, which may itself change errno. EDOM is an error that file probes don't
    // give, so any leak from them shows.
    errno = EDOM;
    EXPECT_TRUE(r.read());
    EXPECT_EQ(errno, EDOM);
  }
}

}  // namespace
