/*
 * Pushing appends to the calling thread's shard, and taking empties the shards one by one and
 * sorts the result by sequence number.
 */
#include "SvLogQueue.h"

#include <algorithm>

bool SvLogQueue::push (SvStructuredLogger::LogEntry&& entry)
{
    // Fixed at a thread's first push; the seventeenth thread gets 16 % 16 = 0 and shares the first
    // shard.
    thread_local const size_t shardIndex = nextShardForThread++ % numShards;
    auto& shard = shards[shardIndex];
    {
        const std::lock_guard<std::mutex> guard (shard.lock);
        shard.entries.push_back ({nextSequence++, std::move (entry)});
    }
    // The plain load spares busy threads the costlier exchange while a wake is already pending.
    return ! wakeRequested.load (std::memory_order_relaxed) && ! wakeRequested.exchange (true);
}

void SvLogQueue::takeAll (std::vector<SvStructuredLogger::LogEntry>& out)
{
    // Cleared before the shards are emptied: a push into a shard already visited then asks for a
    // new wake instead of waiting unnoticed.
    wakeRequested = false; // pushes from now on wake the writer again

    std::vector<Sequenced> taken;
    for (auto& shard : shards)
    {
        std::vector<Sequenced> entries;
        {
            const std::lock_guard<std::mutex> guard (shard.lock);
            entries.swap (shard.entries);
        }
        taken.insert (taken.end(), std::make_move_iterator (entries.begin()), std::make_move_iterator (entries.end()));
    }
    std::sort (taken.begin(), taken.end(),
               [] (const Sequenced& a, const Sequenced& b) { return a.sequence < b.sequence; });

    out.reserve (out.size() + taken.size());
    for (auto& item : taken)
        out.push_back (std::move (item.entry));
}
