// Whole reads and writes on a descriptor, retried when interrupted.
#ifndef ZEL_OS_FD_IO_H
#define ZEL_OS_FD_IO_H

#include <errno.h>
#include <unistd.h>

#include <string>
#include <string_view>

namespace zel::os {

// read(), retried when interrupted.
inline ssize_t read_retry(int fd, void* buf, size_t len) {
  for (;;) {
    ssize_t n = ::read(fd, buf, len);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Appends everything FD gives until its end to *OUT; false (errno set) on
// a read error, *OUT then holding what came before it.
inline bool read_all(int fd, std::string* out) {
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out->append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      return true;
    } else if (errno != EINTR) {
      return false;
    }
  }
}

// Writes all of DATA; false (errno set; EIO when nothing more is taken) on
// failure.
inline bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      if (n == 0) errno = EIO;
      return false;
    }
  }
  return true;
}

}  // namespace zel::os

#endif  // ZEL_OS_FD_IO_H
