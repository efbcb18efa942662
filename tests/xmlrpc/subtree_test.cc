/*
 * Checks the stack of open elements: opening writes a start tag and pushes an entry, closing
 * writes the end tag but leaves the entry, and xml_subtree_once pops it. The tests watch xsub_idx
 * and xsub_stack directly, next to the captured output and the list of flushed peers.
 */
#include <zel/xmlrpc.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "xmlrpc_fixture.h"

namespace xmlrpc_test {
namespace {

std::vector<void*> g_flushed;

class SubtreeTest : public XmlrpcTest {
 protected:
  void SetUp() override {
    XmlrpcTest::SetUp();
    g_flushed.clear();
    xml_set_flush_method([](void* peer) { g_flushed.push_back(peer); });
  }
};

constexpr char kInsistPrefix[] =
    "\\.\\./\\.\\./\\.\\./\\.\\./\\.\\./src/ui/lib/libnorvo-dorvex/xmlrpc:[0-9]+: ";

TEST_F(SubtreeTest, OpenCloseOnceFlushesAfterTheOutermostClose) {
  int peer;
  EXPECT_EQ(xml_subtree_once(), 0);  // empty stack
  xml_subtree_open(&peer, tag(ODL_TAG_SOFTWARE_INFORMATION), nullptr);
  xml_subtree_open(&peer, tag(ODL_TAG_VERSION_INFORMATION), nullptr);
  EXPECT_EQ(xsub_idx, 1);
  EXPECT_EQ(xsub_stack[1].xs_tag, tag(ODL_TAG_VERSION_INFORMATION));
  // Answers 1 while the innermost element is open. Once that is closed, the call pops it and
  // answers 0, as it does for an empty stack.
  EXPECT_EQ(xml_subtree_once(), 1);  // innermost still open

  xml_subtree_close();
  EXPECT_EQ(xsub_idx, 1);  // closed, not popped
  EXPECT_EQ(xsub_stack[1].xs_tag, nullptr);
  xml_subtree_close();     // already closed: nothing
  EXPECT_TRUE(g_flushed.empty());
  EXPECT_EQ(xml_subtree_once(), 0);
  EXPECT_EQ(xsub_idx, 0);

  xml_subtree_close();
  EXPECT_EQ(xml_subtree_once(), 0);
  EXPECT_EQ(xsub_idx, -1);
  EXPECT_EQ(g_flushed, std::vector<void*>{&peer});
  EXPECT_EQ(take(),
            "<software-information>\n<version-information>\n</version-information>\n"
            "</software-information>\n");
}

TEST_F(SubtreeTest, AttributesAreExpandedWithTheArguments) {
  xml_subtree_open(nullptr, tag(ODL_TAG_TIMESTAMP), "%s", xml_attr_seconds(30));
  EXPECT_EQ(take(), "<timestamp norvo:seconds=\"30\">\n");
}

TEST_F(SubtreeTest, UnwindToAMarker) {
  xml_subtree_open(nullptr, tag(ODL_TAG_OUTPUT), nullptr);
  // The marker is the index of the output entry, so unwinding to it keeps that element open and
  // removes what was opened later.
  int marker = xml_subtree_marker();
  xml_subtree_open(nullptr, tag(ODL_TAG_XNM_ERROR), nullptr);
  xml_subtree_open(nullptr, tag(ODL_TAG_DETAIL), nullptr);
  xml_subtree_close();  // detail closed but not popped
  take();
  xml_subtree_unwind2(marker);
  EXPECT_EQ(xsub_idx, marker);
  // The end tag of detail was written by its own close and taken above, so unwinding must pop that
  // entry without writing it again.
  EXPECT_EQ(take(), "</error>\n");
  EXPECT_TRUE(g_flushed.empty());
  xml_subtree_unwind();
  EXPECT_EQ(xsub_idx, -1);
  EXPECT_EQ(take(), "</output>\n");
  EXPECT_EQ(g_flushed.size(), 1u);
}

TEST_F(SubtreeTest, DepthLimitAndNullTagAreFatal) {
  for (int i = 0; i < XML_SUBTREE_MAXDEPTH; ++i)
    xml_subtree_open(nullptr, tag(ODL_TAG_OUTPUT), nullptr);
  EXPECT_EQ(xsub_idx, XML_SUBTREE_MAXDEPTH - 1);
  EXPECT_DEATH(xml_subtree_open(nullptr, tag(ODL_TAG_OUTPUT), nullptr),
               std::string(kInsistPrefix) + "insist 'xsub_idx < XML_SUBTREE_MAXDEPTH' failed");
  xml_subtree_unwind();
  // Each level gives two pieces, one for the start tag and one for the end tag.
  EXPECT_EQ(g_pieces.size(), 2u * XML_SUBTREE_MAXDEPTH);
  EXPECT_DEATH(xml_subtree_open(nullptr, nullptr, nullptr),
               std::string(kInsistPrefix) + "insist 'tag' failed");
}

}  // namespace
}  // namespace xmlrpc_test
