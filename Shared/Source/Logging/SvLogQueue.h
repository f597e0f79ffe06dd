#pragma once

#include "SvStructuredLogger.h"

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

/** The structured log's queue. Any number of reporting threads push; one drain at a time
    takes. Entries are spread over shards with a lock each, picked per thread, so reporting
    threads rarely wait for one another (a contended lock put callers to sleep for 100 us
    and more); a sequence number restores the order of the pushes when they are taken. */
class SvLogQueue
{
public:
    /** @returns true for the first push since the last take: the writer should be woken. */
    bool push (SvStructuredLogger::LogEntry&& entry);

    /** Appends every queued entry to `out`, oldest first. */
    void takeAll (std::vector<SvStructuredLogger::LogEntry>& out);

private:
    struct Sequenced
    {
        juce::uint64 sequence;
        SvStructuredLogger::LogEntry entry;
    };

    struct alignas (64) Shard
    {
        std::mutex lock;
        std::vector<Sequenced> entries; // guarded by lock
    };

    static constexpr size_t numShards = 16;
    std::array<Shard, numShards> shards;
    std::atomic<juce::uint64> nextSequence{0};
    std::atomic<bool> wakeRequested{false};
    std::atomic<size_t> nextShardForThread{0};
};
