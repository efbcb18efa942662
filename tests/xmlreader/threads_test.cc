// Independent sessions in several threads: each thread runs handshakes,
// RPC answers, replies, reports and read-only queries on its own peer and
// must write exactly what the same session writes alone.
#include <zel/xmlreader.h>
#include <zel/xmlrpc.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "xmlrpc/xmlrpc_fixture.h"

namespace xmlinput_test {
namespace {

// One thing the reader is told. A null attrs means the item carries no attributes, and peer_get
// then leaves the caller's pointer as it was.
struct Item {
  int type;
  std::string name;
  const char* attrs = nullptr;
};

// A peer of one thread: its own script of items to read and its own
// output.
struct Peer {
  // Read from front to back. next is the index of the item to hand out, and next equal to the size
  // means end of input.
  std::vector<Item> script;
  size_t next = 0;
  std::string name, attrs;  // storage of the item read last
  std::string out;
};

// Hands out the next scripted item. The name and attributes are copied into the peer first, so the
// pointers returned stay good until the same peer is read again, and no two threads share that
// storage. The flags argument is ignored.
char* peer_get(void* p, int* type, char** attrs, int) {
  Peer& peer = *static_cast<Peer*>(p);
  if (peer.next >= peer.script.size()) return nullptr;
  const Item& item = peer.script[peer.next++];
  *type = item.type;
  peer.name = item.name;
  // Without attributes *attrs is not written, so a caller that wants to tell the cases apart has
  // to clear it before the call.
  if (item.attrs != nullptr) {
    peer.attrs = item.attrs;
    *attrs = peer.attrs.data();
  }
  return peer.name.data();
}

int peer_eof(void* p) {
  Peer& peer = *static_cast<Peer*>(p);
  return peer.next >= peer.script.size() ? 1 : 0;
}

// Formats the whole piece before appending it, so a piece of any length fits. A failed format adds
// nothing to out and its negative result goes back to the library.
int peer_send(void* p, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char* text = nullptr;
  int n = vasprintf(&text, fmt, ap);
  va_end(ap);
  if (n >= 0) static_cast<Peer*>(p)->out += text;
  free(text);
  return n;
}

const xml_tag_t* tag(int position) { return &odl_ui_tags[position]; }

// Rewinds first, because the position stands at the end after writing. It also closes the file, so
// the caller must not use it afterwards.
std::string read_stream(FILE* f) {
  std::string all;
  rewind(f);
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
  fclose(f);
  return all;
}

// The items a reader delivers for TEXT, one line each.
std::string read_document(const std::string& text) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  std::string items;
  // The whole text goes into the pipe before anyone reads it. That works in one thread only while
  // the text fits in the pipe's buffer, so keep the documents short.
  if (write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size())) {
    // Closing the write end is what lets the reader see the end of input; otherwise it would wait
    // for more.
    close(fds[1]);
    // Marks the descriptor as closed, so that the cleanup below does not close it a second time.
    fds[1] = -1;
    zel_xml_reader_t* reader = zel_xml_reader_open(fds[0], -1);
    int type = 0;
    char* attrs = nullptr;
    while (char* name = zel_xml_reader_get(reader, &type, &attrs, XML_GET_SKIP_BLANK)) {
      items += std::to_string(type) + " " + name + (attrs ? std::string(" ") + attrs : "") + "\n";
      // Cleared so that an item without attributes cannot show those of the item before it.
      attrs = nullptr;
    }
    items += zel_xml_reader_error(reader);
    zel_xml_reader_close(reader);
  }
  if (fds[1] >= 0) close(fds[1]);
  close(fds[0]);
  return items;
}

