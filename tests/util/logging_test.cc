/*
 * Messages are sent through the logging calls and checked at both outputs: standard error,
 * captured around a lambda, and a registered function that stores what it receives. Mode, level
 * and registered function are process-wide, so the fixture sets them to known values before and
 * after each test. The cases cover the severity filter, the expansion of %m, which depends on
 * errno at the moment of the call, and the routing of tagged events by mode. Emergency messages
 * end the process and are therefore tested in a child.
 */
#include <zel/logging.h>

#include <errno.h>
#include <string.h>
#include <syslog.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/insist.h"

namespace {

struct Captured {
  int priority;
  std::string tag;
  std::vector<std::string> names;
  std::string text;
};
// Filled by capture and emptied by SetUp, so a test sees just its own events.
std::vector<Captured> g_events;

// The strings are copied because the argument list and the local buffer do not outlive the call.
int capture(int priority, const char* tag, void*, const char** names,
            const char* fmt, va_list ap) {
  Captured c{priority, tag ? tag : "", {}, {}};
  // The name list ends at a null pointer, and the list itself may be null.
  for (const char** n = names; n && *n; ++n) c.names.push_back(*n);
  char buf[256];
  vsnprintf(buf, sizeof buf, fmt, ap);
  c.text = buf;
  g_events.push_back(c);
  return 0;
}

class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logging_set_mode(1);
    logging_set_level(LOG_INFO);
    logging_register_logfunc(nullptr);
    g_events.clear();
  }
  // Running SetUp again takes away the registered function and restores mode 1 for the tests that
  // follow.
  void TearDown() override { SetUp(); }

  // Runs FN with standard error captured and answers what it received.
  template <typename Fn>
  std::string stderr_of(Fn fn) {
    ::testing::internal::CaptureStderr();
    fn();
    return ::testing::internal::GetCapturedStderr();
  }
};

TEST_F(LoggingTest, SeverityFilterFollowsLevel) {
  EXPECT_EQ(stderr_of([] { logging(LOG_INFO, "x"); }), "x\n");
  EXPECT_EQ(stderr_of([] { logging(LOG_DEBUG, "x"); }), "");

  // The setter answers the previous level.
  EXPECT_EQ(logging_set_level(LOG_DEBUG), LOG_INFO);
  // setlogmask(0) reads the mask without changing it.
  EXPECT_EQ(setlogmask(0), 0xff);  // priorities 0 to 7
  EXPECT_EQ(stderr_of([] { logging(LOG_DEBUG, "d%d", 7); }), "d7\n");

  logging_set_level(3);
  // Level 3 keeps bits 0 to 3, yet the warning below, priority 4, still reaches standard error
  // while info, priority 6, does not.
  EXPECT_EQ(setlogmask(0), 0x0f);
  EXPECT_EQ(stderr_of([] { logging(LOG_INFO, "info"); }), "");
  EXPECT_EQ(stderr_of([] { logging(LOG_WARNING, "warn"); }), "warn\n");
  // Levels outside 0 to 30 still give a mask of priorities 0 to LEVEL.
  logging_set_level(40);
  EXPECT_EQ(static_cast<unsigned>(setlogmask(0)), ~0u);
  logging_set_level(0);
  EXPECT_EQ(setlogmask(0), 0x01);
  logging_set_level(3);
  // Facility bits do not disturb the filter.
  EXPECT_EQ(stderr_of([] { logging(LOG_DAEMON | LOG_ERR, "err"); }), "err\n");
}

TEST_F(LoggingTest, PercentMIsErrnoTextAndErrnoSurvives) {
  std::string out = stderr_of([] {
    errno = ENOENT;
    logging(LOG_ERR, "open %s: %m (%d%%)", "f", 5);
    EXPECT_EQ(errno, ENOENT);
  });
  EXPECT_EQ(out, std::string("open f: ") + strerror(ENOENT) + " (5%)\n");

  // An unknown error number reads as the text for EINVAL.
  out = stderr_of([] {
    // The invalid number must survive the call even though EINVAL's text is printed.
    errno = 9999;
    logging(LOG_ERR, "%m");
    EXPECT_EQ(errno, 9999);
  });
  EXPECT_EQ(out, std::string(strerror(EINVAL)) + "\n");
}

