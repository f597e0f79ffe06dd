#include "SvAnalyseProcessTaskRegistry.h"

juce::int64 SvAnalyseProcessTaskRegistry::addTask (SvAnalyseProcessTask& task)
{
    const std::lock_guard<std::mutex> guard (lock);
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
    change (found->second);
    return true;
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
    for (const auto& [id, task] : tasks)
        if (! task.failed && task.isRunning() && task.allowedTime > 0 && task.overdueMs (now) > graceMs)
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
        if (! task.failed || task.allowedTime < 1 || task.overdueMs (now) < minOverdueMs)
            return 0;
        ++running;
    }
    return running;
}
