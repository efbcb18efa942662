// The attribute store: entries in memory, loaded from the built-in default
// profile or from a backing file that several processes share.
//
// Noticing changes of the backing file cheaply.  A stat costs a system call
// (more than a microsecond on some machines), far more than the lookup
// itself, so it is not done on every access.  Instead:
//  - Every write made through this library, by any process, bumps a
//    generation counter kept in the lock file FILE.lck, which each process
//    maps shared; an access compares it with the generation it loaded (one
//    memory load), so such a write is seen by the very next access
//    everywhere.
//  - Edits made by other means (an editor, a shell redirection) are caught
//    by a stat of the file, done at most once per kRecheckInterval of the
//    coarse monotonic clock.  File timestamps have the same coarse
//    granularity, so a stat on every access would not be exact either.
#include "os/store.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <vector>

#include "os/fd_io.h"
#include "os/unique_fd.h"
#include "zel/os.h"

namespace zel::os {
namespace {

constexpr int64_t kRecheckInterval = 1000000;  // ns
constexpr std::string_view kLockSuffix = ".lck";
constexpr size_t kGenerationSize = sizeof(uint64_t);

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

// Reads the whole file.  Returns 0 or an errno.
int read_file(const std::string& path, std::string* text, Signature* sig) {
  text->clear();
  *sig = Signature{};
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return errno;
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!read_all(fd.get(), text)) return errno;
  *sig = signature_of(st);
  return 0;
}

// Replaces PATH by TEXT through a temporary file in the same directory.
int replace_file(const std::string& path, std::string_view text) {
  std::string tmp = path + ".tmp.XXXXXX";
  UniqueFd fd(mkostemp(tmp.data(), O_CLOEXEC));
  if (!fd.valid()) return errno;
  struct stat st;
  mode_t mode = 0644;
  if (stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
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
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string t = real;
  free(real);
  return t;
}

template <class F>
void for_each_line(std::string_view text, F&& f) {
  unsigned number = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    f(++number, line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

void parse_text(std::string_view text, Map* out,
                FunctionRef<void(unsigned, const char*)> bad) {
  out->clear();
  for_each_line(text, [&](unsigned number, std::string_view line) {
    ParsedLine p = parse_line(line);
    if (p.result == ParsedLine::kBad) bad(number, p.reason);
    if (p.result != ParsedLine::kEntry) return;
    auto it = out->find(p.name);
    if (it != out->end())
      it->second = std::move(p.value);
    else
      out->emplace(std::string(p.name), std::move(p.value));
  });
}

// TEXT with CHANGE applied: the first line defining the name is rewritten
// (keeping its comment), further definitions are dropped, and a new name
// is appended.  Comments and lines that do not parse stay as they are.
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
      if (change.erase || done) return;
      entry();
      if (p.comment != std::string_view::npos) {
        out += ' ';
        out += line.substr(p.comment);
      }
      out += '\n';
      done = true;
      return;
    }
    out += line;
    out += '\n';
  });
  if (!change.erase && !done) {
    entry();
    out += '\n';
  }
  return out;
}

void apply_change(Map* map, const Change& change) {
  if (change.erase) {
    auto it = map->find(change.name);
    if (it != map->end()) map->erase(it);
    return;
  }
  (*map)[change.name] = change.value;
}

class Store {
 public:
  std::mutex mu;

  // Picks up the environment (on first use, and whenever ZEL_SYSCTL_FILE
  // changes while the store comes from it) and a changed backing file.
  void refresh() {
    if (source_ != Source::kExplicit) {
      const char* file = getenv("ZEL_SYSCTL_FILE");
      if (file != nullptr && *file == '\0') file = nullptr;
      if (source_ == Source::kNone || !same_setting(file)) {
        detach();
        source_ = Source::kEnvironment;
        setting_ = file != nullptr ? file : "";
        if (file != nullptr)
          attach(file, /*report_missing=*/true);
        else
          load_default();
        return;
      }
    }
    if (path_.empty()) return;
    if (generation_ != nullptr && generation() != seen_generation_) {
      reload(true);
      return;
    }
    int64_t now = coarse_now();
    if (now - last_check_ < kRecheckInterval) return;
    last_check_ = now;
    if (generation_ == nullptr) map_generation();
    if (stat_signature(path_) != signature_) reload(true);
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
    if (file == nullptr) {
      load_default();
      return 0;
    }
    return attach(file, /*report_missing=*/false);
  }

