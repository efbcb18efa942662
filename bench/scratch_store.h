// A scratch attribute store file for one benchmark program, made before
// its benchmarks run and removed (with its lock file) after them.
#ifndef ZEL_BENCH_SCRATCH_STORE_H
#define ZEL_BENCH_SCRATCH_STORE_H

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace zel::bench {

class ScratchStore {
 public:
  // Makes /tmp/zel-TAG-bench.XXXXXX/store.conf holding TEXT; ends the
  // program when it cannot.
  ScratchStore(const char* tag, const std::string& text) {
    std::string tmpl = std::string("/tmp/zel-") + tag + "-bench.XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) abort();
    dir_ = tmpl;
    file_ = dir_ + "/store.conf";
    std::ofstream(file_) << text;
  }
  ScratchStore(const ScratchStore&) = delete;
  ScratchStore& operator=(const ScratchStore&) = delete;
  ~ScratchStore() {
    unlink(file_.c_str());
    unlink((file_ + ".lck").c_str());
    rmdir(dir_.c_str());
  }

  const std::string& dir() const { return dir_; }
  const std::string& file() const { return file_; }

 private:
  std::string dir_;
  std::string file_;
};

// Runs the benchmarks the command line selects.
inline int run_benchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace zel::bench

#endif  // ZEL_BENCH_SCRATCH_STORE_H
