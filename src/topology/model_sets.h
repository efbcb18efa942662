// Model-id sets of the chassis queries, as data.
#ifndef ZEL_TOPOLOGY_MODEL_SETS_H
#define ZEL_TOPOLOGY_MODEL_SETS_H

#include <stddef.h>
#include <stdint.h>


namespace zel::topology {

struct IdRange {
  uint16_t lo, hi;
};

template <size_t N>
constexpr bool InSet(const IdRange (&set)[N], unsigned id) {
  for (const IdRange &r : set)
    if (id >= r.lo && id <= r.hi) return true;
  return false;
}

inline constexpr unsigned kSccModel = 10;
inline constexpr unsigned kSceModel = 63;
inline constexpr unsigned kAttributizedModel = 169;

// Models that form a virtual chassis whatever "hw.vc.enabled" says (model
// 169 joins them when its sub-model is switching).
inline constexpr IdRange kAlwaysVcModels[] = {
    {40, 44},   {75, 78},   {84, 84},   {87, 87},   {91, 91},   {96, 96},
    {100, 101}, {107, 107}, {109, 109}, {112, 117}, {119, 119}, {125, 126},
    {136, 136}, {142, 148}, {157, 160}, {165, 166}, {168, 168}, {175, 175},
    {178, 178}, {203, 204},
};

inline constexpr IdRange kEightSfbModels[] = {{137, 138}, {215, 215}};
inline constexpr IdRange kThreeCbModels[] = {
    {21, 21}, {34, 34}, {45, 45}, {140, 140}, {151, 151}};
inline constexpr IdRange kOneCbModels[] = {{217, 217}, {229, 229}};

// Product lines that never run system domains.
inline constexpr IdRange kNoSystemDomainLines[] = {{10, 10}, {20, 20}};

}  // namespace zel::topology

#endif  // ZEL_TOPOLOGY_MODEL_SETS_H