// One whole session of peer ID; answers everything it wrote and read.
std::string session(int id) {
  const std::string n = std::to_string(id);
  // The quote, the angle brackets and the two-byte UTF-8 letter exercise escaping in every place
  // the name is written. The id in it makes text that strays from another session visible.
  const std::string host = "re" + n + " \"<\xc3\xa9>";
  Peer p;
  // The order must match the calls below: the items that open the session, then a reply with an
  // answer for the first RPC, then a reply with an error for the second.
  p.script = {
      {XML_ITEM_PI, "xml", "version=\"1.0\""},
      {XML_ITEM_START, "dorvex", "version=\"1.0\" hostname=\"mgd\""},
      {XML_ITEM_COMMENT, "session start"},
      {XML_ITEM_START, "rpc-reply"},
      {XML_ITEM_START, "answer", "n=\"1\""},
      {XML_ITEM_TEXT, "v&amp;" + n},
      {XML_ITEM_END, "answer"},
      {XML_ITEM_END, "rpc-reply"},
      {XML_ITEM_START, "rpc-reply"},
      {XML_ITEM_START, "error"},
      {XML_ITEM_START, "message"},
      {XML_ITEM_TEXT, "bad &lt;" + n + "&gt;"},
      {XML_ITEM_END, "message"},
      {XML_ITEM_END, "error"},
      {XML_ITEM_END, "rpc-reply"},
  };
  std::string got;
  int version = 1;
  got += "handshake " + std::to_string(xml_initial_handshake(&p, host.c_str(), &version, 0));
  int status = 0;
  char *name = nullptr, *attrs = nullptr, *value = nullptr;
  // For id 3 this gives result 0, status 4, name "answer", attributes n="1" and the value "v&3",
  // with the entity already resolved. The three strings belong to the caller, who frees them.
  int rc = xml_input_rpc(&p, &p, 0, &status, &name, &attrs, &value, "get", nullptr, "%d", id);
  got += " rpc " + std::to_string(rc) + " " + std::to_string(status) + " " + name + " " + attrs +
         " " + value;
  free(name);
  free(attrs);
  free(value);
  // Null for the three results says they are not wanted. The error reply gives result 1 and status
  // 1, and its message is written on to the peer.
  rc = xml_input_rpc(&p, &p, 0, &status, nullptr, nullptr, nullptr, "get", "more", nullptr);
  got += " error " + std::to_string(rc) + " " + std::to_string(status) + "\n";

  // Two attribute texts are alive at once here and three in the next call. They live in the
  // library's rolling buffers, so a buffer shared between threads would show up as wrong
  // attributes.
  xml_send_open(&p, tag(ODL_TAG_RPC_REPLY), XML_SEND_NEWLINE, "%s %s", xml_attr_xmlns("urn:x"),
                xml_attr_named_xmlns("urn:n", "norvo"));
  xml_send_open(&p, tag(ODL_TAG_INTERFACE_INFORMATION), XML_SEND_NEWLINE, "%s %s %s",
                xml_attr_display(host.c_str()), xml_attr_seconds(id),
                xml_attr_celsius_float_1_decimal(static_cast<float>(id) / 3));
  xml_send_all(&p, tag(ODL_TAG_NAME), XML_SEND_ESCAPE, nullptr, host.c_str());
  xml_send_all(&p, tag(ODL_TAG_SPEED), 0, nullptr, id);
  xml_send_element(&p, "x", XML_SEND_ESCAPE | XML_SEND_NEWLINE, "%d<%s", id, host.c_str());
  xml_send_comment(&p, XML_SEND_NEWLINE, "%s", host.c_str());
  xml_output(&p, "%s", host.c_str());
  xml_show_version(&p, nullptr, 1);
  xml_error(&p, 1, "d", "f", "1", "2", "tok", "path", "message %d", id);
  xml_warning(&p, "d", nullptr, nullptr, nullptr, nullptr, "warning %d", id);
  xml_send_close(&p, tag(ODL_TAG_INTERFACE_INFORMATION), XML_SEND_NEWLINE);
  xml_send_close(&p, tag(ODL_TAG_RPC_REPLY), XML_SEND_NEWLINE);
  xml_send_reply(&p, 0, "a", nullptr, "%d", id);
  dx_error("not on board %d", id);
  // The announcement's comment holds the time of day.
  size_t start = p.out.find("<!-- session start at ");
  // Cuts from the start of the comment up to its "-->", which stays. Left in, the time would make
  // two otherwise equal sessions differ.
  if (start != std::string::npos) p.out.erase(start, p.out.find("-->", start) - start);
  got += p.out;

  // A local array, so each call parses its own copy of the text.
  char text[] = "a=\"1\" nc:b='2'";
  xml_attr_pair_t pairs[3];
  got += std::to_string(xml_parse_attributes(pairs, 2, text));
  got += xml_get_attribute(pairs, "a");
  got += xml_get_ns_attribute(pairs, "b");
  got += std::to_string(xml_tag_equal("xnm:error", "error"));
  got += std::to_string(is_xml_error_tag("xnm:error"));
  got += std::to_string(xml_check_initial_attributes("version=\"1.0\"", nullptr));
  got += dx_client_commit_log_client();
  got += "\n";

  FILE* f = tmpfile();
  show_daemon_version(f, 2, 1);
  got += read_stream(f);
  got += read_document("<?xml version=\"1.0\"?><r a=\"" + n + "\">t&amp;" + n + "<e/><!--c--></r>");
  return got;
}

