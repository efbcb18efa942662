// Out of memory at every allocation of the remote operations and the
// node-virtualization files: no exception comes out, no child is left to
// reap, nothing leaks, and the next call answers as before.  The copy and
// shell programs do not exist under the test's ZEL_ROOT, so nothing is
// ever contacted.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <functional>
#include <string>

#include <zel/hostname.h>
#include <zel/replicate.h>

#include "failing_alloc.h"
#include "support/files.h"
#include "support/profile.h"
#include "support/scoped_env.h"

namespace {

// The files of a case, named before the sweep (naming them allocates).
struct Paths {
  std::string data, pulled, attrs;
};

struct Case {
  const char* name;
  std::function<int(const Paths&)> call;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"replicate_file", [](const Paths& p) { return replicate_file(p.data.c_str()); }},
    {"rcp_wait_file",
     [](const Paths& p) {
       return rcp_wait_file(p.data.c_str(), "re1:/tmp/zel-oom-copy", 0, 5, 0, 0);
     }},
    {"pull_file", [](const Paths& p) { return pull_file(p.pulled.c_str(), 1, 5); }},
    {"remove_files_from_backup_re",
     [](const Paths& p) { return remove_files_from_backup_re(p.data.c_str()); }},
    {"rsh_to_re", [](const Paths&) { return rsh_to_re("re1", "ls -l /tmp"); }},
    {"nmchassis_write_platform_attr",
     [](const Paths& p) { return nmchassis_write_platform_attr(p.attrs.c_str(), "server", "1"); }},
    {"nmchassis_get_platform_attr",
     [](const Paths& p) {
       char value[32];
       return nmchassis_get_platform_attr(p.attrs.c_str(), "platform_type", value, sizeof value);
     }},
    {"nmchassis_get_node_virt_address",
     [](const Paths&) {
       char text[32];
       return static_cast<int>(nmchassis_get_node_virt_address("server1", text, sizeof text));
     }},
};

bool no_child_left() {
  int status = 0;
  return waitpid(-1, &status, WNOHANG) <= 0;
}

class RemoteOomTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    const std::string dir = dir_.path().string();
    paths_ = {dir + "/data", dir + "/pulled", dir + "/attrs.conf"};
    zel::test::write_file(paths_.data, "data\n");
    zel::test::write_file(paths_.attrs, "platform_type=NODE_VIRTUALIZATION\n");
    zel::test::write_file(dir + "/hosts", "");
    env_.set("ZEL_ROOT", dir);
    env_.set("ZEL_TNP_HOSTS", dir + "/hosts");
    zel::test::use_profile("standalone-dual-re");
  }
  void TearDown() override {
    zel::oom::disarm();
    zel::test::reset_caches();
    env_.restore();
  }
  zel::test::TempDir dir_{"zel-oom"};
  Paths paths_;
  zel::test::ScopedEnvs env_;
};

TEST_P(RemoteOomTest, EveryFailedAllocationFailsCleanly) {
  const Case& c = GetParam();
  const int reference = c.call(paths_);
  ASSERT_TRUE(no_child_left());
  // What a call answers when one of its allocations fails depends on where
  // that allocation was: a failed attribute read counts as an unreadable
  // attribute (the other RE not alive, this RE not master), and which read
  // it hits moves with the store's timed recheck of its file.  So the sweep
  // asks for no exception, no child left and no leak at every point, and
  // for the reference answer again once memory is back.
  zel::oom::SweepResult r = zel::oom::sweep(zel::test::reset_caches, [&] {
    c.call(paths_);
    return no_child_left();
  });
  EXPECT_EQ(r.escape, "") << c.name;
  EXPECT_GT(r.points, 0) << c.name;
  zel::test::reset_caches();
  EXPECT_EQ(c.call(paths_), reference) << c.name;
  EXPECT_TRUE(no_child_left());
}

INSTANTIATE_TEST_SUITE_P(Calls, RemoteOomTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
