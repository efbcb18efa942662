// Patricia tree against std::map (and std::unordered_map for lookups) on
// random fixed-length keys: add, get hits, get misses, an in-order walk and
// delete.  Each row is the best of a few rounds; the ratio is the tree's
// time over the peer's (below 1.0: the tree is faster).  Allocations are
// counted through the tree's root hooks and a counting global operator new.
#include <zel/patricia.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <random>
#include <unordered_map>
#include <vector>

namespace {

// Read as differences around a measured step, so allocations made elsewhere in the program don't
// enter a result.
size_t g_news;  // calls of the global operator new

}  // namespace

// Replaces the global operator, so container nodes and vector buffers are counted alike. A request
// for 0 bytes becomes 1, since malloc(0) may return null and would then look like exhausted
// memory.
void* operator new(size_t size) {
  ++g_news;
  if (void* p = malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// The replaced operator new takes its memory from malloc, so both forms of delete must hand it to
// free.
void operator delete(void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }

namespace {

size_t g_root_allocs;
// Uses malloc rather than new, so a root shows up in g_root_allocs and never in g_news.
patroot* CountingRootAlloc() {
  ++g_root_allocs;
  return static_cast<patroot*>(malloc(sizeof(patroot)));
}
void CountingRootFree(patroot* root) { free(root); }

using Clock = std::chrono::steady_clock;

// The callable is a template parameter, so its loop can be inlined and no indirect call is timed.
// The steady clock keeps clock adjustments out of the result.
template <typename F>
double Seconds(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Keys as the peers hold them: the big-endian value, which orders exactly
// like the bytes.
template <size_t N>
struct PeerKey;

template <>
struct PeerKey<4> {
  using type = uint32_t;
  // Copies with memcpy because the key bytes need not be aligned, then swaps, which assumes a
  // little-endian host. Bytes 00 00 01 00 load as 0x00010000 and become 256, above 00 00 00 ff,
  // which becomes 255; unswapped, the two would order the other way round.
  static type Of(const uint8_t* k) {
    uint32_t v;
    memcpy(&v, k, 4);
    return __builtin_bswap32(v);
  }
  struct Hash {
    size_t operator()(type v) const { return std::hash<uint32_t>()(v); }
  };
};

template <>
struct PeerKey<16> {
  struct type {
    uint64_t hi, lo;
    // The first eight key bytes decide and the last eight break ties, which matches a byte-by-byte
    // comparison of the whole key.
    bool operator<(const type& o) const { return hi != o.hi ? hi < o.hi : lo < o.lo; }
    bool operator==(const type& o) const { return hi == o.hi && lo == o.lo; }
  };
  static type Of(const uint8_t* k) {
    uint64_t hi, lo;
    memcpy(&hi, k, 8);
    memcpy(&lo, k + 8, 8);
    return {__builtin_bswap64(hi), __builtin_bswap64(lo)};
  }
  struct Hash {
    size_t operator()(const type& v) const {
      // The odd multiplier maps distinct hi values to distinct products. A plain hi ^ lo would
      // give the same value for two keys whose halves are exchanged.
      return std::hash<uint64_t>()(v.hi * 0x9e3779b97f4a7c15ULL ^ v.lo);
    }
  };
};

template <size_t N>
struct Record {
  patnode node;  // the key starts in the node's key field and runs on
  // Room for the key bytes beyond the pointer-sized part held in the node: 8 for N = 16 with
  // 8-byte pointers. For N = 4 the test avoids an unsigned wrap and leaves one byte, as an array
  // can't be empty.
  uint8_t rest[N > sizeof(void*) ? N - sizeof(void*) : 1];

  // Computes the address from the start of the record, not from the key field, because callers
  // write N bytes that may run past that field into rest.
  uint8_t* key() {
    return reinterpret_cast<uint8_t*>(this) + offsetof(Record, node) + offsetof(patnode, key);
  }
};

constexpr int kRounds = 5;

struct Row {
  const char* name;
  // The huge start value loses to the first real time in std::min. A hash time still at 1e30 marks
  // a row that unordered_map doesn't take part in, printed as "-".
  double tree = 1e30, map = 1e30, hash = 1e30;  // best seconds
};

// Works for N = 4 and N = 16, the sizes PeerKey is specialised for. COUNT must be above zero,
// since the report divides by it.
template <size_t N>
void Run(size_t count, unsigned seed) {
  using Key = std::array<uint8_t, N>;
  using PK = PeerKey<N>;
  std::mt19937_64 rng(seed);

  // COUNT distinct keys to insert and COUNT distinct keys never inserted.
  std::vector<Key> all;
  all.reserve(count * 2 + count / 8);
  // Draws an eighth more keys than needed, then drops duplicates; if too few remain, it tops up
  // and repeats. For a count of 1000000 it draws 2125000 and needs 2000000 distinct ones.
  while (all.size() < count * 2) {
    while (all.size() < count * 2 + count / 8) {
      Key k;
      for (size_t i = 0; i < N; i += 8) {
        const uint64_t r = rng();
        // Each draw yields up to 8 bytes: a 4-byte key uses half of one draw, a 16-byte key two
        // whole draws.
        memcpy(k.data() + i, &r, std::min<size_t>(8, N - i));
      }
      all.push_back(k);
    }
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
  }
  // Removing duplicates left the keys sorted. Without this shuffle the absent keys would all lie
  // above the present ones, and keys would be inserted in ascending order.
  std::shuffle(all.begin(), all.end(), rng);
  std::vector<Key> present(all.begin(), all.begin() + count);
  std::vector<Key> absent(all.begin() + count, all.begin() + 2 * count);
  std::vector<Key> probe = present;  // hits, in another order
  std::shuffle(probe.begin(), probe.end(), rng);
  // Converted ahead of time, so the byte swaps aren't charged to the peers' lookups.
  std::vector<typename PK::type> present_pk, probe_pk, absent_pk;
  for (const Key& k : present) present_pk.push_back(PK::Of(k.data()));
  for (const Key& k : probe) probe_pk.push_back(PK::Of(k.data()));
  for (const Key& k : absent) absent_pk.push_back(PK::Of(k.data()));

  // Allocated once and reused by every round. The tree and both maps point into this vector, so it
  // must not be resized while they hold entries.
  std::vector<Record<N>> records(count);
  Row add{"add"}, hit{"get (hits)"}, miss{"get (misses)"}, walk{"walk"}, del{"delete"};
  // The allocation counts are overwritten each round, so the report shows those of the last one.
  // The sink gathers lookup and walk results so the compiler can't drop the loops.
  size_t tree_news = 0, tree_hooks = 0, map_news = 0, sink = 0;

  // All three containers are built before any of them is measured, and
  // each row measures them one after the other, so that they run against
  // the same state of the caches.
  for (int round = 0; round < kRounds; ++round) {
    const size_t hooks0 = g_root_allocs;
    patroot* root = patricia_root_init(nullptr, 0, N, 0);
    tree_hooks = g_root_allocs - hooks0;
    const size_t news0 = g_news;
    add.tree = std::min(add.tree, Seconds([&] {
                          for (size_t i = 0; i < count; ++i) {
                            Record<N>& r = records[i];
                            // Node set-up and the key copy are part of the tree's add time. Both
                            // must precede patricia_add, which places the node by its key; a
                            // refused add aborts rather than yield a time for a smaller tree.
                            patricia_node_init_length(&r.node, N);
                            memcpy(r.key(), present[i].data(), N);
                            if (!patricia_add(root, &r.node)) abort();
                          }
                        }));
    tree_news = g_news - news0;

    const size_t news1 = g_news;
    std::map<typename PK::type, Record<N>*> map;
    add.map = std::min(add.map, Seconds([&] {
                         for (size_t i = 0; i < count; ++i) map.emplace(present_pk[i], &records[i]);
                       }));
    map_news = g_news - news1;

    std::unordered_map<typename PK::type, Record<N>*, typename PK::Hash> hash;
    // Filled outside any timing, as this peer is measured for lookups only; reserving first avoids
    // rehashing during the fill.
    hash.reserve(count);
    for (size_t i = 0; i < count; ++i) hash.emplace(present_pk[i], &records[i]);

    hit.tree = std::min(hit.tree, Seconds([&] {
                          for (const Key& k : probe)
                            sink += patricia_lookup(root, k.data()) != nullptr;
                        }));
    hit.map = std::min(hit.map, Seconds([&] {
                         for (const auto& k : probe_pk) sink += map.find(k) != map.end();
                       }));
    hit.hash = std::min(hit.hash, Seconds([&] {
                          for (const auto& k : probe_pk) sink += hash.find(k) != hash.end();
                        }));
    miss.tree = std::min(miss.tree, Seconds([&] {
                           for (const Key& k : absent)
                             sink += patricia_lookup(root, k.data()) != nullptr;
                         }));
    miss.map = std::min(miss.map, Seconds([&] {
                          for (const auto& k : absent_pk) sink += map.find(k) != map.end();
                        }));
    miss.hash = std::min(miss.hash, Seconds([&] {
                           for (const auto& k : absent_pk) sink += hash.find(k) != hash.end();
                         }));
    hash = {};

    walk.tree = std::min(walk.tree, Seconds([&] {
                           // A null node starts the walk, and each node found is the starting
                           // point for the next. Both walks read a key byte from the record, so
                           // both pay for touching it.
                           for (patnode* n = patricia_find_next(root, nullptr); n;
                                n = patricia_find_next(root, n)) {
                             sink += n->key[0];
                           }
                         }));
    walk.map = std::min(walk.map, Seconds([&] {
                          for (const auto& [k, v] : map) sink += v->node.key[0];
                        }));

    // The tree is handed the node itself, while the map has to search for the key. Emptying the
    // tree also frees the records for the next round.
    del.tree = std::min(del.tree, Seconds([&] {
                          for (size_t i = 0; i < count; ++i) {
                            if (!patricia_delete(root, &records[i].node)) abort();
                          }
                        }));
    patricia_root_delete(root);
    del.map = std::min(del.map, Seconds([&] {
                         for (const auto& k : present_pk) map.erase(k);
                       }));
  }

  printf(
      "\n%zu random %zu-byte keys (ns per key, best of %d; ratio = "
      "patricia / peer)\n",
      count, N, kRounds);
  printf("  %-13s %9s %9s %9s %10s %10s\n", "operation", "patricia", "std::map", "unord_map",
         "vs map", "vs unord");
  // Turns seconds for the whole set into nanoseconds per key: with 1000000 keys the factor is
  // 1000, so 0.05 s prints as 50.0.
  const double per = 1e9 / static_cast<double>(count);
  for (const Row* r : {&add, &hit, &miss, &walk, &del}) {
    printf("  %-13s %9.1f %9.1f", r->name, r->tree * per, r->map * per);
    if (r->hash < 1e30) {
      printf(" %9.1f %10.2f %10.2f\n", r->hash * per, r->tree / r->map, r->tree / r->hash);
    } else {
      printf(" %9s %10.2f %10s\n", "-", r->tree / r->map, "-");
    }
  }
  printf(
      "  allocations: patricia root %zu (hook), adding %zu keys %zu "
      "(operator new) = %.3f per node; std::map %zu = %.3f per node\n",
      tree_hooks, count, tree_news, static_cast<double>(tree_news) / static_cast<double>(count),
      map_news, static_cast<double>(map_news) / static_cast<double>(count));
  if (sink == 42) printf(" ");
}

}  // namespace

int main() {
  // Must come before the first root is made, so that each root is allocated and freed by the same
  // pair. The fixed seeds draw the same keys on every run.
  patricia_set_allocator(CountingRootAlloc, CountingRootFree);
  Run<4>(1000000, 1);
  Run<16>(200000, 2);
  return 0;
}
