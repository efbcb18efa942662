// Version reports, the daemon's version answer and progress reports.
#include <zel/os.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "xmlrpc/xmlrpc_fixture.h"

namespace xmlinput_test {
namespace {

// Starts each test from the built-in store profile with no interface name set, since a name in the
// store adds an element to the reports. TearDown also resets time_microseconds, a global that
// would otherwise carry over to later tests.
class VersionTest : public xmlrpc_test::XmlrpcTest {
 protected:
  void SetUp() override {
    XmlrpcTest::SetUp();
    zel_store_load(nullptr);  // the built-in profile, no file behind it
    zel_store_unset("net.ggsn_interface_name");
  }
  void TearDown() override {
    zel_store_reset();
    time_microseconds = 0;
    XmlrpcTest::TearDown();
  }

  // Fields not set here are zero, among them sv_additional, which keeps that element out of the
  // report. The build directory contains angle brackets to show that values are escaped.
  static sw_version_t record() {
    sw_version_t v{};
    v.sv_marker = SW_VERSION_MARKER;
    v.sv_release_type = 'B';
    v.sv_major = 21;
    v.sv_minor = 4;
    v.sv_release_number = 3;
    strcpy(v.sv_release, "21.4B3-S1");
    strcpy(v.sv_builder, "builder");
    strcpy(v.sv_build_date, "2026-03-04 05:06:07 UTC");
    strcpy(v.sv_banner, "thingd release 21.4B3-S1 built by builder on 2026-03-04 05:06:07 UTC");
    strcpy(v.sv_build_line, "bh:/b/dir");
    strcpy(v.sv_build_host, "bh");
    strcpy(v.sv_build_dir, "/b/<dir>");
    strcpy(v.sv_component, "THINGD");
    return v;
  }
};

// A format for snprintf with three slots for the optional parts, in the order in which report()
// takes them: interface name, additional release, build details. An empty string leaves a part
// out.
constexpr char kReport[] =
    "<version-information>\n"
    "<component-name>THINGD</component-name>\n"
    "%s"
    "<major-release>21</major-release>\n"
    "<minor-release>4</minor-release>\n"
    "<release-type>B</release-type>\n"
    "<release-number>3</release-number>\n"
    "%s"
    "<builder>builder</builder>\n"
    "<build-date>2026-03-04 05:06:07 UTC</build-date>\n"
    "<release>21.4B3-S1</release>\n"
    "%s"
    "</version-information>\n";

std::string report(const char* interface, const char* additional, const char* verbose) {
  char buf[2048];
  snprintf(buf, sizeof buf, kReport, interface, additional, verbose);
  return buf;
}

constexpr char kVerbose[] =
    "<build-host>bh</build-host>\n<build-directory>/b/&lt;dir&gt;</build-directory>\n";

TEST_F(VersionTest, ReportOfARecord) {
  sw_version_t v = record();
  xml_show_version(nullptr, &v, 0);
  EXPECT_EQ(take(), report("", "", ""));
  xml_show_version(nullptr, &v, 1);
  EXPECT_EQ(take(), report("", "", kVerbose));
  // A value other than zero is what brings in the additional release element.
  v.sv_additional = 2;
  ASSERT_EQ(zel_store_set("net.ggsn_interface_name", "ge-0/0/1"), 0);
  xml_show_version(nullptr, &v, 0);
  EXPECT_EQ(take(), report("<interface-name>ge-0/0/1</interface-name>\n",
                           "<additional-release-number>2</additional-release-number>\n", ""));
}

TEST_F(VersionTest, OwnRecordAndList) {
  xml_show_version(nullptr, nullptr, 0);
  std::string own = take();
  // The opening bracket after the value makes the match cover the whole name, not just its
  // beginning.
  EXPECT_NE(own.find(std::string("<component-name>") + sw_version.sv_component + "<"),
            std::string::npos);
  EXPECT_NE(own.find(std::string("<release>") + sw_version.sv_release + "<"), std::string::npos);

  sw_version_t list[2] = {record(), record()};
  strcpy(list[1].sv_component, "OTHERD");
  // The arguments after the list are the number of records, 2, and the verbose switch, 1.
  xml_show_version_list(nullptr, list, 2, 1);
  std::string second = report("", "", kVerbose);
  // Both names have six letters, and the first THINGD in the report is the component name, so this
  // yields the report of the second record.
  second.replace(second.find("THINGD"), 6, "OTHERD");
  // The source daemon is the program's own component, not one from the list.
  EXPECT_EQ(take(), std::string("<software-information>\n<source-daemon>") +
                        sw_version.sv_component + "</source-daemon>\n" + report("", "", kVerbose) +
                        second + "</software-information>\n");
}

TEST_F(VersionTest, OwnRecordIsFilled) {
  EXPECT_EQ(sw_version.sv_marker, SW_VERSION_MARKER);
  EXPECT_STREQ(sw_version.sv_component, "LIBZEL");
  std::string banner = sw_version.sv_banner;
  EXPECT_EQ(banner, std::string("libzel release ") + sw_version.sv_release + " built by " +
                        sw_version.sv_builder + " on " + sw_version.sv_build_date);
  EXPECT_EQ(std::string(sw_version.sv_build_line),
            std::string(sw_version.sv_build_host) + ":" + sw_version.sv_build_dir);
  char release[32];
  snprintf(release, sizeof release, "%d.%d%c%d", sw_version.sv_major, sw_version.sv_minor,
           sw_version.sv_release_type, sw_version.sv_release_number);
  // Major 21, minor 4, type B and number 3 would give "21.4B3". The library's own release string
  // must be exactly this, without a suffix like the one in record().
  EXPECT_STREQ(sw_version.sv_release, release);
}

// Reads back what was written to the stream. The flush and rewind are needed to switch from
// writing to reading. It closes the stream, so each check needs a new tmpfile.
std::string read_stream(FILE* f) {
  fflush(f);
  rewind(f);
  std::string all;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
  fclose(f);
  return all;
}

TEST_F(VersionTest, DaemonVersionAnswer) {
  std::string banner = std::string(sw_version.sv_banner) + "\n";
  std::string build = std::string("    ") + sw_version.sv_build_line + "\n";
  FILE* f = tmpfile();
  // The second argument sets the detail: 1 gives the banner, 2 adds the build line indented by
  // four spaces. The third chooses XML.
  show_daemon_version(f, 1, 0);
  EXPECT_EQ(read_stream(f), banner);
  f = tmpfile();
  show_daemon_version(f, 2, 0);
  EXPECT_EQ(read_stream(f), banner + build);

  testing::internal::CaptureStdout();
  // Without a stream the answer goes to standard output.
  show_daemon_version(nullptr, 1, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), banner);

