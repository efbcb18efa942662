// Sixteen threads query the store at once while another process rewrites
// its file, both by renaming whole new files into place and through the
// library's own writes: every answer comes from one consistent store.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <zel/os_version.h>

#include "support/files.h"
#include "support/scoped_env.h"
#include "zel/os.h"

namespace {

// Generation G of the store: every attribute tells G (a negative B, a
// text "gG", a platform-database entry), so a mixed store shows.
std::string store_text(int g) {
  return "# generation " + std::to_string(g) + "\nhw.a = " + std::to_string(g) +
         "\nhw.b = " + std::to_string(-g) + "\nkern.t = g" + std::to_string(g) +
         "\npvidb:p = " + std::to_string(g) + "\nhw.re.slotid = 1\n";
}

// The values of one consistent snapshot agree: hw.a == -hw.b, kern.t ==
// "g" + hw.a, pvidb:p == hw.a.  Written by the library, hw.w only grows.
int check_snapshot(int* last_w) {
  std::map<std::string, std::string> m;
  int rc = zel_store_foreach(
      [](const char* n, const char* v, void* arg) {
        (*static_cast<std::map<std::string, std::string>*>(arg))[n] = v;
        return 0;
      },
      &m);
  if (rc != 0) return 1;
  const std::string& a = m["hw.a"];
  if (a.empty() || m["hw.b"] != std::to_string(-std::stoi(a))) return 2;
  if (m["kern.t"] != "g" + a || m["pvidb:p"] != a) return 3;
  if (!m["hw.w"].empty()) {
    int w = std::stoi(m["hw.w"]);
    if (w < *last_w) return 4;
    *last_w = w;
  }
  return 0;
}

class StoreThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    file_ = (tmp_.path() / "store.conf").string();
    zel::test::write_file(file_, store_text(0));
    env_.set("ZEL_SYSCTL_FILE", file_);
    env_.set("ZEL_ROOT", tmp_.path().string());
    zel_store_reset();
  }
  void TearDown() override {
    zel_store_reset();
    env_.restore();
  }

  std::string file_;
  zel::test::ScopedEnvs env_;

 private:
  zel::test::TempDir tmp_{"zel-store-threads"};
};

TEST_F(StoreThreadsTest, SixteenReadersAndARewritingProcess) {
  pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    zel_store_reset();
    const std::string tmp = file_ + ".next";
    for (int g = 1;; ++g) {
      // A whole new file renamed into place, as an editor saves it, then a
      // write through the library on top of it.
      zel::test::write_file(tmp, store_text(g));
      if (rename(tmp.c_str(), file_.c_str()) != 0) _exit(1);
      if (zel_store_set("hw.w", std::to_string(g).c_str()) != 0) _exit(2);
    }
  }

  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 16; ++t) {
    readers.emplace_back([&, t] {
      int last_w = 0;
      while (!stop.load()) {
        int32_t v = 0;
        size_t len = sizeof v;
        char text[16];
        size_t tlen = sizeof text;
        char buf[64];
        int fault = 0;
        switch (t % 4) {
          case 0:
            fault = check_snapshot(&last_w);
            break;
          case 1:
            if (sysctlbyname("hw.a", &v, &len, nullptr, 0) != 0 || v < 0) fault = 10;
            if (sysctlbyname("kern.t", text, &tlen, nullptr, 0) != 0 || text[0] != 'g') fault = 11;
            break;
          case 2:
            if (pvidb_get_value("p", buf, 4) != 0) fault = 20;
            if (zel_sysctl_get_re_slotid() != 1 || zel_sysctl_get_vc_member_id() != -1 ||
                tnp_get_cid() != 0 || zel_sysctl_tissu_in_progress() != 0 || get_ka_format() != 0)
              fault = 21;
            break;
          case 3:
            if (zel_os_path("/etc/hosts", buf, sizeof buf) == nullptr ||
                strstr(buf, "/etc/hosts") == nullptr)
              fault = 30;
            if (strstr(path_velmora_product_conf(), "/etc/product.conf") == nullptr) fault = 31;
            if (sw_version.sv_marker != SW_VERSION_MARKER) fault = 32;
            break;
        }
        if (fault != 0 && bad.exchange(fault) == 0)
          fprintf(stderr, "reader %d: fault %d (errno %d)\n", t, fault, errno);
        reads.fetch_add(1);
      }
    });
  }
  usleep(1000 * 1000);
  stop = true;
  for (auto& r : readers) r.join();
  kill(writer, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(reads.load(), 1000);
}

}  // namespace
