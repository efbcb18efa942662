// Platform scenarios for tests: load a profile into the attribute store and
// forget every read-once cache of the library, so the next call sees the
// new platform.
#ifndef ZEL_TESTS_SUPPORT_PROFILE_H
#define ZEL_TESTS_SUPPORT_PROFILE_H

#include <string>

namespace zel::test {

// Path of a shipped profile ("mc-scc" -> <source>/profiles/mc-scc.conf).
std::string profile_path(const std::string& name);

// Makes NAME (a shipped profile; empty for the built-in default) the store
// of this process, backed by a private copy of the file, and resets every
// cache.  Answers the path of the copy.
std::string use_profile(const std::string& name);

// Forgets every read-once cache of the library.
void reset_caches();

}  // namespace zel::test

#endif  // ZEL_TESTS_SUPPORT_PROFILE_H
