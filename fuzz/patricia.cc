// The patricia tree driven by an operation stream and checked against an
// ordered map of the same keys.  The first byte chooses the tree's layout
// (inline keys or key pointers, key offset, default key length); then each
// operation is one byte of opcode followed by its operands.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <zel/patricia.h>

#include "fuzz_util.h"

namespace {

constexpr size_t kNodes = 48;
constexpr size_t kMaxKey = 12;  // short keys share prefixes often

// The node has to stay the first member, since KeyOf casts a patnode pointer straight back to the
// Record around it.
struct Record {
  patnode node;
  // With inline keys, SetKey writes from node.key + offset_ and may run on into this array. Offset
  // and key together take at most 3 + 12 = 15 bytes, which fits in its 20.
  uint8_t inline_key[kMaxKey + 8];  // continues the node's key field
  uint8_t pointed_key[kMaxKey + 8];
  std::string key;  // the key as the model sees it
};

// Borrows the fuzz data without copying it. Reads past the end give 0, so an operation cut short
// still gets all its operands.
class Input {
 public:
  Input(const uint8_t* d, size_t n) : d_(d), n_(n) {}
  bool empty() const { return n_ == 0; }
  uint8_t byte() {
    if (n_ == 0) return 0;
    --n_;
    return *d_++;
  }
  std::string key(size_t default_len) {
    // A length byte of 13 gives 0 and so the default length. A key is therefore never empty, which
    // SetKey (key[0]) and Subtree (the modulus) rely on.
    size_t len = byte() % (kMaxKey + 1);
    if (len == 0) len = default_len;  // the root's default length
    std::string k;
    for (size_t i = 0; i < len; ++i) k.push_back(static_cast<char>(byte()));
    return k;
  }

 private:
  const uint8_t* d_;
  size_t n_;
};

bool IsPrefix(const std::string& a, const std::string& b) {
  return a.size() <= b.size() && b.compare(0, a.size(), a) == 0;
}

// Bit I (from the most significant bit of byte 0) of KEY.
int Bit(const std::string& key, size_t i) {
  // In the key "aA", bit 9 is in byte 1 at shift 6: 0x41 >> 6 is 1, so the bit is set.
  return (static_cast<uint8_t>(key[i / 8]) >> (7 - i % 8)) & 1;
}

// A key shorter than the prefix does not carry it. The prefix's own length is not tested, so the
// caller must keep bits within it.
bool HasPrefixBits(const std::string& key, const std::string& prefix, size_t bits) {
  if (key.size() * 8 < bits) return false;
  for (size_t i = 0; i < bits; ++i)
    if (Bit(key, i) != Bit(prefix, i)) return false;
  return true;
}

class Harness {
 public:
  Harness(uint8_t layout) : records_(kNodes) {
    // Layout 0x2d, for example, gives key pointers (bit 0), offset 2 (bits 1 and 2) and default
    // length 1 + 5 % 12 = 6.
    key_is_ptr_ = layout & 1;
    offset_ = (layout >> 1) & 3;
    default_len_ = 1 + ((layout >> 3) % kMaxKey);
    FUZZ_CHECK(patricia_root_init(&root_, key_is_ptr_, static_cast<uint16_t>(default_len_),
                                  offset_) == &root_);
    for (Record& r : records_) patricia_node_init_length(&r.node, 0);
  }

  ~Harness() {
    // Entries stay in the model while their nodes leave the tree, so the iteration remains valid.
    for (auto& [key, r] : model_) FUZZ_CHECK(patricia_delete(&root_, &r->node) == 1);
    FUZZ_CHECK(root_.root == nullptr);
  }

  void Step(Input& in) {
    uint8_t op = in.byte();
    switch (op % 8) {
      case 0:
      case 1:
      case 2:
        Add(in.byte() % kNodes, in.key(default_len_));
        break;
      case 3:
        Delete(in.byte() % kNodes);
        break;
      case 4:
        Get(in.key(default_len_));
        break;
      case 5:
        // Bit 0x10 plays no part in op % 8, so both forms of the question can be reached.
        GetNext(in.key(default_len_), op & 0x10);
        break;
      case 6:
        Subtree(in.key(default_len_), in.byte());
        break;
      case 7:
        Compare(in.byte() % kNodes, in.byte() % kNodes);
        break;
    }
    CheckWalk();
  }

