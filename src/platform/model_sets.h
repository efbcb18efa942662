// Every model-, platform- and product-line id set of the library, and the
// model ids named alone, as constexpr data: the platform predicates, the
// chassis queries, the naming of routing engines and the remote transports
// all test ids against these.  Sets are bit sets over the ids 0 to 255.
#ifndef ZEL_PLATFORM_MODEL_SETS_H
#define ZEL_PLATFORM_MODEL_SETS_H

#include <stdint.h>

#include <initializer_list>

namespace zel::platform {

struct IdRange {
  uint16_t lo;
  uint16_t hi;
  constexpr IdRange(int id) : lo(static_cast<uint16_t>(id)), hi(static_cast<uint16_t>(id)) {}
  constexpr IdRange(int first, int last)
      : lo(static_cast<uint16_t>(first)), hi(static_cast<uint16_t>(last)) {}
};

class IdSet {
 public:
  constexpr IdSet(std::initializer_list<IdRange> ranges) {
    for (IdRange r : ranges)
      for (int id = r.lo; id <= r.hi; ++id) bits_[id >> 6] |= uint64_t{1} << (id & 63);
  }
  constexpr bool has(int id) const {
    return id >= 0 && id < 256 && (bits_[id >> 6] >> (id & 63) & 1) != 0;
  }
  constexpr IdSet operator|(const IdSet& other) const {
    IdSet out = *this;
    for (int i = 0; i < 4; ++i) out.bits_[i] |= other.bits_[i];
    return out;
  }

