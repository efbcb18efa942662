// Cost of the platform questions that sit on every daemon's hot paths.
//
// The target: once the model record is built and the read-once attributes
// are cached, a predicate or a cached accessor costs a few nanoseconds and
// no kernel read at all; an uncached accessor costs one attribute read
// (BM_UncachedAccessor, about BM_RawRead).
#include <benchmark/benchmark.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "zel/hostname.h"
#include "zel/os.h"
#include "zel/platform.h"

namespace {

std::string g_dir;
std::string g_file;

void make_store() {
  char tmpl[] = "/tmp/zel-platform-bench.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) abort();
  g_dir = tmpl;
  g_file = g_dir + "/store.conf";
  std::ofstream out(g_file);
  out << "hw.product.model = \"kv120\"\n"
         "hw.product.router_max_pfe_per_fpc = 4\n"
         "hw.re.role = 0\n";
  out.close();
  setenv("ZEL_SYSCTL_FILE", g_file.c_str(), 1);
  setenv("ZEL_ROOT", g_dir.c_str(), 1);
}

void remove_store() {
  unlink(g_file.c_str());
  unlink((g_file + ".lck").c_str());
  rmdir(g_dir.c_str());
}

void BM_SetPredicate(benchmark::State& state) {
  product_info_data();
  for (auto _ : state) benchmark::DoNotOptimize(product_is_kvseries());
}
BENCHMARK(BM_SetPredicate);

void BM_CachedAccessor(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(router_max_pfe_per_fpc());
}
BENCHMARK(BM_CachedAccessor);

void BM_CapabilityPredicate(benchmark::State& state) {
  nmchassis_default_capabilities_setup();
  for (auto _ : state) benchmark::DoNotOptimize(nmchassis_is_mc_virtual_chassis());
}
BENCHMARK(BM_CapabilityPredicate);

void BM_UncachedAccessor(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(get_re_role());
}
BENCHMARK(BM_UncachedAccessor);

void BM_RawRead(benchmark::State& state) {
  for (auto _ : state) {
    int32_t v = 0;
    size_t len = sizeof v;
    benchmark::DoNotOptimize(sysctlbyname("hw.re.role", &v, &len, nullptr, 0));
  }
}
BENCHMARK(BM_RawRead);

}  // namespace

int main(int argc, char** argv) {
  make_store();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  remove_store();
  return 0;
}
