// Warnings, errors and messages in every style.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <nlohmann/json.hpp>
#include <string>

#include "ka_fixture.h"

namespace {

using katest::Capture;

// Runs the warning, message and error calls in several output styles and compares the exact bytes
// they leave on standard error or in the sink of a Capture. The program name is process-wide
// state: a test that expects a prefix sets it first, and TearDown clears it so the next test
// starts without one. A test that captures standard error must start the capture before the first
// call that writes there.
class Messages : public testing::Test {
 protected:
  void TearDown() override { ka_set_program(nullptr); }
};

TEST_F(Messages, PlainWarningsGoToStandardError) {
  ka_set_program("prog");
  testing::internal::CaptureStderr();
  ka_warnx("bad %d", 3);
  // ka_warn takes its error from errno, so errno is set right before the call. ka_warn_c gets its
  // code as an argument, and a code of -1 leaves the error text out, as the last expected line
  // "prog: y" shows.
  errno = ENOENT;
  ka_warn("open %s", "f");
  ka_warn_c(EACCES, "x");
  Capture c(KA_STYLE_TEXT, 0);  // no KA_FLAG_WARN: plain warnings print all the same
  ka_warn_hc(c.h(), -1, "y");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string("prog: bad 3\nprog: open f: ") + strerror(ENOENT) +
                "\nprog: x: " + strerror(EACCES) + "\nprog: y\n");
  // With this flag the warning goes to the handle's writer instead of standard error. The message
  // is escaped inside the element, while the error text follows after the closing tag.
  Capture x(KA_STYLE_TEXT, KA_FLAG_WARN_XML);
  ka_warn_hc(x.h(), ENOENT, "a<b");
  EXPECT_EQ(x.Take(), std::string("<error><message>prog: a&lt;b</message></error>: ") +
                          strerror(ENOENT) + "\n");
}

TEST_F(Messages, ProgramNameIsTextNotFormat) {
  ka_set_program("100%s");
  testing::internal::CaptureStderr();
  // If the name were joined to the format, its "%s" would consume the integer 1 as a string
  // pointer.
  ka_warnx("x %d", 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "100%s: x 1\n");
}

TEST_F(Messages, FatalErrorsFinishAndExit) {
  // EXPECT_EXIT runs the statement in a child process, so the exit does not end the test run.
  EXPECT_EXIT(ka_errx(3, "gone %d", 1), testing::ExitedWithCode(3), "gone 1");
  EXPECT_EXIT(ka_errc(4, ENOENT, "gone"), testing::ExitedWithCode(4), "gone: ");
  // The empty pattern matches any standard error text, so this line checks the exit code alone.
  EXPECT_EXIT(ka_emit_errx(5, "{:what/%s}", "boom"), testing::ExitedWithCode(5), "");
}

TEST_F(Messages, StructuredWarningInJson) {
  ka_set_program("prog");
  Capture c(KA_STYLE_JSON, 0);
  ka_open_container_h(c.h(), "top");
  ka_emit_warn_hc(c.h(), ENOENT, "cannot read {:file/%s}", "f.txt");
  // This field must land in "top" beside the warning, which shows that the warning closed its own
  // container.
  ka_emit_h(c.h(), "{:after/%d}", 1);
  ka_close_container_h(c.h(), "top");
  std::string out = c.Finish();
  katest::ExpectJson(out);
  // With exceptions off, malformed text gives a discarded value instead of throwing from the
  // parse.
  auto doc = nlohmann::json::parse(out, nullptr, false);
  const auto& w = doc["top"]["__warning"];
  EXPECT_EQ(w["program"], "prog");
  EXPECT_EQ(w["message"], "cannot read f.txt");
  EXPECT_EQ(w["file"], "f.txt");
  EXPECT_EQ(w["error"], strerror(ENOENT));
  EXPECT_EQ(doc["top"]["after"], 1);
}

