/*
 * Keeps the decode tasks in a map by id and answers which of them are running, late or beyond
 * hope. A task enters through addTask, gets its times from markTaskStarted and markTaskProgress,
 * and leaves through markTaskCompleted or removeTask. getNewlyHungTasks finds the silent ones,
 * markTaskFailed flags them, and shouldRestart looks at both the flags and the times. Queries hand
 * out copies, which may be out of date once the mutex is released.
 */
#include "SvAnalyseProcessTaskRegistry.h"

#include <algorithm>

namespace
{
bool isHung (const SvAnalyseProcessTask& task, juce::int64 now, juce::int64 graceMs)
{
    // With the last progress at 100000, 30000 allowed and a grace of 20000, the task is exactly
    // 20000 overdue at 150000 and counts as hung from 150001.
    return task.isRunning() && task.allowedTime > 0 && task.overdueMs (now) > graceMs;
}
} // namespace

juce::int64 SvAnalyseProcessTaskRegistry::addTask (SvAnalyseProcessTask& task)
{
    const std::lock_guard<std::mutex> guard (lock);
    // The id is set in the caller's object before the copy, so both carry it.
    task.id = nextId++;
    tasks[task.id] = task;
    return task.id;
}

SvAnalyseProcessTask SvAnalyseProcessTaskRegistry::getTask (juce::int64 id) const
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto found = tasks.find (id);
    return found != tasks.end() ? found->second : SvAnalyseProcessTask{};
}

bool SvAnalyseProcessTaskRegistry::markTaskFailed (juce::int64 id)
{
    return updateTask (id, [] (SvAnalyseProcessTask& task) { task.failed = true; });
}

bool SvAnalyseProcessTaskRegistry::updateTask (juce::int64 id,
                                               const std::function<void (SvAnalyseProcessTask&)>& change)
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto found = tasks.find (id);
    if (found == tasks.end())
        return false;
    // Runs with the mutex held, and std::mutex is not recursive: a change that calls back into the
    // registry would deadlock.
    change (found->second);
    return true;
}

bool SvAnalyseProcessTaskRegistry::markTaskStarted (juce::int64 id, juce::int64 time)
{
    return updateTask (id, [time] (SvAnalyseProcessTask& task) { task.startedTime = task.progressTime = time; });
}

bool SvAnalyseProcessTaskRegistry::markTaskProgress (juce::int64 id, juce::int64 time)
{
    return updateTask (id, [time] (SvAnalyseProcessTask& task) { task.progressTime = time; });
}

bool SvAnalyseProcessTaskRegistry::markTaskCompleted (juce::int64 id)
{
    SvAnalyseProcessTask removed;
    // The removal comes first in the condition, so a failed task leaves the map as well; only the
    // answer differs.
    return removeTask (id, removed) && ! removed.failed;
}

bool SvAnalyseProcessTaskRegistry::isTaskHung (juce::int64 id, juce::int64 now) const
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto found = tasks.find (id);
    return found != tasks.end() && isHung (found->second, now, hungGraceMs);
}

int SvAnalyseProcessTaskRegistry::countRunningTasks() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return (int) std::count_if (tasks.begin(), tasks.end(),
                                [] (const auto& entry) { return entry.second.isRunning(); });
}

bool SvAnalyseProcessTaskRegistry::shouldRestart (juce::int64 now) const
{
    // The callee tests "at least" while isHung tests "more than"; the added 1 makes both agree, at
    // 20001 ms overdue.
    return countRunningIfAllHung (now, hungGraceMs + 1) > 0;
}

bool SvAnalyseProcessTaskRegistry::removeTask (juce::int64 id, SvAnalyseProcessTask& removed)
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto found = tasks.find (id);
    if (found == tasks.end())
        return false;
    removed = std::move (found->second);
    tasks.erase (found);
    return true;
}

std::vector<SvAnalyseProcessTask> SvAnalyseProcessTaskRegistry::getAllTasks() const
{
    const std::lock_guard<std::mutex> guard (lock);
    std::vector<SvAnalyseProcessTask> all;
    for (const auto& [id, task] : tasks)
        all.push_back (task);
    return all;
}

std::vector<SvAnalyseProcessTask> SvAnalyseProcessTaskRegistry::getNewlyHungTasks (juce::int64 now,
                                                                                   juce::int64 graceMs) const
{
    const std::lock_guard<std::mutex> guard (lock);
    std::vector<SvAnalyseProcessTask> hung;
    // A hung task is returned on every call until it is marked failed or removed.
    for (const auto& [id, task] : tasks)
        if (! task.failed && isHung (task, now, graceMs))
            hung.push_back (task);
    return hung;
}

int SvAnalyseProcessTaskRegistry::countRunningIfAllHung (juce::int64 now, juce::int64 minOverdueMs) const
{
    const std::lock_guard<std::mutex> guard (lock);
    int running = 0;
    for (const auto& [id, task] : tasks)
    {
        if (! task.isRunning())
            continue;
        // One running task that may still finish decides the answer: with two failed tasks 30000
        // ms overdue and a third that has just progressed, the result is 0. A task without an
        // allowed time also blocks the restart.
        if (! task.failed || task.allowedTime < 1 || task.overdueMs (now) < minOverdueMs)
            return 0;
        ++running;
    }
    return running;
}
