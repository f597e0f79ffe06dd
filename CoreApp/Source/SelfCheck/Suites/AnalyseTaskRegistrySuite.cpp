/*
 * Drives task registries with made-up clock values and checks which decodes count as hung, when
 * one is handed out, and when a restart is due. Each check function builds its own Scenario, adds
 * queued or started tasks, passes times in milliseconds to the registry, and returns the reason
 * for the first expectation that fails, or an empty string when all hold. No clock is read and no
 * job is run, so a result depends on the numbers in the check alone. createSteps pairs each
 * function with the sentence it proves.
 */
#include "AnalyseTaskRegistrySuite.h"

#include "AnalyseProcess/analysisChild/SvAnalyseProcessTaskRegistry.h"
#include "SelfCheck/CheckStep.h"

namespace
{
/** Stands for a decode job that is still out; it is never run. */
class IdleJob : public juce::ThreadPoolJob
{
public:
    IdleJob() : juce::ThreadPoolJob ("IdleJob") {}
    JobStatus runJob() override { return jobHasFinished; }
};

/** A fresh registry and the jobs its tasks point at. */
class Scenario
{
public:
    ~Scenario()
    {
        // Jobs are destroyed newest first. The tasks carry plain pointers to them, so no task's
        // job may be used once this has begun.
        while (! jobs.empty())
            jobs.pop_back();
    }

    juce::int64 addTask (const juce::String& description)
    {
        SvAnalyseProcessTask task;
        // With the 20,000 ms grace this gives 22,000 ms in all: a decode started at 1000 is still
        // within its time at 23000 and hung at 23001.
        task.allowedTime = 2000;
        task.description = description;
        // The scenario owns the job. Holding it by unique_ptr keeps its address valid when the
        // vector grows with later tasks.
        jobs.push_back (std::make_unique<IdleJob>());
        task.job = jobs.back().get();
        return registry.addTask (task);
    }

    juce::int64 addStartedTask (const juce::String& description, juce::int64 startTime = 1000)
    {
        const auto id = addTask (description);
        registry.markTaskStarted (id, startTime);
        return id;
    }