TEST_F(Messages, StructuredWarningInTextAndXml) {
  ka_set_program("prog");
  Capture t(KA_STYLE_TEXT, 0);
  ka_emit_warn_hc(t.h(), ENOENT, "no {:file/%s}", "f");
  EXPECT_EQ(t.Take(), std::string("prog: no f: ") + strerror(ENOENT) + "\n");
  Capture x(KA_STYLE_XML, 0);
  ka_open_container_h(x.h(), "top");
  va_list none{};
  (void)none;
  ka_emit_warn_hc(x.h(), -1, "plain\n");
  ka_close_container_h(x.h(), "top");
  std::string out = x.Finish();
  EXPECT_EQ(out,
            "<top><__warning><program>prog</program><message>plain\n</message></__warning></top>");
  katest::ExpectXml(out);
}

TEST_F(Messages, ArgumentTextIsNeverAFormat) {
  // A "%s" or "%n" inside an argument must come out unchanged.
  const char* nasty = "100%s done %n";
  Capture j(KA_STYLE_JSON, 0);
  ka_emit_warn_hc(j.h(), -1, "{:what/%s}", nasty);
  std::string out = j.Finish();
  katest::ExpectJson(out);
  auto doc = nlohmann::json::parse(out, nullptr, false);
  EXPECT_EQ(doc["__warning"]["message"], nasty);
  EXPECT_EQ(doc["__warning"]["what"], nasty);
  Capture h(KA_STYLE_HTML, 0);
  ka_message_hc(h.h(), -1, "got %s", nasty);
  EXPECT_EQ(h.Take(), "<div class=\"line\"><div class=\"message\">got 100%s done %n\n</div></div>");
}

TEST_F(Messages, MessagesByStyle) {
  Capture t(KA_STYLE_TEXT, KA_FLAG_COLUMNS);
  ka_message_hc(t.h(), ENOENT, "hello %d", 1);
  // A format that ends in a newline is printed as it is: ENOENT is passed, yet no error text
  // follows "bye".
  ka_message_hc(t.h(), ENOENT, "bye\n");
  EXPECT_EQ(t.Take(), std::string("hello 1: ") + strerror(ENOENT) + "\nbye\n");
  Capture x(KA_STYLE_XML, KA_FLAG_PRETTY);
  ka_message_hc(x.h(), -1, "a<%d>", 2);
  EXPECT_EQ(x.Take(), "  <message>a&lt;2&gt;\n</message>\n");
  Capture j(KA_STYLE_JSON, 0);
  ka_message_hc(j.h(), ENOENT, "nothing");
  // JSON has no place for a plain message, so nothing is written and the writer is not flushed
  // either.
  EXPECT_EQ(j.sink().out, "");
  EXPECT_EQ(j.sink().flushes, 0);
  Capture e(KA_STYLE_TEXT, 0);
  ka_message_hc(e.h(), -1, "%s", "");
  EXPECT_EQ(e.Take(), "\n");
}

TEST_F(Messages, ErrorReports) {
  Capture t(KA_STYLE_TEXT, 0);
  testing::internal::CaptureStderr();
  ka_error_h(t.h(), "failed %d", 7);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "failed 7\n");
  EXPECT_EQ(t.Take(), "");
  Capture j(KA_STYLE_JSON, 0);
  ka_error_h(j.h(), "failed %d", 7);
  std::string out = j.Finish();
  katest::ExpectJson(out);
  EXPECT_EQ(nlohmann::json::parse(out)["error"]["message"], "failed 7\n");
  Capture h(KA_STYLE_HTML, 0);
  ka_error_h(h.h(), "failed %d", 7);
  EXPECT_EQ(h.sink().out, "<div class=\"line\"><div class=\"error\">failed 7\n</div></div>");
  Capture s(KA_STYLE_SDPARAMS, 0);
  // In this style the error leaves no output at all, even after Finish.
  ka_error_h(s.h(), "failed %d", 7);
  EXPECT_EQ(s.Finish(), "");
}

}  // namespace
