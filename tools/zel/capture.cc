// Catching what a call writes on one of the standard descriptors.
#include <stdio.h>
#include <unistd.h>

#include "tool.h"

namespace zel_tool {

int capture_fd(int fd, const std::function<int()>& fn, std::string* captured) {
  FILE* stream = fd == STDOUT_FILENO ? stdout : stderr;
  captured->clear();
  // Text already buffered goes out first, so it reaches the real descriptor and not the capture.
  fflush(stream);
  FILE* tmp = tmpfile();
  int saved = tmp != nullptr ? dup(fd) : -1;
  // When the temporary file, dup or dup2 fails, fn still runs once, uncaptured: its output goes to
  // the real descriptor and *captured stays empty.
  if (saved < 0 || dup2(fileno(tmp), fd) < 0) {
    if (saved >= 0) close(saved);
    if (tmp != nullptr) fclose(tmp);
    return fn();
  }
  int result = fn();
  // Must come before fd is put back, or text still in the stdio buffer would miss the file.
  fflush(stream);
  dup2(saved, fd);
  close(saved);
  rewind(tmp);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, tmp)) > 0) captured->append(buf, n);
  fclose(tmp);
  return result;
}

int capture_stderr(const std::function<int()>& fn, std::string* captured) {
  return capture_fd(STDERR_FILENO, fn, captured);
}

}  // namespace zel_tool
