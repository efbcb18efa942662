// sysctlbyname and the platform database over the attribute store.
#include <errno.h>
#include <string.h>

#include <string>

#include "os/store.h"
#include "util/errno_keeper.h"
#include "util/guard.h"
#include "util/status.h"
#include "zel/os.h"

namespace zel::os {
namespace {

constexpr std::string_view kPvidbPrefix = "pvidb:";
constexpr std::string_view kGnfFpcMask = "hw.re.gnf_fpc_mask";
constexpr int kPvidbAbsent = 4;

bool is_int_width(size_t n) { return n == 1 || n == 2 || n == 4 || n == 8; }

// Integers of 1 and 2 bytes are unsigned (flags, bytes); of 4 and 8 signed.
int64_t load_int(const void* p, size_t n) {
  switch (n) {
    case 1: {
      uint8_t v;
      memcpy(&v, p, 1);
      return v;
    }
    case 2: {
      uint16_t v;
      memcpy(&v, p, 2);
      return v;
    }
    case 4: {
      int32_t v;
      memcpy(&v, p, 4);
      return v;
    }
    default: {
      int64_t v;
      memcpy(&v, p, 8);
      return v;
    }
  }
}

void store_int(void* p, size_t n, int64_t v) {
  switch (n) {
    case 1: {
      uint8_t b = static_cast<uint8_t>(v);
      memcpy(p, &b, 1);
      break;
    }
    case 2: {
      uint16_t b = static_cast<uint16_t>(v);
      memcpy(p, &b, 2);
      break;
    }
    case 4: {
      uint32_t b = static_cast<uint32_t>(v);
      memcpy(p, &b, 4);
      break;
    }
    default:
      memcpy(p, &v, 8);
  }
}

// Natural size of an integer for a size query.
size_t int_size(int64_t v) { return v >= INT32_MIN && v <= UINT32_MAX ? 4 : 8; }

// BSD copy-out: a null OLDP asks for the size; a short buffer receives what
// fits, *oldlenp the amount copied, and the call fails with ENOMEM.
int copy_out(const void* data, size_t n, void* oldp, size_t* oldlenp) {
  if (oldp == nullptr) {
    *oldlenp = n;
    return 0;
  }
  if (*oldlenp < n) {
    memcpy(oldp, data, *oldlenp);
    return ENOMEM;
  }
  memcpy(oldp, data, n);
  *oldlenp = n;
  return 0;
}

int read_value(const Value& v, void* oldp, size_t* oldlenp) {
  switch (v.kind) {
    case Kind::kFail:
      return static_cast<int>(v.num);
    case Kind::kInt: {
      if (oldp == nullptr) {
        *oldlenp = int_size(v.num);
        return 0;
      }
      if (is_int_width(*oldlenp)) {
        store_int(oldp, *oldlenp, v.num);
        return 0;
      }
      std::string text = std::to_string(v.num);
      return copy_out(text.c_str(), text.size() + 1, oldp, oldlenp);
    }
    case Kind::kText:
      return copy_out(v.data.c_str(), v.data.size() + 1, oldp, oldlenp);
    case Kind::kBytes:
      return copy_out(v.data.data(), v.data.size(), oldp, oldlenp);
  }
  return EINVAL;
}

const Value* find(const Map& m, std::string_view name) {
  auto it = m.find(name);
  return it == m.end() ? nullptr : &it->second;
}

// The value a write of NEWP/NEWLEN gives to the entry CURRENT: an entry
// keeps its kind when it holds text or bytes; an integer entry takes an
// integer from a write of 1, 2, 4 or 8 bytes and bytes from other lengths.
int written_value(const Value& current, const void* newp, size_t newlen, Value* out) {
  const char* p = static_cast<const char*>(newp);
  if (current.kind == Kind::kText) {
    std::string_view t(p, strnlen(p, newlen));
    if (t.find('\n') != std::string_view::npos) return EINVAL;
    *out = Value::Text(t);
  } else if (current.kind == Kind::kBytes || !is_int_width(newlen)) {
    *out = Value::Bytes(std::string_view(p, newlen));
  } else {
    *out = Value::Int(load_int(newp, newlen));
  }
  return 0;
}

int query(std::string_view name, void* oldp, size_t* oldlenp, const void* newp, size_t newlen) {
  if (!is_int_width(newlen)) return EINVAL;
  int64_t key = load_int(newp, newlen);
  if (name == kGnfFpcMask) key = static_cast<int64_t>(static_cast<uint64_t>(key) >> 1);
  std::string keyed = std::string(name) + "[" + std::to_string(key) + "]";
  return read_store(name, [&](const Map& m) {
    const Value* base = find(m, name);
    if (base != nullptr && base->kind == Kind::kFail) return static_cast<int>(base->num);
    const Value* v = find(m, keyed);
    return v == nullptr ? ENOENT : read_value(*v, oldp, oldlenp);
  });
}

int write(std::string_view name, const void* newp, size_t newlen) {
  return write_store([&](const Map& m, Change* c) {
    const Value* current = find(m, name);
    if (current != nullptr && current->kind == Kind::kFail) return static_cast<int>(current->num);
    // The kernel keeps one mask per GNF: (mask << 8) | (gnf << 1) | 1.
    if (name == kGnfFpcMask && is_int_width(newlen)) {
      uint64_t v = static_cast<uint64_t>(load_int(newp, newlen));
      if (v & 1) {
        c->name = std::string(name) + "[" + std::to_string((v >> 1) & 0x7f) + "]";
        c->value = Value::Int(static_cast<int64_t>(v >> 8));
        return 0;
      }
    }
    if (current == nullptr) return ENOENT;
    c->name = std::string(name);
    return written_value(*current, newp, newlen, &c->value);
  });
}

int sysctl(const char* name, void* oldp, size_t* oldlenp, const void* newp, size_t newlen) {
  if (name == nullptr || (oldp != nullptr && oldlenp == nullptr)) return EINVAL;
  std::string_view n(name);
  if (n.find('\n') != std::string_view::npos) return EINVAL;
  // The platform database is not a kernel attribute.
  if (n.starts_with(kPvidbPrefix)) return ENOENT;
  if (newp != nullptr && oldp != nullptr) return query(n, oldp, oldlenp, newp, newlen);
  if (newp != nullptr) return write(n, newp, newlen);
  return read_store(n, [&](const Map& m) {
    const Value* v = find(m, n);
    if (v == nullptr) return ENOENT;
    if (oldlenp == nullptr) return v->kind == Kind::kFail ? static_cast<int>(v->num) : 0;
    return read_value(*v, oldp, oldlenp);
  });
}

int pvidb(const char* name, char* buf, size_t len) {
  if (name == nullptr) return kPvidbAbsent;
  std::string key = std::string(kPvidbPrefix) + name;
  return read_store(key, [&](const Map& m) {
    const Value* v = find(m, key);
    if (v == nullptr) return kPvidbAbsent;
    if (buf == nullptr || len == 0) return v->kind == Kind::kFail ? static_cast<int>(v->num) : 0;
    switch (v->kind) {
      case Kind::kFail:
        return static_cast<int>(v->num);
      case Kind::kInt:
        if (is_int_width(len)) {
          store_int(buf, len, v->num);
          return 0;
        }
        snprintf(buf, len, "%lld", static_cast<long long>(v->num));
        return 0;
      case Kind::kText:
        snprintf(buf, len, "%s", v->data.c_str());
        return 0;
      case Kind::kBytes:
        memcpy(buf, v->data.data(), std::min(len, v->data.size()));
        return 0;
    }
    return 0;
  });
}

// A 32-bit attribute, or FALLBACK when it cannot be read; errno as the
// caller had it when it can (see kept_on_success below).
int read_int(const char* name, int fallback) {
  int32_t v = 0;
  size_t len = sizeof v;
  util::ErrnoKeeper keep;
  if (sysctl(name, &v, &len, nullptr, 0) != 0) {
    keep.dismiss();
    return fallback;
  }
  return v;
}

}  // namespace
}  // namespace zel::os

