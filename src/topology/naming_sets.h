// Model sets that decide how routing engines are named.
#ifndef ZEL_TOPOLOGY_NAMING_SETS_H
#define ZEL_TOPOLOGY_NAMING_SETS_H

#include "platform/model_sets.h"

namespace zel::topology {

// Each virtual-chassis member is one routing engine.
inline constexpr platform::IdSet kReMemberModels = {81,  83,  93,  94,  134,
                                                    135, 162, 163, 164, 176};

}  // namespace zel::topology

#endif  // ZEL_TOPOLOGY_NAMING_SETS_H
