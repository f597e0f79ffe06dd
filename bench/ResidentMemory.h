#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

/** The process's resident memory in bytes (VmRSS of /proc/self/status); 0 when unknown. */
inline long long residentBytes()
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::stoll (line.substr (6)) * 1024;
    return 0;
}

/** Runs the work while a sampler reads the resident memory every 5 ms; the largest growth
    over the value before it, in bytes. */
template <typename Work> long long peakResidentGrowthDuring (Work&& work)
{
    const auto before = residentBytes();
    std::atomic<bool> done{false};
    std::atomic<long long> peak{before};
    std::thread sampler (
        [&]
        {
            while (! done)
            {
                peak = std::max (peak.load(), residentBytes());
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }
        });
    work();
    done = true;
    sampler.join();
    return peak.load() - before;
}
