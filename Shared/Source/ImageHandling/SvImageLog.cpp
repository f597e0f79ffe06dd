#include "ImageHandling/SvImageLog.h"

#include "Logging/SvDebugLogger.h"

SvDebugLogger& svImageLog()
{
    // C++ makes exactly one, whichever thread comes first; it goes at process exit.
    static SvDebugLogger log ("ImagePipeline", true);
    return log;
}

bool svImageLogEnabled()
{
    return svImageLog().isActive();
}

juce::String svImageLogName (const juce::String& path)
{
    constexpr int maxLength = 40;
    auto name = path.fromLastOccurrenceOf ("/", false, false);
    if (name.isEmpty())
        name = path;
    return name.length() > maxLength ? name.getLastCharacters (maxLength) : name;
}
