// Why a routing-engine hostname does not parse, or cannot be formed, on
// this system, in words a person reads, with the profile to try where
// another kind of system would take the name.
#ifndef ZEL_TOOL_NAMING_H
#define ZEL_TOOL_NAMING_H

#include <string>

namespace zel_tool {

// NAME was refused by zel_hostname_tokenize with errno ERR; STRICT: single-
// chassis names were not allowed.  One sentence, without a final period.
std::string parse_refusal(const char* name, int err, bool strict);

}  // namespace zel_tool

#endif  // ZEL_TOOL_NAMING_H
