// Separate handles on separate threads: every style, retained formats (one
// cache for the process), encoders (one registry) and messages, from 16
// threads at once, each writing exactly what one thread alone writes.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ka_fixture.h"

namespace {

// The encoder keeps its events in the handle's private pointer.
int Collect(ka_handle_t*, unsigned op, const char* name, const char* value, void* priv) {
  // priv is null until Document has set the private pointer, which it does after ka_encoder_init;
  // an event that came in between is dropped.
  if (priv) {
    auto* out = static_cast<std::string*>(priv);
    *out += std::string(ka_encoder_op_name(op)) + ":" + (name ? name : "") + "=" +
            (value ? value : "") + ";";
  }
  return 0;
}

// Both formats are global arrays, so all threads present the same address and compete for the same
// cache entry.
const char kRecord[] = "{k:name/%s}{:mtu/%5d}{:rate/%.2f}{l:tag/%s}{l:tag/%s}{Uw:kb}\n";
const char kLine[] = "{Lwc:Name}{:name/%-8s}{T:Title}{:n/%u}\n";

// One document of the given style; what it wrote.
std::string Document(ka_style_t style, int seed) {
  // The handle writes into these two locals through pointers, so it must be destroyed before they
  // go out of scope.
  katest::Sink sink;
  std::string events;
  ka_handle_t* h =
      ka_create(style, KA_FLAG_NO_ENV | KA_FLAG_WARN | KA_FLAG_WARN_XML | KA_FLAG_UNITS |
                           KA_FLAG_XPATH | KA_FLAG_KEYS | (seed & 1 ? KA_FLAG_PRETTY : 0));
  ka_clear_flags(h, KA_FLAG_FLUSH_LINE);
  ka_set_writer(h, &sink, katest::Sink::Write, nullptr, nullptr);
  if (style == KA_STYLE_ENCODER) {
    ka_encoder_init(h, "collect");
    ka_set_private(h, &events);
  }
  ka_set_leading_xpath(h, "/lead");
  ka_set_version_h(h, "1.1");
  ka_open_container_h(h, "interfaces");
  for (int i = 0; i < 20; ++i) {
    ka_open_instance_h(h, "interface");
    // The seed is part of each name, so text that strays between threads shows up as a difference.
    std::string name = "ge-" + std::to_string(seed) + "/" + std::to_string(i);
    ka_emit_hf(h, KA_EMIT_RETAIN, kRecord, name.c_str(), 1500 + i, i * 0.5, "a<b", "c&d");
    ka_close_instance_h(h, "interface");
  }
  ka_emit_hf(h, KA_EMIT_RETAIN, kLine, "lo0", 7u);
  ka_emit_h(h, "{V\x01:bad}");  // a warning with a printable form
  ka_emit_warn_hc(h, 2, "{:what/%s} went wrong", "it");
  ka_message_hc(h, 0, "note %d", seed);
  ka_close_container_h(h, "interfaces");
  ka_finish_h(h);
  ka_destroy(h);
  // Output reaches the sink or, for the encoder style, the events; joining them lets one function
  // serve every style.
  return sink.out + events;
}

TEST(Threads, SeparateHandlesOnSixteenThreads) {
  // Registration comes before the first Document, whose ka_encoder_init looks the encoder up by
  // name.
  ka_encoder_register("collect", Collect);
  ka_set_program("threads");
  constexpr int kThreads = 16;
  std::vector<std::vector<std::string>> want(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    for (int s = KA_STYLE_TEXT; s <= KA_STYLE_ENCODER; ++s)
      want[t].push_back(Document(static_cast<ka_style_t>(s), t));
  }
  // The single-threaded runs above have filled the cache; emptying it makes the threads race to
  // parse and store the formats, not merely to find them.
  ka_retain_clear_all();
  std::vector<std::vector<std::string>> got(kThreads);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Threads spin on go so that they start together. Each writes only to its own got[t], already
    // allocated, so no lock is needed; t is copied because the loop changes it.
    threads.emplace_back([t, &got, &go] {
      while (!go.load()) std::this_thread::yield();
      for (int round = 0; round < 3; ++round) {
        // Each round starts afresh, so the comparison after the join sees the last round.
        got[t].clear();
        for (int s = KA_STYLE_TEXT; s <= KA_STYLE_ENCODER; ++s)
          got[t].push_back(Document(static_cast<ka_style_t>(s), t));
      }
    });
  }
  go.store(true);
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(got[t], want[t]) << "thread " << t;
  // The program name, cache and registry belong to the process and are reset for the tests that
  // follow.
  ka_set_program(nullptr);
  ka_retain_clear_all();
  ka_encoders_clean();
}

// The csv plug-in, loaded by one thread or another through the option
// string, keeps each handle's rows apart.
TEST(Threads, CsvPluginOnSixteenThreads) {
  ASSERT_EQ(ka_encoder_path_add(KA_TEST_ENCODER_DIR), 0);
  // Flushing first keeps text already buffered out of the capture, where it would upset the line
  // count.
  fflush(stdout);
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  std::atomic<int> failed{0};
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([t, &failed] {
      for (int round = 0; round < 5; ++round) {
        ka_handle_t* h = ka_create(KA_STYLE_TEXT, KA_FLAG_NO_ENV);
        if (ka_set_options(h, "encoder=csv") < 0) ++failed;
        ka_open_container_h(h, "rows");
        for (int i = 0; i < 4; ++i) {
          ka_open_instance_h(h, "row");
          ka_emit_h(h, "{:thread/%d}{:i/%d}", t, i);
          ka_close_instance_h(h, "row");
        }
        // Rounds 1 and 3 finish the document and 0, 2 and 4 do not, yet the count below requires
        // all rows of both kinds.
        if (round % 2) ka_finish_h(h);  // or destroyed unfinished
        ka_destroy(h);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(failed.load(), 0);
  size_t lines = 0;
  for (char c : out) lines += c == '\n';
  // That is 16 threads * 5 rounds * 5 lines = 400.
  EXPECT_EQ(lines, 16u * 5 * 5) << "a header and four rows per document";
  ka_encoders_clean();
}

}  // namespace
