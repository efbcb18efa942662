/*
 * Records that embed a patnode are linked into trees, and lookups, walks, prefix matches and
 * deletions are checked by the address of the node they return. The fixed trees have few keys, so
 * each expected neighbour can be worked out by hand; the parameterised tests keep a std::map
 * beside the tree and compare the two after changes. The tests own the records and must hold them
 * at one address while linked. Allocator hooks are process-wide and are replaced by working ones
 * before their test ends, and failed assertions are provoked in child processes.
 */
#include <zel/patricia.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

// The function is defined in a C file, so without C linkage the linker would look for a mangled
// name.
extern "C" int patricia_c_header_check(void);

namespace {

// A record with its key inline in the node, running on past the node.
struct Rec {
  patnode node;
  // Keys are copied in from node.key onwards, and this gives the longest key, 256 bytes, room to
  // run past the node.
  uint8_t tail[PAT_MAXKEY + 16];
};

// A record keeping its key in a field of its own.
struct Route {
  // With a field in front, the node's address differs from the record's, so the conversion
  // functions have a real offset to subtract.
  uint32_t metric;
  patnode node;
  // The padding puts a gap between node and prefix, which the key offset has to cover.
  uint8_t pad[3];
  uint8_t prefix[4];
};
PATNODE_TO_STRUCT(route_of, Route, node)
PATNODE_TO_CONST_STRUCT(const_route_of, Route, node)

std::string Bytes(std::initializer_list<int> bytes) {
  // Appending byte by byte keeps zeros: Bytes({0x41, 0x00}) has size 2, where a C string would end
  // after 0x41.
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// A 1-byte-key tree over records with inline keys.
class SmallTree : public ::testing::Test {
 protected:
  // One byte is the size patricia_lookup uses here. Keys added with a length of their own may be
  // longer.
  void SetUp() override { patricia_root_init(&root_, 0, 1, 0); }

  // The node comes back initialised but not linked, for tests that expect a refusal or use another
  // tree. The key must fit PAT_MAXKEY.
  patnode* Make(const std::string& key) {
    // Each record has its own allocation, so its address stays put when the vector grows while the
    // tree points at the node.
    recs_.push_back(std::make_unique<Rec>());
    Rec* r = recs_.back().get();
    patricia_node_init_length(&r->node, static_cast<uint16_t>(key.size()));
    memcpy(r->node.key, key.data(), key.size());
    return &r->node;
  }
  // For keys the tree must accept. The node is returned even when that check fails.
  patnode* Add(const std::string& key) {
    patnode* n = Make(key);
    EXPECT_EQ(patricia_add(&root_, n), 1);
    return n;
  }
  patroot root_;
  // Owns the records to the end of the test, so a node taken out of the tree can still be used.
  std::vector<std::unique_ptr<Rec>> recs_;
};

TEST(PatriciaLayout, TablesAndEncodings) {
  // Entry i clears bit i counted from the most significant: entry 0 is 0x7f and entry 7 is 0xfe.
  const uint8_t masks[8] = {0x7f, 0xbf, 0xdf, 0xef, 0xf7, 0xfb, 0xfd, 0xfe};
  EXPECT_EQ(memcmp(patricia_bit_masks, masks, 8), 0);
  for (int x = 0; x < 256; ++x) {
    // The expected entry is the highest set bit alone, so 0x50 gives 0x40. It stays 0 for x = 0,
    // where no bit is found.
    int hi = 0;
    for (int m = 0x80; m; m >>= 1) {
      if (x & m) {
        hi = m;
        break;
      }
    }
    EXPECT_EQ(patricia_hi_bit_table[x], hi) << x;
  }
  EXPECT_EQ(PAT_NOBIT, 0);
  EXPECT_EQ(PAT_MAXKEY, 256);

  EXPECT_EQ(offsetof(patnode, length), 0u);
  EXPECT_EQ(offsetof(patnode, bit), 2u);
  EXPECT_LT(offsetof(patnode, bit), offsetof(patnode, left));
  EXPECT_LT(offsetof(patnode, left), offsetof(patnode, right));
  EXPECT_LT(offsetof(patnode, right), offsetof(patnode, key));
  // The inline key and the key pointer share one place, so a node holds one or the other, and the
  // root's key_is_ptr says which.
  EXPECT_EQ(offsetof(patnode, key), offsetof(patnode, key_ptr));
  EXPECT_EQ(offsetof(patroot, root), 0u);
  EXPECT_EQ(offsetof(patroot, key_bytes), sizeof(void*));
  EXPECT_EQ(offsetof(patroot, key_offset), sizeof(void*) + 2);
  EXPECT_EQ(offsetof(patroot, key_is_ptr), sizeof(void*) + 3);

  // The length is stored as the last byte's index in the high byte and 0xff in the low byte: 2
  // bytes give 0x01ff. This lets 256 bytes fit in 16 bits as 0xffff, and leaves 0 free for a
  // length not given.
  const struct {
    uint16_t bytes, length;
  } lengths[] = {{0, 0}, {1, 0x00ff}, {2, 0x01ff}, {16, 0x0fff}, {256, 0xffff}};
  for (const auto& c : lengths) {
    patnode n;
    // Filling the node with 0xa5 first shows up a field that initialising leaves unwritten, which
    // zeroed memory would hide.
    memset(&n, 0xa5, sizeof n);
    patricia_node_init_length(&n, c.bytes);
    EXPECT_EQ(n.length, c.length) << c.bytes;
    EXPECT_EQ(n.bit, PAT_NOBIT);
    EXPECT_EQ(n.left, nullptr);
    EXPECT_EQ(n.right, nullptr);
    EXPECT_FALSE(patricia_node_in_tree(&n));
  }
}

// The C function counts its failed checks, so 0 means that they passed.
TEST(PatriciaLayout, HeaderBuildsAsC) { EXPECT_EQ(patricia_c_header_check(), 0); }

TEST_F(SmallTree, FirstNodeLinksToItself) {
  EXPECT_EQ(patricia_find_next(&root_, nullptr), nullptr);
  EXPECT_EQ(patricia_lookup(&root_, "\x01"), nullptr);
  patnode* a = Add(Bytes({0x01}));
  EXPECT_EQ(root_.root, a);
  // A lone node has no other key to be told apart from, so it tests no bit, and both its links
  // lead back to itself. Those links also mark it as being in the tree.
  EXPECT_EQ(a->bit, PAT_NOBIT);
  EXPECT_EQ(a->left, a);
  EXPECT_EQ(a->right, a);
  EXPECT_TRUE(patricia_node_in_tree(a));
  EXPECT_EQ(patricia_lookup(&root_, "\x01"), a);
  EXPECT_EQ(patricia_find_next(&root_, a), nullptr);
  EXPECT_EQ(patricia_find_prev(&root_, a), nullptr);
  EXPECT_EQ(patricia_delete(&root_, a), 1);
  EXPECT_EQ(root_.root, nullptr);
  EXPECT_FALSE(patricia_node_in_tree(a));
  // A second delete finds nothing and answers 0 instead of failing.
  EXPECT_EQ(patricia_delete(&root_, a), 0);
}

TEST_F(SmallTree, BitNumbersOfInnerNodes) {
  // Each added key hangs at the first bit where it leaves the tree.
  const struct {
    std::string first, second;
    uint16_t bit;
  } cases[] = {
      {Bytes({0x01}), Bytes({0x02}), 0x00fd},
      {Bytes({0x00}), Bytes({0x80}), 0x007f},
      {Bytes({0x10}), Bytes({0x11}), 0x00fe},
      {Bytes({0x41, 0x00}), Bytes({0x41, 0x80}), 0x017f},
      {Bytes({0x41, 0x00, 0x07}), Bytes({0x41, 0x00, 0x06}), 0x02fe},
  };
  for (const auto& c : cases) {
    patroot root;
    patricia_root_init(&root, 0, 1, 0);
    patnode* a = Make(c.first);
    patnode* b = Make(c.second);
    ASSERT_EQ(patricia_add(&root, a), 1);
    ASSERT_EQ(patricia_add(&root, b), 1);
    EXPECT_EQ(b->bit, c.bit);
    // Two keys need one test. The second node carries it and becomes the root, while the first
    // keeps PAT_NOBIT.
    EXPECT_EQ(root.root, b);
    EXPECT_EQ(a->bit, PAT_NOBIT);
    EXPECT_EQ(patricia_get(&root, static_cast<uint16_t>(c.first.size()), c.first.data()), a);
    // The branching node goes first, so the tree must shrink to a lone node that can still be
    // deleted.
    ASSERT_EQ(patricia_delete(&root, b), 1);
    ASSERT_EQ(patricia_delete(&root, a), 1);
  }
}

// A key and its extension agree in all the bits they share, which leaves no bit to branch on, so
// the tree takes just one of them.
TEST_F(SmallTree, RefusesEqualAndPrefixKeys) {
  patnode* a = Add(Bytes({0x41}));
  patnode* b = Add(Bytes({0x42, 0x07}));
  const std::string refused[] = {
      Bytes({0x41}),              // equal
      Bytes({0x41, 0x00}),        // an existing key is its prefix
      Bytes({0x42}),              // prefix of an existing key
      Bytes({0x42, 0x07}),        // equal, longer key
      Bytes({0x42, 0x07, 0x01}),  // extends a longer key
  };
  for (const auto& key : refused) {
    patnode* n = Make(key);
    EXPECT_EQ(patricia_add(&root_, n), 0) << key.size();
    // A refusal must leave the node unlinked, so that the caller can still reuse or free it.
    EXPECT_FALSE(patricia_node_in_tree(n));
  }
  // The walk shows that the five refusals left the two keys and their order as they were.
  EXPECT_EQ(patricia_find_next(&root_, nullptr), a);
  EXPECT_EQ(patricia_find_next(&root_, a), b);
  EXPECT_EQ(patricia_find_next(&root_, b), nullptr);
}

TEST_F(SmallTree, WalksAndNextKeys) {
  // The largest key goes in first, so the order of the walk cannot come from the order of
  // insertion. Bytes compare as unsigned, which puts 0x80 last.
  patnode* n80 = Add(Bytes({0x80}));
  patnode* n01 = Add(Bytes({0x01}));
  patnode* n02 = Add(Bytes({0x02}));
  std::vector<patnode*> order;
  for (patnode* n = patricia_find_next(&root_, nullptr); n; n = patricia_find_next(&root_, n)) {
    order.push_back(n);
  }
  EXPECT_EQ(order, (std::vector<patnode*>{n01, n02, n80}));
  // With no node given, a backward walk starts at the last key.
  EXPECT_EQ(patricia_find_prev(&root_, nullptr), n80);
  EXPECT_EQ(patricia_find_prev(&root_, n80), n02);
  EXPECT_EQ(patricia_find_prev(&root_, n01), nullptr);

  // With eq set, an equal key is an answer; without it, the answer must be greater. From 0x02 that
  // gives n02 and n80. The search key need not be in the tree and may be longer than those that
  // are: 0x01 0x00 sorts after 0x01, so the answer is n02.
  const struct {
    std::string key;
    int eq;
    patnode* expected;
  } next_cases[] = {
      {Bytes({0x02}), 0, n80},       {Bytes({0x02}), 1, n02},       {Bytes({0x00}), 0, n01},
      {Bytes({0x03}), 1, n80},       {Bytes({0x80}), 0, nullptr},   {Bytes({0xff}), 1, nullptr},
      {Bytes({0x01, 0x00}), 1, n02}, {Bytes({0x7f, 0xff}), 0, n80},
  };
  for (const auto& c : next_cases) {
    EXPECT_EQ(patricia_getnext(&root_, static_cast<uint16_t>(c.key.size()), c.key.data(), c.eq),
              c.expected)
        << int(static_cast<uint8_t>(c.key[0])) << " eq " << c.eq;
  }

  // One bit of prefix 0: 0x01 or 0x02, never 0x80.
  patnode* m = patricia_subtree_match(&root_, 1, "\x00");
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(m == n01 || m == n02);
  EXPECT_EQ(patricia_subtree_match(&root_, 1, "\x80"), n80);
  // The keys 0x01 and 0x02 share their first six bits and part at the seventh. Six bits therefore
  // match both, smallest first, and a step with seven bits ends at once.
  EXPECT_EQ(patricia_subtree_match(&root_, 6, "\x00"), n01);
  EXPECT_EQ(patricia_subtree_next(&root_, n01, 6), n02);
  EXPECT_EQ(patricia_subtree_next(&root_, n01, 7), nullptr);
  EXPECT_EQ(patricia_subtree_next(&root_, n02, 1), nullptr);
  // The first six bits of 0x03 lead towards the two small keys, but neither equals it in all
  // eight, so the match must check the whole prefix.
  EXPECT_EQ(patricia_subtree_match(&root_, 8, "\x03"), nullptr);
  EXPECT_EQ(patricia_subtree_match(&root_, 2, "\x40"), nullptr);
  // Longer than every key: the bytes after a key are not part of it.
  EXPECT_EQ(patricia_subtree_match(&root_, 9, "\x02\x00"), nullptr);

  // The answer is exactly -1, 0 or 1, not merely a sign.
  EXPECT_EQ(patricia_compare_nodes(&root_, n01, n02), -1);
  EXPECT_EQ(patricia_compare_nodes(&root_, n80, n02), 1);
  EXPECT_EQ(patricia_compare_nodes(&root_, n01, n01), 0);

  // The forms taking a const root must give the same answers as the plain ones.
  const patroot* croot = &root_;
  EXPECT_EQ(patricia_cons_get(croot, 1, "\x02"), n02);
  EXPECT_EQ(patricia_cons_find_next(croot, n01), n02);
  EXPECT_EQ(patricia_cons_find_prev(croot, n02), n01);
  EXPECT_EQ(patricia_cons_subtree_match(croot, 1, "\x80"), n80);
  EXPECT_EQ(patricia_cons_subtree_next(croot, n01, 6), n02);
}

TEST_F(SmallTree, WalkSeesChangesBetweenSteps) {
  patnode* a = Add(Bytes({0x10}));
  patnode* b = Add(Bytes({0x20}));
  EXPECT_EQ(patricia_find_next(&root_, nullptr), a);
  ASSERT_EQ(patricia_delete(&root_, b), 1);  // the node the walk goes on to
  // Anything remembered from the previous step that still named b must not be returned.
  EXPECT_EQ(patricia_find_next(&root_, a), nullptr);

  ASSERT_EQ(patricia_add(&root_, b), 1);
  EXPECT_EQ(patricia_find_next(&root_, nullptr), a);
  // 0x18 lies between 0x10 and 0x20, so the next step from a has to find it instead of b.
  patnode* c = Add(Bytes({0x18}));  // between the walk's node and the next
  EXPECT_EQ(patricia_find_next(&root_, a), c);
  // Turning round mid-walk.
  EXPECT_EQ(patricia_find_prev(&root_, c), a);
  EXPECT_EQ(patricia_find_prev(&root_, a), nullptr);
  EXPECT_EQ(patricia_find_next(&root_, a), c);
  EXPECT_EQ(patricia_find_next(&root_, c), b);
  EXPECT_EQ(patricia_find_next(&root_, b), nullptr);
}

TEST_F(SmallTree, WalksStayRightAcrossTreesAndRebuilds) {
  patnode* a = Add(Bytes({0x10}));
  patnode* b = Add(Bytes({0x20}));
  patnode* c = Add(Bytes({0x30}));

  // Two walks interleaved over two trees.
  patroot other;
  // The keys of this tree fall between those of the first, so a step that used the wrong tree's
  // position would return a visibly wrong node.
  patricia_root_init(&other, 0, 1, 0);
  patnode* x = Make(Bytes({0x11}));
  patnode* y = Make(Bytes({0x21}));
  ASSERT_EQ(patricia_add(&other, x), 1);
  ASSERT_EQ(patricia_add(&other, y), 1);
  EXPECT_EQ(patricia_find_next(&root_, nullptr), a);
  EXPECT_EQ(patricia_find_next(&other, nullptr), x);
  // A step in the other tree came in between, and this walk must still go on from a.
  EXPECT_EQ(patricia_find_next(&root_, a), b);
  EXPECT_EQ(patricia_find_next(&other, x), y);
  EXPECT_EQ(patricia_find_next(&root_, b), c);
  EXPECT_EQ(patricia_find_prev(&other, y), x);
  EXPECT_EQ(patricia_find_next(&other, y), nullptr);
  EXPECT_EQ(patricia_find_prev(&root_, c), b);
  EXPECT_EQ(patricia_find_next(&root_, b), c);

  // A node taken out and put back under another key, mid-walk.
  EXPECT_EQ(patricia_find_next(&root_, a), b);
  ASSERT_EQ(patricia_delete(&root_, b), 1);
  // The node is out of the tree here, as it must be before its key changes. A linked node with a
  // new key would sit in the wrong place.
  patricia_node_init_length(b, 1);
  b->key[0] = 0x05;
  ASSERT_EQ(patricia_add(&root_, b), 1);
  // Under 0x05 the node now sorts before a, so the step from it leads to a and nothing comes
  // before it.
  EXPECT_EQ(patricia_find_next(&root_, b), a);
  EXPECT_EQ(patricia_find_prev(&root_, b), nullptr);

  // The root re-initialised and the same nodes added again in another
  // shape: a walk from a node of the old tree starts afresh.
  EXPECT_EQ(patricia_find_next(&root_, a), c);
  // Initialising the root forgets the nodes without touching them, so they still carry links from
  // the old tree.
  patricia_root_init(&root_, 0, 1, 0);
  EXPECT_EQ(patricia_find_next(&root_, nullptr), nullptr);
  for (patnode* n : {c, a}) {
    // Clearing the old links comes first, because patricia_add asserts that a node is unlinked.
    patricia_node_init_length(n, 1);
    ASSERT_EQ(patricia_add(&root_, n), 1);
  }
  // b is not in the rebuilt tree, so the step from a must go to c.
  EXPECT_EQ(patricia_find_next(&root_, a), c);
  EXPECT_EQ(patricia_find_next(&root_, c), nullptr);
  EXPECT_EQ(patricia_find_prev(&root_, c), a);
  EXPECT_EQ(patricia_find_prev(&root_, a), nullptr);
}

TEST_F(SmallTree, DeleteRefusesForeignNodes) {
  patnode* a = Add(Bytes({0x10}));
  patnode* b = Add(Bytes({0x20}));
  // A search for 0x10 ends at a, so only a comparison of addresses can tell that twin is not the
  // linked node.
  patnode* twin = Make(Bytes({0x10}));  // same key, not in the tree
  patnode* absent = Make(Bytes({0x30}));
  patroot other;
  patricia_root_init(&other, 0, 1, 0);
  EXPECT_EQ(patricia_delete(&other, a), 0);
  EXPECT_EQ(patricia_delete(&root_, twin), 0);
  EXPECT_EQ(patricia_delete(&root_, absent), 0);
  // The refused deletes must not have taken out the node with the same key.
  EXPECT_EQ(patricia_find_next(&root_, nullptr), a);
  EXPECT_EQ(patricia_find_next(&root_, a), b);
  EXPECT_EQ(patricia_find_next(&root_, b), nullptr);

  // A node that was deleted can go back in.
  EXPECT_EQ(patricia_delete(&root_, a), 1);
  // The node is not initialised again, so the delete itself must have cleared the bit number and
  // links that patricia_add checks.
  EXPECT_EQ(patricia_add(&root_, a), 1);
  EXPECT_EQ(patricia_lookup(&root_, "\x10"), a);
}

TEST(Patricia, RecordConveniences) {
  Route routes[3] = {};
  const uint8_t keys[3][4] = {{10, 0, 0, 1}, {10, 0, 0, 2}, {192, 168, 1, 1}};
  patroot root;
  ASSERT_EQ(patricia_root_init(&root, 0, 4, PATRICIA_KEY_OFFSET(Route, node, prefix)), &root);
  for (int i = 0; i < 3; ++i) {
    routes[i].metric = static_cast<uint32_t>(i);
    memcpy(routes[i].prefix, keys[i], 4);
    // Length 0 asks for the tree's own key size. patricia_add fills it in, and 4 bytes are stored
    // as 3 * 256 + 255, that is 0x03ff.
    patricia_node_init_length(&routes[i].node, 0);
    ASSERT_EQ(patricia_add(&root, &routes[i].node), 1);
    EXPECT_EQ(routes[i].node.length, 0x03ff);
  }
  EXPECT_EQ(route_of(patricia_lookup(&root, keys[1])), &routes[1]);
  EXPECT_EQ(const_route_of(patricia_cons_get(&root, 4, keys[2]))->metric, 2u);
  // Null converts to null, so the result of a failed search can be passed on without a test.
  EXPECT_EQ(route_of(nullptr), nullptr);
  const uint8_t net10[] = {10};
  EXPECT_EQ(route_of(patricia_subtree_match(&root, 8, net10)), &routes[0]);
  EXPECT_EQ(patricia_getnext(&root, 4, keys[0], 0), &routes[1].node);
  for (auto& r : routes) EXPECT_EQ(patricia_delete(&root, &r.node), 1);
}

int g_allocs, g_frees;
// The one root the counting hooks hand out. It is static, so CountingFree releases nothing and
// only checks the address.
patroot g_hook_root;
bool g_fail_alloc;
patroot* CountingAlloc() {
  // A refused request is counted too, since the count goes up before the failure flag is read.
  ++g_allocs;
  return g_fail_alloc ? nullptr : &g_hook_root;
}
void CountingFree(patroot* root) {
  EXPECT_EQ(root, &g_hook_root);
  ++g_frees;
}
patroot* MallocRoot() { return static_cast<patroot*>(malloc(sizeof(patroot))); }
void FreeRoot(patroot* root) { free(root); }

TEST(Patricia, RootAllocatorHooks) {
  // The hooks serve roots that patricia_root_init has to allocate itself, and both are replaced in
  // one call.
  patricia_set_allocator(CountingAlloc, CountingFree);
  // The four values differ, so arguments stored in the wrong fields would show in the checks
  // below.
  patroot* root = patricia_root_init(nullptr, 1, 16, 2);
  EXPECT_EQ(root, &g_hook_root);
  EXPECT_EQ(root->root, nullptr);
  EXPECT_EQ(root->key_bytes, 16);
  EXPECT_EQ(root->key_offset, 2);
  EXPECT_EQ(root->key_is_ptr, 1);
  patricia_root_delete(root);
  // Deleting a null root does nothing, and g_frees stays at 1.
  patricia_root_delete(nullptr);
  EXPECT_EQ(g_allocs, 1);
  EXPECT_EQ(g_frees, 1);

  // A caller-supplied root never reaches the hooks.
  patroot mine;
  EXPECT_EQ(patricia_root_init(&mine, 0, 4, 0), &mine);
  EXPECT_EQ(g_allocs, 1);

  // When the hook answers null, the call must pass that on without writing to a root or calling
  // the free hook.
  g_fail_alloc = true;
  EXPECT_EQ(patricia_root_init(nullptr, 0, 4, 0), nullptr);
  g_fail_alloc = false;
  EXPECT_EQ(g_frees, 1);

  // Back to malloc-backed hooks for the rest of the binary.
  patricia_set_allocator(MallocRoot, FreeRoot);
  // A full round through the new hooks shows that a root can again be allocated and released.
  root = patricia_root_init(nullptr, 0, 4, 0);
  ASSERT_NE(root, nullptr);
  patricia_root_delete(root);
}

// The report glibc prints for a failed assertion in the tree.
std::string AssertReport(const char* func, const char* cond) {
  // The line number is matched by a pattern, so the tests do not depend on where the assertion
  // stands.
  std::string re = std::string("libnorvo-patricia/patricia:[0-9]+: ") + func + ": Assertion `";
  for (const char* p = cond; *p; ++p) {
    // Signs with a meaning in regular expressions get a backslash, so that (PAT_MAXKEY * 8)
    // matches as plain text.
    if (strchr(".[]()*+?{}|^$\\", *p)) re.push_back('\\');
    re.push_back(*p);
  }
  return re + "' failed";
}

// Each EXPECT_DEATH statement runs in a child process. What it does to the tree or the hooks is
// lost with the child, and the next check starts from the state built here.
TEST(PatriciaDeathTest, AssertionsEndTheProcess) {
  patroot root;
  patricia_root_init(&root, 0, 1, 0);
  Rec a{}, b{}, loose{};
  patricia_node_init_length(&a.node, 1);
  a.node.key[0] = 0x01;
  patricia_node_init_length(&b.node, 1);
  b.node.key[0] = 0x02;
  patricia_node_init_length(&loose.node, 1);
  loose.node.key[0] = 0x03;
  patroot empty;
  patricia_root_init(&empty, 0, 1, 0);

  EXPECT_DEATH(patricia_root_init(&root, 0, 0, 0),
               AssertReport("patricia_root_init", "klen && klen <= PAT_MAXKEY"));
  EXPECT_DEATH(patricia_root_init(&root, 0, 257, 0),
               AssertReport("patricia_root_init", "klen && klen <= PAT_MAXKEY"));
  EXPECT_DEATH(patricia_set_allocator(nullptr, FreeRoot),
               AssertReport("patricia_set_allocator", "my_alloc"));
  EXPECT_DEATH(patricia_set_allocator(MallocRoot, nullptr),
               AssertReport("patricia_set_allocator", "my_free"));
  EXPECT_DEATH(patricia_node_init_length(&loose.node, 257),
               AssertReport("patricia_node_init_length", "key_bytes <= PAT_MAXKEY"));
  // A search needs a real length, whereas initialising a node accepts 0.
  EXPECT_DEATH(patricia_get(&root, 0, "\x01"), AssertReport("patricia_get", "klen"));
  EXPECT_DEATH(patricia_getnext(&root, 0, "\x01", 1), AssertReport("patricia_getnext", "klen"));
  EXPECT_DEATH(patricia_find_next(&empty, &loose.node),
               AssertReport("patricia_find_next", "node == NULL"));
  EXPECT_DEATH(patricia_find_prev(&empty, &loose.node),
               AssertReport("patricia_find_prev", "node == NULL"));
  EXPECT_DEATH(patricia_subtree_match(&root, 0, "\x01"),
               AssertReport("patricia_subtree_match", "plen && plen <= (PAT_MAXKEY * 8)"));
  // 256 bytes hold 2048 bits, so 2049 is the first length over the limit.
  EXPECT_DEATH(patricia_subtree_match(&root, 2049, "\x01"),
               AssertReport("patricia_subtree_match", "plen && plen <= (PAT_MAXKEY * 8)"));
  // Here the empty tree fails the condition through current. The check with length 0 further down
  // fails the same condition through plen.
  EXPECT_DEATH(patricia_subtree_next(&empty, &loose.node, 8),
               AssertReport("patricia_subtree_next", "plen && current"));

  ASSERT_EQ(patricia_add(&root, &a.node), 1);
  ASSERT_EQ(patricia_add(&root, &b.node), 1);
  // The root must be empty before it is released, even one the caller supplied.
  EXPECT_DEATH(patricia_root_delete(&root),
               AssertReport("patricia_root_delete", "root->root == NULL"));
  // Adding a linked node again would overwrite the links the tree is using, so the assertion comes
  // before any search.
  EXPECT_DEATH(patricia_add(&root, &a.node),
               AssertReport("patricia_add",
                            "(node->bit == PAT_NOBIT) && (node->right == NULL)"
                            " && (node->left == NULL)"));
  // The search by the key 0x03 ends at a or b, and the comparison of addresses exposes the foreign
  // node.
  EXPECT_DEATH(patricia_find_next(&root, &loose.node),
               AssertReport("patricia_find_next", "current == node"));
  EXPECT_DEATH(patricia_find_prev(&root, &loose.node),
               AssertReport("patricia_find_prev", "current == node"));
  EXPECT_DEATH(patricia_subtree_next(&root, &a.node, 0),
               AssertReport("patricia_subtree_next", "plen && current"));
  // The key has 8 bits, so a prefix of 9 reaches beyond it.
  EXPECT_DEATH(patricia_subtree_next(&root, &a.node, 9),
               AssertReport("patricia_subtree_next", "node->length >= p_bit"));
  EXPECT_DEATH(patricia_subtree_next(&root, &loose.node, 4),
               AssertReport("patricia_subtree_next", "current == node"));
  // A node of another tree, just returned by a walk of that tree.
  EXPECT_DEATH(
      {
        patroot other;
        patricia_root_init(&other, 0, 1, 0);
        patricia_add(&other, &loose.node);
        patricia_find_next(&other, nullptr);
        patricia_find_next(&root, &loose.node);
      },
      AssertReport("patricia_find_next", "current == node"));
  // A tree whose first node was overwritten in place.
  EXPECT_DEATH(
      {
        a.node.bit = 0x0001;
        patricia_delete(&root, &a.node);
      },
      AssertReport("patricia_delete", "node->bit == PAT_NOBIT"));
  // Both deletes succeed because the damage done to a above stayed in the child.
  ASSERT_EQ(patricia_delete(&root, &a.node), 1);
  ASSERT_EQ(patricia_delete(&root, &b.node), 1);
}

// ---- differential test against an ordered map of byte strings ------------

struct Layout {
  // Also the suffix of the test names, so it has to be unique and made of letters and digits.
  const char* name;
  bool key_is_ptr;
  // Counted from the node's key field for inline keys, and from the address in key_ptr for
  // pointers.
  uint8_t offset;
};

// Without this, the framework would print the parameter as raw bytes.
void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

struct Item {
  patnode node;
  // The 8 spare bytes cover the largest inline offset in use, 5, behind a key of 256 bytes.
  uint8_t tail[PAT_MAXKEY + 8];   // inline keys run on into here
  uint8_t store[PAT_MAXKEY + 8];  // key-pointer target
  // The model's own copy of the key. It must equal the bytes the tree reads, or the two would
  // disagree on order.
  std::string key;
};

// Equal strings count as prefixes of each other, so one test in each direction covers all the
// clashes the tree refuses.
bool IsPrefix(const std::string& p, const std::string& s) {
  return p.size() <= s.size() && s.compare(0, p.size(), p) == 0;
}

bool HasBitPrefix(const std::string& key, const std::string& prefix, unsigned plen) {
  // A key shorter than the prefix cannot match, whatever the missing bits would be.
  if (key.size() * 8 < plen) return false;
  const unsigned whole = plen / 8;
  if (key.compare(0, whole, prefix, 0, whole) != 0) return false;
  if (plen % 8 == 0) return true;
  // The shift leaves the leading bits of the last, partial byte: for 3 bits, 0xff00 >> 3 is
  // 0x1fe0, and its low byte is 0xe0.
  const auto mask = static_cast<uint8_t>(0xff00 >> (plen % 8));
  return ((static_cast<uint8_t>(key[whole]) ^ static_cast<uint8_t>(prefix[whole])) & mask) == 0;
}

class PatriciaModel : public ::testing::TestWithParam<Layout> {
 protected:
  void SetUp() override {
    const Layout& l = GetParam();
    // The size 4 applies to patricia_lookup. The items below state their own lengths.
    ASSERT_EQ(patricia_root_init(&root_, l.key_is_ptr, 4, l.offset), &root_);
  }

  // The new item is not linked. The bytes must be where the tree will look for them before the
  // item is added.
  Item* NewItem(const std::string& key) {
    items_.push_back(std::make_unique<Item>());
    Item* it = items_.back().get();
    it->key = key;
    patricia_node_init_length(&it->node, static_cast<uint16_t>(key.size()));
    uint8_t* dst;
    if (GetParam().key_is_ptr) {
      // The pointer names the start of the store and the key lies offset bytes further on, since
      // the tree adds the offset itself.
      it->node.key_ptr = it->store;
      dst = it->store + GetParam().offset;
    } else {
      dst = reinterpret_cast<uint8_t*>(&it->node) + offsetof(patnode, key) + GetParam().offset;
    }
    memcpy(dst, key.data(), key.size());
    return it;
  }

  static Item* ItemOf(patnode* n) {
    // Null stays null, so an absent neighbour compares equal to the nullptr expected from the
    // model.
    return n ? reinterpret_cast<Item*>(reinterpret_cast<char*>(n) - offsetof(Item, node)) : nullptr;
  }

  // The tree holds exactly the model, in order both ways.
  void ExpectAgree() {
    auto it = model_.begin();
    for (patnode* n = patricia_find_next(&root_, nullptr); n;
         n = patricia_find_next(&root_, n), ++it) {
      // Fails when the tree holds more than the model. The check after the loop fails when it
      // holds less.
      ASSERT_NE(it, model_.end());
      // Items are compared by address, so another record with the same key would be noticed.
      ASSERT_EQ(ItemOf(n), it->second);
    }
    ASSERT_EQ(it, model_.end());
    auto rit = model_.rbegin();
    for (patnode* n = patricia_find_prev(&root_, nullptr); n;
         n = patricia_find_prev(&root_, n), ++rit) {
      ASSERT_NE(rit, model_.rend());
      ASSERT_EQ(ItemOf(n), rit->second);
    }
    ASSERT_EQ(rit, model_.rend());
  }

  patroot root_;
  // Throwaway items are kept as well, because one that was accepted stays linked after its step.
  std::vector<std::unique_ptr<Item>> items_;
  // std::string compares bytes as unsigned and puts a prefix before its extension, which is the
  // order expected of the tree.
  std::map<std::string, Item*> model_;
};

TEST_P(PatriciaModel, AgreesWithOrderedMap) {
  // The fixed seed makes a failing step come up again on the next run.
  std::mt19937 rng(20261222);
  // Gives 0 to n - 1. n must not be 0, because n - 1 would wrap round.
  auto pick = [&](size_t n) {
    return static_cast<size_t>(std::uniform_int_distribution<size_t>(0, n - 1)(rng));
  };

  // A prefix-free universe of keys of mixed lengths, many sharing long
  // prefixes: random keys over a small alphabet, and copies of earlier
  // keys with one of their last bits flipped.
  const size_t kLengths[] = {1, 2, 3, 4, 5, 8, 9, 16, 33, 256};
  // Few byte values, differing at the top or bottom bit, make the keys share beginnings and branch
  // at the ends of bytes.
  const uint8_t kAlphabet[] = {0x00, 0x01, 0x7f, 0x80, 0xfe, 0xff};
  std::vector<std::string> universe;
  while (universe.size() < 400) {
    std::string k;
    if (!universe.empty() && pick(3) == 0) {
      k = universe[pick(universe.size())];
      const size_t bits = k.size() * 8;
      // Picks one of the last 16 bits, or of all 8 in a one-byte key. For 4 bytes that is bit 16
      // to 31; bit 26 lies in byte 3 and is flipped with 0x20.
      const size_t bit = bits - 1 - pick(std::min<size_t>(bits, 16));
      k[bit / 8] = static_cast<char>(k[bit / 8] ^ (0x80 >> (bit % 8)));
    } else {
      k.resize(kLengths[pick(std::size(kLengths))]);
      for (char& c : k) {
        c = static_cast<char>(pick(2) ? kAlphabet[pick(std::size(kAlphabet))] : pick(256));
      }
    }
    bool related = false;
    // Equal keys and prefixes in either direction are dropped, so pool items cannot refuse one
    // another; just the throwaway items can clash.
    for (const auto& u : universe) {
      if (IsPrefix(u, k) || IsPrefix(k, u)) related = true;
    }
    if (!related) universe.push_back(k);
  }
  std::vector<Item*> pool;
  for (const auto& k : universe) pool.push_back(NewItem(k));

  // Probe keys: universe keys, their prefixes and extensions, random keys.
  auto probe = [&]() {
    std::string k = universe[pick(universe.size())];
    switch (pick(4)) {
      case 0:
        // Keeps at least one byte, since the searches assert a length above 0.
        k.resize(1 + pick(k.size()));
        break;
      case 1:
        // A key that is already 256 bytes long stays as it is, because a longer one would break
        // the limit.
        if (k.size() < PAT_MAXKEY) k.push_back(static_cast<char>(pick(256)));
        break;
      case 2:
        k[pick(k.size())] = static_cast<char>(pick(256));
        break;
      default:
        break;
    }
    return k;
  };

  for (int step = 0; step < 4000; ++step) {
    SCOPED_TRACE(step);
    // Phases that grow the tree and phases that mostly shrink it.
    const size_t op = (step / 1000) % 2 ? 35 + pick(65) : pick(100);
    // Steps 1000 to 1999 and 3000 to 3999 draw from 35 upwards, so this branch is shut and deletes
    // rise from 25 in 100 to 25 in 65.
    if (op < 35) {
      // Add a pool item, or a throwaway item whose key may clash.
      Item* it = pick(4) ? pool[pick(pool.size())] : NewItem(probe());
      // Adding a linked node would end the process, and the tree has not changed, so the step can
      // be skipped.
      if (patricia_node_in_tree(&it->node)) continue;
      bool clash = false;
      // The expected answer comes from a plain scan of the model, independent of how the tree
      // searches.
      for (const auto& [k, v] : model_) {
        if (IsPrefix(k, it->key) || IsPrefix(it->key, k)) clash = true;
      }
      ASSERT_EQ(patricia_add(&root_, &it->node), clash ? 0 : 1);
      if (!clash) model_[it->key] = it;
      ASSERT_EQ(patricia_node_in_tree(&it->node), !clash);
    } else if (op < 60) {
      Item* it = pool[pick(pool.size())];
      // A throwaway item may hold the same key in the tree, and the pool item must then be
      // refused. Asking count first keeps the second lookup from inserting an empty entry.
      const bool present = model_.count(it->key) && model_[it->key] == it;
      ASSERT_EQ(patricia_delete(&root_, &it->node), present ? 1 : 0);
      if (present) model_.erase(it->key);
      ASSERT_FALSE(patricia_node_in_tree(&it->node));
    } else if (op < 70) {
      const std::string k = probe();
      auto m = model_.find(k);
      ASSERT_EQ(ItemOf(patricia_get(&root_, static_cast<uint16_t>(k.size()), k.data())),
                m == model_.end() ? nullptr : m->second);
      if (k.size() == 4) {
        // The call without a length must agree with one that gives the tree's size, 4.
        ASSERT_EQ(patricia_lookup(&root_, k.data()), patricia_get(&root_, 4, k.data()));
      }
    } else if (op < 80) {
      const std::string k = probe();
      const int eq = static_cast<int>(pick(2));
      // lower_bound finds the first key not less than k, as eq asks, and upper_bound the first one
      // greater.
      auto m = eq ? model_.lower_bound(k) : model_.upper_bound(k);
      ASSERT_EQ(ItemOf(patricia_getnext(&root_, static_cast<uint16_t>(k.size()), k.data(), eq)),
                m == model_.end() ? nullptr : m->second);
    } else if (op < 90) {
      // Every key under a prefix, from the match on through subtree_next.
      const std::string k = probe();
      // Half of the draws stay within the first 24 bits, where a prefix is likelier to cover
      // several keys. The length runs from 1 to the bits in k, so the call does not read past the
      // probe.
      const unsigned plen =
          static_cast<unsigned>(1 + (pick(2) ? pick(std::min<size_t>(k.size() * 8, 24))
                                             : pick(k.size() * 8)));  // at most PAT_MAXKEY * 8
      std::vector<Item*> expected;
      for (const auto& [mk, v] : model_) {
        // The map is scanned in key order, so the order of the matches is checked along with the
        // set.
        if (HasBitPrefix(mk, k, plen)) expected.push_back(v);
      }
      std::vector<Item*> got;
      for (patnode* n = patricia_subtree_match(&root_, static_cast<uint16_t>(plen), k.data()); n;
           n = patricia_subtree_next(&root_, n, static_cast<uint16_t>(plen))) {
        got.push_back(ItemOf(n));
        // Stops the loop if the subtree walk returns too many nodes or does not end.
        ASSERT_LE(got.size(), expected.size());
      }
      ASSERT_EQ(got, expected) << "plen " << plen;
    } else if (op < 95 && !model_.empty()) {
      // A walk from a random member that changes the tree between steps:
      // drops the next key, or adds one.
      const bool forward = pick(2);
      auto m = model_.begin();
      std::advance(m, pick(model_.size()));
      Item* current = m->second;
      // At most six steps, fewer when the walk runs off an end.
      for (int i = 0; i < 6 && current; ++i) {
        patnode* got = forward ? patricia_find_next(&root_, &current->node)
                               : patricia_find_prev(&root_, &current->node);
        auto at = model_.find(current->key);
        Item* want = nullptr;
        if (forward && std::next(at) != model_.end()) want = std::next(at)->second;
        if (!forward && at != model_.begin()) want = std::prev(at)->second;
        ASSERT_EQ(ItemOf(got), want) << "step " << i;
        current = want;
        // The tree changes after even steps only, so undisturbed steps are tested too.
        if (!current || i % 2) continue;
        // This is the key the next step would reach, or end() when there is none in that
        // direction.
        auto beyond = model_.find(current->key);
        beyond = forward ? std::next(beyond)
                         : (beyond == model_.begin() ? model_.end() : std::prev(beyond));
        if (beyond != model_.end() && pick(2)) {
          // Deleting exactly the node that comes next catches a walk that fetched it ahead of
          // time.
          ASSERT_EQ(patricia_delete(&root_, &beyond->second->node), 1);
          model_.erase(beyond);
        } else {
          Item* it = pool[pick(pool.size())];
          // This skips just the change; the walk itself goes on with the next i.
          if (patricia_node_in_tree(&it->node)) continue;
          bool clash = false;
          for (const auto& [k, v] : model_) {
            if (IsPrefix(k, it->key) || IsPrefix(it->key, k)) clash = true;
          }
          ASSERT_EQ(patricia_add(&root_, &it->node), clash ? 0 : 1);
          if (!clash) model_[it->key] = it;
        }
      }
    } else if (!model_.empty()) {
      // Neighbours and comparison of random members.
      auto m = model_.begin();
      std::advance(m, pick(model_.size()));
      auto n = model_.begin();
      std::advance(n, pick(model_.size()));
      auto next = std::next(m);
      ASSERT_EQ(ItemOf(patricia_find_next(&root_, &m->second->node)),
                next == model_.end() ? nullptr : next->second);
      ASSERT_EQ(ItemOf(patricia_find_prev(&root_, &m->second->node)),
                m == model_.begin() ? nullptr : std::prev(m)->second);
      // Both members are drawn independently and may be the same one, which covers the answer 0.
      const int c = m->first < n->first ? -1 : m->first == n->first ? 0 : 1;
      ASSERT_EQ(patricia_compare_nodes(&root_, &m->second->node, &n->second->node), c);
    }
    ExpectAgree();
    // A fatal failure inside ExpectAgree returns from that function alone, so the test has to stop
    // itself here.
    if (HasFatalFailure()) return;
  }

  // Empty it again in random order.
  std::vector<Item*> left;
  // The items are copied out first, because the loop below erases from the model.
  for (const auto& [k, v] : model_) left.push_back(v);
  std::shuffle(left.begin(), left.end(), rng);
  for (Item* it : left) {
    ASSERT_EQ(patricia_delete(&root_, &it->node), 1);
    model_.erase(it->key);
    ExpectAgree();
  }
  EXPECT_EQ(root_.root, nullptr);
}

TEST_P(PatriciaModel, WalksPathsDeeperThanTheWalkRemembers) {
  // The all-zero key and every key with a single bit set: the path to the
  // zero key turns left at each of its 128 bits.
  std::vector<std::string> keys{std::string(16, '\0')};
  for (int bit = 0; bit < 128; ++bit) {
    std::string k(16, '\0');
    // Bit 0 gives 0x80 in the first byte and bit 127 gives 0x01 in the last.
    k[bit / 8] = static_cast<char>(0x80 >> (bit % 8));
    keys.push_back(k);
  }
  for (const auto& k : keys) {
    Item* it = NewItem(k);
    ASSERT_EQ(patricia_add(&root_, &it->node), 1);
    model_[k] = it;
  }
  // Walking both ways makes the tree climb back through the long left path, so steps must still be
  // right beyond any depth it keeps.
  ExpectAgree();
  for (const auto& [k, it] : model_) {
    EXPECT_EQ(patricia_get(&root_, 16, k.data()), &it->node);
  }
  for (const auto& [k, it] : model_) {
    ASSERT_EQ(patricia_delete(&root_, &it->node), 1);
  }
  // The model is cleared after the loop, since erasing inside it would disturb the iteration. The
  // comparison that follows then requires an empty tree.
  model_.clear();
  ExpectAgree();
}

// The same tests run with keys inside the node, at an offset behind its key field, and behind a
// pointer, so the three ways of finding a key face the same checks.
INSTANTIATE_TEST_SUITE_P(Layouts, PatriciaModel,
                         ::testing::Values(Layout{"InlineKeys", false, 0},
                                           Layout{"InlineKeysWithOffset", false, 5},
                                           Layout{"KeyPointersWithOffset", true, 3}),
                         [](const ::testing::TestParamInfo<Layout>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
