#include "AnalyseProcess/processManager/OrphanedChildProcesses.h"

OrphanedChildProcesses::OrphanedChildProcesses (const juce::String& name, ProcessTable* tableToUse)
    : childProcessName (name), systemTable (tableToUse == nullptr ? ProcessTable::createForThisSystem() : nullptr),
      table (tableToUse != nullptr ? *tableToUse : *systemTable)
{
}

juce::Array<int> OrphanedChildProcesses::findOrphans()
{
    juce::Array<int> orphans;
    for (const auto processId : table.listProcessIds())
        if (processId >= 2 && isOrphanedChild (processId))
            orphans.add (processId);
    return orphans;
}

bool OrphanedChildProcesses::isOrphanedChild (int processId)
{
    int parentId = 0;
    juce::int64 userId = -1;
    if (! table.readStatus (processId, parentId, userId) || userId != table.getRealUserId())
        return false;
    const auto arguments = table.getArguments (processId);
    if (arguments.size() < 2 || arguments[0].fromLastOccurrenceOf ("/", false, false) != childProcessName ||
        ! arguments.contains ("--child"))
        return false;

    if (parentId == 1)
        return true;
    if (table.runsThisExecutable (parentId) || table.runSameExecutable (parentId, processId))
        return false; // a live core owns it: this build's, or another build's that spawned it from itself

    // Any other parent is a subreaper that adopted it only when that parent is one of our own
    // ancestors (systemd --user above this core); a live program elsewhere, such as a test host or
    // a core of another home started another way, still owns its child. A parent that has gone
    // between the two reads leaves the child adopted too.
    int parentOfParent = 0;
    juce::int64 parentUser = -1;
    if (! table.readStatus (parentId, parentOfParent, parentUser))
        return true;
    return isAncestorOfThisProcess (parentId);
}

bool OrphanedChildProcesses::isAncestorOfThisProcess (int processId)
{
    int current = table.getThisProcessId();
    for (int depth = 0; depth < 256 && current > 1; ++depth)
    {
        int parent = 0;
        juce::int64 user = -1;
        if (! table.readStatus (current, parent, user))
            return false;
        if (parent == processId)
            return true;
        current = parent;
    }
    return false;
}

juce::StringArray OrphanedChildProcesses::getArguments (int processId)
{
    return ProcessTable::createForThisSystem()->getArguments (processId);
}