  int commit(FunctionRef<int(const Map&, Change*)> decide) {
    if (path_.empty()) {
      Change change;
      int err = decide(entries_, &change);
      if (err == 0) apply_change(&entries_, change);
      return err;
    }
    UniqueFd lock(open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!lock.valid()) return errno;
    while (flock(lock.get(), LOCK_EX) != 0)
      if (errno != EINTR) return errno;
    if (!generation_writable_) map_generation(lock.get());

    // The file as it is now, whatever this process saw before.
    std::string text;
    Signature sig;
    int err = read_file(path_, &text, &sig);
    if (err != 0 && err != ENOENT) return err;
    Map fresh;
    parse_text(text, &fresh, [&](unsigned line, const char* reason) { report(line, reason); });
    Change change;
    err = decide(fresh, &change);
    if (err != 0) return err;
    err = replace_file(target_of(path_), edit_text(text, change));
    if (err != 0) return err;
    // A counter this process could only map read-only is left alone: the
    // others then see the change through the file itself.
    if (generation_ != nullptr && generation_writable_)
      seen_generation_ = std::atomic_ref<uint64_t>(*generation_).fetch_add(1) + 1;
    apply_change(&fresh, change);
    entries_ = std::move(fresh);
    signature_ = stat_signature(path_);
    last_check_ = coarse_now();
    return 0;  // the lock goes with the descriptor
  }

 private:
  // The lock (and generation counter) of the file the backing path names:
  // writers that reach one file through different names, a symbolic link
  // and the file itself, must share it.
  std::string lock_path() const { return target_of(path_) + std::string(kLockSuffix); }

  uint64_t generation() const {
    return std::atomic_ref<uint64_t>(*generation_).load(std::memory_order_acquire);
  }

  void load_default() {
    parse_text(kDefaultProfile, &entries_, [](unsigned line, const char* reason) {
      fprintf(stderr, "<default profile>:%u: %s\n", line, reason);
    });
  }

  int attach(const char* file, bool report_missing) {
    path_ = file;
    map_generation();
    return reload(report_missing);
  }

  void detach() {
    unmap_generation();
    seen_generation_ = 0;
    path_.clear();
    entries_.clear();
    signature_ = Signature{};
    reported_.clear();
  }

