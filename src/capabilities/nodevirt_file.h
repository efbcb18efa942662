// Descriptor ownership and whole-file I/O for the node-virtualization
// attribute files.
#ifndef ZEL_CAPABILITIES_NODEVIRT_FILE_H
#define ZEL_CAPABILITIES_NODEVIRT_FILE_H

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <unistd.h>

#include <string>
#include <string_view>

namespace zel::capabilities {

// Owns one descriptor; closes it once (never retried).
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) {
      int saved = errno;
      ::close(fd_);
      errno = saved;
    }
    fd_ = -1;
  }
  // Closes now and reports the result (a delayed write error shows here).
  bool close() {
    int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

inline bool read_all(int fd, std::string* out) {
  char buf[4096];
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

// Part of the node-virtualization API that other capability code uses.
int get_platform_attr(const char* path, const char* key, char* value, size_t size);
int write_platform_attr(const char* path, const char* key, const char* value);
int get_hosts_address(const char* path, const char* name, char* addr, size_t size);
int is_node_virt_platform();
int node_virt_slot();
const char* local_node_virt_name();
const char* peer_node_virt_name();
uint32_t node_virt_address(const char* name, char* text, size_t size);

}  // namespace zel::capabilities

#endif  // ZEL_CAPABILITIES_NODEVIRT_FILE_H
