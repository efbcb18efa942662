// The per-handle memo of formats parsed lately: each entry holds its own
// copy of a format's text, the fields parsed from that copy (so they point
// into it, never into the caller's buffer) and their plans and programs,
// as a retained format has them.  A look-up compares the whole text; the
// address it came from is never trusted.  Only parses that raised nothing
// are kept, so every warning a format earns is raised on every call.
//
// A handle is used by one thread at a time: the memo takes no lock.  An
// entry being rendered is busy (an emit inside an emit may reach the memo)
// and is neither replaced nor reused until its rendering ends.
#include "ka/memo.h"

#include <stdint.h>
#include <string.h>

#include "ka/fields.h"
#include "ka/parse.h"
#include "ka/plan.h"

namespace ka {
namespace {

struct Entry {
  char* text;  // the format's copy, NUL-terminated
  size_t text_room;
  ka_field_t* fields;
  unsigned field_room;
  void* plans;  // (count + 1) plans, then the programs
  size_t plan_room;
  uint64_t used;  // when last used (the memo's clock)
  unsigned busy;
};

// Fields an entry has room for before its first parse.
constexpr unsigned kFirstFields = 16;

// The look-up reads the keys alone: each entry's length (kNoText when it
// holds none) and its first and last eight bytes, side by side; the rest of
// the text is compared only where they all match.
constexpr size_t kNoText = ~static_cast<size_t>(0);

}  // namespace

struct Memo {
  size_t key_len[kMemoEntries];
  uint64_t key_head[kMemoEntries];
  uint64_t key_tail[kMemoEntries];
  Entry entry[kMemoEntries];
  uint64_t clock;
  unsigned hits;
};

namespace {

// Grows *p to at least n bytes of room (*room); what it held may be lost.
bool room_for(void** p, size_t* room, size_t n) {
  if (*room >= n) return true;
  size_t want = (n + 63) & ~static_cast<size_t>(63);
  void* q = ka_realloc(*p, want);
  if (!q) return false;
  *p = q;
  *room = want;
  return true;
}

// The first and the last eight bytes of s[0..len) (a shorter text: its
// bytes, zero-padded, and 0).
struct Key {
  uint64_t head, tail;
};
inline Key key_of(const char* s, size_t len) {
  Key k{0, 0};
  if (len >= sizeof k.head) {
    memcpy(&k.head, s, sizeof k.head);
    memcpy(&k.tail, s + len - sizeof k.tail, sizeof k.tail);
  } else {
    for (size_t i = 0; i < len; ++i)
      k.head |= static_cast<uint64_t>(static_cast<unsigned char>(s[i])) << (8 * i);
  }
  return k;
}

int render(Handle* h, Entry* e, const FieldPlan* plans) {
  ++e->busy;
  int rc = emit_fields(h, e->fields, plans);
  --e->busy;
  return rc;
}

// The plans of e's count fields, with their programs, in e's plan block;
// nullptr when it cannot grow.
const FieldPlan* plan_entry(Entry* e, unsigned count) {
  static_assert(sizeof(FieldPlan) % alignof(Program) == 0);
  unsigned programs = 0;
  for (unsigned i = 0; i < count && e->fields[i].type; ++i)
    programs += field_programs(&e->fields[i]);
  size_t size = (count + 1) * sizeof(FieldPlan) + programs * sizeof(Program);
  if (!room_for(&e->plans, &e->plan_room, size)) return nullptr;
  auto* plans = static_cast<FieldPlan*>(e->plans);
  memset(static_cast<void*>(plans), 0, (count + 1) * sizeof(FieldPlan));
  auto* program = reinterpret_cast<Program*>(plans + count + 1);
  for (unsigned i = 0; i < count && e->fields[i].type; ++i) {
    plan_field(&e->fields[i], &plans[i], program);
    program += plans[i].value.programs + plans[i].encoding.programs;
  }
  return plans;
}

}  // namespace

MemoUse memo_emit(Handle* h, const char* fmt, int* rc) {
  size_t len = strlen(fmt);
  if (len > kMemoTextLimit) return MemoUse::kNone;
  Memo* m = h->memo;
  if (!m) {
    m = static_cast<Memo*>(ka_realloc(nullptr, sizeof(Memo)));
    if (!m) return MemoUse::kNone;
    memset(static_cast<void*>(m), 0, sizeof *m);
    for (size_t& n : m->key_len) n = kNoText;
    h->memo = m;
  }
  Key key = key_of(fmt, len);
  for (unsigned i = 0; i < kMemoEntries; ++i) {
    if (m->key_len[i] != len || m->key_head[i] != key.head || m->key_tail[i] != key.tail) continue;
    Entry* e = &m->entry[i];
    if (len > 2 * sizeof key.head && memcmp(e->text + 8, fmt + 8, len - 16)) continue;
    e->used = ++m->clock;
    ++m->hits;
    *rc = render(h, e, static_cast<const FieldPlan*>(e->plans));
    return MemoUse::kRendered;
  }
  // A new entry, in the storage of the one used longest ago (none that is
  // being rendered).
  unsigned slot = kMemoEntries;
  for (unsigned i = 0; i < kMemoEntries; ++i) {
    const Entry& e = m->entry[i];
    if (e.busy) continue;
    if (slot == kMemoEntries || e.used < m->entry[slot].used) slot = i;
  }
  if (slot == kMemoEntries) return MemoUse::kNone;
  Entry* e = &m->entry[slot];
  m->key_len[slot] = kNoText;
  e->used = 0;
  if (!room_for(reinterpret_cast<void**>(&e->text), &e->text_room, len + 1)) return MemoUse::kNone;
  if (e->field_room < kFirstFields) {
    void* p = e->fields;
    size_t room = e->field_room * sizeof(ka_field_t);
    if (!room_for(&p, &room, kFirstFields * sizeof(ka_field_t))) return MemoUse::kNone;
    e->fields = static_cast<ka_field_t*>(p);
    e->field_room = static_cast<unsigned>(room / sizeof(ka_field_t));
  }
  memcpy(e->text, fmt, len + 1);
  ka_field_t* grown = nullptr;
  bool warned = false;
  int count = parse_format(h, e->text, e->fields, e->field_room, &grown, &warned);
  if (grown) {
    if (count < 0) {
      ka_free(grown);
    } else {
      ka_free(e->fields);
      e->fields = grown;
      e->field_room = static_cast<unsigned>(count) + 1;
    }
  }
  if (count < 0) return MemoUse::kFailed;
  const FieldPlan* plans = warned ? nullptr : plan_entry(e, static_cast<unsigned>(count));
  if (!plans) {
    // Rendered as parsed, and not kept: a warning is raised on every call.
    *rc = render(h, e, nullptr);
    return MemoUse::kRendered;
  }
  m->key_len[slot] = len;
  m->key_head[slot] = key.head;
  m->key_tail[slot] = key.tail;
  e->used = ++m->clock;
  *rc = render(h, e, plans);
  return MemoUse::kRendered;
}

void memo_release(Handle* h) {
  Memo* m = h->memo;
  if (!m) return;
  for (Entry& e : m->entry) {
    ka_free(e.text);
    ka_free(e.fields);
    ka_free(e.plans);
  }
  ka_free(m);
  h->memo = nullptr;
}

unsigned memo_hits(const Handle* h) { return h->memo ? h->memo->hits : 0; }

unsigned memo_count(const Handle* h) {
  unsigned n = 0;
  if (h->memo)
    for (size_t len : h->memo->key_len) n += len != kNoText;
  return n;
}

}  // namespace ka
