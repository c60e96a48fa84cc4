// Shared by the benchmarks that time single audio blocks.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <vector>

// This thread's processor time in seconds: other processes of a loaded
// machine count less than in wall-clock time.
inline double threadSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

// The median and 99th percentile of the block times, in microseconds and
// as a fraction of one block's real-time budget. The processes still share
// caches and cores, which the upper percentile shows.
inline void reportBlockPercentiles(benchmark::State &state, std::vector<double> &blocks, double budgetSeconds)
{
    if (blocks.empty())
        return;
    std::sort(blocks.begin(), blocks.end());
    const double p50 = blocks[blocks.size() / 2];
    const double p99 = blocks[std::min(blocks.size() - 1, blocks.size() * 99 / 100)];
    state.counters["p50_us"] = p50 * 1e6;
    state.counters["p99_us"] = p99 * 1e6;
    state.counters["p99_budget_fraction"] = p99 / budgetSeconds;
}
