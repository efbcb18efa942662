// Node-virtualization attribute files: reading, rewriting under concurrent
// writers, the server slot and names, and endpoint addresses.

#include <arpa/inet.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zel/hostname.h>

#include "support/files.h"
#include "support/scoped_env.h"

namespace fs = std::filesystem;

namespace {

using zel::test::read_file;

// The fixed files lie in directories that a new scratch root does not have yet, so these are made
// first.
void spit(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  zel::test::write_file(p, text);
}

// A scratch $ZEL_ROOT holding the platform's fixed files.
class NodeVirtTest : public ::testing::Test {
 protected:
  // The assertion ends the set-up before ZEL_ROOT is changed when there is no scratch directory.
  void SetUp() override {
    root_ = tmp_.path();
    ASSERT_FALSE(root_.empty());
    env_.set("ZEL_ROOT", root_.string());
  }
  void TearDown() override {
    env_.restore();
  }
  // The leading slash has to go: joining a path with an absolute one yields the absolute one, and
  // the tests would write to the real system files.
  fs::path under_root(const char* fixed) const { return root_ / fs::path(fixed).relative_path(); }
  void attrs(const std::string& text) { spit(under_root(NMCHASSIS_NODE_VIRT_ATTR_FILE), text); }
  void intf(const std::string& text) { spit(under_root(NMCHASSIS_NODE_VIRT_INTF_FILE), text); }
  void hosts(const std::string& text) { spit(under_root(NMCHASSIS_NODE_VIRT_HOSTS_FILE), text); }
  std::string get(const fs::path& file, const char* key, size_t size = 64) {
    std::vector<char> buf(size + 1, '#');
    if (nmchassis_get_platform_attr(file.c_str(), key, buf.data(), size) != 0) return "<none>";
    EXPECT_EQ(buf[size], '#') << "wrote past the buffer";
    return buf.data();
  }

  fs::path root_;

