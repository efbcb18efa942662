// Small helpers shared by the fuzz targets: a private scratch directory,
// whole-file writes, splitting an input into NUL-separated parts, and a
// check that stops the run with a message.
#ifndef ZEL_FUZZ_FUZZ_UTIL_H
#define ZEL_FUZZ_FUZZ_UTIL_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zel::fuzz {

// Where a target says what it found: standard error as it was when the
// program started.  run.sh closes the target's own standard error (the
// library's warnings stay out of the logs), so this copy is taken before
// libFuzzer does that; it is unbuffered, as the report precedes an abort.
inline FILE* const report = [] {
  int fd = dup(2);
  FILE* f = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (f == nullptr) return stderr;
  setvbuf(f, nullptr, _IONBF, 0);
  return f;
}();

// Stops the run: libFuzzer reports the abort and saves the input.
#define FUZZ_CHECK(cond)                                                                   \
  do {                                                                                     \
    if (!(cond)) {                                                                         \
      fprintf(zel::fuzz::report, "%s:%d: check '%s' failed\n", __FILE__, __LINE__, #cond); \
      abort();                                                                             \
    }                                                                                      \
  } while (0)

// A scratch directory of this process, removed at exit.
inline const std::filesystem::path& ScratchDir() {
  static const std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zel-fuzz-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) abort();
    static std::string keep = tmpl;
    atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(keep, ec);
    });
    return std::filesystem::path(tmpl);
  }();
  return dir;
}

// The input read a byte at a time; past its end every byte is 0.
struct ByteReader {
  const uint8_t* p;
  size_t n;
  bool empty() const { return n == 0; }
  uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
};

inline void WriteFile(const std::filesystem::path& path, std::string_view data) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) abort();
  if (!data.empty() && fwrite(data.data(), 1, data.size(), f) != data.size()) abort();
  if (fclose(f) != 0) abort();
}

// The input cut at NUL bytes into at most N parts (the last one keeps any
// further NUL bytes); missing parts are empty.
inline std::vector<std::string> SplitInput(const uint8_t* data, size_t size, size_t n) {
  std::vector<std::string> parts;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (parts.size() + 1 < n) {
    size_t nul = rest.find('\0');
    if (nul == std::string_view::npos) break;
    parts.emplace_back(rest.substr(0, nul));
    rest.remove_prefix(nul + 1);
  }
  parts.emplace_back(rest);
  parts.resize(n);
  return parts;
}

// Text up to the first NUL byte, as a C string would see it.
inline std::string CText(std::string_view s) { return std::string(s.substr(0, s.find('\0'))); }

}  // namespace zel::fuzz

#endif  // ZEL_FUZZ_FUZZ_UTIL_H
