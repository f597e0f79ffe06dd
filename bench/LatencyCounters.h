#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

/** Reports the requests of concurrent clients: their number as items, the 50th and 99th
    percentile latency (microseconds) and the number that failed. */
inline void reportLatencies (benchmark::State& state, const std::vector<std::vector<double>>& perClient, int failures)
{
    std::vector<double> latencies;
    for (const auto& client : perClient)
        latencies.insert (latencies.end(), client.begin(), client.end());
    std::sort (latencies.begin(), latencies.end());
    const auto percentile = [&latencies] (double p)
    { return latencies.empty() ? 0.0 : latencies[(size_t) (p * (double) (latencies.size() - 1))]; };
    state.SetItemsProcessed ((int64_t) latencies.size());
    state.counters["p50_us"] = percentile (0.50);
    state.counters["p99_us"] = percentile (0.99);
    state.counters["failed"] = failures;
}
