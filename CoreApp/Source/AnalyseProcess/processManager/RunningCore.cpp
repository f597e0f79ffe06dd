/*
 * Looks through the open files of the other processes for one of the given lock files and turns
 * the first holder into a one-line message for the user. find() fills in the process id and, where
 * it can, the data folder; describe() words each of the two on its own, so a half-known result
 * still gives a usable line.
 */
#include "AnalyseProcess/processManager/RunningCore.h"

#include "AnalyseProcess/processManager/ProcessTable.h"

RunningCore RunningCore::find (ProcessTable& processes, const juce::Array<juce::File>& lockFiles,
                               const juce::String& lockFileName)
{
    juce::StringArray lockPaths;
    for (const auto& file : lockFiles)
        lockPaths.add (file.getFullPathName());

    const auto self = processes.getThisProcessId();
    for (const auto processId : processes.listProcessIds())
    {
        if (processId == self)
            continue;
        const auto open = processes.getOpenFiles (processId);
        // Paths are compared as exact strings. A process whose files cannot be read gives an empty
        // list and is passed over here.
        if (std::none_of (open.begin(), open.end(), [&] (const juce::String& path) { return lockPaths.contains (path); }))
            continue;

        RunningCore core;
        core.processId = processId;
        // The match above may be a lock in another folder, so the data folder is looked for
        // separately, by file name, and stays empty if no open path has it. Entries that are not
        // absolute paths are skipped, as juce::File expects absolute ones.
        for (const auto& path : open)
            if (juce::File::isAbsolutePath (path) && juce::File (path).getFileName() == lockFileName)
                core.filesFolder = juce::File (path).getParentDirectory();
        return core;
    }
    return {};
}

juce::String RunningCore::describe() const
{
    // The locks are the user's: the one in the runtime folder holds across homes, the one in
    // the files folder across runtime folders, so a core apart needs both of its own.
    const auto which = processId > 0 ? "process " + juce::String (processId) : juce::String ("its process is not readable");
    const auto where = filesFolder != juce::File() ? "data folder " + filesFolder.getFullPathName()
                                                   : juce::String ("data folder unknown");
    const auto stop = processId > 0 ? "stop it first (Ctrl-C where it runs, or kill " + juce::String (processId) + ")"
                                    : juce::String ("stop it first");
    return "another core of this user is running (" + which + ", " + where + "); " + stop +
           ", or run this one apart with its own XDG_RUNTIME_DIR, HOME and XDG_DATA_HOME";
}