 private:
  // Only for a node outside the tree: it overwrites the key bytes the tree would be reading.
  void SetKey(Record& r, const std::string& key) {
    r.key = key;
    memset(r.inline_key, 0, sizeof r.inline_key);
    memset(r.pointed_key, 0, sizeof r.pointed_key);
    uint8_t* dst;
    if (key_is_ptr_) {
      r.node.key_ptr = r.pointed_key;
      dst = r.pointed_key + offset_;
    } else {
      dst = r.node.key + offset_;
    }
    memcpy(dst, key.data(), key.size());
    // A key of default length is registered either as 0 or by its real length, and both must
    // behave alike. With default length 4, "abcd" (0x61, odd) registers 0 and "bbcd" (0x62)
    // registers 4.
    bool use_default = key.size() == default_len_ && (key[0] & 1);
    patricia_node_init_length(&r.node, use_default ? 0 : static_cast<uint16_t>(key.size()));
  }

  static const std::string& KeyOf(const patnode* n) {
    return reinterpret_cast<const Record*>(n)->key;
  }

  // The tree must refuse a key that equals, extends or is a prefix of one it holds. A refused node
  // keeps its new key, so a later Delete can try a node outside the tree whose key is in it.
  void Add(size_t i, const std::string& key) {
    Record& r = records_[i];
    if (patricia_node_in_tree(&r.node)) return;
    SetKey(r, key);
    bool clash = false;
    // Extensions of a key sort directly after it, so one lookup finds them: with "ab" held, "a"
    // clashes here, while "abc" clashes in the loop below through its prefix "ab".
    auto it = model_.lower_bound(key);
    if (it != model_.end() && IsPrefix(key, it->first)) clash = true;
    for (size_t len = 1; len <= key.size() && !clash; ++len)
      clash = model_.count(key.substr(0, len)) != 0;
    int rc = patricia_add(&root_, &r.node);
    FUZZ_CHECK(rc == (clash ? 0 : 1));
    if (rc == 1) {
      model_[key] = &r;
      FUZZ_CHECK(patricia_node_in_tree(&r.node));
    }
  }

  // A record that never had a key is given one before the refused delete, so the library has key
  // bytes to read.
  void Delete(size_t i) {
    Record& r = records_[i];
    bool in = patricia_node_in_tree(&r.node);
    if (!in) {
      // A node of no tree, with a key of the tree or not, is refused.
      if (r.key.empty()) SetKey(r, std::string(default_len_, 'x'));
      FUZZ_CHECK(patricia_delete(&root_, &r.node) == 0);
      return;
    }
    FUZZ_CHECK(model_.count(r.key) && model_[r.key] == &r);
    FUZZ_CHECK(patricia_delete(&root_, &r.node) == 1);
    FUZZ_CHECK(!patricia_node_in_tree(&r.node));
    model_.erase(r.key);
  }

  void Get(const std::string& key) {
    auto it = model_.find(key);
    patnode* want = it == model_.end() ? nullptr : &it->second->node;
    FUZZ_CHECK(patricia_get(&root_, static_cast<uint16_t>(key.size()), key.data()) == want);
    FUZZ_CHECK(patricia_cons_get(&root_, static_cast<uint16_t>(key.size()), key.data()) == want);
    // patricia_lookup takes no length and uses the root's default, so it is comparable only for
    // keys of that size.
    if (key.size() == default_len_) FUZZ_CHECK(patricia_lookup(&root_, key.data()) == want);
  }

  void GetNext(const std::string& key, bool eq) {
    // The key need not be in the tree. With "ab" and "b" held, "ab" finds itself if eq is set and
    // "b" otherwise; "a" finds "ab" either way.
    auto it = eq ? model_.lower_bound(key) : model_.upper_bound(key);
    patnode* want = it == model_.end() ? nullptr : &it->second->node;
    patnode* got = patricia_getnext(&root_, static_cast<uint16_t>(key.size()), key.data(), eq);
    if (got != want) {
      fprintf(zel::fuzz::report, "FAULT: getnext(%s, eq=%d): got %s, want %s\n", Hex(key).c_str(),
              eq, got ? Hex(KeyOf(got)).c_str() : "null", want ? Hex(KeyOf(want)).c_str() : "null");
      abort();
    }
  }

