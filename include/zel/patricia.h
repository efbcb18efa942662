/*
 * libzel patricia tree: an intrusive PATRICIA trie over byte-string keys.
 *
 * Conventions:
 * - The caller owns every node.  A `patnode` is embedded in the caller's
 *   record; the tree only links nodes together.  Nothing is allocated per
 *   node: only a root record made by patricia_root_init(NULL, ...) comes
 *   from the allocator hooks.
 * - Keys are 1 to PAT_MAXKEY bytes, compared bit by bit from the most
 *   significant bit of the first byte, so walks visit keys in lexicographic
 *   order.  One tree may hold keys of different lengths as long as no key is
 *   a prefix of another.
 * - A key is either inline, starting at `node->key` (it may run past the end
 *   of the node into the caller's record), or, in a tree whose root says so,
 *   reached through `node->key_ptr`.  The root's key offset is added to
 *   either address; PATRICIA_KEY_OFFSET computes it for a record that keeps
 *   its key in a field of its own.
 * - Misuse (a broken precondition written as REQUIRES below) ends the
 *   process with the system assertion report.  Refusals return 0 (or NULL)
 *   and leave the tree unchanged.
 * - No locking: the allocator hooks are process-wide, and a tree is used by
 *   one thread at a time.
 */
#ifndef ZEL_PATRICIA_H
#define ZEL_PATRICIA_H

#include <stddef.h>
#include <stdint.h>

#include <zel/export.h>

ZEL_BEGIN_DECLS

/* Longest key, in bytes. */
#define PAT_MAXKEY 256

/* Bit number of the first node of a tree and of nodes outside any tree. */
#define PAT_NOBIT 0

/*
 * Bit numbers: the high byte is the byte index within the key, the low byte
 * the complement of the bit's mask in that byte (0x007f is the top bit of
 * byte 0, 0x00fe its last bit, 0x017f the top bit of byte 1).  A key of n
 * bytes has the encoded length ((n - 1) << 8) | 0xff, the bit number just
 * past its last bit.
 */
typedef struct patnode {
    uint16_t length;        /* encoded key length; 0: the root's default */
    uint16_t bit;           /* bit tested as an inner node */
    struct patnode *left;   /* keys with a 0 at `bit` */
    struct patnode *right;  /* keys with a 1 at `bit` */
    union {
        uint8_t key[sizeof(uint8_t *)]; /* inline key: starts here */
        const uint8_t *key_ptr;         /* key-pointer trees */
    };
} patnode;

typedef struct patroot {
    patnode *root;          /* top node; NULL when the tree is empty */
    uint16_t key_bytes;     /* default key length in bytes */
    uint8_t key_offset;     /* the key starts this far past the key field
                               (or past the address held in it) */
    uint8_t key_is_ptr;     /* nonzero: nodes hold key pointers */
} patroot;

/* Entry i is ~(0x80 >> i). */
ZEL_EXPORT extern const uint8_t patricia_bit_masks[8];
/* Entry x is the mask of the highest set bit of x (entry 0 is 0). */
ZEL_EXPORT extern const uint8_t patricia_hi_bit_table[256];

/* Allocator hooks for root records. */
typedef patroot *(*patricia_root_alloc_fn)(void);
typedef void (*patricia_root_free_fn)(patroot *root);

/* Installs the root allocator hooks (process-wide; defaults: malloc/free).
 * REQUIRES: both hooks non-null. */
ZEL_EXPORT void patricia_set_allocator(patricia_root_alloc_fn my_alloc,
                                       patricia_root_free_fn my_free);

/* Initialises ROOT, or allocates one through the hook when ROOT is NULL
 * (NULL when that fails), and returns it.  KLEN is the default key length
 * in bytes, KEY_OFFSET as described above.
 * REQUIRES: 1 <= klen <= PAT_MAXKEY. */
ZEL_EXPORT patroot *patricia_root_init(patroot *root, int key_is_ptr,
                                       uint16_t klen, uint8_t key_offset);

/* Releases a root made by the allocator hook; NULL is ignored.
 * REQUIRES: the tree is empty. */
ZEL_EXPORT void patricia_root_delete(patroot *root);

/* Sets the node's key length (0: take the root's default on add) and marks
 * it as outside any tree.  REQUIRES: key_bytes <= PAT_MAXKEY. */
ZEL_EXPORT void patricia_node_init_length(patnode *node, uint16_t key_bytes);

/* 1 when the node is linked into a tree, else 0. */
ZEL_EXPORT int patricia_node_in_tree(const patnode *node);

/* Links NODE in: 1 when inserted, 0 when its key equals another key of the
 * tree or one of them is a prefix of the other.
 * REQUIRES: node outside any tree, its key set. */
