// The patricia tree.  Every node is both a leaf and an inner node: as an
// inner node it tests `bit`; a link whose target tests a higher bit goes
// down, any other link goes up and ends a search at the key it points to.
// The node with bit PAT_NOBIT has no inner position (its links point to
// itself); every other node sits on the path to its own key.
#include <zel/patricia.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

// Misuse of the tree ends the process with the system's assertion report,
// whatever NDEBUG says; the reporter's declaration is needed in every build.
#pragma push_macro("NDEBUG")
#undef NDEBUG
#include <assert.h>
#pragma pop_macro("NDEBUG")

namespace zel::util {
namespace {

constexpr char kSourceName[] = "libnorvo-patricia/patricia";

#define PAT_ASSERT(func, cond) \
  ((cond) ? (void)0 : __assert_fail(#cond, ::zel::util::kSourceName, __LINE__, func))

// Bit numbers and encoded lengths are handled in 32 bits so that values
// past the last valid one (a 256-byte key, a 2048-bit prefix) compare
// correctly.
constexpr uint32_t kPastEveryBit = 0x10000;

constexpr uint32_t encode_key_bytes(uint32_t bytes) {
  return bytes == 0 ? 0 : ((bytes - 1) << 8) | 0xff;
}

inline uint32_t encode_prefix_bits(uint32_t bits) {
  return (bits & 7) != 0 ? ((bits >> 3) << 8) | patricia_bit_masks[bits & 7]
                         : ((bits >> 3) << 8) - 1;
}

// Bytes covered by a (nonzero) encoded length.
constexpr size_t length_bytes(uint32_t length) { return (length >> 8) + 1; }

inline bool bit_is_set(const uint8_t* key, uint32_t bit) {
  return (key[bit >> 8] & static_cast<uint8_t>(~bit)) != 0;
}

// Direction a search for KEY (of encoded length LENGTH) takes at BIT:
// bits past the end of the key read as 0.
inline bool goes_right(const uint8_t* key, uint32_t length, uint32_t bit) {
  return bit < length && bit_is_set(key, bit);
}

inline const uint8_t* key_of(const patroot* root, const patnode* node) {
  const uint8_t* base = root->key_is_ptr ? node->key_ptr : node->key;
  return base + root->key_offset;
}

inline uint32_t diff_bit(size_t byte, uint8_t a, uint8_t b) {
  return static_cast<uint32_t>(byte << 8) | static_cast<uint8_t>(~patricia_hi_bit_table[a ^ b]);
}

// Bit number of the first bit where the two keys differ within their first
// BYTES bytes, or PAT_NOBIT when they agree there.
uint32_t first_difference(const uint8_t* a, const uint8_t* b, size_t bytes) {
  size_t i = 0;
  for (; i + 8 <= bytes; i += 8) {
    uint64_t wa, wb;
    memcpy(&wa, a + i, 8);
    memcpy(&wb, b + i, 8);
    if (wa != wb) break;
  }
  for (; i < bytes; ++i) {
    if (a[i] != b[i]) return diff_bit(i, a[i], b[i]);
  }
  return PAT_NOBIT;
}

// The link on the given side, picked without a branch: on random keys the
// side is unpredictable, and a mispredicted branch costs more than waiting
// for the node's cache line.
inline patnode** child_link(patnode* node, bool right) {
  static_assert(offsetof(patnode, right) == offsetof(patnode, left) + sizeof(patnode*));
  patnode** left = &node->left;
  return left + static_cast<size_t>(right);
}

inline patnode* child(patnode* node, bool right) { return *child_link(node, right); }

// The only candidate for KEY: the node at the end of its search.
// REQUIRES: a non-empty tree.
inline patnode* search_key(patnode* current, const uint8_t* key, uint32_t length) {
  uint32_t prev = PAT_NOBIT;
  while (current->bit > prev) {
    prev = current->bit;
    current = child(current, goes_right(key, length, prev));
  }
  return current;
}

// The first (last) key below the link to CURRENT hanging from a node that
// tests PREV.
inline patnode* leftmost(patnode* current, uint32_t prev) {
  while (current->bit > prev) {
    prev = current->bit;
    current = current->left;
  }
  return current;
}

// A walk that follows KEY down from the top while the bits tested stay
// below LIMIT, remembering the last node where it went left.
struct Walk {
  patnode* end;         // node the last link followed points to
  uint32_t end_parent;  // bit tested where that link hangs (PAT_NOBIT: top)
  patnode* last_left;   // last node where the walk went left (or NULL)
};

Walk walk_key(patnode* top, const uint8_t* key, uint32_t length, uint32_t limit) {
  Walk w{top, PAT_NOBIT, nullptr};
  while (w.end->bit > w.end_parent && w.end->bit < limit) {
    patnode* node = w.end;
    w.end_parent = node->bit;
    if (goes_right(key, length, node->bit)) {
      w.end = node->right;
    } else {
      w.last_left = node;
      w.end = node->left;
    }
  }
  return w;
}

// The first key after every key of the subtree the walk stopped in.
inline patnode* after_walk(const Walk& w) {
  return w.last_left ? leftmost(w.last_left->right, w.last_left->bit) : nullptr;
}

patroot* patricia_root_alloc_default() { return static_cast<patroot*>(malloc(sizeof(patroot))); }

void patricia_root_free_default(patroot* root) {
  PAT_ASSERT(__func__, root);
  free(root);
}

struct Allocator {
  patricia_root_alloc_fn alloc = patricia_root_alloc_default;
  patricia_root_free_fn release = patricia_root_free_default;
};

Allocator& allocator() {
  static Allocator a;
  return a;
}

// Count of changes to any tree in the process.  A walk remembers the path
// to the node it returned last and trusts it only while this has not moved.
std::atomic<uint64_t> g_changes{0};

inline void note_change() { g_changes.fetch_add(1, std::memory_order_relaxed); }

patnode* get_node(const patroot* root, uint32_t klen, const void* key, const char* func) {
  PAT_ASSERT(func, klen);
  patnode* top = root->root;
  if (top == nullptr) return nullptr;
  const uint32_t length = encode_key_bytes(klen);
  const auto* bytes = static_cast<const uint8_t*>(key);
  patnode* candidate = search_key(top, bytes, length);
  if (candidate->length != length || memcmp(key_of(root, candidate), bytes, klen) != 0) {
    return nullptr;
  }
  return candidate;
}

int add_node(patroot* root, patnode* node) {
  PAT_ASSERT("patricia_add",
             (node->bit == PAT_NOBIT) && (node->right == NULL) && (node->left == NULL));
  if (node->length == 0) node->length = encode_key_bytes(root->key_bytes);
  const uint32_t length = node->length;
  if (root->root == nullptr) {
    node->bit = PAT_NOBIT;
    node->left = node->right = node;
    root->root = node;
    note_change();
    return 1;
  }
  const uint8_t* key = key_of(root, node);
  const patnode* candidate = search_key(root->root, key, length);
  const uint32_t shorter = std::min<uint32_t>(length, candidate->length);
  const uint32_t diff = first_difference(key, key_of(root, candidate), length_bytes(shorter));
  if (diff == PAT_NOBIT || diff >= shorter) return 0;

  patnode** link = &root->root;
  uint32_t prev = PAT_NOBIT;
  for (patnode* current = *link; current->bit > prev && current->bit < diff; current = *link) {
    prev = current->bit;
    link = child_link(current, bit_is_set(key, prev));
  }
  node->bit = static_cast<uint16_t>(diff);
  if (bit_is_set(key, diff)) {
    node->right = node;
    node->left = *link;
  } else {
    node->left = node;
    node->right = *link;
  }
  *link = node;
  note_change();
  return 1;
}

int delete_node(patroot* root, patnode* node) {
  if (root->root == nullptr) return 0;
  const uint8_t* key = key_of(root, node);
  const uint32_t length = node->length;

  patnode** link = &root->root;    // link followed last
  patnode** owner_link = nullptr;  // link to the node owning LINK
  patnode* owner = nullptr;
  patnode** inner_link = nullptr;  // link to NODE as an inner node
  patnode* current = *link;
  uint32_t prev = PAT_NOBIT;
  while (current->bit > prev) {
    if (current == node) inner_link = link;
    owner_link = link;
    owner = current;
    prev = current->bit;
    link = child_link(current, goes_right(key, length, prev));
    current = *link;
  }
  if (current != node) return 0;

  if (owner == nullptr) {
    PAT_ASSERT("patricia_delete", node->bit == PAT_NOBIT);
    root->root = nullptr;
  } else {
    // The owner leaves its place to its other child ...
    *owner_link = link == &owner->left ? owner->right : owner->left;
    if (owner != node) {
      if (inner_link != nullptr) {
        // ... and takes over the inner place of the deleted node.
        owner->bit = node->bit;
        owner->left = node->left;
        owner->right = node->right;
        *inner_link = owner;
      } else {
        // ... or, the deleted node having no inner place, becomes the
        // node without one.
        PAT_ASSERT("patricia_delete", node->bit == PAT_NOBIT);
        owner->bit = PAT_NOBIT;
        owner->left = owner->right = owner;
      }
    }
  }
  node->bit = PAT_NOBIT;
  node->left = node->right = nullptr;
  note_change();
  return 1;
}

patnode* get_next(const patroot* root, uint32_t klen, const void* key, bool or_equal) {
  PAT_ASSERT("patricia_getnext", klen);
  patnode* top = root->root;
  if (top == nullptr) return nullptr;
  const uint32_t length = encode_key_bytes(klen);
  const auto* bytes = static_cast<const uint8_t*>(key);
  const Walk full = walk_key(top, bytes, length, kPastEveryBit);
  patnode* candidate = full.end;
  const uint32_t shorter = std::min<uint32_t>(length, candidate->length);
  const uint32_t diff = first_difference(bytes, key_of(root, candidate), length_bytes(shorter));
  if (diff == PAT_NOBIT) {
    // The key extends into the candidate: the candidate is the first key
    // after it.  The key equals the candidate, or the candidate is a
    // prefix of the key: no other key lies between them.
    if (candidate->length > length) return candidate;
    if (candidate->length == length && or_equal) return candidate;
    return after_walk(full);
  }
  // Where the key would hang, every key below is on the candidate's side.
  const Walk w = walk_key(top, bytes, length, diff);
  return bit_is_set(bytes, diff) ? after_walk(w) : leftmost(w.end, w.end_parent);
}

// The path of the last step of this thread's walk: the nodes where the
// search for the returned node's key turns back (left for a forward walk),
// top first.  The next step continues from the deepest of them instead of
// searching from the top again.  Deeper paths are not remembered.
struct WalkCursor {
  static constexpr uint32_t kDepth = 64;
  const patroot* root = nullptr;
  const patnode* node = nullptr;  // NULL: nothing remembered
  uint64_t changes = 0;
  bool forward = false;
  uint32_t depth = 0;
  patnode* turns[kDepth] = {};
};

thread_local WalkCursor t_cursor;

constexpr uint32_t kPrefetchTurns = 2;

// The neighbour of NODE in the direction FORWARD (true: next key): the first
// key on the far side of the last node where the search for NODE's key
// turned the other way.
patnode* find_next(const patroot* root, const patnode* node, const char* func, bool forward) {
  patnode* top = root->root;
  if (top == nullptr) {
    PAT_ASSERT(func, node == NULL);
    return nullptr;
  }
  // Look the thread's cursor up once per call: left alone, the compiler
  // repeats the lookup (a call in a shared library) at every use.
  WalkCursor* cursor_ptr = &t_cursor;
  asm("" : "+r"(cursor_ptr));
  WalkCursor& cursor = *cursor_ptr;
  const uint64_t changes = g_changes.load(std::memory_order_relaxed);
  bool keep = true;  // the cursor holds every turn of the path
  auto remember = [&](patnode* turn) {
    if (cursor.depth < WalkCursor::kDepth) {
      cursor.turns[cursor.depth++] = turn;
    } else {
      keep = false;
    }
  };

  patnode* pivot = nullptr;  // last node where the path turns back
  uint32_t prev = PAT_NOBIT;
  patnode* current = top;
  if (node == nullptr) {
    cursor.depth = 0;
  } else if (node == cursor.node && root == cursor.root && changes == cursor.changes &&
             forward == cursor.forward) {
    if (cursor.depth == 0) return nullptr;
    pivot = cursor.turns[--cursor.depth];
    prev = pivot->bit;
    current = forward ? pivot->right : pivot->left;
  } else {
    cursor.depth = 0;
    const uint8_t* key = key_of(root, node);
    const uint32_t length = node->length;
    // Nothing remembered for this node: search for its key from the top.
    while (current->bit > prev) {
      prev = current->bit;
      const bool right = goes_right(key, length, prev);
      if (right != forward) {
        remember(current);
        pivot = current;
      }
      current = right ? current->right : current->left;
    }
    PAT_ASSERT(func, current == node);
    if (pivot == nullptr) {
      cursor.node = nullptr;
      return nullptr;
    }
    if (keep) --cursor.depth;
    prev = pivot->bit;
    current = forward ? pivot->right : pivot->left;
  }
  // Down the near side to the first key.
  while (current->bit > prev) {
    prev = current->bit;
    remember(current);
    current = forward ? current->left : current->right;
  }
  // The next steps go on from the far sides of the deepest turns: ask for
  // those lines now, while the caller works on this key.
  for (uint32_t i = cursor.depth, n = 0; i > 0 && n < kPrefetchTurns; --i, ++n) {
    const patnode* turn = cursor.turns[i - 1];
    __builtin_prefetch(forward ? turn->right : turn->left);
  }
  cursor.root = root;
  cursor.node = keep ? current : nullptr;
  cursor.changes = changes;
  cursor.forward = forward;
  return current;
}

patnode* subtree_match(const patroot* root, uint32_t plen, const void* prefix) {
  PAT_ASSERT("patricia_subtree_match", plen && plen <= (PAT_MAXKEY * 8));
  patnode* top = root->root;
  if (top == nullptr) return nullptr;
  const uint32_t p_bit = encode_prefix_bits(plen);
  const auto* bytes = static_cast<const uint8_t*>(prefix);
  patnode* candidate = search_key(top, bytes, p_bit);
  if (candidate->length < p_bit) return nullptr;
  const uint8_t* key = key_of(root, candidate);
  const size_t whole = plen >> 3;
  if (memcmp(key, bytes, whole) != 0) return nullptr;
  if ((plen & 7) != 0) {
    const auto mask = static_cast<uint8_t>(0xff00 >> (plen & 7));
    if (((key[whole] ^ bytes[whole]) & mask) != 0) return nullptr;
  }
  return candidate;
}

patnode* subtree_next(const patroot* root, const patnode* node, uint32_t plen) {
  patnode* current = root->root;
  PAT_ASSERT("patricia_subtree_next", plen && current);
  const uint32_t p_bit = encode_prefix_bits(plen);
  PAT_ASSERT("patricia_subtree_next", node->length >= p_bit);
  const Walk w = walk_key(current, key_of(root, node), node->length, kPastEveryBit);
  current = w.end;
  PAT_ASSERT("patricia_subtree_next", current == node);
  // The successor differs from the node first at the bit where the walk
  // last went left; it shares the prefix when that bit lies past it.
  if (w.last_left == nullptr || w.last_left->bit < p_bit) return nullptr;
  return after_walk(w);
}

// A node's encoded length, the root's default standing in for 0.
inline uint32_t effective_length(const patroot* root, const patnode* node) {
  return node->length != 0 ? node->length : encode_key_bytes(root->key_bytes);
}

int compare_nodes(const patroot* root, const patnode* a, const patnode* b) {
  const uint32_t shorter = std::min(effective_length(root, a), effective_length(root, b));
  const uint8_t* ka = key_of(root, a);
  const uint32_t diff = first_difference(ka, key_of(root, b), length_bytes(shorter));
  if (diff == PAT_NOBIT) return 0;
  return bit_is_set(ka, diff) ? 1 : -1;
}

}  // namespace
}  // namespace zel::util

namespace pat = zel::util;

#define X2(v) v, v
#define X4(v) X2(v), X2(v)
#define X8(v) X4(v), X4(v)
#define X16(v) X8(v), X8(v)
#define X32(v) X16(v), X16(v)
#define X64(v) X32(v), X32(v)
#define X128(v) X64(v), X64(v)

const uint8_t patricia_hi_bit_table[256] = {
    0x00, 0x01, X2(0x02), X4(0x04), X8(0x08), X16(0x10), X32(0x20), X64(0x40), X128(0x80),
};

const uint8_t patricia_bit_masks[8] = {0x7f, 0xbf, 0xdf, 0xef, 0xf7, 0xfb, 0xfd, 0xfe};

void patricia_set_allocator(patricia_root_alloc_fn my_alloc, patricia_root_free_fn my_free) {
  PAT_ASSERT(__func__, my_alloc);
  PAT_ASSERT(__func__, my_free);
  pat::allocator().alloc = my_alloc;
  pat::allocator().release = my_free;
}

patroot* patricia_root_init(patroot* root, int key_is_ptr, uint16_t klen, uint8_t key_offset) {
  PAT_ASSERT(__func__, klen && klen <= PAT_MAXKEY);
  if (root == nullptr) {
    root = pat::allocator().alloc();
    if (root == nullptr) return nullptr;
  }
  root->root = nullptr;
  root->key_bytes = klen;
  root->key_offset = key_offset;
  root->key_is_ptr = key_is_ptr ? 1 : 0;
  pat::note_change();  // a walk of the tree this root held is over
  return root;
}

void patricia_root_delete(patroot* root) {
  if (root == nullptr) return;
  PAT_ASSERT(__func__, root->root == NULL);
  pat::allocator().release(root);
}

void patricia_node_init_length(patnode* node, uint16_t key_bytes) {
  PAT_ASSERT(__func__, key_bytes <= PAT_MAXKEY);
  node->length = static_cast<uint16_t>(pat::encode_key_bytes(key_bytes));
  node->bit = PAT_NOBIT;
  node->left = nullptr;
  node->right = nullptr;
}

int patricia_node_in_tree(const patnode* node) {
  return node->bit != PAT_NOBIT || node->left != nullptr || node->right != nullptr;
}

int patricia_add(patroot* root, patnode* node) { return pat::add_node(root, node); }

int patricia_delete(patroot* root, patnode* node) { return pat::delete_node(root, node); }

patnode* patricia_get(patroot* root, uint16_t klen, const void* key) {
  return pat::get_node(root, klen, key, __func__);
}

patnode* patricia_lookup(patroot* root, const void* key) {
  return pat::get_node(root, root->key_bytes, key, __func__);
}

patnode* patricia_getnext(patroot* root, uint16_t klen, const void* key, int eq) {
  return pat::get_next(root, klen, key, eq != 0);
}

patnode* patricia_find_next(patroot* root, patnode* node) {
  return pat::find_next(root, node, __func__, true);
}

patnode* patricia_find_prev(patroot* root, patnode* node) {
  return pat::find_next(root, node, __func__, false);
}

patnode* patricia_subtree_match(patroot* root, uint16_t plen, const void* prefix) {
  return pat::subtree_match(root, plen, prefix);
}

patnode* patricia_subtree_next(patroot* root, patnode* node, uint16_t plen) {
  return pat::subtree_next(root, node, plen);
}

int patricia_compare_nodes(patroot* root, patnode* a, patnode* b) {
  return pat::compare_nodes(root, a, b);
}

const patnode* patricia_cons_get(const patroot* root, uint16_t klen, const void* key) {
  return patricia_get(const_cast<patroot*>(root), klen, key);
}

const patnode* patricia_cons_find_next(const patroot* root, const patnode* node) {
  return patricia_find_next(const_cast<patroot*>(root), const_cast<patnode*>(node));
}

const patnode* patricia_cons_find_prev(const patroot* root, const patnode* node) {
  return patricia_find_prev(const_cast<patroot*>(root), const_cast<patnode*>(node));
}

const patnode* patricia_cons_subtree_match(const patroot* root, uint16_t plen, const void* prefix) {
  return patricia_subtree_match(const_cast<patroot*>(root), plen, prefix);
}

const patnode* patricia_cons_subtree_next(const patroot* root, const patnode* node, uint16_t plen) {
  return patricia_subtree_next(const_cast<patroot*>(root), const_cast<patnode*>(node), plen);
}
