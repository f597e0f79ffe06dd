#pragma once

#include "AnalyseProcess/processManager/ProcessTable.h"

/** Finds analysis children that an earlier core left running: processes of this user whose
    program has the child's name, that were given "--child", and whose core has gone. A child
    counts as orphaned when its parent is process 1, or a subreaper among this process's own
    ancestors (systemd --user adopts orphans, not process 1). A child whose parent runs this
    executable or the child's own executable (a core of another build, in another home) is
    owned, and so is one whose parent is any other live program. Used once at core start-up,
    on the message thread. */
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
    bool isAncestorOfThisProcess (int processId);

    const juce::String childProcessName;
    std::unique_ptr<ProcessTable> systemTable;
    ProcessTable& table;
};
