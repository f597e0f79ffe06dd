/*
 * Compares the effective with the real user id to find extra rights, and words the result for the
 * log.
 */
#include "AnalyseProcess/processManager/ProcessElevation.h"

#include <unistd.h>

ProcessElevation ProcessElevation::ofThisProcess()
{
    ProcessElevation elevation;
    const auto effective = ::geteuid();
    const auto real = ::getuid();
    // Tested first, so a root login, where both ids are 0, counts as elevated too.
    if (effective == 0)
    {
        elevation.elevated = true;
        elevation.description = "running as root";
    }
    else if (effective != real)
    {
        elevation.elevated = true;
        elevation.description = "running as user " + juce::String ((juce::int64) effective) + " for user " +
                                juce::String ((juce::int64) real);
    }
    return elevation;
}

juce::String ProcessElevation::describe() const
{
    return startedBy.isEmpty() ? description : description + ", started by " + startedBy;
}