 private:
  zel::test::TempDir tmp_{"zel-nodevirt"};
  zel::test::ScopedEnvs env_;
};

// Key "a" gives 9 from the first line although a=2 and a=3 follow. Key "b" finds nothing, since
// "ab" must match as a whole.
TEST_F(NodeVirtTest, ReadsFirstMatchingWordOfAnyLine) {
  const fs::path f = root_ / "a.conf";
  spit(f, "# comment a=9 here\nab=1 a=2\tc=x=y\na=3\nempty=\n");
  struct {
    const char* key;
    size_t size;
    const char* want;
  } cases[] = {
      {"a", 64, "9"},                       // words, not lines: the comment's word counts
      {"ab", 64, "1"},   {"c", 64, "x=y"},  // the value is all after the first "="
      {"empty", 64, ""}, {"c", 3, "x="},    // cut to size - 1 and terminated
      {"c", 1, ""},      {"b", 64, "<none>"}, {"", 64, "<none>"},
  };
  for (const auto& c : cases) EXPECT_EQ(get(f, c.key, c.size), c.want) << c.key << "/" << c.size;

  char buf[8];
  // A null argument or a size of 0 is refused; with size 0 there would be no room for the
  // terminator.
  EXPECT_EQ(nmchassis_get_platform_attr(nullptr, "a", buf, sizeof buf), -1);
  EXPECT_EQ(nmchassis_get_platform_attr(f.c_str(), nullptr, buf, 8), -1);
  EXPECT_EQ(nmchassis_get_platform_attr(f.c_str(), "a", nullptr, 8), -1);
  EXPECT_EQ(nmchassis_get_platform_attr(f.c_str(), "a", buf, 0), -1);
  EXPECT_EQ(get(root_ / "missing.conf", "a"), "<none>");
}

// The new line goes to the front of the file, whatever place the key had before.
TEST_F(NodeVirtTest, WriteReplacesKeyAndDropsLinesWithoutEquals) {
  const fs::path f = root_ / "a.conf";
  spit(f, "a=0\nb=2\n# a comment line\n");
  ASSERT_EQ(nmchassis_write_platform_attr(f.c_str(), "a", "1"), 0);
  EXPECT_EQ(read_file(f), "a=1\nb=2\n");

  // Every old line of the key goes; other lines keep their order and
  // text; a last line without a newline stays as it was.
  spit(f, "x=1\na=5\n  y = 2\na=6\nz=3");
  ASSERT_EQ(nmchassis_write_platform_attr(f.c_str(), "a", "7"), 0);
  EXPECT_EQ(read_file(f), "a=7\nx=1\n  y = 2\nz=3");

  // The lock file stays, the temporary file does not.
  EXPECT_TRUE(fs::exists(f.string() + ".lck"));
  EXPECT_FALSE(fs::exists(f.string() + "+"));
}

// A missing file counts as empty, so the first write creates it.
TEST_F(NodeVirtTest, WriteCreatesFileAndKeepsItsMode) {
  const fs::path f = root_ / "new.conf";
  ASSERT_EQ(nmchassis_write_platform_attr(f.c_str(), "server", "1"), 0);
  EXPECT_EQ(read_file(f), "server=1\n");

  ASSERT_EQ(chmod(f.c_str(), 0640), 0);
  // An empty value is allowed and is written as "k=", in front of the existing line.
  ASSERT_EQ(nmchassis_write_platform_attr(f.c_str(), "k", ""), 0);
  EXPECT_EQ(read_file(f), "k=\nserver=1\n");
  // A rewrite that goes through a temporary file has to carry the old permissions over to it;
  // otherwise 0640 would be lost here.
  EXPECT_EQ(fs::status(f).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// A key or value that would split into other words or lines would plant
// attributes the caller never named.
TEST_F(NodeVirtTest, WriteRefusesTextThatWouldForgeAttributes) {
  const fs::path f = root_ / "a.conf";
  spit(f, "a=1\n");
  const char* bad[][2] = {
      {"", "1"},           {"a=b", "1"},  {"a b", "1"},   {"a\n", "1"},   {"a", "1\nserver=0"},
      {"a", "1 server=0"}, {"a", "1\t2"}, {nullptr, "1"}, {"a", nullptr},
  };
  for (const auto& kv : bad) {
    // Cleared on each round, so an EINVAL left by the row before cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(nmchassis_write_platform_attr(f.c_str(), kv[0], kv[1]), -1)
        << (kv[0] ? kv[0] : "(null)") << "=" << (kv[1] ? kv[1] : "(null)");
    EXPECT_EQ(errno, EINVAL);
  }
  EXPECT_EQ(nmchassis_write_platform_attr(nullptr, "a", "1"), -1);
  // The refusals must come before anything is written.
  EXPECT_EQ(read_file(f), "a=1\n");
}

// An attribute file that exists but cannot be read must not be replaced
// by a file holding only the new line.
TEST_F(NodeVirtTest, WriteFailsWhenOldFileCannotBeRead) {
  const fs::path loop = root_ / "loop.conf";
  // The link points to itself, so opening it fails with ELOOP rather than with the "no such file"
  // error that would allow a new file.
  fs::create_symlink(loop.filename(), loop);
  EXPECT_EQ(nmchassis_write_platform_attr(loop.c_str(), "a", "1"), -1);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(loop)));
  EXPECT_FALSE(fs::exists(loop.string() + "+"));

  // A directory may be opened for reading yet not read, so the failure can come at a later step
  // than with the link.
  const fs::path dir = root_ / "dir.conf";
  fs::create_directory(dir);
  EXPECT_EQ(nmchassis_write_platform_attr(dir.c_str(), "a", "1"), -1);
  EXPECT_TRUE(fs::is_directory(dir));
}

// Writers in separate processes, each rewriting its own keys many times
// into one file while this process keeps reading it.
TEST_F(NodeVirtTest, ConcurrentWritersLoseNothing) {
  constexpr int kWriters = 10;
  constexpr int kKeys = 4;
  constexpr int kRounds = 25;
  const fs::path f = root_ / "shared.conf";
  spit(f, "platform_type=NODE_VIRTUALIZATION\n");

  std::vector<pid_t> pids;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Failures are counted and sent back as the exit status, because a test assertion that fails
      // in the child is not recorded in the parent.
      int failures = 0;
      for (int r = 0; r < kRounds; ++r)
        for (int k = 0; k < kKeys; ++k) {
          std::string key = "w" + std::to_string(w) + "_k" + std::to_string(k);
          std::string value = "r" + std::to_string(r);
          failures += nmchassis_write_platform_attr(f.c_str(), key.c_str(), value.c_str()) != 0;
        }
      // Leaves without running exit handlers or destructors, so the child neither repeats the
      // parent's buffered output nor removes the shared scratch directory.
      _exit(failures == 0 ? 0 : 1);
    }
    pids.push_back(pid);
  }

  // Readers take no lock yet always see a whole file.
  int reads = 0, misses = 0, running = kWriters;
  std::vector<bool> done(kWriters, false);
  while (running > 0) {
    // No writer touches this key, so a miss means that the reader saw a partly written or absent
    // file.
    misses += get(f, "platform_type") != "NODE_VIRTUALIZATION";
    ++reads;
    for (int w = 0; w < kWriters; ++w) {
      int status = 0;
      // WNOHANG keeps the reads going while writers run. A writer already reaped is skipped, since
      // waiting for it again would fail.
      if (done[w] || waitpid(pids[w], &status, WNOHANG) != pids[w]) continue;
      done[w] = true;
      --running;
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << "writer " << w << " had failed writes";
    }
  }
  EXPECT_EQ(misses, 0) << "of " << reads << " reads";

  std::map<std::string, std::string> seen;
  std::istringstream lines(read_file(f));
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    size_t eq = line.find('=');
    ASSERT_NE(eq, std::string::npos) << line;
    // emplace() refuses a key it already holds, which reveals an old line that a rewrite left
    // behind.
    EXPECT_TRUE(seen.emplace(line.substr(0, eq), line.substr(eq + 1)).second)
        << "duplicate " << line;
  }
  // The 40 written keys and the platform type: 41 lines.
  EXPECT_EQ(count, kWriters * kKeys + 1);
  EXPECT_EQ(seen["platform_type"], "NODE_VIRTUALIZATION");
  // Rounds count from 0, so the last value of each key is r24.
  for (int w = 0; w < kWriters; ++w)
    for (int k = 0; k < kKeys; ++k)
      EXPECT_EQ(seen["w" + std::to_string(w) + "_k" + std::to_string(k)],
                "r" + std::to_string(kRounds - 1));
}