TEST_F(LoggingTest, PercentPercentBeforeMStaysLiteral) {
  // "%%m" is a literal "%m", not a '%' in front of the error text: glibc reads
  // "%I" of "Input/output error" as a flag, and "%In" as a write through %n.
  const struct {
    int err;
    const char* fmt;
    std::string expected;
  } cases[] = {
      {EIO, "100%%m done", "100%m done"},
      {EIO, "%%%m", std::string("%") + strerror(EIO)},
      {EPERM, "%%m %m %%", std::string("%m ") + strerror(EPERM) + " %"},
  };
  for (const auto& c : cases) {
    std::string out = stderr_of([&] {
      errno = c.err;
      logging(LOG_ERR, c.fmt);
    });
    EXPECT_EQ(out, c.expected + "\n") << c.fmt;
  }
}

int clobber_errno(int, const char*, void*, const char**, const char*, va_list) {
  // Overwriting errno here would turn a later reading of %m into the text for EBADF.
  errno = EBADF;
  return 0;
}

TEST_F(LoggingTest, LogFunctionDoesNotChangeWhatPercentMReads) {
  static const char* names[] = {nullptr};
  logging_set_mode(3);
  logging_register_logfunc(clobber_errno);
  std::string out = stderr_of([] {
    errno = ENOENT;
    // Mode 3 uses both outputs, so the function runs within the same call whose standard error
    // text is checked.
    logging_event(LOG_ERR, "T", names, "open: %m");
    EXPECT_EQ(errno, ENOENT);
  });
  EXPECT_EQ(out, std::string("open: ") + strerror(ENOENT) + "\n");
}

TEST_F(LoggingTest, RewrittenFormatIsCutAt1023Characters) {
  std::string fmt(1100, 'a');
  // Replacing two characters keeps the format at 1100, with %m at positions 10 and 11.
  fmt.replace(10, 2, "%m");
  std::string out = stderr_of([&] {
    errno = EIO;
    logging(LOG_ERR, "%s", "");  // warm: plain path has no cut
    logging(LOG_ERR, fmt.c_str());
  });
  // The leading newline comes from the empty first message. Ten letters, the error text and the
  // remaining 1088 letters exceed 1023, and the closing newline is added after the cut.
  std::string expected = std::string("\n") +
                         (std::string(10, 'a') + strerror(EIO) + fmt.substr(12)).substr(0, 1023) +
                         "\n";
  EXPECT_EQ(out, expected);
}

TEST_F(LoggingTest, TaggedEventsReachTheRegisteredFunctionInMode2) {
  static const char* names[] = {"function-name", "chassis-id", nullptr};
  logging_set_mode(2);
  logging_register_logfunc(capture);
  std::string out = stderr_of([] {
    logging_event(LOG_ERR, "LIBZEL_TEST_EVENT", names, "LIBZEL_TEST_EVENT: %s: id %d",
                  "fn", 63);
    logging(LOG_ERR, "untagged goes to syslog");
  });
  EXPECT_EQ(out, "");
  // Only the tagged message reached the function, and the untagged one showed up in neither place.
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].priority, LOG_ERR);
  EXPECT_EQ(g_events[0].tag, "LIBZEL_TEST_EVENT");
  EXPECT_EQ(g_events[0].names, (std::vector<std::string>{"function-name", "chassis-id"}));
  EXPECT_EQ(g_events[0].text, "LIBZEL_TEST_EVENT: fn: id 63");

  // Both bits: the function and standard error.
  logging_set_mode(3);
  out = stderr_of([] { logging_event_ls(LOG_ERR, "T", nullptr, names, "both %d", 2); });
  EXPECT_EQ(out, "both 2\n");
  EXPECT_EQ(g_events.size(), 2u);
  EXPECT_EQ(logging_set_mode(1), 3u);
}

// Each statement runs in a child process, so setting mode 0 there leaves this process alone. The
// empty pattern accepts any output.
TEST(LoggingDeathTest, EmergencyAbortsInEveryMode) {
  EXPECT_DEATH(
      {
        logging_set_mode(0);
        logging(LOG_EMERG, "silent");
      },
      "");
  EXPECT_DEATH(zel::util::insist_failed("../../src/test/unit", 42, "ptr != NULL"),
               "../../src/test/unit:42: insist 'ptr != NULL' failed");
}

}  // namespace
