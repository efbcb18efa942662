// Internal seams of the naming code.
#ifndef ZEL_TOPOLOGY_HOSTNAME_INTERNAL_H
#define ZEL_TOPOLOGY_HOSTNAME_INTERNAL_H

#include <stddef.h>

namespace zel::topology {

// Forgets the kept own hostname, so a test can switch profiles.
void reset_naming_for_testing();

// Writes TEXT into BUF under the naming buffer convention: *SIZE becomes
// the full length plus one; 0 when it fitted, else -1 with ERANGE and the
// truncated, terminated name in BUF.
int put_name(char* buf, size_t* size, const char* text);

}  // namespace zel::topology

#endif  // ZEL_TOPOLOGY_HOSTNAME_INTERNAL_H