using zel::util::answer_or;

namespace {

// Runs a read of the store, answering 0 or an error code, with errno kept
// when it succeeds: looking at the backing file again probes names that
// need not exist (the lock file before any write, the link a path may be),
// and a read that succeeds must not leave what those probes set.
template <class Body>
int kept_on_success(Body&& body) {
  zel::util::ErrnoKeeper keep;
  int rc = body();
  if (rc != 0) keep.dismiss();
  return rc;
}

}  // namespace

extern "C" {

ZEL_EXPORT int sysctlbyname(const char* name, void* oldp, size_t* oldlenp, const void* newp,
                            size_t newlen) {
  return zel::util::c_result(answer_or(ENOMEM, [&] {
    return kept_on_success([&] { return zel::os::sysctl(name, oldp, oldlenp, newp, newlen); });
  }));
}

ZEL_EXPORT int pvidb_get_value(const char* name, char* buf, size_t len) {
  return answer_or(ENOMEM,
                   [&] { return kept_on_success([&] { return zel::os::pvidb(name, buf, len); }); });
}

ZEL_EXPORT int tnp_get_cid(void) {
  return answer_or(0, [] { return zel::os::read_int("net.tnp.cid", 0); });
}

ZEL_EXPORT int zel_sysctl_get_re_slotid(void) {
  return answer_or(-1, [] { return zel::os::read_int("hw.re.slotid", -1); });
}

ZEL_EXPORT int zel_sysctl_get_vc_member_id(void) {
  return answer_or(-1, [] { return zel::os::read_int("hw.vc.member_id", -1); });
}

ZEL_EXPORT int zel_sysctl_tissu_in_progress(void) {
  return answer_or(0, [] { return zel::os::read_int("hw.re.tissu_in_progress", 0) > 0 ? 1 : 0; });
}

ZEL_EXPORT int get_ka_format(void) {
  return answer_or(0, [] { return zel::os::read_int("mgmt.session.ka_format", 0); });
}

}  // extern "C"
