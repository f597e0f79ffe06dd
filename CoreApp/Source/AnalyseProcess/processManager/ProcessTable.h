#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** The system's list of processes, as far as the orphan search and the search for the core
    that holds the single-instance lock need it. The implementation
    is chosen by createForThisSystem(); tests put a table of their own behind it.
    Stateless reads of the live system; any thread. */
class ProcessTable
{
public:
    virtual ~ProcessTable() = default;

    virtual juce::Array<int> listProcessIds() = 0;

    /** The parent and the real user of a process. @returns false when it cannot be read
        (gone, or not ours to read). */
    virtual bool readStatus (int processId, int& parentProcessId, juce::int64& realUserId) = 0;

    /** The process's arguments, the program first; empty when they cannot be read. */
    virtual juce::StringArray getArguments (int processId) = 0;

    /** The paths of the files the process holds open; empty when they cannot be read (gone,
        or not ours to read). */
    virtual juce::StringArray getOpenFiles (int processId) = 0;

    /** Whether the process runs the same executable file as this process. */
    virtual bool runsThisExecutable (int processId) = 0;

    /** Whether two processes run the same executable file. */
    virtual bool runSameExecutable (int firstProcessId, int secondProcessId) = 0;

    virtual int getThisProcessId() = 0;

    virtual juce::int64 getRealUserId() = 0;

    /** Sends SIGKILL. @returns whether the signal was sent. */
    virtual bool kill (int processId) = 0;

    static std::unique_ptr<ProcessTable> createForThisSystem();
};
