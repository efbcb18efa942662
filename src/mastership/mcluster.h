// The multi-cluster context record, shared by the mastership modes and the
// topology's cluster slot conversions.
#ifndef ZEL_MASTERSHIP_MCLUSTER_H
#define ZEL_MASTERSHIP_MCLUSTER_H

#include <zel/mastership.h>

namespace zel::mastership {

// Reads "hw.re.mcluster_context" into the exported `mcluster_context` and
// into *OUT (the caller's own copy, which other threads cannot change).
// Returns true when it was read; otherwise the record holds the default
// (all zero but byte 5, which is 1) and the cluster counts as not active.
// The exported record is rewritten only when it changes.
bool refresh_mcluster_context(mcluster_context_t* out);

}  // namespace zel::mastership

#endif  // ZEL_MASTERSHIP_MCLUSTER_H
