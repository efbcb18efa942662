/*
 * Wraps sysctlbyname in typed reads, writes and key queries, and adds reads of the platform
 * database. Scalar reads and queries receive into a local and copy to the caller only on success,
 * which is how int_or keeps its fallback. Writes hand back the raw result, so callers test for 0.
 * The database reads report through errno as well as their result, so errno is saved around
 * logging and parsing.
 */
#include "capabilities/attr.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <zel/os.h>

#include "util/errno_keeper.h"

namespace zel::capabilities {

namespace {

template <typename T>
bool read_exact(const char* name, T* out) {
  T value{};
  size_t len = sizeof value;
  if (sysctlbyname(name, &value, &len, nullptr, 0) != 0) return false;
  *out = value;
  return true;
}

}  // namespace

bool read_int(const char* name, int32_t* out) { return read_exact(name, out); }
bool read_u8(const char* name, uint8_t* out) { return read_exact(name, out); }
bool read_u64(const char* name, uint64_t* out) { return read_exact(name, out); }

bool read_text(const char* name, char* buf, size_t size) {
  if (size == 0) return false;
  size_t len = size;
  if (sysctlbyname(name, buf, &len, nullptr, 0) != 0) {
    buf[0] = '\0';
    return false;
  }
  // A 4-byte answer in an 8-byte buffer is ended at buf[4]; an answer filling all 8 bytes loses
  // its last one to the terminator at buf[7].
  buf[len < size ? len : size - 1] = '\0';
  return true;
}

bool read_bytes(const char* name, void* buf, size_t size) {
  size_t len = size;
  return sysctlbyname(name, buf, &len, nullptr, 0) == 0 && len == size;
}

int32_t int_or(const char* name, int32_t fallback) {
  int32_t value = fallback;
  read_int(name, &value);
  return value;
}

int write_int(const char* name, int32_t value) {
  return sysctlbyname(name, nullptr, nullptr, &value, sizeof value);
}

int write_u64(const char* name, uint64_t value) {
  return sysctlbyname(name, nullptr, nullptr, &value, sizeof value);
}

int write_bytes(const char* name, const void* buf, size_t size) {
  return sysctlbyname(name, nullptr, nullptr, buf, size);
}

bool query_u32(const char* name, uint32_t key, uint32_t* out) {
  uint32_t answer = 0;
  size_t len = sizeof answer;
  if (sysctlbyname(name, &answer, &len, &key, sizeof key) != 0) return false;
  *out = answer;
  return true;
}

bool query_u64(const char* name, uint64_t key, uint64_t* out) {
  uint64_t answer = 0;
  size_t len = sizeof answer;
  if (sysctlbyname(name, &answer, &len, &key, sizeof key) != 0) return false;
  *out = answer;
  return true;
}

bool pvidb_read(const char* name, char* buf, size_t size) {
  errno = 0;
  int rc = pvidb_get_value(name, buf, size);
  // Saved now and put back last, because syslog may change errno. Code 4 replaces it with ENOENT,
  // which makes the answer false.
  int saved = errno;
  if (rc == 3) {
    syslog(LOG_DEBUG, "PVIDB: Attribute '%s' not present in Db\n", name);
  } else if (rc == 4) {
    saved = ENOENT;
  } else if (rc != 0) {
    syslog(LOG_CRIT, "PVIDB: Error retrieving '%s' variable value\n", name);
  }
  errno = saved;
  return errno != ENOENT;
}

bool pvidb_read_int(const char* name, int32_t* out) {
  char buf[32];
  // Preloading the caller's number means that a failed read which still answers true parses back
  // to the same value.
  snprintf(buf, sizeof buf, "%d", static_cast<int>(*out));
  if (!pvidb_read(name, buf, sizeof buf)) return false;
  buf[sizeof buf - 1] = '\0';
  char* end = nullptr;
  long value;
  {
    util::ErrnoKeeper keep;
    // Base 0 also accepts prefixes: 0x10 gives 16 and 010 gives 8.
    value = strtol(buf, &end, 0);
  }
  if (end != buf) *out = static_cast<int32_t>(value);
  return true;
}

}  // namespace zel::capabilities
