/*
 * Reads the multi-cluster context into a local record, fills in a default if that fails, then
 * publishes it to the exported global and the caller. The read happens before the lock, which
 * covers only the comparison and the copies.
 */
#include "mastership/mcluster.h"

#include <string.h>

#include <mutex>

#include <zel/mastership.h>
#include <zel/os.h>

#include "capabilities/attr.h"

// The record is read and compared as raw bytes, so its size must match the stored form exactly.
static_assert(sizeof(mcluster_context_t) == MCLUSTER_CONTEXT_SIZE,
              "the multi-cluster context is a 14-byte record");

extern "C" {
ZEL_EXPORT mcluster_context_t mcluster_context;
}

namespace zel::mastership {

bool refresh_mcluster_context(mcluster_context_t* out) {
  // A record of any other length is no record.
  mcluster_context_t ctx;
  bool read = capabilities::read_bytes(MCLUSTER_CONTEXT_SYSCTL, &ctx, sizeof ctx);
  if (!read) {
    memset(&ctx, 0, sizeof ctx);
    ctx.reserved_5 = 1;
  }
  static std::mutex m;
  std::lock_guard<std::mutex> lock(m);
  if (memcmp(&mcluster_context, &ctx, sizeof ctx) != 0) mcluster_context = ctx;
  *out = ctx;
  return read;
}

}  // namespace zel::mastership
