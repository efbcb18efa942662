// The attribute store: entries in memory, loaded from the built-in default
// profile or from a backing file that several processes share.
//
// A backing file that cannot be read, or that holds a line that does not
// parse, is a broken store: every read fails with the errno of the failed
// read (EINVAL for a bad line) and nothing of the file answers, so no
// half-read store ever answers a question.
//
// Writers.  A write takes an exclusive flock on FILE.lck, re-reads the
// file, writes the edited text to FILE.tmp and renames it over FILE.  The
// lock file and the temporary are made by writers only: reading a store
// never creates a file (an installed profile stays untouched) and never
// needs free space.  FILE.tmp has one name because only the lock holder
// uses it; what a killed writer left there is removed by the next one.
//
// Noticing changes of the backing file cheaply.  A stat costs a system call
// (more than a microsecond on some machines), far more than the lookup
// itself, so it is not done on every access.  Instead:
//  - Every write made through this library, by any process, bumps a
//    generation counter kept in FILE.lck, which each process maps shared
//    and read-only; an access compares it with the generation it loaded
//    (one memory load), so such a write is seen by the very next access
//    everywhere.  Writers change it with pwrite, which either succeeds or
//    fails with ENOSPC, and a reader maps it only once its page holds data,
//    so no access can fault on a full file system.
//  - The first writer that makes the counter waits one check interval
//    before it changes the file, so that readers which knew no counter
//    have found it, or check the file at their next access.
//  - Edits made by other means (an editor, a shell redirection) are caught
//    by a stat of the file, done at most once per kRecheckInterval of the
//    coarse monotonic clock.  File timestamps have the same coarse
//    granularity, so a stat on every access would not be exact either.
//
// Threads share the process's store under one mutex.  A C++ failure (an
// allocation) leaves the store to be loaded again by the next access.
#include "os/store.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "os/fd_io.h"
#include "os/unique_fd.h"
#include "util/guard.h"
#include "util/status.h"
#include "zel/os.h"

