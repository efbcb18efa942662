// A private attribute store file per test, the capability record and the
// model record forgotten between tests, and helpers to describe a system.
#ifndef ZEL_TESTS_MASTERSHIP_STORE_FIXTURE_H
#define ZEL_TESTS_MASTERSHIP_STORE_FIXTURE_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include <zel/hostname.h>
#include <zel/os.h>

#include "support/files.h"
#include "support/profile.h"
#include "support/scoped_env.h"

namespace zel::testing {

// Fields of the capability record that the mastership answers depend on.
struct Caps {
  uint32_t group = 0;
  uint32_t kind = 0;
  uint32_t flags = 0;  // NMCHASSIS_FLAG_SUBGROUP_*
  uint8_t mode = 0;    // NMCHASSIS_RE_PROTOCOL_*
};

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    ASSERT_FALSE(dir_.empty());
    // Nothing of the build host's platform files leaks in.
    env_.set("ZEL_ROOT", dir_.string());
    file_ = dir_ / "store.conf";
    std::ofstream(file_) << "# empty store\n";
    ASSERT_EQ(zel_store_load(file_.c_str()), 0);
    zel::test::reset_caches();
  }
  void TearDown() override {
    zel_store_reset();
    zel::test::reset_caches();
    env_.restore();
  }

  void set(const char* name, const std::string& value) {
    ASSERT_EQ(zel_store_set(name, value.c_str()), 0) << name << "=" << value;
  }
  void set(const char* name, int value) { set(name, std::to_string(value)); }
  void unset(const char* name) { zel_store_unset(name); }

  // The attribute's integer value, or "absent"/"fails" as a text.
  std::string value(const char* name) {
    int32_t v = 0;
    size_t len = sizeof v;
    if (sysctlbyname(name, &v, &len, nullptr, 0) != 0) return "fails";
    return std::to_string(v);
  }

  void caps(const Caps& c) {
    uint8_t rec[NMCHASSIS_CAPS_SIZE] = {};
    auto be32 = [&](size_t off, uint32_t v) {
      for (int i = 3; i >= 0; --i, v >>= 8) rec[off + i] = uint8_t(v);
    };
    be32(0, c.group);
    be32(4, c.kind);
    be32(212, c.flags);
    rec[216] = c.mode;
    be32(236, 1);  // one chassis
    set(NMCHASSIS_CAPS_SYSCTL, zel::test::hex_value(rec, sizeof rec));
  }

  void mcluster(uint8_t active, uint8_t role) {
    uint8_t ctx[14] = {};
    ctx[0] = active;
    ctx[2] = role;
    set("hw.re.mcluster_context", zel::test::hex_value(ctx, sizeof ctx));
  }

  std::filesystem::path dir_;
  std::filesystem::path file_;

 private:
  zel::test::TempDir tmp_{"zel-mastership"};
  zel::test::ScopedEnvs env_;
};

}  // namespace zel::testing

#endif  // ZEL_TESTS_MASTERSHIP_STORE_FIXTURE_H
