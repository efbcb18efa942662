// The formatter path of `zel emit`, apart from its command line so that it
// can be driven on its own.
#ifndef ZEL_TOOL_EMIT_RENDER_H
#define ZEL_TOOL_EMIT_RENDER_H

#include <string>
#include <vector>

namespace zel_tool {

// FORMAT with its \n, \t, \r and \\ escapes replaced; other backslashes stay.
std::string unescape_format(const char* format);

struct EmitResult {
  int status = 2;     // 0 rendered; 2 bad input, said in error
  std::string out;    // the output, ending with a newline when not empty
  std::string error;  // "not a number: 'x'"
};

// Renders FORMAT inside CONTAINERS and, when INSTANCE is not null, inside
// one instance of the list INSTANCE, on the default handle; each
// conversion takes the next of the COUNT words of ARGS converted to what it
// needs.  The handle's writer and formatter are this function's while it
// runs.
EmitResult render_emit(const std::string& format, const std::vector<const char*>& containers,
                       const char* instance, char** args, int count);

}  // namespace zel_tool

#endif  // ZEL_TOOL_EMIT_RENDER_H
