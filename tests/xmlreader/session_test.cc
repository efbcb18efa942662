// Two processes over a socket pair, one per side of a session, each with
// the layer and the file-descriptor reader: handshakes, RPCs, a forwarded
// error and a version report, with both sides' output checked.
#include <zel/xmlreader.h>
#include <zel/xmlrpc.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <string>

#include <gtest/gtest.h>

namespace xmlinput_test {
namespace {

// One side: its reader (the peer) and what it wrote, to the peer and to
// any other peer (forwarded errors).
struct Side {
  // Also the peer handle given to the layer, by which side_send recognises the session. Null until
  // install(), which is how TearDown knows whether there is anything to uninstall.
  zel_xml_reader_t* reader = nullptr;
  std::string transcript;
  std::string other;
};

// The send method is told only the peer, so it finds its side here. Each process sets its own copy
// after the fork.
Side* g_side;
int g_other_peer;
// A peer that differs from every reader; side_send compares the address and never looks behind it.
void* const kOther = &g_other_peer;

// Records the formatted text and, when the peer is this side's reader, sends it on. Needs g_side
// to be set, so install() sets it before registering this method.
int side_send(void* peer, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char* text = nullptr;
  int n = vasprintf(&text, fmt, ap);
  va_end(ap);
  if (n < 0) return -1;
  if (peer == g_side->reader) {
    g_side->transcript += text;
    // The text is already formatted and goes out as an argument, so a percent sign in it is not
    // taken as a format again. The reader's result replaces the count, which lets the layer see a
    // failed send.
    n = zel_xml_reader_send(peer, "%s", text);
  } else {
    g_side->other += text;
  }
  free(text);
  return n;
}

// The socket serves both directions, hence the same descriptor twice. SIDE must stay in place
// until uninstall(), because g_side points to it.
void install(Side& side, int fd) {
  side.reader = zel_xml_reader_open(fd, fd);
  g_side = &side;
  xml_set_send_method(side_send);
  xml_set_get_method(zel_xml_reader_get);
  xml_set_eof_method(zel_xml_reader_eof);
}

// Takes the methods away before closing the reader they work on. It leaves side.reader set, so it
// may run only once for each install().
void uninstall(Side& side) {
  xml_set_send_method(nullptr);
  xml_set_get_method(nullptr);
  xml_set_eof_method(nullptr);
  zel_xml_reader_close(side.reader);
  g_side = nullptr;
}

// The items of an element read with the layer, "TYPE NAME" joined by '|',
// up to the end of the element named END.
std::string read_until_end(void* peer, const char* end) {
  std::string items;
  int flags = XML_MATCH_SKIP_COMMENTS;
  for (;;) {
    int type = 0;
    // Type 0 and a null name ask for any item. The name is both request and answer, so it has to
    // be cleared on every pass or the previous item's name would be requested.
    const char* name = nullptr;
    xml_input_match(peer, 0, &type, &name, nullptr, &flags);
    if (name == nullptr) return items + "<input ended>";
    items += std::to_string(type) + " " + name + "|";
    if (type == XML_ITEM_END && strcmp(name, end) == 0) return items;
  }
}

// The other side, in a child process on its own end of the socket pair.
class Peer {
 public:
  using Body = std::function<std::string(Side&)>;

  // Forks; the child runs BODY and never returns from here. Expectations failing in the child
  // would not reach the parent's test result, so BODY answers a string, which goes back through a
  // pipe together with the transcript.
  Peer(int fd, int parent_fd, Body body) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) abort();
    pid_ = fork();
    if (pid_ == 0) {
      // A forked child does not inherit a pending alarm and needs its own. It is shorter than the
      // parent's 60 seconds, so a stuck child dies first and shows up as a bad status.
      alarm(30);
      // Holding a copy of the parent's end would keep the child from ever seeing the end of input
      // when the parent goes away.
      close(parent_fd);
      close(p[0]);
      Side side;
      install(side, fd);
      // The transcript is complete here: operator+ takes it by reference and copies it only after
      // BODY has returned.
      std::string report = body(side) + "\n--\n" + side.transcript;
      uninstall(side);
      const char* data = report.data();
      size_t left = report.size();
      while (left > 0) {
        ssize_t n = write(p[1], data, left);
        if (n <= 0) _exit(2);
        data += n;
        left -= static_cast<size_t>(n);
      }
      // Leaves without the exit handlers and the buffered output inherited from the test program.
      _exit(0);
    }
    // The parent must drop its copies too. With p[1] still open here, finish() would never reach
    // the end of the report.
    close(fd);
    close(p[1]);
    result_fd_ = p[0];
  }

