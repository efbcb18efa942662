// A small tmpfs of a test's own, for a full or read-only file system.  It
// is mounted in a mount namespace private to the test process (made on
// first use), so nothing of it outlives the process or shows elsewhere.
// Needs the right to mount (tests run as root); path() is empty when the
// mount is not possible, and the test skips.
#ifndef ZEL_TESTS_OS_SMALL_TMPFS_H
#define ZEL_TESTS_OS_SMALL_TMPFS_H

#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

namespace zel::test {

class SmallTmpfs {
 public:
  // SIZE as mount(8) takes it ("256k").
  explicit SmallTmpfs(const std::string& size) {
    static const bool private_ns = unshare(CLONE_NEWNS) == 0 &&
                                   mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    if (!private_ns) return;
    std::string tmpl = "/tmp/zel-tmpfs-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) return;
    std::string opts = "size=" + size + ",mode=0755";
    if (mount("tmpfs", tmpl.c_str(), "tmpfs", 0, opts.c_str()) != 0) {
      rmdir(tmpl.c_str());
      return;
    }
    path_ = tmpl;
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  ~SmallTmpfs() {
    if (path_.empty()) return;
    umount2(path_.c_str(), MNT_DETACH);
    rmdir(path_.c_str());
  }

  const std::string& path() const { return path_; }

  // Makes the file system read-only; false when it cannot.
  bool make_read_only() {
    return mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  std::string path_;
};

}  // namespace zel::test

#endif  // ZEL_TESTS_OS_SMALL_TMPFS_H
