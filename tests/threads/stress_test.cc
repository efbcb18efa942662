// The queries that docs/threads.md names as safe, run from many threads at
// once while another process keeps rewriting the attribute store file.
// Every thread must get the answers a single thread gets; under
// ThreadSanitizer (make test SANITIZE=thread) any data race fails the run.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <ka/ka.h>
#include <zel/base32.h>
#include <zel/hostname.h>
#include <zel/logging.h>
#include <zel/mastership.h>
#include <zel/os.h>
#include <zel/platform.h>

#include "support/profile.h"

namespace {

// Checks that queries give the same answers under contention as they do alone. The test builds
// reference strings on one thread, forks a child that keeps setting store entries, then in each
// epoch drops the caches and releases a group of threads that repeat the queries and compare text
// with text. system_answers writes name=value lines and document splits those same lines into
// JSON, so the two must agree on the format. Workers share an atomic log counter and a
// mutex-guarded list of mismatches, which are judged after the threads are joined and the child
// has ended.
constexpr int kThreads = 16;
constexpr int kEpochs = 8;  // caches forgotten before each: first uses race
constexpr int kRounds = 8;

// ---- the answers ------------------------------------------------------------

std::string text_or(const char* s) { return s != nullptr ? s : "(null)"; }

// A failing query becomes "-" rather than a test failure, so a query that fails on a given profile
// must simply fail the same way in each thread.
std::string hostname_of(int (*get)(char*, size_t*)) {
  char buf[ZEL_HOSTNAME_SIZE];
  size_t size = sizeof buf;
  return get(buf, &size) == 0 ? std::string(buf) : "-";
}

// What the platform, topology and mastership queries and the store answer.
std::string system_answers() {
  std::string out;
  // document depends on this shape: one '=' after the name and a newline after each value. A name
  // containing '=' would be split in the wrong place there; a value may contain one, because the
  // first '=' is taken.
  auto add = [&out](const char* what, const std::string& v) {
    out += what;
    out += '=';
    out += v;
    out += '\n';
  };
  const product_info_t* rec = product_info_data();
  add("model", rec != nullptr ? std::to_string(rec->model_id) : "-");
  add("model-name", rec != nullptr ? text_or(product_get_model_name(rec->model_id)) : "-");
  add("product", text_or(get_product_name()));
  add("product-model", text_or(get_product_model_name()));
  add("re-name", text_or(get_re_name()));
  add("os", text_or(product_get_os()));
  add("max-pfe", std::to_string(router_max_pfe_per_fpc()));
  add("fpc-slots", std::to_string(mchassis_get_router_max_fpc_slots()));
  add("single", std::to_string(mchassis_is_single()));
  add("vc", std::to_string(mchassis_is_virtual_chassis()));
  add("vc-mixed", std::to_string(mchassis_is_virtual_chassis_mixed_mode()));
  add("chassis-id", std::to_string(mchassis_get_chassis_id()));
  add("re-slot", std::to_string(mchassis_get_re_slot()));
  add("ore-slot", std::to_string(mchassis_get_ore_slot()));
  add("group", std::to_string(nmchassis_get_protocol_group()));
  add("mode", std::to_string(nmchassis_get_re_protocol_mode()));
  // Starts at -1 so that a call which stores nothing still prints a fixed number. The return code
  // and the state are both recorded, as in "0/1".
  int32_t state = -1;
  add("state", std::to_string(mcontrol_re_get_state(&state)) + "/" + std::to_string(state));
  add("master", std::to_string(mcontrol_re_is_master()));
  add("protocol-mode", std::to_string(mcontrol_get_protocol_mode()));
  add("other-present", std::to_string(other_re_present()));
  add("other-name", text_or(other_re_name()));
  add("peer-name", text_or(peer_re_name()));
  add("own", hostname_of(zel_hostname_get));
  add("master-name", hostname_of(zel_hostname_get_master));
  add("backup-name", hostname_of(zel_hostname_get_backup));
  zel_name_entry_t names[64] = {};
  int n = mchassis_get_all_re(names, 0);
  add("all-re", std::to_string(n));
  // The count is reported as returned, but reading stops at the array's 64 entries, and a negative
  // count reads none.
  for (int i = 0; i < n && i < 64; ++i) add("re", names[i]);
  int32_t slot = -1;
  size_t len = sizeof slot;
  // Reads the same entry that the child process keeps setting, so this query meets the rewriting
  // head on. The child writes the value as "0", which means a change seen here is an error and not
  // new data.
  add("sysctl", std::to_string(sysctlbyname("hw.re.slotid", &slot, &len, nullptr, 0)) + "/" +
                    std::to_string(slot));
  char pv[64] = {};
  add("pvidb", std::to_string(pvidb_get_value("platform.re_count", pv, sizeof pv)) + "/" + pv);
  return out;
}

// The same answers as a JSON document from the thread's own handle.
int append(void* opaque, const char* text) {
  static_cast<std::string*>(opaque)->append(text);
  return 0;
}

std::string document(const std::string& answers) {
  std::string out;
  ka_handle_t* h = ka_create(KA_STYLE_JSON, 0);
  if (h == nullptr) return "no handle";
  // The writer appends to the local string through its address, so the handle has to be finished
  // and destroyed before the string is returned.
  ka_set_writer(h, &out, append, nullptr, nullptr);
  ka_open_container_h(h, "answers");
  ka_open_list_h(h, "answer");
  size_t at = 0;
  while (at < answers.size()) {
    size_t nl = answers.find('\n', at);
    std::string line = answers.substr(at, nl - at);
    // For "group=4\n" the line is "group=4", the name "group" and the value "4". Since add ends
    // each line with a newline, the search finds one and the loop moves past it to the end.
    at = nl + 1;
    size_t eq = line.find('=');
    ka_open_instance_h(h, "answer");
    ka_emit_h(h, "{:name/%s}{:value/%s}", line.substr(0, eq).c_str(), line.c_str() + eq + 1);
    ka_close_instance_h(h, "answer");
  }
  ka_close_list_h(h, "answer");
  ka_close_container_h(h, "answers");
  ka_finish_h(h);
  ka_destroy(h);
  return out;
}

// Names parsed and formed again, and base32 round trips of thread data.
std::string naming_answers(int seed) {
  std::string out;
  static const char* const kNames[] = {"re0",         "re1",      "scc-re0",
                                       "lcc2-master", "sfc0-re1", "member3-re0",
                                       "gnf4-re1",    "fpc7",     "node1"};
  for (const char* name : kNames) {
    zel_hostname_token_t t;
    int rc = zel_hostname_tokenize(name, &t, 1);
    out += std::to_string(rc) + ":" + std::to_string(zel_hostname_to_chassis_id(&t)) + ":" +
           std::to_string(zel_hostname_to_re_slotid(&t)) + " ";
  }
  char buf[ZEL_HOSTNAME_SIZE];
  size_t size = sizeof buf;
  if (zel_hostname_form_chassis_re(buf, &size, 3, 1) == 0) out += buf;
  // The size is passed by pointer, so it is set back to the full buffer before the second call,
  // whatever the first one left in it.
  size = sizeof buf;
  if (zel_hostname_form_scc_re0(buf, &size) == 0) out += buf;
  unsigned char data[23];
  // The seed gives each thread its own bytes, so data leaking between threads would show. The sum
  // is cut to a byte: seed 15 starts at 465, stored as 209. The 23 bytes are 184 bits, not a
  // multiple of five, so the round trip also covers a partly filled last digit.
  for (size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<unsigned char>(seed * 31 + i);
  char enc[64] = {};
  size_t n = string_encode32(data, sizeof data, enc, sizeof enc);
  unsigned char dec[32] = {};
  size_t m = string_decode32(enc, n, dec, sizeof dec);
  out += m == sizeof data && memcmp(dec, data, m) == 0 ? " base32-ok" : " base32-bad";
  return out;
}

// ---- logging --------------------------------------------------------------------

constexpr const char kStressTag[] = "ZEL_STRESS_EVENT";
std::atomic<int> g_logged{0};

// Other tags that the library may log are ignored, so the final total counts the test's own
// events. Relaxed order is enough because the total is read after the threads are joined.
int count_event(int, const char* tag, void*, const char**, const char*, va_list) {
  if (strcmp(tag, kStressTag) == 0) g_logged.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

// ---- the other process ----------------------------------------------------------

// A child that rewrites the store file (one entry nobody here reads, and
// one that is read, set to the value it has) until the parent closes the
// pipe, or at most LIMIT times.
class StoreRewriter {
 public:
  // The pipe carries no data; closing its write end is the stop signal. If pipe or fork fails,
  // pid_ stays at -1 and started() answers false.
  explicit StoreRewriter(int limit) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // The child must drop its copy of the write end. While it held one, the parent's close would
      // not hang up the pipe and the poll below would not see the signal.
      close(fds[1]);
      for (int i = 0; i < limit; ++i) {
        pollfd p{fds[0], POLLIN, 0};
        // With a zero timeout this answers 0 while the parent holds its end open. The hang-up
        // makes it nonzero, as does an error, and either ends the loop.
        if (poll(&p, 1, 0) != 0) break;
        zel_store_set("hw.stress.generation", std::to_string(i).c_str());
        zel_store_set("hw.re.slotid", "0");
      }
      // Leaves without running the exit handlers or flushing the stdio buffers copied from the
      // test process, which would otherwise print its output twice.
      _exit(0);
    }
    close(fds[0]);
    stop_fd_ = fds[1];
  }
  ~StoreRewriter() { stop(); }

  // Ends the child; true when it ended normally.
  bool stop() {
    // Closing comes before waiting; the other way round, the wait would last until the child had
    // used up its limit. Both members are reset to -1, so the destructor's call after an explicit
    // stop does nothing and answers false.
    if (stop_fd_ >= 0) close(stop_fd_);
    stop_fd_ = -1;
    if (pid_ <= 0) return false;
    int status = 0;
    pid_t got = waitpid(pid_, &status, 0);
    pid_ = -1;
    return got > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int stop_fd_ = -1;
};

class ThreadsTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    zel::test::use_profile(GetParam());
    old_mode_ = logging_set_mode(2);
    logging_register_logfunc(count_event);
  }
  void TearDown() override {
    logging_register_logfunc(nullptr);
    logging_set_mode(old_mode_);
    zel::test::reset_caches();
  }
  unsigned int old_mode_ = 1;
};

