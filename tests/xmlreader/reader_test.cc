// The file-descriptor reader: the items a real document gives, delivered
// as they arrive.
#include <zel/xmlreader.h>
#include <zel/xmlrpc.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace xmlinput_test {
namespace {

// Holds its own copies of the strings, since those the reader hands out last only for a limited
// number of reads. The defaulted comparison covers all three fields, so one EXPECT_EQ on a vector
// checks kind, name and attributes in order.
struct Got {
  int type;
  std::string name;
  std::string attrs;  // "-" when there is none
  bool operator==(const Got&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Got& g) {
  return os << "{" << g.type << ", \"" << g.name << "\", \"" << g.attrs << "\"}";
}

// The test is both writer and reader of one pipe, in one thread. Asking for an item that has not
// been written completely would therefore block forever; the alarm turns that into a failure.
class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe2(fds_, O_CLOEXEC), 0);
    reader_ = zel_xml_reader_open(fds_[0], -1);
    ASSERT_NE(reader_, nullptr);
    alarm(20);  // a reader waiting for input it already has fails the test
  }
  void TearDown() override {
    alarm(0);
    zel_xml_reader_close(reader_);
    close_writer();
    close(fds_[0]);
  }

  void write_text(const std::string& s) {
    ASSERT_EQ(write(fds_[1], s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  // Closing the only write end is what gives the reader its end of file. The -1 lets TearDown call
  // this again after a test already did.
  void close_writer() {
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
  }
  // Reads N items with MODE.
  std::vector<Got> read(size_t n, int mode = XML_GET_SKIP_BLANK) {
    std::vector<Got> got;
    for (size_t i = 0; i < n; ++i) {
      int type = -1;
      char* attrs = nullptr;
      char* name = zel_xml_reader_get(reader_, &type, &attrs, mode);
      // Stops early at the end of the input, so a test can ask for more than it expects: read(10)
      // answering five items also proves that nothing followed them.
      if (name == nullptr) break;
      got.push_back({type, name, attrs != nullptr ? attrs : "-"});
    }
    return got;
  }
  // True when the reader has nothing to deliver without more input.
  bool would_wait() {
    // Looks only for unread bytes in the pipe, without waiting. It has to be asked while the write
    // end is open: after that poll reports the hang-up and no longer answers 0.
    struct pollfd p = {fds_[0], POLLIN, 0};
    return poll(&p, 1, 0) == 0;
  }

  int fds_[2] = {-1, -1};
  zel_xml_reader_t* reader_ = nullptr;
};

constexpr int kPi = XML_ITEM_PI, kStart = XML_ITEM_START, kText = XML_ITEM_TEXT,
              kEnd = XML_ITEM_END, kComment = XML_ITEM_COMMENT, kEmpty = XML_ITEM_EMPTY,
              kBreak = XML_ITEM_BREAK, kOther = XML_ITEM_OTHER;

TEST_F(ReaderTest, ItemsOfADocument) {
  write_text(
      "<?xml version=\"1.0\" encoding=\"us-ascii\" standalone='yes'?>\n"
      "<!DOCTYPE dorvex>\n"
      "<dorvex a=\"1\" norvo:key='k&amp;&quot;q'>\n"
      "  <!-- hello -->\n"
      "  <?target some data?>\n"
      "  <?break?>\n"
      "  <x>a &lt; b &amp; c</x>\n"
      "  <y b=\"&lt;\"/>\n"
      "  <z></z>\n"
      "  <c><![CDATA[<raw> & ]]>more</c>\n"
      "</dorvex>\n");
  // Blank text between elements is gone, while attributes come back in double quotes and text
  // stays escaped. The CDATA section and the plain text after it join into one item, "<raw> & "
  // and "more" giving "&lt;raw&gt; &amp; more". An empty tag is one item, but <z></z> is a start
  // and an end.
  std::vector<Got> want = {
      {kPi, "xml", "version=\"1.0\" encoding=\"us-ascii\" standalone=\"yes\""},
      {kOther, "dorvex", "-"},
      {kStart, "dorvex", "a=\"1\" norvo:key=\"k&amp;&quot;q\""},
      {kComment, " hello ", "-"},
      {kPi, "target", "some data"},
      {kBreak, "break", "-"},
      {kStart, "x", "-"},
      {kText, "a &lt; b &amp; c", "-"},
      {kEnd, "x", "-"},
      {kEmpty, "y", "b=\"&lt;\""},
      {kStart, "z", "-"},
      {kEnd, "z", "-"},
      {kStart, "c", "-"},
      {kText, "&lt;raw&gt; &amp; more", "-"},
      {kEnd, "c", "-"},
      {kEnd, "dorvex", "-"},
  };
  EXPECT_EQ(read(want.size()), want);
  EXPECT_TRUE(would_wait());
  // The root element is closed, yet this is not the end: that comes only when the writer goes
  // away.
  EXPECT_EQ(zel_xml_reader_eof(reader_), 0);
  close_writer();
  EXPECT_EQ(read(1), std::vector<Got>{});
  EXPECT_EQ(zel_xml_reader_eof(reader_), 1);
  EXPECT_STREQ(zel_xml_reader_error(reader_), "end of file");
}

TEST_F(ReaderTest, ItemsArriveWhileTheRootStaysOpen) {
  write_text("<?xml version=\"1.0\"?>\n");
  EXPECT_EQ(read(1), (std::vector<Got>{{kPi, "xml", "version=\"1.0\""}}));
  write_text("<dorvex version=\"1.0\">\n<!-- s -->\n");
  EXPECT_EQ(read(2),
            (std::vector<Got>{{kStart, "dorvex", "version=\"1.0\""}, {kComment, " s ", "-"}}));
  EXPECT_TRUE(would_wait());
  EXPECT_EQ(zel_xml_reader_error(reader_), nullptr);
  // A tag split across writes, then text that ends only with the markup
  // after it.
  write_text("<rpc-reply><x a=");
  // Only the complete tag is asked for here; the half-written <x a= has to wait for its rest.
  EXPECT_EQ(read(1), (std::vector<Got>{{kStart, "rpc-reply", "-"}}));
  write_text("'1'>val");
  // Just one item again: "val" may still grow, so a second read would block until the next markup
  // arrives.
  EXPECT_EQ(read(1), (std::vector<Got>{{kStart, "x", "a=\"1\""}}));
  write_text("ue</x>");
  // The two halves, "val" and "ue", come out as a single text item.
  EXPECT_EQ(read(2), (std::vector<Got>{{kText, "value", "-"}, {kEnd, "x", "-"}}));
  // The peer goes away with the session open: an orderly end.
  close_writer();
  EXPECT_EQ(read(1), std::vector<Got>{});
  EXPECT_STREQ(zel_xml_reader_error(reader_), "end of file");
  EXPECT_EQ(zel_xml_reader_eof(reader_), 1);
}

TEST_F(ReaderTest, TextModes) {
  write_text("<r>\n<a>  two words \n</a>\n<b> </b>\n</r>");
  close_writer();
  struct Case {
    int mode;
    std::vector<Got> want;
  } cases[] = {
      {XML_GET_SKIP_BLANK,
       {{kStart, "a", "-"},
        {kText, "two words", "-"},
        {kEnd, "a", "-"},
        {kStart, "b", "-"},
        {kEnd, "b", "-"}}},
  };
  EXPECT_EQ(read(1), (std::vector<Got>{{kStart, "r", "-"}}));
  // Surrounding blanks are trimmed, "  two words \n" becoming "two words", and the blank content
  // of <b> gives no item at all.
  EXPECT_EQ(read(5), cases[0].want);
  // Blank text kept; verbatim text.
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  zel_xml_reader_t* r = zel_xml_reader_open(fds[0], -1);
  std::string doc = "<r>\n<a>  two words \n</a></r>";
  ASSERT_EQ(write(fds[1], doc.data(), doc.size()), static_cast<ssize_t>(doc.size()));
  close(fds[1]);
  int type;
  char* attrs;
  EXPECT_STREQ(zel_xml_reader_get(r, &type, &attrs, 0), "r");
  EXPECT_STREQ(zel_xml_reader_get(r, &type, &attrs, 0), "\n");
  EXPECT_EQ(type, kText);
  EXPECT_STREQ(zel_xml_reader_get(r, &type, &attrs, 0), "a");
  // The mode belongs to the single call, not to the reader: the same reader was read with mode 0
  // up to here.
  EXPECT_STREQ(zel_xml_reader_get(r, &type, &attrs, XML_GET_VERBATIM), "  two words \n");
  zel_xml_reader_close(r);
  close(fds[0]);
}

TEST_F(ReaderTest, MalformedInputEndsAfterTheGoodItems) {
  write_text("<r><a>t</a><b></c>");
  // The write end is still open, so getting five items instead of blocking on the sixth shows that
  // the mismatched </c> itself ended the input.
  EXPECT_EQ(read(10), (std::vector<Got>{{kStart, "r", "-"},
                                        {kStart, "a", "-"},
                                        {kText, "t", "-"},
                                        {kEnd, "a", "-"},
                                        {kStart, "b", "-"}}));
  EXPECT_EQ(zel_xml_reader_eof(reader_), 1);
  ASSERT_NE(zel_xml_reader_error(reader_), nullptr);
  EXPECT_NE(std::string(zel_xml_reader_error(reader_)).find("line 1"), std::string::npos);
}

TEST_F(ReaderTest, EntitiesStayInsideTheDocument) {
  // The protocol has no entities: a declaration ends the input before any
  // entity can be loaded or expanded.
  write_text(
      "<!DOCTYPE r [<!ENTITY ext SYSTEM \"file:///etc/passwd\">"
      "<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
      "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">"
      "<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\"><!ENTITY h "
      "\"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">]>"
      "<r>&ext;<s>&h;</s></r>");
  close_writer();
  // The DOCTYPE item is delivered before the declarations inside it are reached; the root element
  // after them never is.
  EXPECT_EQ(read(10), (std::vector<Got>{{kOther, "r", "-"}}));
  EXPECT_EQ(zel_xml_reader_eof(reader_), 1);
  EXPECT_STREQ(zel_xml_reader_error(reader_), "line 1: entity declarations are not accepted");
}

TEST_F(ReaderTest, ItemTextsStayValidForAFewReads) {
  std::string doc = "<r>";
  // Writes more items than are read below, so that each read finds a complete one.
  for (int i = 0; i < ZEL_XML_READER_KEEP + 2; ++i) doc += "<e" + std::to_string(i) + "/>";
  write_text(doc);
  // Keeps the raw pointers, unlike read(), and looks at them only after the last read. With the
  // root in front the names are shifted by one: names[1] is "e0".
  std::vector<char*> names;
  for (int i = 0; i < ZEL_XML_READER_KEEP; ++i) {
    int type;
    char* attrs;
    names.push_back(zel_xml_reader_get(reader_, &type, &attrs, XML_GET_SKIP_BLANK));
  }
  EXPECT_STREQ(names[0], "r");
  for (int i = 1; i < ZEL_XML_READER_KEEP; ++i) EXPECT_EQ(names[i], "e" + std::to_string(i - 1));
}

TEST(ReaderSend, WritesWholeToSocketsAndPipes) {
  signal(SIGPIPE, SIG_DFL);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  zel_xml_reader_t* r = zel_xml_reader_open(sv[0], sv[0]);
  std::string big(100000, 'x');
  // Written whole although the socket takes less at once: read it on the
  // other side meanwhile.
  pid_t pid = fork();
  if (pid == 0) {
    size_t total = 0;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(sv[1], buf, sizeof buf)) > 0) total += static_cast<size_t>(n);
    // The 3 extra bytes are the "%d\n" argument, which must arrive as plain text and not be taken
    // as a format. _exit keeps the child from running the test program's exit handlers.
    _exit(total == big.size() + 3 ? 0 : 1);
  }
  close(sv[1]);
  EXPECT_EQ(zel_xml_reader_send(r, "%s%s", big.c_str(), "%d\n"), static_cast<int>(big.size() + 3));
  // Closing the descriptor would not do: the child inherited a copy of sv[0], which would keep its
  // read loop waiting. shutdown ends the stream for every copy.
  shutdown(sv[0], SHUT_WR);
  int status = -1;
  waitpid(pid, &status, 0);
  EXPECT_EQ(status, 0);
  zel_xml_reader_close(r);
  close(sv[0]);

  // A pipe whose reader went away: an error, not a signal.
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  close(p[0]);
  r = zel_xml_reader_open(p[1], p[1]);
  errno = 0;
  // The statement runs in a child process, so ignoring SIGPIPE there does not affect other tests.
  // The child prints the result for the pattern to match, then aborts because EXPECT_DEATH needs
  // it to die; errno 32 is EPIPE on Linux.
  EXPECT_DEATH(
      {
        signal(SIGPIPE, SIG_IGN);
        int rc = zel_xml_reader_send(r, "%s", "x");
        fprintf(stderr, "rc=%d errno=%d", rc, errno);
        abort();
      },
      "rc=-1 errno=32");
  zel_xml_reader_close(r);
  close(p[1]);

  // No output descriptor.
  r = zel_xml_reader_open(0, -1);
  EXPECT_EQ(zel_xml_reader_send(r, "%s", "x"), -1);
  EXPECT_EQ(errno, EBADF);
  zel_xml_reader_close(r);
  // A missing output descriptor is accepted above and only makes sending fail; without an input
  // descriptor there is no reader.
  EXPECT_EQ(zel_xml_reader_open(-1, -1), nullptr);
}

}  // namespace
}  // namespace xmlinput_test
