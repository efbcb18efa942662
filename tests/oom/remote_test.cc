// Out of memory at every allocation of the remote operations and the
// node-virtualization files: each call answers as without the failure, or
// fails with errno ENOMEM; no exception comes out and no
// child is left to reap.  The copy and shell programs do not exist under
// the test's ZEL_ROOT, so nothing is ever contacted.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>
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
  char unclean[64] = "";  // filled without allocating
  zel::oom::SweepResult r = zel::oom::sweep(zel::test::reset_caches, [&] {
    errno = 0;
    int rc = c.call(paths_);
    int err = errno;
    // An attribute read that fails for lack of memory counts as unreadable,
    // and the call answers as it does for any unreadable attribute (the
    // other RE not alive, this RE not master): still with errno ENOMEM.
    bool clean = rc == reference || err == ENOMEM;
    if (!clean && unclean[0] == '\0') snprintf(unclean, sizeof unclean, "%d errno %d", rc, err);
    return clean && no_child_left();
  });
  EXPECT_EQ(r.escape, "") << c.name << " answered " << unclean << " (reference " << reference
                          << ")";
  EXPECT_GT(r.points, 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Calls, RemoteOomTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
