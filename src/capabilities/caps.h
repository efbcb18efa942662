// Internal view of the capability record: big-endian field access and the
// test seam that forgets the active record.
#ifndef ZEL_CAPABILITIES_CAPS_H
#define ZEL_CAPABILITIES_CAPS_H

#include <stdint.h>

#include <zel/capabilities.h>

namespace zel::capabilities {

constexpr uint32_t load_be32(const uint8_t (&f)[4]) {
  return uint32_t{f[0]} << 24 | uint32_t{f[1]} << 16 | uint32_t{f[2]} << 8 | uint32_t{f[3]};
}

constexpr uint64_t load_be64(const uint8_t (&f)[8]) {
  uint64_t v = 0;
  for (uint8_t b : f) v = v << 8 | b;
  return v;
}

constexpr void store_be32(uint8_t (&f)[4], uint32_t v) {
  for (int i = 3; i >= 0; --i, v >>= 8) f[i] = static_cast<uint8_t>(v);
}

constexpr void store_be64(uint8_t (&f)[8], uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8) f[i] = static_cast<uint8_t>(v);
}

// The active record, loading it first when none is active; null when it
// cannot be loaded.  The answer is the calling thread's copy, valid until
// its next call of loaded() or reloaded().
const nmchassis_capabilities_t* loaded();
// The same after reloading the record; a failed reload keeps the previous
// record in force.
const nmchassis_capabilities_t* reloaded();

// Loads the record when none is active; false when none can be.
inline bool have_record() { return loaded() != nullptr; }

// The record's chassis kind (NMCHASSIS_KIND_*); 0 without a record.
inline uint32_t record_kind() {
  const nmchassis_capabilities_t* c = loaded();
  return c != nullptr ? load_be32(c->chassis_kind) : 0;
}

// Deactivates and zeroes the record, as at process start.
void reset_for_testing();

}  // namespace zel::capabilities

#endif  // ZEL_CAPABILITIES_CAPS_H