namespace zel::os {
namespace {

constexpr int64_t kRecheckInterval = 1000000;  // ns
constexpr std::string_view kLockSuffix = ".lck";
constexpr std::string_view kTempSuffix = ".tmp";
constexpr size_t kGenerationSize = sizeof(uint64_t);
constexpr std::string_view kReasonPrefix = "attribute store ";

int64_t coarse_now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Signature {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtime = 0;
  int64_t ctime = 0;
  bool operator==(const Signature&) const = default;
};

Signature signature_of(const struct stat& st) {
  Signature s;
  s.exists = true;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s.ctime = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return s;
}

Signature stat_signature(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return Signature{};
  return signature_of(st);
}

// Reads the whole file; *SIG describes what was opened, even when it could
// not be read.  Returns 0 or an errno.
int read_file(const std::string& path, std::string* text, Signature* sig) {
  text->clear();
  *sig = Signature{};
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return errno;
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return errno;
  *sig = signature_of(st);
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!read_all(fd.get(), text)) return errno;
  return 0;
}

bool pread_all(int fd, void* buf, size_t n, off_t at) {
  ssize_t got;
  do got = pread(fd, buf, n, at);
  while (got < 0 && errno == EINTR);
  return got == static_cast<ssize_t>(n);
}

// Writes N bytes at AT; errno set on failure (ENOSPC on a full disk).
bool pwrite_all(int fd, const void* buf, size_t n, off_t at) {
  ssize_t put;
  do put = pwrite(fd, buf, n, at);
  while (put < 0 && errno == EINTR);
  if (put >= 0 && put != static_cast<ssize_t>(n)) errno = ENOSPC;
  return put == static_cast<ssize_t>(n);
}

// The lock file FD holds a counter whose page holds data: mapped, it is
// read without ever needing space on the file system.
bool has_counter(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
         st.st_size >= static_cast<off_t>(kGenerationSize) && lseek(fd, 0, SEEK_DATA) == 0;
}

// Sleeps until the coarse clock has moved on by kRecheckInterval.
void wait_one_interval() {
  int64_t until = coarse_now() + kRecheckInterval;
  while (coarse_now() < until) {
    timespec step = {0, 200000};
    nanosleep(&step, nullptr);
  }
}

// Replaces PATH by TEXT through PATH.tmp.  Called under the writers' lock,
// so a PATH.tmp that exists was left by a writer that died.
int replace_file(const std::string& path, std::string_view text) {
  std::string tmp = path;
  tmp += kTempSuffix;
  if (unlink(tmp.c_str()) != 0 && errno != ENOENT) return errno;
  struct stat st;
  mode_t mode = 0644;
  if (stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  UniqueFd fd(open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return errno;
  int err = fchmod(fd.get(), mode) != 0 ? errno : 0;
  if (err == 0 && !write_all(fd.get(), text)) err = errno;
  if (!fd.close() && err == 0) err = errno;
  if (err == 0 && rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) unlink(tmp.c_str());
  return err;
}

// The file a path names: a symbolic link is followed, so that a write
// replaces the file it points to and not the link.
std::string target_of(const std::string& path) {
  std::unique_ptr<char, decltype(&free)> real(realpath(path.c_str(), nullptr), &free);
  if (real == nullptr) return path;
  return std::string(real.get());
}

template <class F>
void for_each_line(std::string_view text, F&& f) {
  unsigned number = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!f(++number, line)) return;
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

// Parses TEXT into *OUT.  A line that does not parse stops it: EINVAL,
// with "ORIGIN:LINE: what was expected" in *WHY.
int parse_text(std::string_view text, std::string_view origin, Map* out, std::string* why) {
  out->clear();
  int err = 0;
  for_each_line(text, [&](unsigned number, std::string_view line) {
    ParsedLine p = parse_line(line);
    if (p.result == ParsedLine::kBad) {
      *why = std::string(kReasonPrefix) + std::string(origin) + ":" + std::to_string(number) +
             ": " + p.reason;
      err = EINVAL;
      return false;
    }
    if (p.result == ParsedLine::kEntry)
      out->insert_or_assign(std::string(p.name), std::move(p.value));
    return true;
  });
  if (err != 0) out->clear();
  return err;
}

// TEXT with CHANGE applied: the first line defining the name is rewritten
// (keeping its comment), further definitions are dropped, and a new name
// is appended.  Comments stay as they are.
std::string edit_text(std::string_view text, const Change& change) {
  std::string out;
  out.reserve(text.size() + change.name.size() + 32);
  bool done = false;
  auto entry = [&] {
    out += change.name;
    out += " = ";
    out += format_value(change.value);
  };
  for_each_line(text, [&](unsigned, std::string_view line) {
    ParsedLine p = parse_line(line);
    if (p.result == ParsedLine::kEntry && p.name == change.name) {
      if (change.erase || done) return true;
      entry();
      if (p.comment != std::string_view::npos) {
        out += ' ';
        out += line.substr(p.comment);
      }
      out += '\n';
      done = true;
      return true;
    }
    out += line;
    out += '\n';
    return true;
  });
  if (!change.erase && !done) {
    entry();
    out += '\n';
  }
  return out;
}

// Applies CHANGE; on a failure *MAP is as it was.
void apply_change(Map* map, const Change& change) {
  if (change.erase) {
    auto it = map->find(change.name);
    if (it != map->end()) map->erase(it);
    return;
  }
  Value v = change.value;
  map->insert_or_assign(change.name, std::move(v));
}

class Store {
 public:
  std::mutex mu;

  // Picks up the environment (on first use, and whenever ZEL_SYSCTL_FILE
  // changes while the store comes from it) and a changed backing file.
  // Answers 0, or the errno of a store that could not be loaded.
  int refresh() {
    if (source_ != Source::kExplicit) {
      const char* file = getenv("ZEL_SYSCTL_FILE");
      if (file != nullptr && *file == '\0') file = nullptr;
      if (source_ == Source::kNone || !same_setting(file)) {
        // Until this is done, the next access starts again.
        source_ = Source::kNone;
        detach();
        setting_ = file != nullptr ? file : "";
        if (file != nullptr)
          attach(file);
        else
          load_default();
        source_ = Source::kEnvironment;
        return broken_;
      }
    }
    if (path_.empty()) return broken_;
    if (stale_ || (generation_ != nullptr && generation() != seen_generation_)) {
      reload();
      return broken_;
    }
    int64_t now = coarse_now();
    if (now - last_check_ < kRecheckInterval) return broken_;
    last_check_ = now;
    // A counter a writer made since: what it counts from here on is seen
    // through it, what came before through the file (stat after the map).
    if (generation_ == nullptr && map_generation()) seen_generation_ = generation();
    if (stat_signature(path_) != signature_) reload();
    return broken_;
  }

  // refresh(), and the reason of a broken store on standard error, once.
  int refresh_and_report() {
    int err = refresh();
    if (err != 0 && !reported_) {
      fprintf(stderr, "libzel: %s\n", why_.c_str());
      reported_ = true;
    }
    return err;
  }

  long check(std::string* why) {
    int err = refresh();
    if (err != 0) {
      *why = why_;
      reported_ = true;
      return -err;
    }
    return static_cast<long>(entries_.size());
  }

  const Map& entries() const { return entries_; }

  void count(std::string_view name) {
    auto it = reads_.find(name);
    if (it == reads_.end())
      reads_.emplace(std::string(name), 1);
    else
      ++it->second;
  }
  uint64_t reads(std::string_view name) const {
    auto it = reads_.find(name);
    return it == reads_.end() ? 0 : it->second;
  }
  void reset_reads() { reads_.clear(); }
  uint64_t loads() const { return loads_; }

  void reset() {
    detach();
    source_ = Source::kNone;
    reads_.clear();
  }

  // Loads FILE (null: the default profile).  Returns 0 or an errno.
  int load(const char* file) {
    detach();
    source_ = Source::kExplicit;
    // Until the load is through: a load cut short leaves a failing store.
    broken_ = ENOMEM;
    why_ = "out of memory";
    if (file == nullptr)
      load_default();
    else
      attach(file);
    return broken_;
  }

  int commit(FunctionRef<int(const Map&, Change*)> decide) {
    if (path_.empty()) {
      if (broken_ != 0) return broken_;
      Change change;
      int err = decide(entries_, &change);
      if (err == 0) apply_change(&entries_, change);
      return err;
    }
    UniqueFd lock(open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!lock.valid()) return errno;
    while (flock(lock.get(), LOCK_EX) != 0)
      if (errno != EINTR) return errno;
    // The counter's space first: on a full disk the write stops here, with
    // the store as it was.
    bool new_counter = !has_counter(lock.get());
    uint64_t generation = 0;
    if (!new_counter && !pread_all(lock.get(), &generation, sizeof generation, 0)) return errno;
    if (!pwrite_all(lock.get(), &generation, sizeof generation, 0)) return errno;
    // Readers of this file that knew no counter check the file once per
    // interval; past one interval from now every one of them has the
    // counter, or checks the file at its next access.
    if (new_counter) wait_one_interval();

    // The file as it is now, whatever this process saw before.
    std::string text;
    Signature sig;
    int err = read_file(path_, &text, &sig);
    if (err != 0 && err != ENOENT) return err;
    Map fresh;
    std::string why;
    err = parse_text(text, path_, &fresh, &why);
    if (err != 0) return err;
    Change change;
    err = decide(fresh, &change);
    if (err != 0) return err;
    err = replace_file(target_of(path_), edit_text(text, change));
    if (err != 0) return err;
    ++generation;
    // Only fails when the disk does: the others then see the change through
    // the file itself.
    pwrite_all(lock.get(), &generation, sizeof generation, 0);
    if (generation_ == nullptr) map_generation();
    seen_generation_ = generation;
    signature_ = stat_signature(path_);
    last_check_ = coarse_now();
    stale_ = true;  // until the entries below are in place
    apply_change(&fresh, change);
    entries_.swap(fresh);
    set_broken(0, why);
    stale_ = false;
    return 0;  // the lock goes with the descriptor
  }

 private:
  // The lock (and generation counter) of the file the backing path names:
  // writers that reach one file through different names, a symbolic link
  // and the file itself, must share it.
  std::string lock_path() const { return target_of(path_) + std::string(kLockSuffix); }

  uint64_t generation() const {
    return std::atomic_ref<uint64_t>(*const_cast<uint64_t*>(generation_))
        .load(std::memory_order_acquire);
  }

  void load_default() {
    Map fresh;
    std::string why;
    int err = parse_text(kDefaultProfile, "<default profile>", &fresh, &why);
    entries_.swap(fresh);
    set_broken(err, why);
  }

  void attach(const char* file) {
    path_ = file;
    stale_ = true;
    map_generation();
    reload();
  }

  void detach() {
    unmap_generation();
    seen_generation_ = 0;
    path_.clear();
    entries_.clear();
    signature_ = Signature{};
    broken_ = 0;
    why_.clear();
    reported_ = false;
    stale_ = false;
  }

  // Maps the generation counter of FILE.lck read-only, when a writer has
  // made it (so reading it never faults).  True when mapped.
  bool map_generation() {
    UniqueFd fd(open(lock_path().c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid() || !has_counter(fd.get())) return false;
    void* p = mmap(nullptr, kGenerationSize, PROT_READ, MAP_SHARED, fd.get(), 0);
    if (p == MAP_FAILED) return false;
    unmap_generation();
    generation_ = static_cast<const uint64_t*>(p);
    return true;
  }

  void unmap_generation() {
    if (generation_ != nullptr) munmap(const_cast<uint64_t*>(generation_), kGenerationSize);
    generation_ = nullptr;
  }

  // Reads the backing file again.  Until it has succeeded or failed for a
  // reason of the file's, the next access tries again.
  void reload() {
    stale_ = true;
    if (generation_ == nullptr) map_generation();
    uint64_t generation = generation_ != nullptr ? this->generation() : 0;
    last_check_ = coarse_now();
    std::string text;
    Signature sig;
    int err = read_file(path_, &text, &sig);
    ++loads_;
    Map fresh;
    std::string why;
    if (err == 0)
      err = parse_text(text, path_, &fresh, &why);
    else
      why = std::string(kReasonPrefix) + path_ + ": " + strerror(err);
    seen_generation_ = generation;
    signature_ = sig;
    entries_.swap(fresh);
    set_broken(err, why);
    stale_ = false;
  }

  // Cannot fail: WHY is taken over.
  void set_broken(int err, std::string& why) {
    broken_ = err;
    if (err == 0) why.clear();
    if (why != why_) reported_ = false;
    why_.swap(why);
  }

  bool same_setting(const char* file) const {
    return file == nullptr ? setting_.empty() : setting_ == file;
  }

  // Where the entries come from: nowhere yet, ZEL_SYSCTL_FILE (or the
  // default profile when it is unset), or zel_store_load.
  enum class Source { kNone, kEnvironment, kExplicit } source_ = Source::kNone;
  std::string setting_;  // ZEL_SYSCTL_FILE as last seen
  Map entries_;
  std::string path_;       // backing file; empty for an in-memory store
  int broken_ = 0;         // errno of a store that could not be loaded
  std::string why_;        // and its one-line reason
  bool reported_ = false;  // why_ went to standard error or to a check
  bool stale_ = false;     // a load was cut short: the next access loads
  Signature signature_;
  const uint64_t* generation_ = nullptr;
  uint64_t seen_generation_ = 0;
  int64_t last_check_ = 0;
  std::map<std::string, uint64_t, std::less<>> reads_;
  uint64_t loads_ = 0;
};

Store& store() {
  static Store* s = new Store;  // never destroyed: used until exit
  return *s;
}

bool has_newline(const char* s) { return s != nullptr && strchr(s, '\n') != nullptr; }

// Copies TEXT into BUF of LEN bytes, cut to fit.
void copy_reason(const std::string& text, char* buf, size_t len) {
  if (buf == nullptr || len == 0) return;
  size_t n = std::min(text.size(), len - 1);
  memcpy(buf, text.data(), n);
  buf[n] = '\0';
}

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::kInt:
      return "integer";
    case Kind::kText:
      return "text";
    case Kind::kBytes:
      return "bytes";
    case Kind::kFail:
      return "failure";
  }
  return "unknown";
}

// The value the text VALUE gives to the entry CURRENT when its kind must
// stay: an integer takes an integer, bytes take bytes, and text takes the
// text as written unless it is quoted.  An injected failure may replace
// any entry, and an entry holding one takes any value.  Returns 0, EINVAL
// (VALUE does not parse) or EDOM (a value of another kind).
int kept_kind_value(const Value& current, const char* value, Value* out) {
  const char* reason;
  if (!parse_value(value, out, &reason)) return EINVAL;
  if (current.kind == Kind::kFail || out->kind == Kind::kFail || out->kind == current.kind)
    return 0;
  if (current.kind != Kind::kText) return EDOM;
  std::string_view t(value);
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  *out = Value::Text(t);
  return 0;
}

}  // namespace

int read_store(std::string_view counted, FunctionRef<int(const Map&)> read) {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mu);
  int err = s.refresh_and_report();
  if (!counted.empty()) s.count(counted);
  if (err != 0) return err;
  return read(s.entries());
}