TEST_F(NodeVirtTest, PlatformTypeAndServerSlot) {
  // Nothing on disk: not a node-virtualization platform, no slot.
  EXPECT_EQ(nmchassis_is_node_virt_platform(), 0);
  EXPECT_EQ(nmchassis_get_node_virt_slot(), -1);
  EXPECT_STREQ(nmchassis_ui_get_local_node_virt_name(), "server0");
  EXPECT_STREQ(nmchassis_ui_get_peer_node_virt_name(), "server1");

  // The value must match as a whole and in the same case; a longer word with the right beginning
  // does not count.
  struct {
    const char* type;
    int platform;
  } types[] = {{"platform_type=NODE_VIRTUALIZATION\n", 1},
               {"platform_type=NODE_VIRTUALIZATIONX\n", 0},
               {"platform_type=node_virtualization\n", 0},
               {"other=NODE_VIRTUALIZATION\n", 0}};
  for (const auto& t : types) {
    attrs(t.type);
    EXPECT_EQ(nmchassis_is_node_virt_platform(), t.platform) << t.type;
  }

  // Just "0" and "1" name a slot, so 10 is not taken for 1. Without a slot the names fall back to
  // server0 as local and server1 as peer, the same as for slot 0.
  struct {
    const char* line;
    int slot;
    const char *local, *peer;
  } servers[] = {
      {"server=0\n", 0, "server0", "server1"},  {"server=1\n", 1, "server1", "server0"},
      {"server=2\n", -1, "server0", "server1"}, {"server=10\n", -1, "server0", "server1"},
      {"server=\n", -1, "server0", "server1"},  {"servers=1\n", -1, "server0", "server1"},
  };
  for (const auto& s : servers) {
    intf(s.line);
    EXPECT_EQ(nmchassis_get_node_virt_slot(), s.slot) << s.line;
    EXPECT_STREQ(nmchassis_ui_get_local_node_virt_name(), s.local);
    EXPECT_STREQ(nmchassis_ui_get_peer_node_virt_name(), s.peer);
  }
}

