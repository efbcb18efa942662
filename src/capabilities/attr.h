// Kernel-attribute and platform-database reads with the library's
// conventions: a read succeeds only when sysctlbyname answers 0, and the
// caller supplies the default for a failure.
#ifndef ZEL_CAPABILITIES_ATTR_H
#define ZEL_CAPABILITIES_ATTR_H

#include <stddef.h>
#include <stdint.h>

namespace zel::capabilities {

// Each answers true when the read succeeded; OUT is left untouched on failure.
bool read_int(const char* name, int32_t* out);
bool read_u8(const char* name, uint8_t* out);
bool read_u64(const char* name, uint64_t* out);
// Reads a text of at most SIZE bytes and terminates it; on failure BUF
// holds the empty text.
bool read_text(const char* name, char* buf, size_t size);
// Reads SIZE opaque bytes; false unless exactly SIZE bytes arrived.
bool read_bytes(const char* name, void* buf, size_t size);

// The value, or FALLBACK when the read fails.
int32_t int_or(const char* name, int32_t fallback);

// Writes answer sysctlbyname's result unchanged (0, or -1 with errno).
int write_int(const char* name, int32_t value);
int write_u64(const char* name, uint64_t value);
int write_bytes(const char* name, const void* buf, size_t size);

// Query by writing: writes KEY and receives the answer in the same call.
bool query_u32(const char* name, uint32_t key, uint32_t* out);
bool query_u64(const char* name, uint64_t key, uint64_t* out);

// Platform-database read.  errno is cleared, then set to ENOENT when NAME
// is absent; code 3 is logged at debug priority and any other failure at
// critical priority.  Answers true when the caller should use BUF (errno
// is not ENOENT); on a failure BUF keeps what the caller put there.
bool pvidb_read(const char* name, char* buf, size_t size);
// The same for a number: OUT keeps its value unless the entry holds one.
bool pvidb_read_int(const char* name, int32_t* out);

}  // namespace zel::capabilities

#endif  // ZEL_CAPABILITIES_ATTR_H
