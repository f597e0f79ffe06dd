#pragma once

#include "SvAnalyseProcessTask.h"

#include <functional>
#include <map>
#include <mutex>
#include <vector>

/** The analysis child's running and queued decode tasks with their progress times, so that
    the bootstrap's watch finds the hung ones. Every access goes through one mutex, and no
    other lock is taken while it is held. Any thread. */
class SvAnalyseProcessTaskRegistry
{
public:
    /** How far past its allowed time a running decode may go before it counts as hung. */
    static constexpr juce::int64 hungGraceMs = 20000;

    /** Gives the task the next id (from 1), stores a copy and returns the id. */
    juce::int64 addTask (SvAnalyseProcessTask& task);

    /** A copy, or a default record whose id is -1. */
    SvAnalyseProcessTask getTask (juce::int64 id) const;

    /** Whether the task was there; it is marked failed if so. */
    bool markTaskFailed (juce::int64 id);

    /** Runs the change on the stored task under the lock; false when there is none. */
    bool updateTask (juce::int64 id, const std::function<void (SvAnalyseProcessTask&)>& change);

    /** The decode job began at the time: its start and last progress become that time. */
    bool markTaskStarted (juce::int64 id, juce::int64 time);
    /** A chunk was decoded at the time. */
    bool markTaskProgress (juce::int64 id, juce::int64 time);
    /** Removes the task; true ("send the reply") only when it existed and was not marked failed. */
    bool markTaskCompleted (juce::int64 id);

    /** Whether the task exists, is running, has an allowed time above 0 and is overdue by
        more than hungGraceMs at the time; the failed flag does not matter. */
    bool isTaskHung (juce::int64 id, juce::int64 now) const;
    /** Tasks that have started and still have their job, failed or not. */
    int countRunningTasks() const;
    /** True when at least one task is running and every running one is marked failed and
        hung at the time: the child then has nothing left to wait for and restarts. */
    bool shouldRestart (juce::int64 now) const;

    /** Removes the task; false when there was none. */
    bool removeTask (juce::int64 id, SvAnalyseProcessTask& removed);

    std::vector<SvAnalyseProcessTask> getAllTasks() const;

    /** In id order, every running task not yet marked failed whose allowed time is above 0 and
        that is overdue by more than the grace. Changes nothing. */
    std::vector<SvAnalyseProcessTask> getNewlyHungTasks (juce::int64 now, juce::int64 graceMs) const;

    /** The number of running tasks when there is at least one and every one is marked failed,
        has an allowed time of 1 or more and is overdue by at least minOverdueMs; 0 otherwise. */
    int countRunningIfAllHung (juce::int64 now, juce::int64 minOverdueMs) const;

private:
    mutable std::mutex lock;
    std::map<juce::int64, SvAnalyseProcessTask> tasks;
    juce::int64 nextId = 1;
};