TEST_F(NodeVirtTest, HostsLookupComparesTheHostFieldLength) {
  const fs::path f = root_ / "hosts";
  spit(f,
       "# 10.9.9.9 re0 comment\n"
       "10.0.0.9\n"
       "10.0.0.1 server1 alias\n"
       "10.0.0.2   re\n"
       "10.0.0.3 re0\n"
       "fe80::1\tserver0\n");
  struct {
    const char* name;
    const char* want;
  } cases[] = {
      {"re0", "10.0.0.2"},                       // "re" is a prefix of the name
      {"re", "10.0.0.2"},      {"r", "<none>"},  // the name must hold the whole field
      {"server1", "10.0.0.1"}, {"server0", "fe80::1"},
      {"alias", "<none>"},  // only the second field names the host
      {"10.0.0.9", "<none>"},  {"", "<none>"},
  };
  for (const auto& c : cases) {
    char buf[64];
    int rc = nmchassis_get_hosts_address(f.c_str(), c.name, buf, sizeof buf);
    EXPECT_EQ(rc == 0 ? std::string(buf) : "<none>", c.want) << c.name;
  }
  // A short buffer still counts as success: four characters and the terminator fit.
  char small[5];
  ASSERT_EQ(nmchassis_get_hosts_address(f.c_str(), "re0", small, sizeof small), 0);
  EXPECT_STREQ(small, "10.0");
  char buf[16];
  EXPECT_EQ(nmchassis_get_hosts_address(nullptr, "re0", buf, 16), -1);
  EXPECT_EQ(nmchassis_get_hosts_address(f.c_str(), nullptr, buf, 16), -1);
  EXPECT_EQ(nmchassis_get_hosts_address(f.c_str(), "re0", nullptr, 16), -1);
  EXPECT_EQ(nmchassis_get_hosts_address(f.c_str(), "re0", buf, 0), -1);
  EXPECT_EQ(nmchassis_get_hosts_address((root_ / "none").c_str(), "re0", buf, 16), -1);
}

// The interface file is asked for the name followed by "_address", and the hosts file is tried
// when that key is missing.
TEST_F(NodeVirtTest, EndpointAddressFromInterfaceFileThenHosts) {
  intf(
      "server=0\nserver0_address=192.168.1.10\nbad_address=300.1.1.1\n"
      "zero_address=0.0.0.0\n");
  hosts("10.1.2.3 server1\n10.1.2.4 bad\n10.1.2.5 peer\n");
  struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"server0", "192.168.1.10"},  // the interface file comes first
      {"server1", "10.1.2.3"},      // then the hosts file
      {"bad", "0.0.0.0"},           // found but not an address: no fallback
      {"zero", "0.0.0.0"},         {"peer", "10.1.2.5"}, {"nowhere", "0.0.0.0"},
  };
  for (const auto& c : cases) {
    char text[32] = "junk";
    uint32_t addr = nmchassis_get_node_virt_address(c.name, text, sizeof text);
    EXPECT_STREQ(text, c.text) << c.name;
    // The result is in network byte order, like that of inet_addr().
    EXPECT_EQ(addr, std::string(c.text) == "0.0.0.0" ? 0u : inet_addr(c.text)) << c.name;
  }
  // A caller that wants just the number may pass a null buffer of size 0.
  EXPECT_EQ(nmchassis_get_node_virt_address("server1", nullptr, 0), inet_addr("10.1.2.3"));
  // Four bytes hold "0.0" and the terminator, so the text is cut like the other results.
  char tiny[4];
  EXPECT_EQ(nmchassis_get_node_virt_address("nowhere", tiny, sizeof tiny), 0u);
  EXPECT_STREQ(tiny, "0.0");
  EXPECT_EQ(nmchassis_get_node_virt_address(nullptr, tiny, sizeof tiny), 0u);
}

// Missing files are treated like an unknown name: address 0, with the text still filled in.
TEST_F(NodeVirtTest, EndpointAddressWithoutFilesIsZero) {
  char text[16] = "junk";
  EXPECT_EQ(nmchassis_get_node_virt_address("server1", text, sizeof text), 0u);
  EXPECT_STREQ(text, "0.0.0.0");
}

}  // namespace
