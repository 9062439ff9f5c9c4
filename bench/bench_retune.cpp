// Processor time of one re-tune on a port that does nothing: the link's own
// cost next to the port accesses (about a microsecond each on a real ISA port).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "plan/plan.h"

namespace {

struct NullPort : tirelk::Port {
    uint8_t latch = 0;
    uint8_t read() override { return latch; }
    void write(uint8_t value) override
    {
        latch = value;
        benchmark::ClobberMemory();
    }
};

void full_reload(benchmark::State& state, const tirelk::Variant& v, double MHz)
{
    NullPort port;
    tirelk::Synth s = tirelk::make_synth(v, port, stdout);
    for (auto _ : state) {
        s.set.oldPLL_N = 0;
        benchmark::DoNotOptimize(tirelk::set_freq(s, MHz));
    }
}

void dds_only(benchmark::State& state, const tirelk::Variant& v, double MHz)
{
    NullPort port;
    tirelk::Synth s = tirelk::make_synth(v, port, stdout);
    tirelk::set_freq(s, MHz);
    for (auto _ : state)
        benchmark::DoNotOptimize(tirelk::set_freq(s, MHz));
}

BENCHMARK_CAPTURE(full_reload, U, tirelk::variant_U, 700.0);
BENCHMARK_CAPTURE(full_reload, V, tirelk::variant_V, 50.0);
BENCHMARK_CAPTURE(dds_only, U, tirelk::variant_U, 700.04);
BENCHMARK_CAPTURE(dds_only, V, tirelk::variant_V, 50.0);

}  // namespace

BENCHMARK_MAIN();