    SvAnalyseProcessTaskRegistry registry;

private:
    std::vector<std::unique_ptr<IdleJob>> jobs;
};

// getNewlyHungTasks takes the grace as an argument, while isTaskHung is called without one;
// passing the registry's own constant keeps both on the same boundary.
constexpr juce::int64 grace = SvAnalyseProcessTaskRegistry::hungGraceMs;

juce::String hungOnlyPastItsTime()
{
    Scenario s;
    const auto queued = s.addTask ("queued");
    const auto started = s.addStartedTask ("started");
    if (s.registry.isTaskHung (started, 23000))
        return "hung before its time was up";
    if (! s.registry.isTaskHung (started, 23001))
        return "not hung once its time was up";
    // A queued task has no start to count from, so even a time ten times past the boundary must
    // not make it hung.
    if (s.registry.isTaskHung (queued, 230010))
        return "a queued decode counted as hung";
    return {};
}

juce::String progressMovesTheReferencePoint()
{
    Scenario s;
    const auto moving = s.addStartedTask ("moving");
    const auto silent = s.addStartedTask ("silent");
    // Progress at 22001 moves the boundary for this task to 22001 + 22000 = 44001, the last moment
    // at which it is not hung.
    s.registry.markTaskProgress (moving, 22001);
    if (s.registry.isTaskHung (moving, 23001))
        return "hung past its start time despite recent progress";
    if (! s.registry.isTaskHung (silent, 23001))
        return "a decode with no progress was not hung past its start time";
    if (s.registry.isTaskHung (moving, 44001))
        return "hung before its time since the last progress was up";
    if (! s.registry.isTaskHung (moving, 44002))
        return "not hung once its time since the last progress was up";
    // Both decodes started at 1000, so at 23001 the list must hold the silent one and leave out
    // the one that reported progress.
    const auto hung = s.registry.getNewlyHungTasks (23001, grace);
    if (hung.size() != 1 || hung.front().id != silent)
        return "expected only the silent decode to be handed out as hung";
    return {};
}

juce::String hungHandedOutOnce()
{
    Scenario s;
    const auto hung = s.addStartedTask ("hung");
    const auto first = s.registry.getNewlyHungTasks (23001, grace);
    if (first.size() != 1 || first.front().id != hung)
        return "expected the hung decode on the first check, got " + juce::String ((int) first.size());
    // Marking the task failed is what stops it from being handed out; the second time, 83001,
    // shows that a further minute doesn't bring it back.
    if (! s.registry.markTaskFailed (hung))
        return "markTaskFailed didn't find the task";
    if (! s.registry.getNewlyHungTasks (23001, grace).empty() || ! s.registry.getNewlyHungTasks (83001, grace).empty())
        return "the decode was handed out again after it was marked failed";
    // Failing a task doesn't remove it. It stays hung until its job returns, which the restart
    // rule depends on.
    if (! s.registry.isTaskHung (hung, 23001))
        return "a failed decode whose job is still out should still count as hung";
    return {};
}

juce::String failedDecodeIsRemovedOnReturn()
{
    Scenario s;
    const auto hung = s.addStartedTask ("hung");
    s.registry.markTaskFailed (hung);
    // The return value says whether a reply is still to be sent. It must be false here because the
    // decode was already marked failed, yet the call must still remove the task.
    if (s.registry.markTaskCompleted (hung))
        return "markTaskCompleted said to send a reply for a failed decode";
    // An id of -1 is how getTask answers for a task it doesn't hold.
    if (s.registry.getTask (hung).id != -1)
        return "the failed decode is still in the registry";
    if (s.registry.isTaskHung (hung, 23001))
        return "the failed decode still counts as hung";
    if (s.registry.countRunningTasks() != 0)
        return "the failed decode still counts as running";
    if (s.registry.shouldRestart (23001))
        return "a finished decode still pushes for a restart";
    return {};
}

juce::String completedDecodeIsRemoved()
{
    Scenario s;
    const auto quick = s.addStartedTask ("quick");
    if (! s.registry.markTaskCompleted (quick))
        return "markTaskCompleted said not to send the reply";
    if (! s.registry.getAllTasks().empty())
        return "the decode is still in the registry";
    return {};
}

juce::String noRestartWithNothingRunning()
{
    Scenario s;
    if (s.registry.shouldRestart (1000000))
        return "restart with an empty registry";
    s.addTask ("queued");
    if (s.registry.shouldRestart (1000000))
        return "restart with only a queued decode";
    return {};
}

juce::String restartOnceEveryRunningDecodeIsCancelled()
{
    Scenario s;
    // At 24001 decode a has run for 23001 ms and b for 22001 ms, so both are hung, b by a single
    // millisecond. What changes between the checks below is therefore just how many are marked
    // failed.
    const auto a = s.addStartedTask ("a", 1000);
    const auto b = s.addStartedTask ("b", 2000);
    // This task must neither hold back the restart nor add to the two running decodes counted at
    // the end.
    s.addTask ("queued behind them");
    if (s.registry.shouldRestart (24001))
        return "restart before the hung decodes were cancelled";
    s.registry.markTaskFailed (a);
    if (s.registry.shouldRestart (24001))
        return "restart while one hung decode had not been cancelled yet";
    s.registry.markTaskFailed (b);
    if (! s.registry.shouldRestart (24001))
        return "no restart with every running decode hung and cancelled";
    // Decodes marked failed still count as running, because their jobs haven't returned.
    if (const auto running = s.registry.countRunningTasks(); running != 2)
        return "expected 2 running decodes, got " + juce::String (running);
    return {};
}

juce::String noRestartWhileOneIsWithinItsTime()
{
    Scenario s;
    const auto stuck = s.addStartedTask ("stuck", 1000);
    // At 23001 this decode has run for 5000 ms, while the stuck one is just past its 22,000 ms.
    // One decode within its time is enough to hold back a restart.
    s.addStartedTask ("moving", 18001);
    s.registry.markTaskFailed (stuck);
    if (s.registry.shouldRestart (23001))
        return "restart while a decode was still within its time";
    // Removes the stuck decode, leaving the healthy one alone in the registry. The reply flag is
    // checked in failedDecodeIsRemovedOnReturn.
    [[maybe_unused]] const auto sendReply = s.registry.markTaskCompleted (stuck);
    if (s.registry.shouldRestart (23001))
        return "restart with only a decode that is within its time";
    return {};
}
} // namespace

TestSuite::Steps AnalyseTaskRegistrySuite::createSteps()
{
    const std::pair<const char*, CheckStep::CheckFunction> checks[] = {
        {"a decode is hung only once it has run past its time", hungOnlyPastItsTime},
        {"a decode reporting progress is not hung past its start time", progressMovesTheReferencePoint},
        {"a hung decode is handed out once", hungHandedOutOnce},
        {"a failed decode whose job returns is removed and no longer hung", failedDecodeIsRemovedOnReturn},
        {"a decode that completes normally is removed and its reply sent", completedDecodeIsRemoved},
        {"no restart with nothing running", noRestartWithNothingRunning},
        {"restart when every running decode is hung and cancelled", restartOnceEveryRunningDecodeIsCancelled},
        {"no restart while one running decode is within its time", noRestartWhileOneIsWithinItsTime},
    };

    Steps steps;
    for (const auto& [stepName, check] : checks)
        steps.push_back (std::make_unique<CheckStep> (stepName, check));
    return steps;
}