// Installs lookups that give the same functions for every peer; what differs between sessions is
// reached through the peer pointer. All of this is set before a thread starts and stays unchanged
// while threads run.
class ThreadsTest : public xmlrpc_test::XmlrpcTest {
 protected:
  void SetUp() override {
    XmlrpcTest::SetUp();
    xml_set_rtti_send_metod([](void*) -> xml_send_method_t { return peer_send; });
    xml_set_rtti_get_method([](void*) -> xml_get_method_t { return peer_get; });
    xml_set_rtti_eof_method([](void*) -> xml_eof_method_t { return peer_eof; });
    // Drops the reports that go to the reporter, and keeps the previous one for TearDown to put
    // back.
    previous_reporter_ = dx_error_override([](int, const char*, va_list) {});
  }
  void TearDown() override {
    dx_error_override(previous_reporter_);
    xml_set_rtti_get_method(nullptr);
    XmlrpcTest::TearDown();
  }

 private:
  dx_error_reporter_t previous_reporter_ = nullptr;
};

TEST_F(ThreadsTest, IndependentSessionsInSixteenThreads) {
  constexpr int kThreads = 16;
  constexpr int kRounds = 20;
  std::vector<std::string> alone;
  // The reference texts are made one after another, before any thread exists.
  for (int i = 0; i < kThreads; ++i) alone.push_back(session(i));
  // Equality alone would also hold if every session failed in the same way, so one reference is
  // checked for real content first.
  ASSERT_NE(alone[3].find("handshake 0 rpc 0 4 answer n=\"1\" v&3 error 1 1\n"), std::string::npos)
      << alone[3];
  ASSERT_NE(alone[3].find("<message>bad &lt;3&gt;\n</message>"), std::string::npos) << alone[3];

  // Each thread writes only the element with its own index, and the vectors keep their size while
  // threads run, so no lock is needed. alone is only read.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::string> first_mismatch(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([i, &alone, &mismatches, &first_mismatch] {
      for (int round = 0; round < kRounds; ++round) {
        std::string got = session(i);
        // The count goes up on every mismatch, but only the first text is kept for the message.
        if (got != alone[i] && mismatches[i]++ == 0) first_mismatch[i] = got;
      }
    });
  }
  // The results may be read only after every thread has ended.
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i)
    EXPECT_EQ(mismatches[i], 0) << "thread " << i << " wrote:\n"
                                << first_mismatch[i] << "\nalone:\n"
                                << alone[i];
}

}  // namespace
}  // namespace xmlinput_test
