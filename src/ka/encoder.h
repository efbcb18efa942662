// The loading of encoder plug-ins (encoder.cc).
#ifndef KA_ENCODER_H
#define KA_ENCODER_H

#include "ka/handle.h"

namespace ka {

// Gives the handle the named encoder; 0 or -1.
int load_encoder(Handle* h, const char* name);

}  // namespace ka

#endif  // KA_ENCODER_H