TEST_P(ThreadsTest, ManyThreadsGetTheAnswersOfOne) {
  const std::string expected = system_answers();
  const std::string expected_doc = document(expected);
  std::vector<std::string> expected_naming;
  for (int t = 0; t < kThreads; ++t) expected_naming.push_back(naming_answers(t));
  ASSERT_NE(expected.find("model="), std::string::npos);
  // Catches the "no handle" text, which would otherwise compare equal in each thread and pass
  // unnoticed.
  ASSERT_NE(expected_doc.find("\"answer\""), std::string::npos) << expected_doc;

  // Forked before any worker starts, because a child forked from a threaded process could inherit
  // locks held by threads it does not have.
  StoreRewriter rewriter(100000);
  ASSERT_TRUE(rewriter.started());
  // The counter outlives one test, and the suite runs once for each profile, so it starts again
  // from zero here.
  g_logged = 0;
  std::mutex m;
  std::vector<std::string> mismatches;
  auto record = [&](const std::string& what) {
    std::lock_guard<std::mutex> lock(m);
    if (mismatches.size() < 5) mismatches.push_back(what);
  };

  for (int epoch = 0; epoch < kEpochs; ++epoch) {
    // Runs while no worker exists: the previous epoch's threads were joined at the end of the loop
    // body.
    zel::test::reset_caches();
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The thread number is captured by value because the loop variable moves on while the
      // threads run. The rest is shared by reference and outlives the join.
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        for (int r = 0; r < kRounds; ++r) {
          std::string got = system_answers();
          if (got != expected) record("answers:\n" + got);
          // Builds the document in a quarter of the rounds, staggered by thread: thread 0 in
          // rounds 0 and 4, thread 1 in 3 and 7. Each round thus has four threads formatting while
          // the others query.
          if ((r + t) % 4 == 0 && document(got) != expected_doc) record("document");
          if (naming_answers(t) != expected_naming[static_cast<size_t>(t)]) record("naming");
          logging_event(LOG_ERR, kStressTag, nullptr, "stress %d %d", t, r);
        }
      });
    }
    for (std::thread& th : threads) th.join();
  }
  EXPECT_TRUE(rewriter.stop());
  // The message, with its mismatches[0], is evaluated only when the check fails, so the list is
  // not empty then.
  EXPECT_TRUE(mismatches.empty()) << "expected:\n"
                                  << expected << "first mismatch: " << mismatches[0];
  // 8 epochs of 16 threads with 8 rounds make 1024 events; a lost or doubled one changes the
  // total.
  EXPECT_EQ(g_logged.load(), kEpochs * kThreads * kRounds);
}

INSTANTIATE_TEST_SUITE_P(Profiles, ThreadsTest,
                         ::testing::Values("standalone-dual-re", "mc-scc", "vc-mixed",
                                           "attributized-router"),
                         [](const auto& info) {
                           // Test names may hold letters, digits and underscores, so "mc-scc"
                           // becomes "mc_scc".
                           std::string n = info.param;
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

}  // namespace