 private:
  uint64_t bits_[4] = {};
};

// Platform families (tested on the platform id unless said otherwise).
inline constexpr IdSet kKv = {21,  33,  48,  88,  89,  120, 121, 122, 123, 128,
                              137, 138, 152, 161, 170, 215, 216, 217, 218};
inline constexpr IdSet kKop = {
    {52, 55},   {56, 59}, 60,         61,  62,  64,  65,  {66, 70},   {72, 74}, 79,
    92,         102,      103,        104, 105, 106, 110, 118,        127,      139,
    {180, 183}, 185,      186,        187, 188, 189, 190, 191,        198,      201,
    205,        206,      {207, 210}, 211, 212, 213, 214, {221, 224}, 225,      226};
inline constexpr IdSet kLExtra = {16, 17, 18, 22, 23, 24,  25,  26, 27,
                                  28, 29, 30, 31, 32, 124, 184, 200};
inline constexpr IdSet kLwpq = {34, 47, 50, 51, 86, 97, 167};
inline constexpr IdSet kOb = {{80, 84}, 93, 94, 95, 108, 134, 135, 162, 163, 164, 176};
inline constexpr IdSet kObNg = {84,  96,  136, 157, 158, 160, 165, 166, 168,
                                172, 173, 174, 175, 177, 178, 203, 204};
inline constexpr IdSet kObStandalone = {96, 136, 157, 158, 160, 165, 166, 168, 175, 178, 203, 204};
inline constexpr IdSet kObSi = {83,  93,  96,  134, 135, 136, 157, 158,
                                160, 162, 163, 164, 165, 166, 168, 176};
inline constexpr IdSet kObApexor = {84, 172, 173, 174, 175, 177, 178};
inline constexpr IdSet kDwCompact = {75, 76, 77, 78, 107, 109, {112, 117}, 119};
inline constexpr IdSet kDw =
    kDwCompact | IdSet{{36, 39}, {40, 44}, 45, 46, 87, 91, 100, 101, 111, 125, 126};
inline constexpr IdSet kDwNg = {140, 141, {142, 148}, 159};
inline constexpr IdSet kDwFixedNg = {{142, 148}, 159};
inline constexpr IdSet kUbr = {131, 132, 133, 153, 154, 155, {192, 197}, 203, 204};
inline constexpr IdSet kQ17 = kKv | IdSet{1, 149, 150, 151, 229, 230};
inline constexpr IdSet kDwBigNextgen = {140, 141};
inline constexpr IdSet kVorla = {1, 84, 179};
inline constexpr IdSet kUbr2g = {203, 204};
inline constexpr IdSet kIvo = {152, 216};
inline constexpr IdSet kYmSeries = kQ17 | kLwpq | kUbr | kDwNg | kObNg | kIvo;
inline constexpr IdSet kFabricGrantBypass = {137, 138, 215};
// Tested on the model id.
inline constexpr IdSet kIne = {80, 81, 83, 93, 94, 95, 108, 134, 135, 162, 163, 164, 176};
inline constexpr IdSet kTarq = {85, 90, 156, 171, 179, 199};
inline constexpr IdSet kTarqById = {85, 90, 156, 179};

// ---- model ids named alone -------------------------------------------------

inline constexpr int kSccModel = 10;
inline constexpr int kSceModel = 63;
// The attributized model: what it is (routing or switching, fixed or
// modular, member of a virtual chassis or not) is read from its platform
// database, not from its id.
inline constexpr int kAttributizedModel = 169;

// ---- virtual chassis ----------------------------------------------------------

// Model ids that always form a virtual chassis (the attributized model
// joins them when its sub-model is switching).
inline constexpr IdSet kAlwaysVc = {
    {40, 44}, {75, 78}, 84,  87,         91,         96,  100, 101, 107, 109, {112, 117}, 119,
    125,      126,      136, {142, 148}, {157, 160}, 165, 166, 168, 175, 178, 203,        204};
// Model ids whose limits follow the large virtual-chassis mode.
inline constexpr IdSet kLargeVc = {84,  96,         136, {142, 148}, {157, 160}, 165, 166,
                                   168, {172, 175}, 177, 178,        203,        204};

// ---- chassis ------------------------------------------------------------------

inline constexpr IdSet kEightSfbModels = {137, 138, 215};
inline constexpr IdSet kThreeCbModels = {21, 34, 45, 140, 151};
inline constexpr IdSet kOneCbModels = {217, 229};
// Product lines that never run system domains.
inline constexpr IdSet kNoSystemDomainLines = {10, 20};

// ---- naming of routing engines ---------------------------------------------

// Each virtual-chassis member is one routing engine.
inline constexpr IdSet kReMemberModels = {81, 83, 93, 94, 134, 135, 162, 163, 164, 176};
// Cluster nodes are named "node0"/"node1" (with clustering enabled).
inline constexpr IdSet kClusterNamingModels = kLwpq;
// Virtual-chassis members are named with the FPC scheme.
inline constexpr IdSet kFpcSchemeModels = {
    {36, 44},   {75, 78}, 84,         87,  96,  100,        101,        107, 109,
    {112, 117}, 119,      125,        126, 136, {142, 148}, {157, 160}, 165, 166,
    168,        169,      {172, 175}, 177, 178, 203,        204};
// Slot names are formed without checking the slot.
inline constexpr IdSet kSlotCheckFreeModels =
    kReMemberModels | IdSet{84, 96, 136, 157, 158, 160, 165, 166, 168, 169, 175, 178, 203, 204};
// Virtual-chassis members are named by member ("member"/"fpc" forms).
inline constexpr IdSet kMemberNamedModels = {
    {35, 46}, {75, 78}, 84,  87,         91,         96,  100, 101, 107, 109, 111, {112, 117}, 119,
    125,      126,      136, {142, 148}, {157, 160}, 165, 166, 168, 169, 175, 178, 203,        204};
// Virtual-chassis members are FPCs (the attributized model says so in its
// platform database).
inline constexpr IdSet kFpcMemberModels = {
    {36, 44}, {75, 78}, 84,         87,         96,  100, 101, 107, 109, {112, 117}, 119, 125,
    126,      136,      {142, 148}, {157, 160}, 165, 166, 168, 175, 178, 203,        204};
// The local chassis is named with the virtual-chassis forms.
inline constexpr IdSet kVcNamedLocalModels = {81,  83,  84,  93,  94,  96,  134, 135,
                                              136, 157, 158, 160, 162, 163, 164, 165,
                                              166, 168, 169, 175, 176, 178, 203, 204};

// ---- remote transports --------------------------------------------------------

// Peers are reached over AF_INET with an explicit routing instance.
inline constexpr IdSet kInetTransportModels = {81,  83,         84,  85,  93,  94,  96,  134, 135,
                                               136, {142, 148}, 157, 158, 159, 160, 162, 163, 164,
                                               165, 166,        168, 169, 175, 176, 178, 203, 204};

}  // namespace zel::platform

#endif  // ZEL_PLATFORM_MODEL_SETS_H
