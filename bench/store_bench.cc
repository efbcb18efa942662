// Cost of a kernel-attribute read from the simulated kernel.
//
// The target: an integer sysctlbyname read from a file-backed store well
// under a microsecond.  A stat of the backing file on every read would cost
// more than that on its own on some machines (BM_StatOfTheFile shows it
// here), which is why the store notices writes through a shared generation
// counter and stats the file only once per clock tick.
#include <benchmark/benchmark.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "scratch_store.h"
#include "zel/os.h"

namespace {

std::string g_file;

// About as many entries as a real profile, in no particular order.
std::string store_text() {
  std::ostringstream out;
  for (int i = 0; i < 60; ++i) out << "hw.bench.attribute_" << (i * 37) % 60 << " = " << i << "\n";
  out << "hw.re.mastership = 1\nkern.norvo_hostname = re0\n";
  return out.str();
}

// The loop of every integer-read benchmark.
void time_int_reads(benchmark::State& state) {
  for (auto _ : state) {
    int32_t v = 0;
    size_t len = sizeof v;
    benchmark::DoNotOptimize(sysctlbyname("hw.re.mastership", &v, &len, nullptr, 0));
    benchmark::DoNotOptimize(v);
  }
}

void BM_ReadIntFileBacked(benchmark::State& state) {
  if (zel_store_load(g_file.c_str()) != 0) abort();
  time_int_reads(state);
}
BENCHMARK(BM_ReadIntFileBacked);

// The usual set-up of a daemon: the store named by ZEL_SYSCTL_FILE, whose
// setting is looked at on every access.
void BM_ReadIntFileFromSetting(benchmark::State& state) {
  setenv("ZEL_SYSCTL_FILE", g_file.c_str(), 1);
  zel_store_reset();
  time_int_reads(state);
  unsetenv("ZEL_SYSCTL_FILE");
}
BENCHMARK(BM_ReadIntFileFromSetting);

void BM_ReadTextFileBacked(benchmark::State& state) {
  if (zel_store_load(g_file.c_str()) != 0) abort();
  for (auto _ : state) {
    char buf[256];
    size_t len = sizeof buf;
    benchmark::DoNotOptimize(sysctlbyname("kern.norvo_hostname", buf, &len, nullptr, 0));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ReadTextFileBacked);

void BM_ReadIntDefaultProfile(benchmark::State& state) {
  zel_store_load(nullptr);
  time_int_reads(state);
}
BENCHMARK(BM_ReadIntDefaultProfile);

void BM_StatOfTheFile(benchmark::State& state) {
  for (auto _ : state) {
    struct stat st;
    benchmark::DoNotOptimize(stat(g_file.c_str(), &st));
  }
}
BENCHMARK(BM_StatOfTheFile);

}  // namespace

int main(int argc, char** argv) {
  zel::bench::ScratchStore store("store", store_text());
  g_file = store.file();
  return zel::bench::run_benchmarks(argc, argv);
}
