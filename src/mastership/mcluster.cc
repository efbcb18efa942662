#include "mastership/mcluster.h"

#include <string.h>

#include <zel/mastership.h>
#include <zel/os.h>

#include "capabilities/attr.h"

static_assert(sizeof(mcluster_context_t) == MCLUSTER_CONTEXT_SIZE,
              "the multi-cluster context is a 14-byte record");

extern "C" {
ZEL_EXPORT mcluster_context_t mcluster_context;
}

namespace zel::mastership {

bool refresh_mcluster_context() {
  // A record of any other length is no record.
  mcluster_context_t ctx;
  if (attr::read_bytes(MCLUSTER_CONTEXT_SYSCTL, &ctx, sizeof ctx)) {
    mcluster_context = ctx;
    return true;
  }
  memset(&mcluster_context, 0, sizeof mcluster_context);
  mcluster_context.reserved_5 = 1;
  return false;
}

}  // namespace zel::mastership
