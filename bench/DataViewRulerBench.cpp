// Scrolling a 1,000 px time ruler over 10,000 frames: the time per getGrid, and how many
// labels the cache formats. Only tick positions new to the view should be formatted, so the
// misses of the first pass equal the distinct tick positions it saw, and later passes hit.
#include "DataViews/TimeRulerModel.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <set>

namespace
{
constexpr int frames = 10000;
constexpr int rulerWidth = 1000;

void scrollRuler (benchmark::State& state, double shownLength, double secondsPerFrame)
{
    tkf::TimeRulerModel model;
    std::set<long long> distinctTicks;
    for (int frame = 0; frame < frames; ++frame)
        for (auto& tick : model.getGrid (rulerWidth, frame * secondsPerFrame, shownLength).ticks)
            distinctTicks.insert (std::llround (tick.position * 1000.0));
    const auto firstPass = model.getCacheCounts();

    for (auto _ : state)
        for (int frame = 0; frame < frames; ++frame)
            benchmark::DoNotOptimize (model.getGrid (rulerWidth, frame * secondsPerFrame, shownLength));

    const auto total = model.getCacheCounts();
    state.SetItemsProcessed (state.iterations() * frames); // items are getGrid calls
    state.counters["firstPassMisses"] = (double) firstPass.misses;
    state.counters["distinctTicks"] = (double) distinctTicks.size();
    state.counters["firstPassHits"] = (double) firstPass.hits;
    state.counters["laterMisses"] = (double) (total.misses - firstPass.misses);
    state.counters["getGridNs"] = benchmark::Counter ((double) (state.iterations() * frames),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ScrollSecondsRuler (benchmark::State& state)
{
    scrollRuler (state, 20.0, 0.005);
}
void BM_ScrollMillisecondsRuler (benchmark::State& state)
{
    scrollRuler (state, 0.4, 0.0001);
}
} // namespace

BENCHMARK (BM_ScrollSecondsRuler)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ScrollMillisecondsRuler)->Unit (benchmark::kMillisecond);
