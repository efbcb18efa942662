// Model-id sets of the chassis queries, as data.
#ifndef ZEL_TOPOLOGY_MODEL_SETS_H
#define ZEL_TOPOLOGY_MODEL_SETS_H

#include "platform/model_sets.h"

namespace zel::topology {

using platform::IdSet;

inline constexpr unsigned kSccModel = 10;
inline constexpr unsigned kSceModel = 63;
inline constexpr unsigned kAttributizedModel = 169;

// Models that form a virtual chassis whatever "hw.vc.enabled" says (model
// 169 joins them when its sub-model is switching).
inline constexpr IdSet kAlwaysVcModels = {{40, 44},   {75, 78}, 84,         87,         91,  96,
                                          {100, 101}, 107,      109,        {112, 117}, 119, 125,
                                          126,        136,      {142, 148}, {157, 160}, 165, 166,
                                          168,        175,      178,        203,        204};

inline constexpr IdSet kEightSfbModels = {137, 138, 215};
inline constexpr IdSet kThreeCbModels = {21, 34, 45, 140, 151};
inline constexpr IdSet kOneCbModels = {217, 229};

// Product lines that never run system domains.
inline constexpr IdSet kNoSystemDomainLines = {10, 20};

}  // namespace zel::topology

#endif  // ZEL_TOPOLOGY_MODEL_SETS_H
