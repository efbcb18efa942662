// Names that reach a shell on another routing engine: remote paths of
// copies and the words of removal commands.  They must be plain data.
#ifndef ZEL_REMOTE_NAMES_H
#define ZEL_REMOTE_NAMES_H

#include <string>

namespace zel::remote {

enum class NameKind {
  kName,     // one file or host
  kPattern,  // may also hold the wildcards * ? [ ]
};

// True when TEXT is non-empty, does not begin with '-', and holds no white
// space, control character or shell metacharacter.
bool is_plain_name(const char* text, NameKind kind = NameKind::kName);

// "HOST:PATH", or false when it would exceed 1023 characters.
bool remote_path(const char* host, const char* path, std::string* out);

// The directory part of PATH as dirname(3) gives it.
std::string directory_of(const std::string& path);

}  // namespace zel::remote

#endif  // ZEL_REMOTE_NAMES_H
