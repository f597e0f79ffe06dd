#include "ImageHandling/SvImageLog.h"

#include "Logging/SvDebugLogger.h"

SvDebugLogger& svImageLog()
{
    // Deliberately never destroyed: image threads may still log while statics are torn down.
    static auto* log = new SvDebugLogger ("ImagePipeline", true);
    return *log;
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
