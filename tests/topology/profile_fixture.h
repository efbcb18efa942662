// Runs topology queries against the platform profiles: each test loads one
// profile (a private copy, since writes go back to the file) as the kernel
// of this RE, under its own ZEL_ROOT, with every read-once cache forgotten.
#ifndef ZEL_TESTS_TOPOLOGY_PROFILE_FIXTURE_H
#define ZEL_TESTS_TOPOLOGY_PROFILE_FIXTURE_H

#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include <zel/hostname.h>
#include <zel/os.h>
#include <zel/platform.h>

#include "os/store.h"
#include "support/profile.h"
#include "support/scoped_env.h"

namespace zel::topology::testing {

namespace fs = std::filesystem;

// Offsets of the capability-record fields the tests change.
enum RecordField : size_t {
  kGroup = 0,
  kKind = 4,
  kMaxFpcSlot = 12,
  kFpcTotal = 16,
  kMode = 216,  // one byte
  kBaseCid = 232,
  kCount = 236,
  kLocalCid = 240,
  kSdFlags = 260,
  kSdMode = 308,
  kPsdId = 312,
};

// A capability record as a store value, all fields not given zero.
inline std::string RecordHex(std::initializer_list<std::pair<RecordField, uint32_t>> fields) {
  uint8_t rec[320] = {};
  for (auto [off, v] : fields) {
    if (off == kMode) {
      rec[off] = static_cast<uint8_t>(v);
      continue;
    }
    for (int i = 0; i < 4; ++i) rec[off + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  }
  return zel::test::hex_value(rec, sizeof rec);
}

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = zel::test::fresh_test_dir("zel-topology");
    fs::create_directories(root_ / "etc");
    env_.set("ZEL_ROOT", root_.string());
    env_.unset("ZEL_PRODUCT_CONF");
    env_.unset("ZEL_SYSCTL_FILE");
  }

  void TearDown() override {
    zel_store_reset();
    ForgetCaches();
    env_.restore();
    fs::remove_all(root_);
  }

  // Makes profiles/NAME.conf the kernel of this RE.
  void Load(const std::string& name) {
    fs::path copy = root_ / (name + ".conf");
    fs::copy_file(zel::test::profile_path(name), copy, fs::copy_options::overwrite_existing);
    ASSERT_EQ(zel_store_load(copy.c_str()), 0) << name;
    ForgetCaches();
  }

  // Serves the platform files of a profile's ZEL_ROOT tree (NAME.root).
  void UseRootOf(const std::string& name) {
    fs::path tree = fs::path(ZEL_TEST_SOURCE_DIR) / "profiles" / (name + ".root");
    fs::copy(tree, root_, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }

  // Writes the product configuration file.
  void ProductConf(const std::string& text) {
    std::ofstream(root_ / "etc" / "product.conf") << text;
  }

  static void Set(const char* name, const std::string& value) {
    ASSERT_EQ(zel_store_set(name, value.c_str()), 0) << name << " = " << value;
  }
  static void Unset(const char* name) { ASSERT_EQ(zel_store_unset(name), 0) << name; }

  static void ForgetCaches() { zel::test::reset_caches(); }

  static uint64_t Reads(const char* name) { return zel::os::read_count(name); }

  fs::path root_;

 private:
  zel::test::ScopedEnvs env_;
};

}  // namespace zel::topology::testing

#endif  // ZEL_TESTS_TOPOLOGY_PROFILE_FIXTURE_H
