#pragma once

#include "AnalyseProcess/processManager/ProcessTable.h"

/** Finds analysis children that an earlier core left running: processes of this user whose
    program has the child's name, that were given "--child", and whose core has gone. A child
    counts as orphaned when its parent is process 1 or any process that does not run this
    executable: under a subreaper (systemd --user) orphans are adopted by the subreaper, not
    by process 1. Used once at core start-up, on the message thread. */
class OrphanedChildProcesses
{
public:
    /** @param table the process list to search; null uses the system's. */
    explicit OrphanedChildProcesses (const juce::String& childProcessName, ProcessTable* table = nullptr);

    /** The ids of the orphans, in the system's listing order. */
    juce::Array<int> findOrphans();

    /** The system's view of a process's arguments; empty when they cannot be read. */
    static juce::StringArray getArguments (int processId);

private:
    bool isOrphanedChild (int processId);

    const juce::String childProcessName;
    std::unique_ptr<ProcessTable> systemTable;
    ProcessTable& table;
};
