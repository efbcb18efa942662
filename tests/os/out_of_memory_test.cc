// Allocation failures inside the platform layer: the program's operator
// new fails the n-th allocation, for every n over loading and reading a
// store.  Each call answers its documented failure (ENOMEM); none lets an
// exception out, and the store serves again once memory is back.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>
#include <string>

#include "support/files.h"
#include "support/scoped_env.h"
#include "zel/os.h"

namespace {

// Allocations left before the one that fails; negative: none fails.
std::atomic<long> g_allocations_left{-1};

void* allocate(size_t n) {
  if (g_allocations_left.load(std::memory_order_relaxed) >= 0 &&
      g_allocations_left.fetch_sub(1, std::memory_order_relaxed) == 0)
    throw std::bad_alloc();
  void* p = malloc(n != 0 ? n : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(size_t n) { return allocate(n); }
void* operator new[](size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }

namespace {

constexpr const char kStore[] =
    "# a small store\n"
    "hw.re.slotid = 1\n"
    "kern.norvo_hostname = \"re1\"\n"
    "hw.ctx = hex:000102\n"
    "hw.re.failover = !EIO\n"
    "pvidb:platform.re_count = 2\n";

struct Answers {
  int load, slot, text, pvidb, each, check, slotid, set, change;
  int errs[9];  // errno after each failed call, by position
};

// Every call of the sequence, in order.
Answers run_sequence(const std::string& file, bool explicit_load) {
  Answers a{};
  a.load = explicit_load ? zel_store_load(file.c_str()) : 0;
  a.errs[0] = a.load != 0 ? errno : 0;
  int32_t v = 0;
  size_t len = sizeof v;
  a.slot = sysctlbyname("hw.re.slotid", &v, &len, nullptr, 0);
  a.errs[1] = a.slot != 0 ? errno : 0;
  char buf[16];
  len = sizeof buf;
  a.text = sysctlbyname("kern.norvo_hostname", buf, &len, nullptr, 0);
  a.errs[2] = a.text != 0 ? errno : 0;
  a.pvidb = pvidb_get_value("platform.re_count", buf, 4);
  a.each = zel_store_foreach([](const char*, const char*, void*) { return 0; }, nullptr);
  a.errs[4] = a.each != 0 ? errno : 0;
  char why[128];
  a.check = zel_store_check(why, sizeof why);
  a.errs[5] = a.check < 0 ? errno : 0;
  a.slotid = zel_sysctl_get_re_slotid();
  a.set = zel_store_set("hw.new", "5");
  a.errs[7] = a.set != 0 ? errno : 0;
  a.change = zel_store_change("hw.re.slotid", "1", nullptr);
  a.errs[8] = a.change != 0 ? errno : 0;
  return a;
}

class OutOfMemoryTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    file_ = (tmp_.path() / "store.conf").string();
    env_.unset("ZEL_SYSCTL_FILE");
    zel_store_reset();
  }
  void TearDown() override {
    g_allocations_left = -1;
    zel_store_reset();
    env_.restore();
  }

  std::string file_;
  zel::test::ScopedEnvs env_;

 private:
  zel::test::TempDir tmp_{"zel-oom"};
};

TEST_P(OutOfMemoryTest, EveryAllocationMayFail) {
  const bool explicit_load = GetParam();
  testing::internal::CaptureStderr();  // what broken loads say
  long n = 0;
  for (;; ++n) {
    SCOPED_TRACE(n);
    zel::test::write_file(file_, kStore);
    zel_store_reset();
    if (!explicit_load) setenv("ZEL_SYSCTL_FILE", file_.c_str(), 1);
    g_allocations_left = n;
    Answers a = run_sequence(file_, explicit_load);
    bool failed = g_allocations_left.load() < 0;
    g_allocations_left = -1;

    // Each answer is the right one or the documented failure.
    EXPECT_TRUE(a.load == 0 || (a.load == -1 && a.errs[0] == ENOMEM));
    EXPECT_TRUE(a.slot == 0 || a.errs[1] == ENOMEM);
    EXPECT_TRUE(a.text == 0 || a.errs[2] == ENOMEM);
    EXPECT_TRUE(a.pvidb == 0 || a.pvidb == ENOMEM) << a.pvidb;
    EXPECT_TRUE(a.each == 0 || a.errs[4] == ENOMEM);
    EXPECT_TRUE(a.check == 5 || (a.check == -1 && a.errs[5] == ENOMEM)) << a.check;
    EXPECT_TRUE(a.slotid == 1 || a.slotid == -1);
    EXPECT_TRUE(a.set == 0 || a.errs[7] == ENOMEM);
    EXPECT_TRUE(a.change == 0 || a.errs[8] == ENOMEM);

    // With memory back the store answers right (after a load that failed,
    // the caller loads again).
    if (explicit_load && a.load != 0) {
      ASSERT_EQ(zel_store_load(file_.c_str()), 0);
    }
    int32_t v = 0;
    size_t len = sizeof v;
    ASSERT_EQ(sysctlbyname("hw.re.slotid", &v, &len, nullptr, 0), 0);
    EXPECT_EQ(v, 1);
    char buf[8];
    EXPECT_EQ(pvidb_get_value("platform.re_count", buf, 1), 0);
    EXPECT_EQ(buf[0], 2);
    ASSERT_EQ(zel_store_set("hw.after", "1"), 0);
    std::string text = zel::test::read_file(file_);
    EXPECT_EQ(text.rfind(kStore, 0), 0u) << text;
    if (!failed) break;
    ASSERT_LT(n, 100000);
  }
  testing::internal::GetCapturedStderr();
  EXPECT_GT(n, 20);  // the sequence allocates: the seam is in the path
}

INSTANTIATE_TEST_SUITE_P(Store, OutOfMemoryTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Loaded" : "FromSetting"; });

}  // namespace
