// Whole-file reads and writes for tests.
#ifndef ZEL_TESTS_SUPPORT_FILES_H
#define ZEL_TESTS_SUPPORT_FILES_H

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

}  // namespace zel::test

#endif  // ZEL_TESTS_SUPPORT_FILES_H
