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
    if (parentId != 1 && table.runsThisExecutable (parentId))
        return false; // a live core still owns it

    const auto arguments = table.getArguments (processId);
    return arguments.size() >= 2 && arguments[0].fromLastOccurrenceOf ("/", false, false) == childProcessName &&
           arguments.contains ("--child");
}

juce::StringArray OrphanedChildProcesses::getArguments (int processId)
{
    return ProcessTable::createForThisSystem()->getArguments (processId);
}
