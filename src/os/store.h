// The attribute store behind sysctlbyname and pvidb_get_value: internal
// interface of the platform layer and its test seams.
#ifndef ZEL_OS_STORE_H
#define ZEL_OS_STORE_H

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "os/value.h"

namespace zel::os {

using Map = std::map<std::string, Value, std::less<>>;

// A non-owning reference to a callable, valid for the duration of a call.
template <class Sig>
class FunctionRef;
template <class R, class... A>
class FunctionRef<R(A...)> {
 public:
  template <class F>
  FunctionRef(F&& f)  // NOLINT: implicit on purpose
      : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* o, A... a) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(o))(a...);
        }) {}
  R operator()(A... a) const { return call_(obj_, a...); }

 private:
  void* obj_;
  R (*call_)(void*, A...);
};

// One change of the store: NAME takes VALUE, or disappears when ERASE.
struct Change {
  std::string name;
  bool erase = false;
  Value value;
};

// Runs READ over the current entries under the store lock, after picking
// up a changed backing file; COUNTED (when not empty) is counted as read.
// Returns READ's answer, or without calling it the errno of a store that
// could not be loaded (its reason goes once to standard error).
int read_store(std::string_view counted, FunctionRef<int(const Map&)> read);

// Applies one change decided by DECIDE over the current entries.  For a
// file-backed store this happens under the exclusive lock on FILE.lck,
// over a fresh copy of the file, which is then replaced atomically; a file
// that does not parse is never edited (EINVAL).  DECIDE answers 0 with
// *change filled in, or an errno that cancels the change.  Returns 0 or an
// errno.
int write_store(FunctionRef<int(const Map&, Change*)> decide);

// Loads the store the environment names (or the one zel_store_load
// chose) and answers its number of entries, or -errno with the one-line
// reason in *why.  The reason is then not printed by later reads.
long check_store(std::string* why);

// Text of the built-in default profile (the same as
// profiles/standalone-dual-re.conf).
extern const char kDefaultProfile[];

// Forgets the store, its backing file and the read counters; the next
// access starts again from the environment.  Same as zel_store_reset.
void reset_for_testing();

// How often NAME was read since the last reset of the counters: reads and
// size queries through sysctlbyname (including query-by-writing calls,
// counted under the attribute's own name) and, under "pvidb:NAME", lookups
// through pvidb_get_value.  Absent names are counted too.
uint64_t read_count(std::string_view name);
void reset_read_counts();

// Number of times the store (re)loaded its backing file in this process.
uint64_t load_count();

}  // namespace zel::os

#endif  // ZEL_OS_STORE_H