int write_store(FunctionRef<int(const Map&, Change*)> decide) {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mu);
  int err = s.refresh();
  // A missing file is a store without entries, which a write may create.
  if (err != 0 && err != ENOENT) return err;
  return s.commit(decide);
}

long check_store(std::string* why) {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.check(why);
}

void reset_for_testing() {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mu);
  s.reset();
}

uint64_t read_count(std::string_view name) {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.reads(name);
}

void reset_read_counts() {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mu);
  s.reset_reads();
}

uint64_t load_count() {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.loads();
}

}  // namespace zel::os

using zel::util::answer_or;
using zel::os::Change;
using zel::util::c_result;
using zel::os::Kind;
using zel::os::Map;
using zel::os::Value;

extern "C" {

ZEL_EXPORT int zel_store_set(const char* name, const char* value) {
  return answer_or(-1, [&] {
    if (name == nullptr || value == nullptr || !zel::os::valid_name(name) ||
        zel::os::has_newline(value))
      return c_result(EINVAL);
    Value v;
    const char* reason;
    if (!zel::os::parse_value(value, &v, &reason)) return c_result(EINVAL);
    return c_result(zel::os::write_store([&](const Map&, Change* c) {
      c->name = name;
      c->value = v;
      return 0;
    }));
  });
}

ZEL_EXPORT int zel_store_change(const char* name, const char* value, const char** kind) {
  return answer_or(-1, [&] {
    if (kind != nullptr) *kind = nullptr;
    if (name == nullptr || value == nullptr || !zel::os::valid_name(name) ||
        zel::os::has_newline(value))
      return c_result(EINVAL);
    return c_result(zel::os::write_store([&](const Map& m, Change* c) {
      auto it = m.find(std::string_view(name));
      if (it == m.end()) return ENOENT;
      if (kind != nullptr) *kind = zel::os::kind_name(it->second.kind);
      c->name = name;
      return zel::os::kept_kind_value(it->second, value, &c->value);
    }));
  });
}

ZEL_EXPORT int zel_store_unset(const char* name) {
  return answer_or(-1, [&] {
    if (name == nullptr) return c_result(EINVAL);
    return c_result(zel::os::write_store([&](const Map& m, Change* c) {
      if (m.find(std::string_view(name)) == m.end()) return ENOENT;
      c->name = name;
      c->erase = true;
      return 0;
    }));
  });
}

ZEL_EXPORT int zel_store_load(const char* file) {
  return answer_or(-1, [&] {
    zel::os::Store& s = zel::os::store();
    std::lock_guard<std::mutex> lock(s.mu);
    return c_result(s.load(file));
  });
}

ZEL_EXPORT int zel_store_check(char* why, size_t len) {
  return answer_or(-1, [&] {
    std::string reason;
    long n = zel::os::check_store(&reason);
    zel::os::copy_reason(reason, why, len);
    if (n < 0) return c_result(static_cast<int>(-n));
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
  });
}

ZEL_EXPORT void zel_store_reset(void) {
  zel::util::guard_void(ENOMEM, [] { zel::os::reset_for_testing(); });
}

ZEL_EXPORT int zel_store_foreach(zel_store_visit_t visit, void* arg) {
  if (visit == nullptr) return c_result(EINVAL);
  // A snapshot, so that the visitor may use the store itself.
  std::vector<std::pair<std::string, std::string>> snapshot;
  int err = answer_or(ENOMEM, [&] {
    return zel::os::read_store({}, [&](const Map& m) {
      snapshot.reserve(m.size());
      for (const auto& [n, v] : m) snapshot.emplace_back(n, zel::os::display_value(v));
      return 0;
    });
  });
  if (err != 0) return c_result(err);
  for (const auto& [n, v] : snapshot) {
    int rc = visit(n.c_str(), v.c_str(), arg);
    if (rc != 0) return rc;
  }
  return 0;
}

}  // extern "C"