  // Maps the generation counter of FILE.lck, creating the lock file when it
  // can, read-only when that is all this process may do.  FD, when given,
  // is that file already open for writing.
  void map_generation(int fd = -1) {
    UniqueFd own;
    bool writable = true;
    if (fd < 0) {
      const std::string path = lock_path();
      own.reset(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
      if (!own.valid()) {
        own.reset(open(path.c_str(), O_RDONLY | O_CLOEXEC));
        writable = false;
      }
      if (!own.valid()) return;
      fd = own.get();
    }
    struct stat st;
    if (fstat(fd, &st) != 0) return;
    if (st.st_size < static_cast<off_t>(kGenerationSize) &&
        (!writable || ftruncate(fd, kGenerationSize) != 0))
      return;
    void* p = mmap(nullptr, kGenerationSize, writable ? PROT_READ | PROT_WRITE : PROT_READ,
                   MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return;
    unmap_generation();
    generation_ = static_cast<uint64_t*>(p);
    generation_writable_ = writable;
  }

  void unmap_generation() {
    if (generation_ != nullptr) munmap(generation_, kGenerationSize);
    generation_ = nullptr;
    generation_writable_ = false;
  }

  int reload(bool report_missing) {
    if (generation_ != nullptr) seen_generation_ = generation();
    last_check_ = coarse_now();
    std::string text;
    int err = read_file(path_, &text, &signature_);
    ++loads_;
    if (err != 0) {
      entries_.clear();
      if (report_missing) once(path_ + ": " + strerror(err) + "; the attribute store is empty");
      return err;
    }
    parse_text(text, &entries_, [&](unsigned line, const char* reason) { report(line, reason); });
    return 0;
  }

  void report(unsigned line, const char* reason) {
    once(path_ + ":" + std::to_string(line) + ": " + reason);
  }

  void once(std::string message) {
    if (reported_.insert(message).second) fprintf(stderr, "%s\n", message.c_str());
  }

  bool same_setting(const char* file) const {
    return file == nullptr ? setting_.empty() : setting_ == file;
  }

  // Where the entries come from: nowhere yet, ZEL_SYSCTL_FILE (or the
  // default profile when it is unset), or zel_store_load.
  enum class Source { kNone, kEnvironment, kExplicit } source_ = Source::kNone;
  std::string setting_;  // ZEL_SYSCTL_FILE as last seen
  Map entries_;
  std::string path_;  // backing file; empty for an in-memory store
  Signature signature_;
  uint64_t* generation_ = nullptr;
  bool generation_writable_ = false;
  uint64_t seen_generation_ = 0;
  int64_t last_check_ = 0;
  std::set<std::string> reported_;
  std::map<std::string, uint64_t, std::less<>> reads_;
  uint64_t loads_ = 0;
};

Store& store() {
  static Store* s = new Store;  // never destroyed: used until exit
  return *s;
}

int fail(int err) {
  if (err == 0) return 0;
  errno = err;
  return -1;
}

bool has_newline(const char* s) { return s != nullptr && strchr(s, '\n') != nullptr; }

}  // namespace

int read_store(std::string_view counted, FunctionRef<int(const Map&)> read) {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mu);
  s.refresh();
  if (!counted.empty()) s.count(counted);
  return read(s.entries());
}

int write_store(FunctionRef<int(const Map&, Change*)> decide) {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mu);
  s.refresh();
  return s.commit(decide);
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

using zel::os::Change;
using zel::os::Map;
using zel::os::Value;

extern "C" {

ZEL_EXPORT int zel_store_set(const char* name, const char* value) {
  if (name == nullptr || value == nullptr || !zel::os::valid_name(name) ||
      zel::os::has_newline(value))
    return zel::os::fail(EINVAL);
  Value v;
  const char* reason;
  if (!zel::os::parse_value(value, &v, &reason)) return zel::os::fail(EINVAL);
  return zel::os::fail(zel::os::write_store([&](const Map&, Change* c) {
    c->name = name;
    c->value = v;
    return 0;
  }));
}

ZEL_EXPORT int zel_store_unset(const char* name) {
  if (name == nullptr) return zel::os::fail(EINVAL);
  return zel::os::fail(zel::os::write_store([&](const Map& m, Change* c) {
    if (m.find(std::string_view(name)) == m.end()) return ENOENT;
    c->name = name;
    c->erase = true;
    return 0;
  }));
}

ZEL_EXPORT int zel_store_load(const char* file) {
  zel::os::Store& s = zel::os::store();
  std::lock_guard<std::mutex> lock(s.mu);
  return zel::os::fail(s.load(file));
}

ZEL_EXPORT void zel_store_reset(void) { zel::os::reset_for_testing(); }

ZEL_EXPORT int zel_store_foreach(zel_store_visit_t visit, void* arg) {
  if (visit == nullptr) return zel::os::fail(EINVAL);
  // A snapshot, so that the visitor may use the store itself.
  std::vector<std::pair<std::string, std::string>> snapshot;
  zel::os::read_store({}, [&](const Map& m) {
    snapshot.reserve(m.size());
    for (const auto& [n, v] : m) snapshot.emplace_back(n, zel::os::display_value(v));
    return 0;
  });
  for (const auto& [n, v] : snapshot) {
    int rc = visit(n.c_str(), v.c_str(), arg);
    if (rc != 0) return rc;
  }
  return 0;
}

}  // extern "C"
