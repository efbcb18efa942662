// The two numbers of an RE name request (mchassis_re_name_request_t): which
// REs of each chassis it takes (the selector, also taken alone by the
// listers) and what it addresses (the kind, read by the dispatchers).
#ifndef ZEL_TOPOLOGY_RE_REQUEST_H
#define ZEL_TOPOLOGY_RE_REQUEST_H

#include <stdint.h>

namespace zel::topology {

// Values of 6 and above select nothing.
enum class Selector : uint32_t {
  kMasterOrPresent = 0,  // the master; a chassis without one: its present REs
  kMaster = 1,
  kBackup = 2,
  kPresent = 3,  // every present RE
  kRe0 = 4,
  kRe1 = 5,
};

constexpr Selector as_selector(uint32_t value) { return static_cast<Selector>(value); }
constexpr Selector as_selector(int value) { return static_cast<Selector>(value); }

// The kinds of the chassis and system-domain dispatchers.
enum class RequestKind : uint8_t {
  kAll = 1,        // every chassis of the system
  kLccs = 2,       // every line-card chassis
  kOneLcc = 3,     // the line-card chassis NUMBER
  kLocal = 4,      // this chassis
  kRsd = 5,        // the root system domain
  kPsds = 6,       // every protected system domain
  kOnePsd = 7,     // the protected system domain NUMBER
  kDomains = 8,    // this domain and the other domains
  kSfcAll = 9,     // the switch-fabric chassis and every line-card chassis
  kSfc = 10,       // the switch-fabric chassis
  kVcAll = 11,     // every virtual-chassis member
  kVcMember = 12,  // the virtual-chassis member NUMBER
};

// The kinds of the virtual-chassis member dispatcher.
enum class VcRequestKind : uint8_t {
  kAllMembers = 1,
  kOneMember = 2,  // the member NUMBER
  kLinecardMembers = 3,
};

}  // namespace zel::topology

#endif  // ZEL_TOPOLOGY_RE_REQUEST_H