  void Subtree(const std::string& prefix, uint8_t bits_byte) {
    // Lengths here are in bits, not bytes as in Get. A 2-byte prefix and a byte of 20 give 1 + 20
    // % 16 = 5 bits.
    size_t bits = 1 + bits_byte % (prefix.size() * 8);
    uint16_t plen = static_cast<uint16_t>(bits);
    patnode* match = patricia_subtree_match(&root_, plen, prefix.data());
    FUZZ_CHECK(patricia_cons_subtree_match(&root_, plen, prefix.data()) == match);
    std::vector<const Record*> carrying;
    for (auto& [k, r] : model_)
      if (HasPrefixBits(k, prefix, bits)) carrying.push_back(r);
    if (carrying.empty()) {
      FUZZ_CHECK(match == nullptr);
      return;
    }
    FUZZ_CHECK(match != nullptr);
    const std::string& mk = KeyOf(match);
    FUZZ_CHECK(HasPrefixBits(mk, prefix, bits));
    // The others follow in key order.
    std::vector<const Record*> after;
    for (const Record* r : carrying)
      if (r->key > mk) after.push_back(r);
    patnode* n = match;
    for (const Record* r : after) {
      n = patricia_subtree_next(&root_, n, plen);
      FUZZ_CHECK(n == &r->node);
    }
    // The walk must stop at the subtree's edge even when the tree holds greater keys.
    FUZZ_CHECK(patricia_subtree_next(&root_, n, plen) == nullptr);
  }

  void Compare(size_t a, size_t b) {
    Record& x = records_[a];
    Record& y = records_[b];
    if (!patricia_node_in_tree(&x.node) || !patricia_node_in_tree(&y.node)) return;
    // No key in the tree is a prefix of another, so two different nodes must differ within the
    // shorter key; 0 is left for a node compared with itself.
    size_t bits = std::min(x.key.size(), y.key.size()) * 8;
    int want = 0;
    for (size_t i = 0; i < bits; ++i) {
      if (Bit(x.key, i) != Bit(y.key, i)) {
        want = Bit(x.key, i) ? 1 : -1;
        break;
      }
    }
    FUZZ_CHECK(patricia_compare_nodes(&root_, &x.node, &y.node) == want);
  }

  void CheckWalk() {
    FUZZ_CHECK((root_.root == nullptr) == model_.empty());
    patnode* n = nullptr;
    for (auto& [k, r] : model_) {
      n = patricia_find_next(&root_, n);
      FUZZ_CHECK(n == &r->node);
    }
    // Skipped for an empty tree, where n is still null and would start a walk instead of
    // continuing one.
    if (!model_.empty()) FUZZ_CHECK(patricia_find_next(&root_, n) == nullptr);
    n = nullptr;
    for (auto it = model_.rbegin(); it != model_.rend(); ++it) {
      n = patricia_find_prev(&root_, n);
      FUZZ_CHECK(n == &it->second->node);
      FUZZ_CHECK(patricia_cons_find_prev(&root_, n) == patricia_find_prev(&root_, n));
    }
    if (!model_.empty()) FUZZ_CHECK(patricia_find_prev(&root_, n) == nullptr);
  }

  static std::string Hex(const std::string& k) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : k) {
      s += d[c >> 4];
      s += d[c & 15];
    }
    return s;
  }

  // Never resized after construction, because the tree and model_ hold pointers into it.
  std::vector<Record> records_;
  // std::string orders bytes as unsigned values, which matches the tree's bit order, so walks can
  // be compared entry by entry.
  std::map<std::string, Record*> model_;
  patroot root_{};
  bool key_is_ptr_ = false;
  uint8_t offset_ = 0;
  size_t default_len_ = 1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Input in(data + 1, size - 1);
  Harness h(data[0]);
  // The step limit bounds the run time, as every step ends with full walks of the tree.
  for (int steps = 0; !in.empty() && steps < 400; ++steps) h.Step(in);
  return 0;
}
