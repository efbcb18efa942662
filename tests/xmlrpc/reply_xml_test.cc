// A whole reply written through an installed send method into a memory
// buffer, then parsed by libxml2.
#include <zel/xmlrpc.h>

#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include "xmlrpc/xmlrpc_internal.h"
#include "xmlrpc_fixture.h"

namespace xmlrpc_test {
namespace {

struct MemoryPeer {
  std::string buffer;
  int flushes = 0;
};

// Appends the formatted text to the peer's buffer. vasprintf allocates as much as the text needs,
// so no piece is cut, and the caller has to free it.
int memory_send(void* peer, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char* text = nullptr;
  int n = vasprintf(&text, fmt, ap);
  va_end(ap);
  if (n >= 0) static_cast<MemoryPeer*>(peer)->buffer += text;
  free(text);
  return n;
}

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

// Looks at direct children and skips comments and text, so the counts in the test are not affected
// by the comment under the root.
std::vector<xmlNode*> elements(xmlNode* parent) {
  std::vector<xmlNode*> out;
  for (xmlNode* n = parent->children; n; n = n->next)
    if (n->type == XML_ELEMENT_NODE) out.push_back(n);
  return out;
}

std::string name_of(xmlNode* n) { return reinterpret_cast<const char*>(n->name); }

std::string text_of(xmlNode* n) {
  xmlChar* c = xmlNodeGetContent(n);
  std::string s = c ? reinterpret_cast<const char*>(c) : "";
  xmlFree(c);
  return s;
}

// With a namespace the match is on its URI, not on the prefix; without one, xmlGetProp ignores
// namespaces. A missing attribute gives "(none)", which keeps it apart from an empty one.
std::string prop(xmlNode* n, const char* name, const char* ns = nullptr) {
  xmlChar* v = ns ? xmlGetNsProp(n, BAD_CAST name, BAD_CAST ns) : xmlGetProp(n, BAD_CAST name);
  std::string s = v ? reinterpret_cast<const char*>(v) : "(none)";
  xmlFree(v);
  return s;
}

using ReplyTest = XmlrpcTest;

TEST_F(ReplyTest, WholeReplyParsesAsTheTreeWritten) {
  MemoryPeer peer;
  xml_set_send_method(memory_send);
  xml_set_flush_method([](void* p) { ++static_cast<MemoryPeer*>(p)->flushes; });
  const zel::xmlrpc::Uri norvo = zel::xmlrpc::norvo_namespace("23.4R1");

  xml_subtree_open(&peer, tag(ODL_TAG_RPC_REPLY), "%s %s", xml_attr_named_xmlns(norvo.text, "norvo"),
                   xml_attr_schema_location(norvo.text));
  xml_send_comment(&peer, XML_SEND_NEWLINE, "reply to %s <request>", "get-interface-information");
  xml_output_start(&peer);
  xml_subtree_open(&peer, tag(ODL_TAG_INTERFACE_INFORMATION), nullptr);
  // The second name holds quotes, angle brackets and an ampersand, and is written both as an
  // attribute value and as element text, so both ways of escaping are put to the test.
  for (const char* name : {"ge-0/0/0", "xe-1/0/0 \"uplink\" <&>"}) {
    xml_subtree_open(&peer, tag(ODL_TAG_PHYSICAL_INTERFACE), "%s", xml_attr_display(name));
    xml_send_all(&peer, tag(ODL_TAG_NAME), XML_SEND_ESCAPE, nullptr, name);
    xml_send_all(&peer, tag(ODL_TAG_SPEED), 0, nullptr, 10000u);
    xml_send_all(&peer, tag(ODL_TAG_INPUT_PACKETS), 0, nullptr, 123456789012ULL);
    // An empty tag needs no matching close and is not on the subtree stack, so the close on the
    // next line ends physical-interface.
    xml_send_open(&peer, tag(ODL_TAG_DISABLED), XML_SEND_NEWLINE, "%s", xml_attr_marked());
    xml_subtree_close();
    xml_subtree_once();
  }
  xml_subtree_close();
  xml_subtree_once();
  xml_output_end(&peer);
  // The inner subtrees are closed and popped by now, but rpc-reply is still open. Unwinding closes
  // it, and that brings the single flush.
  EXPECT_EQ(peer.flushes, 0);
  xml_subtree_unwind();
  EXPECT_EQ(peer.flushes, 1);

  // The writers put newlines between elements. XML_PARSE_NOBLANKS drops those text nodes, so that
  // the comment is the root's first child below. XML_PARSE_NONET keeps the parser off the network.
  std::unique_ptr<xmlDoc, DocFree> doc(
      xmlReadMemory(peer.buffer.data(), static_cast<int>(peer.buffer.size()), "reply.xml",
                    nullptr, XML_PARSE_NONET | XML_PARSE_NOBLANKS));
  ASSERT_NE(doc, nullptr) << peer.buffer;
  xmlNode* root = xmlDocGetRootElement(doc.get());
  EXPECT_EQ(name_of(root), "rpc-reply");
  ASSERT_NE(root->nsDef, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(root->nsDef->prefix), "norvo");
  EXPECT_EQ(reinterpret_cast<const char*>(root->nsDef->href), std::string(norvo.text));
  EXPECT_EQ(prop(root, "schemaLocation"), std::string(norvo.text) + " norvo/23.4R1/norvo.xsd");

  xmlNode* comment = root->children;
  ASSERT_NE(comment, nullptr);
  ASSERT_EQ(comment->type, XML_COMMENT_NODE);
  // XML does not expand entities inside comments, so the escaped brackets come back from the
  // parser still escaped.
  EXPECT_EQ(text_of(comment), " reply to get-interface-information &lt;request&gt; ");

  auto top = elements(root);
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(name_of(top[0]), "output");
  auto info = elements(top[0]);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(name_of(info[0]), "interface-information");
  auto ifs = elements(info[0]);
  ASSERT_EQ(ifs.size(), 2u);
  const char* names[] = {"ge-0/0/0", "xe-1/0/0 \"uplink\" <&>"};
  for (size_t i = 0; i < ifs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(name_of(ifs[i]), "physical-interface");
    // The parser undoes the escaping of attributes and text, so both must equal the raw name
    // passed in.
    EXPECT_EQ(prop(ifs[i], "display", norvo.text), names[i]);
    auto leaves = elements(ifs[i]);
    ASSERT_EQ(leaves.size(), 4u);
    EXPECT_EQ(name_of(leaves[0]), "name");
    EXPECT_EQ(text_of(leaves[0]), names[i]);
    EXPECT_EQ(name_of(leaves[1]), "speed");
    EXPECT_EQ(text_of(leaves[1]), "10000");
    EXPECT_EQ(name_of(leaves[2]), "input-packets");
    EXPECT_EQ(text_of(leaves[2]), "123456789012");
    EXPECT_EQ(name_of(leaves[3]), "disabled");
    EXPECT_EQ(leaves[3]->children, nullptr);
    EXPECT_EQ(prop(leaves[3], "marked", norvo.text), "marked");
  }
}

}  // namespace
}  // namespace xmlrpc_test