  // As XML: written to the stream, the installed send method untouched.
  f = tmpfile();
  show_daemon_version(f, 2, 1);
  std::string xml = read_stream(f);
  EXPECT_EQ(take(), "");
  EXPECT_EQ(xml.rfind("<version-information>\n", 0), 0u);
  EXPECT_NE(xml.find(std::string("<build-host>") + sw_version.sv_build_host), std::string::npos);
  // The setter returns the method it replaces, so getting capture_send back shows that it is in
  // force again after the XML answer.
  EXPECT_EQ(xml_set_send_method(xmlrpc_test::capture_send), xmlrpc_test::capture_send);
  f = tmpfile();
  show_daemon_version(f, 1, 1);
  EXPECT_EQ(read_stream(f).find("<build-host>"), std::string::npos);
}

// A host program with per-peer send methods: the stream is none of its
// peers, so its lookup must not be asked (this one would end the process).
TEST_F(VersionTest, DaemonVersionAnswerBypassesThePerPeerLookup) {
  // A lookup that answers null ends the process when it is used for a real peer, so reaching the
  // next check shows that it was passed over.
  xml_set_rtti_send_metod([](void*) -> xml_send_method_t { return nullptr; });
  FILE* f = tmpfile();
  show_daemon_version(f, 1, 1);
  EXPECT_EQ(read_stream(f).rfind("<version-information>\n", 0), 0u);
  // The lookup is back in force afterwards.
  int peer;
  EXPECT_DEATH(xml_send(&peer, 0, "x"), "insist 'cur_send_method' failed");
}

TEST_F(VersionTest, FileSendLine) {
  FILE* f = tmpfile();
  // The argument contains a percent sign of its own and must come out as it is, which shows that
  // the text is formatted once. No newline is added either.
  xml_file_send_line(f, "%s-%d", "a%d", 1);
  EXPECT_EQ(read_stream(f), "a%d-1");
  testing::internal::CaptureStdout();
  xml_file_send_line(nullptr, "%s", "<x/>\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "<x/>\n");
}

TEST_F(VersionTest, ProgressIndicator) {
  // Without a message nothing is written, not even the timestamp.
  xml_emit_progress_indicator(nullptr, nullptr);
  EXPECT_EQ(take(), "");

  const std::string date = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}";
  struct Case {
    uint8_t microseconds;
    // With time_microseconds set, a group of one to six digits stands between the time and the
    // zone. The zone may be letters or a numeric offset.
    std::string stamp;
  } cases[] = {{0, date + " [A-Z+0-9-]+"}, {1, date + " [0-9]{1,6} [A-Z+0-9-]+"}};
  for (const Case& c : cases) {
    time_microseconds = c.microseconds;
    // Taken before the call as the lower bound for the seconds attribute, which the regular
    // expression captures as group 1. Two seconds of slack allow for the clock moving on during
    // the call.
    time_t before = time(nullptr);
    xml_emit_progress_indicator(nullptr, "copied 5 <of> 9");
    std::string out = take();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(out, m,
                                 std::regex("<progress-indicator>\n"
                                            "<timestamp norvo:seconds=\"([0-9]+)\">" +
                                            c.stamp +
                                            "</timestamp>\n"
                                            "<message>copied 5 &lt;of&gt; 9</message>\n"
                                            "</progress-indicator>\n")))
        << out;
    long seconds = atol(m[1].str().c_str());
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, before + 2);
  }
}

}  // namespace
}  // namespace xmlinput_test