  // What the child reported and, after "--", its transcript.
  void finish(std::string& report, std::string& transcript) {
    // Reads to the end before waiting: a report larger than the pipe's buffer would otherwise
    // leave the child blocked in write and the parent in waitpid. The parent's part of the
    // dialogue has to be over by now, or the child cannot finish BODY.
    std::string all;
    char buf[4096];
    ssize_t n;
    while ((n = read(result_fd_, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
    close(result_fd_);
    int status = -1;
    waitpid(pid_, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    // The first separator counts, so a report must not contain a line of just "--" itself. Its
    // four characters are skipped below.
    size_t sep = all.find("\n--\n");
    ASSERT_NE(sep, std::string::npos) << all;
    report = all.substr(0, sep);
    transcript = all.substr(sep + 4);
  }

 private:
  pid_t pid_ = -1;
  int result_fd_ = -1;
};

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    alarm(60);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
    dx_client_data = dx_client_data_t{};
  }
  void TearDown() override {
    if (side_.reader != nullptr) uninstall(side_);
    // Only the first socket is left to close; the Peer constructor closed the parent's copy of the
    // second.
    if (fds_[0] >= 0) close(fds_[0]);
    alarm(0);
  }
  // Starts the child on the second socket; this process takes the first.
  Peer start(Peer::Body body) {
    // The fork comes before install(), so the child starts without the parent's reader and
    // methods.
    Peer peer(fds_[1], fds_[0], std::move(body));
    install(side_, fds_[0]);
    return peer;
  }

  int fds_[2] = {-1, -1};
  Side side_;
};

// Puts a backslash before each character special in a regular expression, so that TEXT matches
// only itself: "1.0" becomes "1\.0".
std::string quoted(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

// The announcement of a side, its session start time matched by pattern.
std::string announcement(const std::string& root, const std::string& host) {
  // Taken from the version record, so the expected text follows the release the tests are built
  // with.
  std::string release = sw_version.sv_release;
  std::string ns = "http://xml.norvo.net/norvo/" + release + "/norvo";
  return quoted("<?xml version=\"1.0\" encoding=\"us-ascii\"?>\n<" + root +
                " xmlns=\"http://xml.norvo.net/xnm/1.1/xnm\" xmlns:norvo=\"" + ns +
                "\" schemaLocation=\"" + ns + " norvo/" + release +
                "/norvo.xsd\" os=\"NORVO\" release=\"" + release + "\" hostname=\"" + host +
                "\" version=\"1.0\">\n") +
         "<!-- session start at [^>]* -->\n";
}

const char kXnmOpen[] =
    "<error xmlns=\"http://xml.norvo.net/xnm/1.1/xnm\" "
    "xmlns:xnm=\"http://xml.norvo.net/xnm/1.1/xnm\">\n";

// The child answers and this process asks, in lockstep: each read_until_end(rd, "rpc") in the
// child pairs with one request below. Changing the number or order of requests on one side leaves
// both waiting until an alarm.
TEST_F(SessionTest, HandshakeRpcErrorAndVersionReport) {
  Peer peer = start([](Side& side) {
    void* rd = side.reader;
    std::string report;
    int version = 1;
    report += "handshake " + std::to_string(xml_initial_handshake(rd, "host-b", &version, 0));
    report += " version " + std::to_string(version) + "\n";

    // A value with an attribute.
    report += read_until_end(rd, "rpc") + "\n";
    xml_tag_t thing = {"thing", XML_TYPE_NONE, 0};
    xml_send(rd, XML_SEND_NEWLINE, "%s", "<rpc-reply>");
    // The quotes are escaped on the way out, giving norvo:display="a &quot;b&quot;". The asking
    // side gets the attributes still escaped, but the value below unescaped, as "7 < 8 & more".
    xml_send_open(rd, &thing, 0, "%s", xml_attr_display("a \"b\""));
    xml_send(rd, XML_SEND_ESCAPE, "%s", "7 < 8 & more");
    xml_send_close(rd, &thing, XML_SEND_NEWLINE);
    xml_send(rd, XML_SEND_NEWLINE, "%s", "</rpc-reply>");

    // An error.
    report += read_until_end(rd, "rpc") + "\n";
    // Set only around the error, which is expected as an XML error element inside the open
    // <rpc-reply>.
    xml_on_board = 1;
    dx_set_error_peer(rd);
    xml_send(rd, XML_SEND_NEWLINE, "%s", "<rpc-reply>");
    dx_error("no thing named %s", "<x>");
    xml_send(rd, XML_SEND_NEWLINE, "%s", "</rpc-reply>");
    xml_on_board = 0;

    // The version report.
    report += read_until_end(rd, "rpc") + "\n";
    xml_send(rd, XML_SEND_NEWLINE, "%s", "<rpc-reply>");
    xml_show_version(rd, nullptr, 1);
    xml_send(rd, XML_SEND_NEWLINE, "%s", "</rpc-reply>");
    return report;
  });

  void* rd = side_.reader;
  // Starts with a value other than the expected 1, so the check below proves that the handshake
  // stored one.
  int version = 3;
  EXPECT_EQ(xml_initial_handshake(rd, "host-a", &version, XML_MATCH_SPEAK_FIRST), 0);
  EXPECT_EQ(version, 1);

  int status = 0;
  char *name = nullptr, *attrs = nullptr, *value = nullptr;
  EXPECT_EQ(xml_input_rpc(rd, kOther, 0, &status, &name, &attrs, &value, "get-thing-information",
                          "thing", "name %s", "a<b"),
            0);
  EXPECT_EQ(status, XML_RPC_OK);
  EXPECT_STREQ(name, "thing");
  EXPECT_STREQ(attrs, "norvo:display=\"a &quot;b&quot;\"");
  EXPECT_STREQ(value, "7 < 8 & more");
  free(name);
  free(attrs);
  free(value);

  // An error reply gives 1 and no answer name. The error itself is passed on to kOther, and
  // side_send collects it in side_.other rather than sending it back to the child.
  EXPECT_EQ(xml_input_rpc(rd, kOther, 0, &status, &name, &attrs, &value, "get-thing-information",
                          nullptr, "missing"),
            1);
  EXPECT_EQ(status, XML_RPC_FAILED);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(side_.other,
            std::string(kXnmOpen) + "<message>no thing named &lt;x&gt;\n</message></error>\n");

  // Sends the request alone, so that the long answer can be read item by item below.
  xml_send_rpc(rd, 0, "get-software-information", nullptr, nullptr);
  int flags = XML_MATCH_SKIP_COMMENTS;
  const char* item = "rpc-reply";
  EXPECT_EQ(xml_input_match(rd, XML_ITEM_START, nullptr, &item, nullptr, &flags), 1);
  item = "version-information";
  EXPECT_EQ(xml_input_match(rd, XML_ITEM_START, nullptr, &item, nullptr, &flags), 1);
  std::map<std::string, std::string> fields;
  // Each pass takes one field as start, text and end. An end where a start would be due is that of
  // <version-information> and finishes the loop.
  for (;;) {
    int type = 0;
    item = nullptr;
    xml_input_match(rd, 0, &type, &item, nullptr, &flags);
    ASSERT_NE(item, nullptr);
    if (type == XML_ITEM_END) break;
    ASSERT_EQ(type, XML_ITEM_START);
    // Copied before reading on, as the reader's strings do not last; the copy then names the end
    // tag to expect.
    std::string field = item;
    item = nullptr;
    ASSERT_EQ(xml_input_match(rd, XML_ITEM_TEXT, nullptr, &item, nullptr, &flags), 1);
    fields[field] = item;
    item = field.c_str();
    ASSERT_EQ(xml_input_match(rd, XML_ITEM_END, nullptr, &item, nullptr, &flags), 1);
  }
  item = "rpc-reply";
  EXPECT_EQ(xml_input_match(rd, XML_ITEM_END, nullptr, &item, nullptr, &flags), 1);
  // Comparing whole maps catches missing and additional fields alike. The child was forked from
  // this program, so both have the same version record.
  EXPECT_EQ(fields, (std::map<std::string, std::string>{
                        {"component-name", sw_version.sv_component},
                        {"major-release", std::to_string(sw_version.sv_major)},
                        {"minor-release", std::to_string(sw_version.sv_minor)},
                        {"release-type", std::string(1, sw_version.sv_release_type)},
                        {"release-number", std::to_string(sw_version.sv_release_number)},
                        {"builder", sw_version.sv_builder},
                        {"build-date", sw_version.sv_build_date},
                        {"release", sw_version.sv_release},
                        {"build-host", sw_version.sv_build_host},
                        {"build-directory", sw_version.sv_build_dir},
                    }));

  std::string report, transcript;
  peer.finish(report, transcript);
  // The digits are item types: 3 a start, 4 a text, 5 an end. "a<b" is unescaped again here, while
  // the transcript below has it as "a&lt;b".
  EXPECT_EQ(report,
            "handshake 0 version 1\n"
            "3 rpc|3 get-thing-information|3 thing|4 name a<b|5 thing|5 get-thing-information|"
            "5 rpc|\n"
            "3 rpc|3 get-thing-information|4 missing|5 get-thing-information|5 rpc|\n"
            "3 rpc|3 get-software-information|5 get-software-information|5 rpc|\n");

  EXPECT_TRUE(std::regex_match(
      side_.transcript,
      std::regex(announcement("dorvex", "host-a") +
                 quoted("<rpc>\n<get-thing-information>\n<thing>\nname a&lt;b\n</thing>\n"
                        "</get-thing-information>\n</rpc>\n"
                        "<rpc>\n<get-thing-information>\nmissing\n</get-thing-information>\n"
                        "</rpc>\n"
                        "<rpc>\n<get-software-information>\n</get-software-information>\n"
                        "</rpc>\n"))))
      << side_.transcript;
  std::smatch m;
  // The whole transcript has to match, so stray output fails too. The first group takes the rest
  // of the error and the second the version fields; [\s\S] is used because a dot does not match a
  // newline.
  ASSERT_TRUE(std::regex_match(
      transcript, m,
      std::regex(announcement("dorvex", "host-b") +
                 quoted("<rpc-reply>\n<thing norvo:display=\"a &quot;b&quot;\">7 &lt; 8 &amp; "
                        "more</thing>\n</rpc-reply>\n<rpc-reply>\n") +
                 quoted(kXnmOpen) + "([\\s\\S]*)" +
                 quoted("</rpc-reply>\n<rpc-reply>\n<version-information>\n") + "([\\s\\S]*)" +
                 quoted("</version-information>\n</rpc-reply>\n"))))
      << transcript;
  EXPECT_NE(m[1].str().find("no thing named &lt;x&gt;"), std::string::npos);
  EXPECT_NE(m[2].str().find(std::string("<build-host>") + sw_version.sv_build_host),
            std::string::npos);
}

// The roles are exchanged: the child speaks first and sends the requests, this process answers.
TEST_F(SessionTest, OtherSideSpeaksFirstAndAsks) {
  Peer peer = start([](Side& side) {
    void* rd = side.reader;
    std::string report = "handshake " + std::to_string(xml_initial_handshake(
                                            rd, "host-b", nullptr, XML_MATCH_SPEAK_FIRST));
    int status = 0;
    char *name = nullptr, *attrs = nullptr, *value = nullptr;
    int rc =
        xml_input_rpc(rd, kOther, 0, &status, &name, &attrs, &value, "get-ok", nullptr, nullptr);
    report += " rpc " + std::to_string(rc) + " " + std::to_string(status) + " " +
              (name ? name : "-") + " " + (attrs ? attrs : "-") + " [" + (value ? value : "-") +
              "]";
    rc = xml_input_rpc(rd, kOther, 0, &status, &name, &attrs, &value, "get-nothing", nullptr,
                       nullptr);
    report +=
        " rpc " + std::to_string(rc) + " " + std::to_string(status) + " " + (name ? name : "-");
    free(name);
    free(attrs);
    free(value);
    return report;
  });

  void* rd = side_.reader;
  testing::internal::CaptureStderr();
  EXPECT_EQ(xml_initial_handshake(rd, "host-a", nullptr, 0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(read_until_end(rd, "rpc"), "3 rpc|3 get-ok|5 get-ok|5 rpc|");
  xml_send(rd, XML_SEND_NEWLINE, "%s", "<rpc-reply>\n<ok/>\n</rpc-reply>");
  EXPECT_EQ(read_until_end(rd, "rpc"), "3 rpc|3 get-nothing|5 get-nothing|5 rpc|");
  xml_send(rd, XML_SEND_NEWLINE, "%s", "<rpc-reply>\n<!-- nothing -->\n</rpc-reply>");

  std::string report, transcript;
  peer.finish(report, transcript);
  // For <ok/> the attributes are null, shown as "-", but the value is an empty string, shown as
  // "[]". A reply holding only a comment also succeeds, with no name.
  EXPECT_EQ(report, "handshake 0 rpc 0 4 ok - [] rpc 0 4 -");
  EXPECT_TRUE(std::regex_match(
      transcript, std::regex(announcement("dorvex", "host-b") +
                             quoted("<rpc>\n<get-ok>\n</get-ok>\n</rpc>\n"
                                    "<rpc>\n<get-nothing>\n</get-nothing>\n</rpc>\n"))))
      << transcript;
  EXPECT_TRUE(std::regex_match(
      side_.transcript,
      std::regex(announcement("dorvex", "host-a") +
                 quoted("<rpc-reply>\n<ok/>\n</rpc-reply>\n<rpc-reply>\n<!-- nothing -->\n"
                        "</rpc-reply>\n"))))
      << side_.transcript;
}

// The child announces itself with an upper-case root and does not check the answer, it only
// reports its first two items. This side must accept the spelling, complain on stderr and use the
// same root in its own announcement.
TEST_F(SessionTest, PeerWithAnotherRootSpellingIsAnsweredInKind) {
  Peer peer = start([](Side& side) {
    void* rd = side.reader;
    xml_initial_handshake_send(rd, "cli", "DORVEX");
    std::string report;
    int flags = XML_MATCH_SKIP_COMMENTS;
    for (int i = 0; i < 2; ++i) {
      int type = 0;
      const char* name = nullptr;
      char* attrs = nullptr;
      xml_input_match(rd, 0, &type, &name, &attrs, &flags);
      report += std::to_string(type) + " " + (name ? name : "-") + "|";
      // Only the root's start tag carries a host name, so this mark is expected after the second
      // item.
      if (attrs != nullptr && strstr(attrs, "hostname=\"host-a\"") != nullptr)
        report += "from host-a|";
    }
    return report;
  });

  testing::internal::CaptureStderr();
  EXPECT_EQ(xml_initial_handshake(side_.reader, "host-a", nullptr, 0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "error: cli version does not match Managment Daemon\n"
            "\t\"request system reboot\" is probably required.\n");
  std::string report, transcript;
  peer.finish(report, transcript);
  EXPECT_EQ(report, "2 xml|3 DORVEX|from host-a|");
  EXPECT_TRUE(std::regex_match(side_.transcript, std::regex(announcement("DORVEX", "host-a"))))
      << side_.transcript;
  EXPECT_TRUE(std::regex_match(transcript, std::regex(announcement("DORVEX", "cli"))))
      << transcript;
}

}  // namespace
}  // namespace xmlinput_test
