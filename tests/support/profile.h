// Platform scenarios for tests: load a profile into the attribute store and
// forget every read-once cache of the library, so the next call sees the
// new platform.
#ifndef ZEL_TESTS_SUPPORT_PROFILE_H
#define ZEL_TESTS_SUPPORT_PROFILE_H

#include <stddef.h>

#include <map>
#include <string>

namespace zel::test {

// Path of a shipped profile ("mc-scc" -> <source>/profiles/mc-scc.conf).
std::string profile_path(const std::string& name);

// Makes NAME (a shipped profile; empty for the built-in default) the store
// of this process, backed by a private copy of the file, and resets every
// cache.  Answers the path of the copy.
std::string use_profile(const std::string& name);

// An empty folder TMP/PREFIX-PID-TEST named for the running test (made
// afresh: what a former run left there is removed).  Answers its path.
std::string fresh_test_dir(const std::string& prefix);

// Forgets every read-once cache of the library (topology, hostname,
// capability record, model record) and the store's read counters, as a
// new process on the same platform would start.
void reset_caches();

// N bytes at BYTES as a store value ("hex:0a1b...").
std::string hex_value(const void* bytes, size_t n);

// Every entry of the attribute store, name to value text.
std::map<std::string, std::string> store_entries();

}  // namespace zel::test

#endif  // ZEL_TESTS_SUPPORT_PROFILE_H