ZEL_EXPORT int patricia_add(patroot *root, patnode *node);

/* Unlinks NODE: 1 when removed, 0 when it is not in this tree. */
ZEL_EXPORT int patricia_delete(patroot *root, patnode *node);

/* The node whose key is exactly the KLEN bytes at KEY, or NULL.
 * REQUIRES: klen != 0. */
ZEL_EXPORT patnode *patricia_get(patroot *root, uint16_t klen,
                                 const void *key);

/* patricia_get with the root's default key length. */
ZEL_EXPORT patnode *patricia_lookup(patroot *root, const void *key);

/* The first node whose key comes after KEY, or whose key equals KEY when EQ
 * is nonzero; NULL when there is none.  REQUIRES: klen != 0. */
ZEL_EXPORT patnode *patricia_getnext(patroot *root, uint16_t klen,
                                     const void *key, int eq);

/* In-order successor (predecessor) of NODE; with NODE NULL the first (last)
 * node.  A walk that passes each call the node the previous call returned
 * costs amortized constant time per step while no tree changes (each thread
 * remembers where its last step ended).
 * REQUIRES: NODE is NULL or in this tree. */
ZEL_EXPORT patnode *patricia_find_next(patroot *root, patnode *node);
ZEL_EXPORT patnode *patricia_find_prev(patroot *root, patnode *node);

/* The first node, in key order, whose key starts with the first PLEN bits
 * of PREFIX, or NULL; patricia_subtree_next visits the others.
 * REQUIRES: 1 <= plen <= PAT_MAXKEY * 8. */
ZEL_EXPORT patnode *patricia_subtree_match(patroot *root, uint16_t plen,
                                           const void *prefix);

/* The next node after NODE whose key shares NODE's first PLEN bits, or NULL.
 * REQUIRES: plen != 0, a non-empty tree holding NODE, NODE's key at least
 * PLEN bits long. */
ZEL_EXPORT patnode *patricia_subtree_next(patroot *root, patnode *node,
                                          uint16_t plen);

/* Compares the keys of A and B over the shorter of the two lengths: 0 when
 * they agree, 1 when A's key has a 1 at the first differing bit, else -1. */
ZEL_EXPORT int patricia_compare_nodes(patroot *root, patnode *a, patnode *b);

/* The same operations for a caller that holds the tree read-only. */
ZEL_EXPORT const patnode *patricia_cons_get(const patroot *root,
                                            uint16_t klen, const void *key);
ZEL_EXPORT const patnode *patricia_cons_find_next(const patroot *root,
                                                  const patnode *node);
ZEL_EXPORT const patnode *patricia_cons_find_prev(const patroot *root,
                                                  const patnode *node);
ZEL_EXPORT const patnode *patricia_cons_subtree_match(const patroot *root,
                                                      uint16_t plen,
                                                      const void *prefix);
ZEL_EXPORT const patnode *patricia_cons_subtree_next(const patroot *root,
                                                     const patnode *node,
                                                     uint16_t plen);

/*
 * Root key offset for records that keep their key in field KEY_FIELD and
 * embed their node as NODE_FIELD, the key lying after the node's key field:
 *
 *     struct route { patnode node; uint8_t prefix[16]; };
 *     patricia_root_init(&root, 0, 16,
 *                        PATRICIA_KEY_OFFSET(struct route, node, prefix));
 */
#define PATRICIA_KEY_OFFSET(type, node_field, key_field)               \
    ((uint8_t)(offsetof(type, key_field) - offsetof(type, node_field) - \
               offsetof(patnode, key)))

/*
 * PATNODE_TO_STRUCT(name, type, field) defines
 *     static inline type *name(patnode *node)
 * that turns a pointer to the node embedded as FIELD back into its record
 * (NULL stays NULL):
 *
 *     struct route { patnode node; uint8_t prefix[16]; };
 *     PATNODE_TO_STRUCT(route_of, struct route, node)
 *     struct route *rt = route_of(patricia_get(&root, 16, prefix));
 *
 * PATNODE_TO_CONST_STRUCT does the same for const nodes and records.
 */
#define PATNODE_TO_STRUCT(name, type, field)                            \
    static inline type *name(patnode *node_)                            \
    {                                                                   \
        return node_ ? (type *)(void *)((char *)node_ -                 \
                                        offsetof(type, field))          \
                     : (type *)NULL;                                    \
    }

#define PATNODE_TO_CONST_STRUCT(name, type, field)                      \
    static inline const type *name(const patnode *node_)                \
    {                                                                   \
        return node_ ? (const type *)(const void *)(                    \
                           (const char *)node_ - offsetof(type, field)) \
                     : (const type *)NULL;                              \
    }

ZEL_END_DECLS

#endif /* ZEL_PATRICIA_H */
