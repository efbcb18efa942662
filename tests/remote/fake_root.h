// A ZEL_ROOT tree whose copy and remote-shell programs are recording fakes,
// and a log function that keeps tagged events in a file, so that events
// logged by child processes are seen too.
#ifndef ZEL_TESTS_REPLICATE_FAKE_ROOT_H
#define ZEL_TESTS_REPLICATE_FAKE_ROOT_H

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <zel/logging.h>
#include <zel/os.h>

#include "support/files.h"
#include "support/profile.h"
#include "support/rsh_testbed.h"
#include "support/scoped_env.h"

namespace zel::replicate_test {

namespace fs = std::filesystem;

struct LoggedEvent {
  int priority;
  std::string tag;
  std::string names;  // comma-separated
  std::string text;
};

inline std::string& event_file() {
  static std::string path;
  return path;
}

inline int log_to_file(int priority, const char* tag, void*, const char** names, const char* fmt,
                       va_list ap) {
  char text[4096];
  vsnprintf(text, sizeof text, fmt, ap);
  std::string list;
  for (const char** n = names; n != nullptr && *n != nullptr; ++n) {
    if (!list.empty()) list += ',';
    list += *n;
  }
  int fd = open(event_file().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) {
    dprintf(fd, "%d\x1f%s\x1f%s\x1f%s\x1e", priority, tag != nullptr ? tag : "", list.c_str(),
            text);
    close(fd);
  }
  return 0;
}

// The tagged events logged so far by this process and its children.
inline std::vector<LoggedEvent> logged_events() {
  std::vector<LoggedEvent> out;
  std::string rec;
  std::istringstream s(zel::test::read_file(event_file()));
  while (std::getline(s, rec, '\x1e')) {
    LoggedEvent e;
    std::istringstream f(rec);
    std::string prio;
    std::getline(f, prio, '\x1f');
    std::getline(f, e.tag, '\x1f');
    std::getline(f, e.names, '\x1f');
    std::getline(f, e.text, '\x1e');
    e.priority = atoi(prio.c_str());
    out.push_back(e);
  }
  return out;
}

// The recording fake: its arguments, one per line, in calls/NAME.PID.
inline constexpr const char* kFakeProgram = R"(#!/bin/sh
d="$ZEL_ROOT/calls"
mkdir -p "$d"
f="$d/$(basename "$0").$$"
printf '%s\n' "$@" > "$f.part"
mv "$f.part" "$f"
[ -n "$FAKE_OUTPUT" ] && printf '%s' "$FAKE_OUTPUT"
[ -n "$FAKE_SPAM" ] && head -c "$FAKE_SPAM" /dev/zero | tr '\0' e
[ -n "$FAKE_HANG" ] && exec sleep "$FAKE_HANG"
exit "${FAKE_EXIT:-0}"
)";

class FakeRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = zel::test::fresh_test_dir("zel-replicate");
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "usr/bin");
    fs::create_directories(root_ / "usr/sbin");
    fs::create_directories(root_ / "files");
    Install("bin/rcp");
    Install("usr/bin/rsh");
    env_.set("ZEL_ROOT", root_.string());
    for (const char* v : {"FAKE_OUTPUT", "FAKE_SPAM", "FAKE_HANG", "FAKE_EXIT", "ZEL_SYSCTL_FILE"})
      env_.unset(v);
    zel::test::use_profile("standalone-dual-re");
    event_file() = (root_ / "events").string();
    logging_register_logfunc(log_to_file);
    logging_set_mode(2);
    fds_ = zel::test::OpenDescriptors().size();
  }

  void TearDown() override {
    EXPECT_EQ(zel::test::OpenDescriptors().size(), fds_) << "descriptor left open";
    EXPECT_FALSE(zel::test::HasChildren()) << "child left behind";
    logging_set_mode(1);
    logging_register_logfunc(nullptr);
    zel_store_reset();
    zel::test::reset_caches();
    env_.restore();
    fs::remove_all(root_);
  }

  void Install(const std::string& rel) {
    std::ofstream(root_ / rel) << kFakeProgram;
    fs::permissions(root_ / rel, fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
  }

  static void Set(const char* name, const char* value) {
    ASSERT_EQ(zel_store_set(name, value), 0) << name;
    zel::test::reset_caches();
  }

  // A local file under the root, created with TEXT; answers its path.
  std::string File(const std::string& name, const std::string& text = "data\n") {
    fs::path p = root_ / "files" / name;
    std::ofstream(p) << text;
    return p.string();
  }

  // The argument lists the fakes recorded for PROGRAM ("rcp", "rsh"), in
  // no particular order.  WAIT_FOR waits up to 5 s until that many are there
  // (detached programs finish after the call returned).
  std::vector<std::vector<std::string>> Calls(const std::string& program, size_t wait_for = 0) {
    std::vector<std::vector<std::string>> calls;
    for (int i = 0; i < 500; ++i) {
      calls.clear();
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(root_ / "calls", ec)) {
        std::string name = e.path().filename().string();
        if (name.rfind(program + ".", 0) != 0 || name.find(".part") != std::string::npos) continue;
        std::ifstream in(e.path());
        std::vector<std::string> args;
        for (std::string line; std::getline(in, line);) args.push_back(line);
        calls.push_back(args);
      }
      if (calls.size() >= wait_for) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return calls;
  }

  void ForgetCalls() { fs::remove_all(root_ / "calls"); }

  std::vector<LoggedEvent> Events() { return logged_events(); }

  // Waits up to 5 s for an event TAG.
  bool WaitForEvent(const std::string& tag) {
    for (int i = 0; i < 500; ++i) {
      for (const LoggedEvent& e : Events())
        if (e.tag == tag) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  fs::path root_;
  size_t fds_ = 0;

 private:
  zel::test::ScopedEnvs env_;
};

}  // namespace zel::replicate_test

#endif  // ZEL_TESTS_REPLICATE_FAKE_ROOT_H
