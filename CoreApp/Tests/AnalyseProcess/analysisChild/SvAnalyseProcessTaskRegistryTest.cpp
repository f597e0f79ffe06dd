/*
 * Checks how the registry tells hung analysis tasks from ones that are slow, queued or without a
 * job, using a fixed clock so that each limit can be tested to the millisecond. runningTask builds
 * a started task with a chosen silence; the first test varies one property at a time and asks for
 * newly hung tasks, the second marks tasks failed and asks whether all that runs is hung.
 */
#include "AnalyseProcess/analysisChild/SvAnalyseProcessTaskRegistry.h"

#include <gtest/gtest.h>

namespace
{
constexpr juce::int64 now = 1'700'000'100'000;
// Non-null is all that matters, as nothing here dereferences the address. It can't be constexpr,
// because reinterpret_cast is not allowed in a constant expression.
juce::ThreadPoolJob* const someJob = reinterpret_cast<juce::ThreadPoolJob*> (0x10);

SvAnalyseProcessTask runningTask (juce::int64 silentMs, juce::int64 allowedMs = 2000)
{
    SvAnalyseProcessTask task;
    task.startedTime = now - silentMs - 5000;
    task.progressTime = now - silentMs;
    task.allowedTime = allowedMs;
    task.job = someJob;
    task.type = svwp::MessageType::kSampleLoadRequest;
    return task;
}
} // namespace

TEST (SvAnalyseProcessTaskRegistryTest, onlyRunningUnfailedTasksSilentBeyondAllowedPlusGraceAreNewlyHung)
{
    struct Case
    {
        const char* name;
        SvAnalyseProcessTask task;
        bool hung;
    };
    auto failed = runningTask (30000);
    failed.failed = true;
    auto queued = runningTask (30000);
    queued.startedTime = -1;
    queued.progressTime = -1;
    auto jobless = runningTask (30000);
    jobless.job = nullptr;
    // Allowed time 2000 ms plus the grace of 20000 ms passed below gives a limit of 22000 ms,
    // which has to be exceeded: 22001 is hung, 22000 is not.
    const Case cases[] = {
        {"silent 22,001 ms", runningTask (22001), true},
        {"silent exactly 22,000 ms", runningTask (22000), false},
        {"progressing", runningTask (100), false},
        {"no allowed time", runningTask (30000, 0), false},
        {"already failed", failed, false},
        {"queued (waiting for memory)", queued, false},
        {"job gone", jobless, false},
    };

    SvAnalyseProcessTaskRegistry registry;
    std::map<juce::int64, const char*> names;
    juce::StringArray expected;
    for (auto [name, task, hung] : cases)
    {
        names[registry.addTask (task)] = name;
        if (hung)
            expected.add (name);
    }

    juce::StringArray found;
    for (const auto& task : registry.getNewlyHungTasks (now, 20000))
        found.add (names[task.id]);
    EXPECT_EQ (found, expected);
    EXPECT_EQ (registry.getAllTasks().size(), std::size (cases)) << "the query changes nothing";
}

TEST (SvAnalyseProcessTaskRegistryTest, allHungHoldsOnlyWhenEveryRunningTaskIsFailedAndLongSilent)
{
    SvAnalyseProcessTaskRegistry registry;
    EXPECT_EQ (registry.countRunningIfAllHung (now, 20001), 0) << "no running task";

    auto hung = runningTask (22001);
    auto second = runningTask (25000);
    const auto hungId = registry.addTask (hung);
    const auto secondId = registry.addTask (second);
    auto queued = runningTask (0);
    queued.startedTime = -1;
    registry.addTask (queued);

    registry.markTaskFailed (hungId);
    EXPECT_EQ (registry.countRunningIfAllHung (now, 20001), 0) << "one running task is not failed";
    registry.markTaskFailed (secondId);
    EXPECT_EQ (registry.countRunningIfAllHung (now, 20001), 2) << "queued tasks do not count";
    // Here the limit has to be reached, not exceeded: 2000 + 20001 = 22001, the exact silence of
    // the first task at now. One millisecond earlier it has been silent for 22000, so the result
    // falls to 0.
    EXPECT_EQ (registry.countRunningIfAllHung (now - 1, 20001), 0) << "silent for 22,000 ms only";

    SvAnalyseProcessTask removed;
    EXPECT_TRUE (registry.removeTask (hungId, removed));
    EXPECT_TRUE (removed.failed);
    EXPECT_FALSE (registry.markTaskFailed (hungId));
    EXPECT_EQ (registry.getTask (hungId).id, -1);
}
