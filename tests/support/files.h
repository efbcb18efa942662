// Whole-file reads and writes for tests, and reading a descriptor to its
// end.
#ifndef ZEL_TESTS_SUPPORT_FILES_H
#define ZEL_TESTS_SUPPORT_FILES_H

#include <errno.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace zel::test {

// The file's contents; "" when it cannot be read.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces the file's contents with TEXT (the folder must exist).
inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Everything FD gives until its end (or an error other than EINTR).
inline std::string read_fd(int fd) {
  std::string s;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    s.append(buf, static_cast<size_t>(n));
  }
  return s;
}

}  // namespace zel::test

#endif  // ZEL_TESTS_SUPPORT_FILES_H
