// A fresh simulated platform per test: an empty file-backed attribute
// store, an empty ZEL_ROOT tree and a product configuration path of its
// own, with every read-once cache forgotten.
#ifndef ZEL_TESTS_SUPPORT_PLATFORM_FIXTURE_H
#define ZEL_TESTS_SUPPORT_PLATFORM_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <zel/os.h>

#include "os/store.h"
#include "support/files.h"
#include "support/profile.h"
#include "support/scoped_env.h"

namespace zel::testing {

class PlatformFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    ASSERT_FALSE(dir_.empty());
    root_ = dir_ / "root";
    std::filesystem::create_directories(root_ / "var/db");
    std::filesystem::create_directories(root_ / "dev");
    store_ = (dir_ / "store.conf").string();
    conf_ = (dir_ / "product.conf").string();
    write_file(store_, "");
    env_.set("ZEL_ROOT", root_.string());
    env_.set("ZEL_PRODUCT_CONF", conf_);
    env_.set("ZEL_SYSCTL_FILE", store_);
    zel_store_reset();
    ASSERT_EQ(zel_store_load(store_.c_str()), 0);
    forget_caches();
  }

  void TearDown() override {
    zel_store_reset();
    forget_caches();
    env_.restore();
  }

  // As a new process on the same platform: caches and counters forgotten,
  // store and files kept.
  static void forget_caches() { zel::test::reset_caches(); }

  static void set(const char* name, const std::string& value) {
    ASSERT_EQ(zel_store_set(name, value.c_str()), 0) << name << " = " << value;
  }

  static void write_file(const std::string& path, const std::string& text) {
    zel::test::write_file(path, text);
  }

  static uint64_t reads(const char* name) { return zel::os::read_count(name); }

  std::filesystem::path dir_;
  std::filesystem::path root_;
  std::string store_;
  std::string conf_;

 private:
  zel::test::TempDir tmp_{"zel-platform"};
  zel::test::ScopedEnvs env_;
};

}  // namespace zel::testing

#endif  // ZEL_TESTS_SUPPORT_PLATFORM_FIXTURE_H
