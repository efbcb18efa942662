// Encoders for the encoder style.
#include "ka/handle.h"

namespace ka {

// No encoder registry is available yet: every name is unknown.
int load_encoder(Handle*, const char*) { return -1; }

}  // namespace ka
