// Move-only owner of a file descriptor.
#ifndef ZEL_OS_UNIQUE_FD_H
#define ZEL_OS_UNIQUE_FD_H

#include <errno.h>
#include <unistd.h>

#include "util/errno_keeper.h"

namespace zel::os {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // close() is never retried: the descriptor is gone whatever it answers.
  // errno is kept, so a caller can still report what failed before.
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      util::ErrnoKeeper keep;
      ::close(fd_);
    }
    fd_ = fd;
  }
  // Closes now and reports the result (a delayed write error shows here).
  bool close() { return fd_ < 0 || ::close(release()) == 0; }

 private:
  int fd_ = -1;
};

}  // namespace zel::os

#endif  // ZEL_OS_UNIQUE_FD_H
