/*
 * Routes messages by level: debug text goes to a debug logger made on demand, the rest to the
 * structured log and, if echo is on, to standard output. The constructor publishes the object
 * through `instance` and the destructor withdraws it. One lock guards the debug logger and keeps
 * echoed lines whole.
 */
#include "CoreLogger.h"

#include "SvDebugLogger.h"
#include "SvProcessInstance.h"
#include "SvStructuredLogger.h"

#include <cstdio>

std::atomic<CoreLogger*> CoreLogger::instance{nullptr};

CoreLogger::CoreLogger()
{
    instance = this;
}

CoreLogger::~CoreLogger()
{
    // Clears the pointer only while it still names this object, so a logger published later stays
    // in place.
    CoreLogger* self = this;
    instance.compare_exchange_strong (self, nullptr);
}

void CoreLogger::log (Level level, const char* sourceFile, int line, const juce::String& message) const
{
    const juce::String path (sourceFile);
    if (level == debug)
    {
        const auto fileName = path.fromLastOccurrenceOf ("/", false, false).fromLastOccurrenceOf ("\\", false, false);
        logDebug (fileName + ":" + juce::String (line) + " " + message);
        return;
    }

    const auto criticality = level == error  ? SvStructuredLogger::error
                             : level == warn ? SvStructuredLogger::warning
                                             : SvStructuredLogger::info;
    // Line feeds are dropped, not replaced: "a\nb" is recorded as "ab".
    const auto oneLine = message.removeCharacters ("\n");
    SvStructuredLogger::record (path, line, criticality, oneLine);
    if (echoToStandardOutput)
    {
        const juce::ScopedLock sl (lock);
        std::fputs ((oneLine + "\n").toRawUTF8(), stdout);
        std::fflush (stdout);
    }
}

void CoreLogger::logDebug (const juce::String& text) const
{
    const juce::ScopedLock sl (lock);
    if (debugLogger == nullptr)
    {
        // Before the role is known the settings may not be readable yet.
        if (Sv::processType.load() == Sv::ProcessType::notYetKnown)
            return;
        debugLogger = std::make_unique<SvDebugLogger> ("CoreDebug");
    }
    debugLogger->debug (text);
}
