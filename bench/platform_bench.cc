// Cost of the platform questions that sit on every daemon's hot paths.
//
// The target: once the model record is built and the read-once attributes
// are cached, a predicate or a cached accessor costs a few nanoseconds and
// no kernel read at all; an uncached accessor costs one attribute read
// (BM_UncachedAccessor, about BM_RawRead).
#include <benchmark/benchmark.h>
#include <stdint.h>
#include <stdlib.h>

#include "scratch_store.h"
#include "zel/hostname.h"
#include "zel/os.h"
#include "zel/platform.h"

namespace {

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
  zel::bench::ScratchStore store("platform",
                                 "hw.product.model = \"kv120\"\n"
                                 "hw.product.router_max_pfe_per_fpc = 4\n"
                                 "hw.re.role = 0\n");
  setenv("ZEL_SYSCTL_FILE", store.file().c_str(), 1);
  setenv("ZEL_ROOT", store.dir().c_str(), 1);
  return zel::bench::run_benchmarks(argc, argv);
}
