/*
 * Puts a platform scenario in place for a test: a shipped profile is copied to the temporary
 * folder, the copy is loaded into the attribute store, and the library's caches are reset so that
 * they are filled from it. The copies are remembered in one list, which an exit handler walks to
 * delete them. Small helpers make test folders and turn bytes or store entries into comparable
 * values.
 */
#include "profile.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include <gtest/gtest.h>
#include <zel/os.h>

#include "capabilities/caps.h"
#include "os/store.h"
#include "platform/state.h"
#include "topology/hostname_internal.h"
#include "topology/state.h"

namespace zel::test {

namespace fs = std::filesystem;

std::string profile_path(const std::string& name) {
  return (fs::path(ZEL_TEST_SOURCE_DIR) / "profiles" / (name + ".conf")).string();
}

void reset_caches() {
  zel::topology::reset_for_testing();
  zel::topology::reset_naming_for_testing();
  zel::capabilities::reset_for_testing();
  zel::platform::reset_for_testing();
  zel::os::reset_read_counts();
}

std::string fresh_test_dir(const std::string& prefix) {
  // Needs a running test, since current_test_info() is null outside one.
  fs::path dir = fs::temp_directory_path() /
                 (prefix + "-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string();
}

std::string hex_value(const void* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  const auto* b = static_cast<const unsigned char*>(bytes);
  std::string hex = "hex:";
  for (size_t i = 0; i < n; ++i) {
    // High half first: the byte 0x0a gives "0a". With n of 0 the result is just "hex:".
    hex += kDigits[b[i] >> 4];
    hex += kDigits[b[i] & 15];
  }
  return hex;
}

std::map<std::string, std::string> store_entries() {
  std::map<std::string, std::string> m;
  zel_store_foreach(
      [](const char* n, const char* v, void* arg) {
        (*static_cast<std::map<std::string, std::string>*>(arg))[n] = v;
        return 0;
      },
      &m);
  return m;
}

namespace {

// The copies this process made, removed (with their lock files) at exit.
std::vector<fs::path>& copies() {
  static std::vector<fs::path> made;
  return made;
}

void remove_copies() {
  // With an error code, a lock file that was never made does not throw during exit.
  std::error_code ec;
  for (const fs::path& p : copies()) {
    fs::remove(p, ec);
    fs::remove(p.string() + ".lck", ec);
  }
}

}  // namespace

std::string use_profile(const std::string& name) {
  if (name.empty()) {
    zel_store_load(nullptr);
    reset_caches();
    return std::string();
  }
  fs::path copy = fs::temp_directory_path() /
                  ("zel-profile-" + std::to_string(getpid()) + "-" + name + ".conf");
  fs::copy_file(profile_path(name), copy, fs::copy_options::overwrite_existing);
  // The call to copies() builds the list before the handler is registered. Exit runs these in
  // reverse, so the handler still finds the list alive.
  if (copies().empty()) atexit(remove_copies);
  copies().push_back(copy);
  zel_store_load(copy.c_str());
  // Must follow the load, or a cache could be filled again from the former platform.
  reset_caches();
  return copy.string();
}

}  // namespace zel::test
